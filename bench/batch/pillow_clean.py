"""The cleaning rule written the short way with Pillow and numpy, as a peer for timing.

usage: pillow_clean.py R,G,B DEVIATION OUT_DIR FILE...

Every pixel whose red, green and blue each lie strictly within DEVIATION of the key becomes
the key. Images are worked on as 24-bit RGB arrays, so an 8-bit file comes out 24-bit.
"""
import os
import sys

import numpy as np
from PIL import Image


def main():
    key = np.array([int(v) for v in sys.argv[1].split(",")], dtype=np.int16)
    deviation = int(sys.argv[2])
    out_dir = sys.argv[3]
    for path in sys.argv[4:]:
        pixels = np.asarray(Image.open(path).convert("RGB")).astype(np.int16)
        inside = (np.abs(pixels - key) < deviation).all(axis=2)
        cleaned = pixels.astype(np.uint8)
        cleaned[inside] = key.astype(np.uint8)
        Image.fromarray(cleaned).save(os.path.join(out_dir, os.path.basename(path)))


if __name__ == "__main__":
    main()
