#include "web/wasm/picture_calls.h"

#include "core/view.h"
#include "fileio/quoting.h"
#include "imagefile/image_file.h"
#include "imagefile/image_formats.h"
#include "imagefile/russian_reasons.h"

#include <cstring>
#include <new>
#include <optional>
#include <vector>

// The picture as the image-file layer holds it, whatever its format.
class PagePicture {
public:
    std::string name;
    ImageFile file;
    // The last encoded file, held until the next call on the picture.
    EncodedImage encoded;
    // The picture's colours with their counts, from which the fringe view is surveyed for each
    // new window, once counted (`colorsCounted`) and until a cleaning changes them; none for a
    // picture of more than kMostColorsCounted colours, which is read for each window.
    std::optional<std::vector<ColorCount>> colors;
    bool colorsCounted = false;
};

void PagePictureDeleter::operator()(PagePicture* picture) const
{
    delete picture;
}

namespace {

// A few megabytes of counts at most: a sprite sheet has far fewer colours.
constexpr std::size_t kMostColorsCounted = std::size_t { 1 } << 18;

ReadLimits PageLimits()
{
    ReadLimits limits;
    limits.maxPixels = ReadLimits::kDefaultMaxPixels; // the batch tool's default for --max-pixels
    return limits;
}

// Runs `work`, turning the layer's failures into the page's kinds.
template<class Work> decltype(auto) Translated(const std::string& name, const char* doing, Work work)
{
    try {
        return work();
    } catch (const ImageFormatError& error) {
        // The batch tool's line: the file's name, then what is wrong with it.
        throw PictureFailure(
            error.Kind(), ShownName(name) + ": " + error.Reason(), error.Reason(), RussianReason(error));
    } catch (const OutOfResources& error) {
        throw PictureFailure(
            FormatFailure::OutOfMemory, error.what(), "not enough memory", "недостаточно памяти");
    } catch (const std::bad_alloc&) {
        throw PictureFailure(FormatFailure::OutOfMemory,
            std::string("not enough memory to ") + doing + " " + Quoted(name), "not enough memory",
            "недостаточно памяти");
    } catch (const TransparencyTaken& error) {
        throw PictureFailure(
            FormatFailure::Other, ShownName(name) + ": " + error.what(), error.what(), RussianReason(error));
    } catch (const PictureFailure&) {
        throw;
    } catch (const std::exception& error) {
        throw PictureFailure(FormatFailure::Other, error.what(), error.what(), error.what());
    }
}

// The picture for a call that reads it, made usable again after a save (its rows unfiltered),
// which the save left for later so that the file is handed on sooner. The file last encoded
// stays: the page hands it on a piece at a time, and may draw the view meanwhile.
const ImageFile& FileToRead(PagePicture& picture)
{
    picture.file.MakeUsable();
    return picture.file;
}

// The picture for a call that changes it or writes it anew: the last encoded file goes.
ImageFile& FileToChange(PagePicture& picture)
{
    picture.encoded = {};
    picture.file.MakeUsable();
    return picture.file;
}

} // namespace

PagePicturePtr ReadPicture(const std::string& path, const std::string& name)
{
    PagePicturePtr picture(new PagePicture);
    picture->name = name;
    picture->file = Translated(name, "read", [&] { return ImageFile::Read(path, PageLimits()); });
    return picture;
}

PagePicturePtr DecodePicture(std::span<const std::uint8_t> bytes, const std::string& name)
{
    PagePicturePtr picture(new PagePicture);
    picture->name = name;
    picture->file = Translated(name, "read", [&] { return ImageFile::Decode(bytes, name, PageLimits()); });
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
    std::vector<std::vector<std::uint8_t>> files;
    for (const FormatEntry& format : ImageFormats())
        files.push_back(format.newFile(sheet));
    const PictureView mask { ViewKind::Mask, window };
    for (int round = 0; round < 3; ++round) {
        for (const auto& file : files) {
            PagePicture picture;
            picture.name = "warm-up";
            picture.file = ImageFile::Decode(file, picture.name);
            // The view as the page asks for it: a narrow part (pixel by pixel), the fringe
            // over whole rows, and the mask; then a cleaning and the saves.
            PictureRegion(picture, { 0, 0, kWidth / 4, kHeight }, {});
            const PreviewSurvey fringe = SurveyFringe(picture, window);
            PictureRegion(picture, { 0, 0, kWidth, kHeight }, { ViewKind::Fringe, window, fringe.mark });
            CleanPicture(picture, window);
            PictureRegion(picture, { 0, 0, kWidth, kHeight }, mask);
            EncodePicture(picture);
            EncodeTransparentPicture(picture, kKey);
        }
    }
}

