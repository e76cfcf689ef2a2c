#include "web/wasm/picture_calls.h"

#include "bmpfile/bmp_file.h"
#include "core/clean_fringe.h"
#include "core/view.h"
#include "pngfile/png_file.h"

#include <cstring>
#include <new>
#include <optional>

// A BMP file is held as its image, whose origin records the file's format; a PNG file as its
// chunks and rows. Writing a PNG filters its rows in place, so after an encode the rows are
// read back from the bytes just written when the picture is next needed: the same rows, the
// same filter types, the same chunks around them.
class PagePicture {
public:
    std::string name;
    PictureFacts facts; // as read; no cleaning or encoding changes them
    PixelImage bmp;
    std::optional<PngImage> png;
    // The last encoded file, held until the next call on the picture (a PNG's rows come back
    // from it).
    std::vector<std::uint8_t> encoded;
    bool pngSpent = false;
};

void PagePictureDeleter::operator()(PagePicture* picture) const
{
    delete picture;
}

namespace {

PngReadLimits PngLimits()
{
    PngReadLimits limits;
    limits.maxPixels = kPageMaxPixels;
    limits.maxStoreBytes = PixelImage::StoreLimit();
    return limits;
}

std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

// Runs `work`, turning each library's failures into the page's kinds.
template<class Work> auto Translated(const std::string& name, const char* doing, Work work)
{
    try {
        return work();
    } catch (const PngTruncatedError& error) {
        throw PictureFailure(PictureFailureKind::Truncated, error.what());
    } catch (const PngCorruptError& error) {
        throw PictureFailure(PictureFailureKind::Corrupt, error.what());
    } catch (const PngUnsupportedError& error) {
        throw PictureFailure(PictureFailureKind::Unsupported, error.what());
    } catch (const PngTooLargeError& error) {
        throw PictureFailure(PictureFailureKind::TooLarge, error.what());
    } catch (const BmpReadError& error) {
        throw PictureFailure(PictureFailureKind::Truncated, error.what());
    } catch (const BmpInvalidError& error) {
        throw PictureFailure(PictureFailureKind::Corrupt, error.what());
    } catch (const BmpUnsupportedError& error) {
        throw PictureFailure(PictureFailureKind::Unsupported, error.what());
    } catch (const BmpTooLargeError& error) {
        throw PictureFailure(PictureFailureKind::TooLarge, error.what());
    } catch (const BmpImageCreationError& error) {
        throw PictureFailure(PictureFailureKind::Corrupt, error.what());
    } catch (const BmpOutOfMemoryError& error) {
        throw PictureFailure(PictureFailureKind::OutOfMemory, error.what());
    } catch (const OutOfResources& error) {
        throw PictureFailure(PictureFailureKind::OutOfMemory, error.what());
    } catch (const std::bad_alloc&) {
        throw PictureFailure(PictureFailureKind::OutOfMemory,
            std::string("not enough memory to ") + doing + " " + Quoted(name));
    } catch (const PictureFailure&) {
        throw;
    } catch (const std::exception& error) {
        throw PictureFailure(PictureFailureKind::Other, error.what());
    }
}

bool IsPng(const PagePicture& picture)
{
    return picture.facts.format == PictureFormat::Png;
}

// The PNG's rows, read back from the last encoded file when an encode used them up. Should
// that read fail, the encoded file stays for the next try.
PngImage& PngRows(PagePicture& picture)
{
    if (picture.pngSpent) {
        picture.png.reset(); // the spent rows go before the new ones are made
        picture.png = Translated(
            picture.name, "read", [&] { return DecodePng(picture.encoded, picture.name, PngLimits()); });
        picture.pngSpent = false;
    }
    std::vector<std::uint8_t>().swap(picture.encoded);
    return *picture.png;
}

PixelImage& BmpImage(PagePicture& picture)
{
    std::vector<std::uint8_t>().swap(picture.encoded);
    return picture.bmp;
}

} // namespace

PagePicturePtr ReadPicture(std::span<const std::uint8_t> bytes, const std::string& name)
{
    PagePicturePtr picture(new PagePicture);
    picture->name = name;
    Translated(name, "read", [&] {
        if (IsPngSignature(bytes)) {
            picture->png = DecodePng(bytes, name, PngLimits());
            const PngHeader& header = picture->png->header;
            picture->facts = { PictureFormat::Png, header.width, header.height, header.BitsPerPixel() };
            return;
        }
        ReadLimits limits;
        limits.maxPixels = kPageMaxPixels;
        picture->bmp = DecodeBmp(bytes, name, limits);
        const BmpFormat* format = BmpFormatOf(picture->bmp);
        picture->facts = { PictureFormat::Bmp, picture->bmp.Width(), picture->bmp.Height(),
            format != nullptr ? format->bitsPerPixel : picture->bmp.Format().bitsPerPixel };
    });
    return picture;
}

