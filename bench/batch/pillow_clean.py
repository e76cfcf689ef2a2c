"""The cleaning rule written the short way with Pillow and numpy, as a peer for timing.

usage: pillow_clean.py R,G,B DEVIATION OUT_DIR FILE...

Every pixel whose red, green and blue each lie strictly within DEVIATION of the key becomes
the key. BMP files are worked on as 24-bit RGB arrays, so an 8-bit BMP comes out 24-bit.
PNG files keep their mode: an RGB or RGBA file is cleaned on its colour channels (alpha kept);
an indexed file on its palette colours, an in-window pixel taking the palette entry nearest
the key, so its palette and transparency stay. Files are saved with Pillow's defaults.
"""
import os
import sys

import numpy as np
from PIL import Image


def clean_rgb(pixels, key, deviation):
    colour = pixels[..., :3].astype(np.int16)
    inside = (np.abs(colour - key) < deviation).all(axis=2)
    cleaned = pixels.copy()
    cleaned[inside, :3] = key.astype(np.uint8)
    return cleaned


def clean_indexed(image, key, deviation):
    palette = np.array(image.getpalette(), dtype=np.int16).reshape(-1, 3)
    inside = (np.abs(palette - key) < deviation).all(axis=1)
    nearest = int(np.argmin(((palette - key) ** 2).sum(axis=1)))
    indices = np.asarray(image)
    cleaned = np.where(inside[indices], np.uint8(nearest), indices).astype(np.uint8)
    result = Image.fromarray(cleaned, "P")
    result.putpalette(image.getpalette())
    return result


def main():
    key = np.array([int(v) for v in sys.argv[1].split(",")], dtype=np.int16)
    deviation = int(sys.argv[2])
    out_dir = sys.argv[3]
    for path in sys.argv[4:]:
        target = os.path.join(out_dir, os.path.basename(path))
        image = Image.open(path)
        if image.format == "PNG" and image.mode == "P":
            options = {"transparency": image.info["transparency"]} if "transparency" in image.info else {}
            clean_indexed(image, key, deviation).save(target, **options)
        elif image.format == "PNG" and image.mode in ("RGB", "RGBA"):
            Image.fromarray(clean_rgb(np.asarray(image), key, deviation), image.mode).save(target)
        else:
            pixels = np.asarray(image.convert("RGB")).astype(np.int16)
            inside = (np.abs(pixels - key) < deviation).all(axis=2)
            cleaned = pixels.astype(np.uint8)
            cleaned[inside] = key.astype(np.uint8)
            Image.fromarray(cleaned).save(target)


if __name__ == "__main__":
    main()