PictureFacts DescribePicture(const PagePicture& picture)
{
    const ImageDescription description = picture.file.Describe();
    return { description.format, description.width, description.height, description.bitsPerPixel };
}

PixelImage PictureRegion(PagePicture& picture, Rect region, const PictureView& view)
{
    return Translated(picture.name, "show", [&] {
        const ImageFile& file = FileToRead(picture);
        PixelImage out = PixelImage::Create(region.Width(), region.Height(), PixelFormat::TrueColor());
        // Whole rows where a good part of each shows (reading a whole row of a bitmap costs less
        // than reading a quarter of it pixel by pixel); pixel by pixel where the view is a
        // narrow part of a wide sheet.
        const bool wholeRows = region.Width() * 4 >= file.Width();
        std::vector<TColor> row(static_cast<std::size_t>(wholeRows ? file.Width() : 0));
        for (int y = region.top; y < region.bottom; ++y) {
            auto* shown = reinterpret_cast<TColor*>(out.StorageRowData(out.StorageRow(y - region.top)));
            if (!wholeRows) {
                for (int x = region.left; x < region.right; ++x)
                    shown[x - region.left] = file.ColorAt(x, y);
                continue;
            }
            file.ReadRow(y, row.data());
            std::memcpy(
                shown, row.data() + region.left, static_cast<std::size_t>(region.Width()) * sizeof(TColor));
        }
        const FringeWindow& window = view.window;
        if (view.kind == ViewKind::Mask)
            PaintMask(out, window.keyRed, window.keyGreen, window.keyBlue);
        else if (view.kind == ViewKind::Fringe)
            PaintPreview(out, window, view.mark);
        return out;
    });
}

TColor PictureColorAt(PagePicture& picture, int x, int y)
{
    return Translated(picture.name, "read", [&] { return FileToRead(picture).ColorAt(x, y); });
}

ImageCleanResult CleanPicture(PagePicture& picture, const FringeWindow& window)
{
    // The colours counted are the picture's before the cleaning.
    picture.colors.reset();
    picture.colorsCounted = false;
    return Translated(
        picture.name, "clean", [&] { return FileToChange(picture).Clean(window, CleaningRule::Window); });
}

PreviewSurvey SurveyFringe(PagePicture& picture, const FringeWindow& window)
{
    return Translated(picture.name, "show", [&] {
        const ImageFile& file = FileToRead(picture);
        if (!picture.colorsCounted) {
            picture.colors = file.CountColors(kMostColorsCounted);
            picture.colorsCounted = true;
        }
        return picture.colors ? SurveyPreview(*picture.colors, window) : file.SurveyPreview(window);
    });
}

BorderColors PictureBorder(PagePicture& picture)
{
    return Translated(picture.name, "read", [&] {
        const ImageFile& file = FileToRead(picture);
        return CountBorderColors(
            file.Width(), file.Height(), [&](int x, int y) { return file.ColorAt(x, y); });
    });
}

const std::vector<std::span<const std::uint8_t>>& EncodePicture(PagePicture& picture)
{
    return Translated(picture.name, "write", [&]() -> const std::vector<std::span<const std::uint8_t>>& {
        // The batch tool's writer, so that the bytes are its bytes; the picture is made usable
        // again by the next call.
        picture.encoded = FileToChange(picture).Encode(AfterWrite::Later);
        return picture.encoded.parts;
    });
}

const std::vector<std::span<const std::uint8_t>>& EncodeTransparentPicture(PagePicture& picture, TColor key)
{
    return Translated(picture.name, "write", [&]() -> const std::vector<std::span<const std::uint8_t>>& {
        ImageFile& file = FileToChange(picture);
        if (file.IsEmpty()) {
            // The batch tool's line, and its reason alone in either language.
            const std::string format = FormatEntryOf(kTransparentFileFormat).name;
            const std::string reason = "the picture is empty, and a " + format + " file cannot be";
            throw PictureFailure(FormatFailure::Other,
                ShownName(picture.name) + ": " + reason + ": --transparent has nothing to write", reason,
                "картинка пуста, а файл " + format + " пустым быть не может");
        }
        picture.encoded = file.EncodeTransparent(key, AfterWrite::Later).encoded;
        return picture.encoded.parts;
    });
}