void WarmUpPictureCode()
{
    // Sprites on the key colour with near-key edges, as a sheet has them.
    constexpr int kWidth = 512, kHeight = 256;
    constexpr TColor kKey = 0x00FF00FF;
    PixelImage sheet = PixelImage::Create(kWidth, kHeight, PixelFormat::Bgr24(RowOrder::BottomUp));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int dx = x % 64 - 32, dy = y % 64 - 32, distance = dx * dx + dy * dy;
            const int offset = (x * 7 + y * 3) % 16;
            sheet.SetPixel(x, y,
                distance < 400       ? ComposeColor(40 + x % 64, 150 + y % 48, 60)
                    : distance < 600 ? ComposeColor(255 - offset, offset / 2, 255 - offset)
                                     : kKey);
        }
    }
    const FringeWindow window { 255, 0, 255, 12, 12, 12 };
    const std::vector<std::uint8_t> bmpFile = EncodeBmp(sheet);
    const std::vector<std::uint8_t> pngFile = EncodeMaskPng(sheet, 0); // black is absent: the sheet itself
    std::vector<TColor> row(kWidth);
    for (int round = 0; round < 3; ++round) {
        PixelImage bmp = DecodeBmp(bmpFile, "warm-up.bmp");
        CleanFringe(bmp, window);
        EncodeBmp(bmp);
        PngImage png = DecodePng(pngFile, "warm-up.png");
        CleanPng(png, window);
        for (int y = 0; y < kHeight; ++y) {
            png.ReadRow(y, row.data());
            bmp.ReadRow(y, row.data());
        }
        EncodePng(png);
    }
}

PictureFacts DescribePicture(const PagePicture& picture)
{
    return picture.facts;
}

PixelImage PictureRegion(PagePicture& picture, Rect region, const TColor* maskKey)
{
    return Translated(picture.name, "show", [&] {
        PixelImage out = PixelImage::Create(region.Width(), region.Height(), PixelFormat::TrueColor());
        const PngImage* png = IsPng(picture) ? &PngRows(picture) : nullptr;
        const PixelImage* bmp = png ? nullptr : &BmpImage(picture);
        // Whole rows where most of each shows; pixel by pixel where the view is a narrow part
        // of a wide sheet.
        const bool wholeRows = region.Width() * 2 >= picture.facts.width;
        std::vector<TColor> row(static_cast<std::size_t>(wholeRows ? picture.facts.width : 0));
        for (int y = region.top; y < region.bottom; ++y) {
            auto* shown = reinterpret_cast<TColor*>(out.StorageRowData(out.StorageRow(y - region.top)));
            if (!wholeRows) {
                for (int x = region.left; x < region.right; ++x)
                    shown[x - region.left] = png ? png->ColorAt(x, y) : bmp->GetPixel(x, y);
                continue;
            }
            if (png)
                png->ReadRow(y, row.data());
            else
                bmp->ReadRow(y, row.data());
            std::memcpy(
                shown, row.data() + region.left, static_cast<std::size_t>(region.Width()) * sizeof(TColor));
        }
        if (maskKey != nullptr)
            PaintMask(out, RedOf(*maskKey), GreenOf(*maskKey), BlueOf(*maskKey));
        return out;
    });
}

TColor PictureColorAt(PagePicture& picture, int x, int y)
{
    return Translated(picture.name, "read",
        [&] { return IsPng(picture) ? PngRows(picture).ColorAt(x, y) : BmpImage(picture).GetPixel(x, y); });
}

CleanCounts CleanPicture(PagePicture& picture, const FringeWindow& window)
{
    return Translated(picture.name, "clean", [&] {
        return IsPng(picture) ? CleanPng(PngRows(picture), window).counts
                              : CleanFringe(BmpImage(picture), window);
    });
}

std::span<const std::uint8_t> EncodePicture(PagePicture& picture)
{
    return Translated(picture.name, "write", [&] {
        if (!IsPng(picture)) {
            picture.encoded = EncodeBmp(BmpImage(picture));
            return std::span<const std::uint8_t>(picture.encoded);
        }
        // The batch tool's writer options (the defaults), so that the bytes are its bytes.
        std::vector<std::uint8_t> bytes = EncodePng(PngRows(picture));
        picture.encoded = std::move(bytes);
        picture.pngSpent = true;
        return std::span<const std::uint8_t>(picture.encoded);
    });
}
