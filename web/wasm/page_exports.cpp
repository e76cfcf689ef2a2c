// The functions the page's JavaScript calls. They hold the one open picture and hand bytes
// and numbers across; everything about pictures is asked of picture_calls.h.
//
// A call that fails returns 1 (or a null pointer, or -1) and leaves the kind and message for
// halotrim_failure_kind and halotrim_failure_message. Pointers returned stay valid until the
// next call. What the page knows of formats and failure kinds it asks of the module too
// (halotrim_formats, halotrim_failure_kinds), so that there is one list of each.

#include "imagefile/image_formats.h"
#include "web/wasm/picture_calls.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

PagePicturePtr g_picture;
// Some cleaning changed a pixel since the picture was opened: until then saving gives the
// file's own bytes, which the page still holds.
bool g_changed = false;
ImageCleanResult g_cleaned;
PreviewSurvey g_fringe;
BorderColors g_border;
// The pieces of the file last encoded, to be joined in order.
std::vector<std::span<const std::uint8_t>> g_output;
PixelImage g_region;
FormatFailure g_failureKind = FormatFailure::Other;
std::string g_failureMessage;
std::string g_failureReason;
std::string g_failureRussianReason;

int Failed(FormatFailure kind, const std::string& message, const std::string& reason,
    const std::string& russianReason)
{
    g_failureKind = kind;
    g_failureMessage = message;
    g_failureReason = reason;
    g_failureRussianReason = russianReason;
    return 1;
}

// Runs `work`, which returns 0; a failure is recorded and 1 returned.
template<class Work> int Guarded(Work work)
{
    try {
        return work();
    } catch (const PictureFailure& failure) {
        return Failed(failure.Kind(), failure.what(), failure.Reason(), failure.RussianReason());
    } catch (const std::bad_alloc&) {
        return Failed(
            FormatFailure::OutOfMemory, "not enough memory", "not enough memory", "недостаточно памяти");
    } catch (const std::exception& error) {
        return Failed(FormatFailure::Other, error.what(), error.what(), error.what());
    }
}

// Makes the picture `read()` returns the open one; a read that fails leaves the open picture
// as it was.
template<class Read> int Opened(Read read)
{
    return Guarded([&] {
        PagePicturePtr picture = read();
        g_picture = std::move(picture);
        g_changed = false;
        g_cleaned = {};
        g_fringe = {};
        g_border = {};
        g_output = {};
        g_region = {};
        return 0;
    });
}

int NoPicture()
{
    return Failed(
        FormatFailure::Other, "no picture is open", "no picture is open", "нет открытого изображения");
}

std::string JsonString(const char* text)
{
    return std::string("\"") + text + "\"";
}

// The format table as the page reads it: an array with an object per format, holding its
// key, name, extensions and MIME type.
std::string FormatsJson()
{
    std::string json = "[";
    for (const FormatEntry& format : ImageFormats()) {
        if (json.size() > 1)
            json += ",";
        json += "{\"key\":" + JsonString(format.key) + ",\"name\":" + JsonString(format.name)
            + ",\"extensions\":[";
        for (std::size_t i = 0; i < format.extensions.size(); ++i)
            json += (i > 0 ? "," : "") + JsonString(format.extensions[i]);
        json += "],\"mimeType\":" + JsonString(format.mimeType) + "}";
    }
    return json + "]";
}

std::string FailureKindsJson()
{
    std::string json = "[";
    for (int kind = 0; kind < kFormatFailureCount; ++kind)
        json += (kind > 0 ? "," : "") + JsonString(FailureKindName(static_cast<FormatFailure>(kind)));
    return json + "]";
}

} // namespace

extern "C" {

// The formats the module reads and writes, as JSON (see FormatsJson).
EMSCRIPTEN_KEEPALIVE const char* halotrim_formats()
{
    static const std::string json = FormatsJson();
    return json.c_str();
}

// The key in the table of the format transparent files are written in (halotrim_encode_transparent).
EMSCRIPTEN_KEEPALIVE const char* halotrim_transparent_format()
{
    return FormatEntryOf(kTransparentFileFormat).key;
}

// Every failure kind's name, in a JSON array.
EMSCRIPTEN_KEEPALIVE const char* halotrim_failure_kinds()
{
    static const std::string json = FailureKindsJson();
    return json.c_str();
}

// Runs the image code a while on a small sheet of its own, so that the first file the user
// opens runs on fully compiled code. Returns 0, or 1 on failure.
EMSCRIPTEN_KEEPALIVE int halotrim_warm_up()
{
    return Guarded([] {
        WarmUpPictureCode();
        return 0;
    });
}

// Reads the picture file at `path` in the module's file system, where the page mounts the file
// the user chose; `name` is the user's name for it, which messages give. Returns 0, or 1 on
// failure. An open is all or nothing, as in the desktop program: a file that cannot be read
// leaves the open picture as it was.
EMSCRIPTEN_KEEPALIVE int halotrim_open(const char* path, const char* name)
{
    return Opened([&] { return ReadPicture(path, name); });
}

// The same from the file's `size` bytes at `bytes` in the module's memory, which the caller
// keeps until this returns: for a set's small files, which the page holds already, so that no
// file system is set up for each.
EMSCRIPTEN_KEEPALIVE int halotrim_open_bytes(const std::uint8_t* bytes, std::size_t size, const char* name)
{
    return Opened([&] { return DecodePicture({ bytes, size }, name); });
}

EMSCRIPTEN_KEEPALIVE void halotrim_close()
{
    g_picture.reset();
    g_output = {};
    g_region = {};
}

// The open picture's format by its key in the table (empty without a picture), size and bits
// per pixel.
EMSCRIPTEN_KEEPALIVE const char* halotrim_format()
{
    return g_picture ? FormatEntryOf(DescribePicture(*g_picture).format).key : "";
}
EMSCRIPTEN_KEEPALIVE int halotrim_width()
{
    return g_picture ? DescribePicture(*g_picture).width : 0;
}
EMSCRIPTEN_KEEPALIVE int halotrim_height()
{
    return g_picture ? DescribePicture(*g_picture).height : 0;
}
EMSCRIPTEN_KEEPALIVE int halotrim_bits()
{
    return g_picture ? DescribePicture(*g_picture).bits : 0;
}

// The last failure's kind by its name (one of halotrim_failure_kinds).
EMSCRIPTEN_KEEPALIVE const char* halotrim_failure_kind()
{
    return FailureKindName(g_failureKind);
}
EMSCRIPTEN_KEEPALIVE const char* halotrim_failure_message()
{
    return g_failureMessage.c_str();
}
// What is wrong, without the file's name: in English, or with `russian` set in Russian.
EMSCRIPTEN_KEEPALIVE const char* halotrim_failure_reason(int russian)
{
    return (russian != 0 ? g_failureRussianReason : g_failureReason).c_str();
}

// The colours of the region (x, y, width, height) of the picture as red, green, blue and
// alpha bytes, opaque, row by row, as `view` shows them: 0 the picture; 1 the mask, the pixels
// equal to `key` (0x00BBGGRR) black; 2 the fringe preview of the window of `key` and
// `deviation` (its three channels 0..255 as 0x00BBGGRR too), marked in `mark` (as
// halotrim_fringe_mark gives it). The region is clipped to the picture; null on failure or when
// nothing is left.
EMSCRIPTEN_KEEPALIVE std::uint8_t* halotrim_region(
    int x, int y, int width, int height, int view, int key, int deviation, int mark)
{
    if (!g_picture) {
        NoPicture();
        return nullptr;
    }
    const PictureFacts facts = DescribePicture(*g_picture);
    const Rect region { std::clamp(x, 0, facts.width), std::clamp(y, 0, facts.height),
        std::clamp(x + std::max(width, 0), 0, facts.width),
        std::clamp(y + std::max(height, 0), 0, facts.height) };
    if (region.IsEmpty())
        return nullptr;
    const TColor keyColor = static_cast<TColor>(key), deviations = static_cast<TColor>(deviation);
    const PictureView shown { view == 2 ? ViewKind::Fringe
            : view == 1                 ? ViewKind::Mask
                                        : ViewKind::Colors,
        FringeWindow { RedOf(keyColor), GreenOf(keyColor), BlueOf(keyColor), RedOf(deviations),
            GreenOf(deviations), BlueOf(deviations) },
        static_cast<TColor>(mark) & 0x00FFFFFF };
    const int status = Guarded([&] {
        g_region = {};
        g_region = PictureRegion(*g_picture, region, shown);
        return 0;
    });
    if (status != 0)
        return nullptr;
    // A true-colour pixel is 0x00BBGGRR in memory order red, green, blue, 0: only the alpha
    // byte differs from what a canvas takes.
    std::span<std::uint8_t> bytes = g_region.StoreBytes();
    for (std::size_t i = 3; i < bytes.size(); i += 4)
        bytes[i] = 0xFF;
    return bytes.data();
}

// The colour (0x00BBGGRR) of the pixel at (x, y) as the cleaning compares it; -1 on failure
// or outside the picture.
EMSCRIPTEN_KEEPALIVE int halotrim_color_at(int x, int y)
{
    if (!g_picture)
        return NoPicture(), -1;
    const PictureFacts facts = DescribePicture(*g_picture);
    if (x < 0 || y < 0 || x >= facts.width || y >= facts.height)
        return -1;
    int color = -1;
    Guarded([&] {
        color = static_cast<int>(PictureColorAt(*g_picture, x, y));
        return 0;
    });
    return color;
}

// Cleans the picture with the key colour and the deviation of each channel. Returns 0, or 1 on
// failure; the counts are then halotrim_changed_count and halotrim_key_count.
EMSCRIPTEN_KEEPALIVE int halotrim_clean(
    int keyRed, int keyGreen, int keyBlue, int deviationRed, int deviationGreen, int deviationBlue)
{
    if (!g_picture)
        return NoPicture();
    return Guarded([&] {
        g_cleaned = CleanPicture(*g_picture,
            FringeWindow { keyRed, keyGreen, keyBlue, deviationRed, deviationGreen, deviationBlue });
        g_changed = g_changed || g_cleaned.counts.changed > 0;
        return 0;
    });
}

// Pixels the last cleaning changed, and those in its window that already held the key.
EMSCRIPTEN_KEEPALIVE double halotrim_changed_count()
{
    return static_cast<double>(g_cleaned.counts.changed);
}
EMSCRIPTEN_KEEPALIVE double halotrim_key_count()
{
    return static_cast<double>(g_cleaned.counts.key);
}
// After a clean of an indexed picture whose palette has no entry for the key: the entry the
// pixels in the window were given, and its colour (0x00BBGGRR); -1 for both otherwise.
EMSCRIPTEN_KEEPALIVE int halotrim_nearest_entry()
{
    return g_cleaned.nearestEntry.value_or(-1);
}
EMSCRIPTEN_KEEPALIVE int halotrim_nearest_color()
{
    return g_cleaned.nearestEntry ? static_cast<int>(g_cleaned.nearestColor & 0x00FFFFFF) : -1;
}
// After a clean: the replaced pixels whose visible transparency changed (a PNG's tRNS).
EMSCRIPTEN_KEEPALIVE double halotrim_transparency_changed()
{
    return static_cast<double>(g_cleaned.transparencyChanged);
}

// The fringe preview of the whole picture for the key and the deviation of each channel: how
// many pixels a clean with them replaces now, and the colour the preview marks them in. Returns
// 0, or 1 on failure; the answers are then halotrim_fringe_count and halotrim_fringe_mark.
EMSCRIPTEN_KEEPALIVE int halotrim_fringe(
    int keyRed, int keyGreen, int keyBlue, int deviationRed, int deviationGreen, int deviationBlue)
{
    if (!g_picture)
        return NoPicture();
    return Guarded([&] {
        g_fringe = SurveyFringe(*g_picture,
            FringeWindow { keyRed, keyGreen, keyBlue, deviationRed, deviationGreen, deviationBlue });
        return 0;
    });
}
EMSCRIPTEN_KEEPALIVE double halotrim_fringe_count()
{
    return static_cast<double>(g_fringe.marked);
}
// 0x00BBGGRR.
EMSCRIPTEN_KEEPALIVE int halotrim_fringe_mark()
{
    return static_cast<int>(g_fringe.mark & 0x00FFFFFF);
}

// The colours of the picture's border, as the batch tool's --key auto counts them. Returns 0,
// or 1 on failure; the answers are then the following four.
EMSCRIPTEN_KEEPALIVE int halotrim_border()
{
    if (!g_picture)
        return NoPicture();
    return Guarded([&] {
        g_border = PictureBorder(*g_picture);
        return 0;
    });
}
// The key the border gives (0x00BBGGRR): the colour on at least half of it, or -1 when none is.
EMSCRIPTEN_KEEPALIVE int halotrim_border_key()
{
    const std::optional<TColor> key = g_border.Key();
    return key ? static_cast<int>(*key & 0x00FFFFFF) : -1;
}
// The colour on most of the border pixels (0x00BBGGRR), how many it is on, and how many there are.
EMSCRIPTEN_KEEPALIVE int halotrim_border_commonest()
{
    return static_cast<int>(g_border.commonest & 0x00FFFFFF);
}
EMSCRIPTEN_KEEPALIVE double halotrim_border_commonest_pixels()
{
    return static_cast<double>(g_border.commonestPixels);
}
EMSCRIPTEN_KEEPALIVE double halotrim_border_pixels()
{
    return static_cast<double>(g_border.borderPixels);
}

// Whether some cleaning changed a pixel since the picture was opened.
EMSCRIPTEN_KEEPALIVE int halotrim_changed()
{
    return g_changed ? 1 : 0;
}

// Encodes the picture in its own format. Returns 0, or 1 on failure; the file is then
// halotrim_output_parts pieces, piece i being halotrim_output_size(i) bytes at
// halotrim_output_data(i), to be joined in order.
EMSCRIPTEN_KEEPALIVE int halotrim_encode()
{
    if (!g_picture)
        return NoPicture();
    g_output = {};
    return Guarded([&] {
        g_output = EncodePicture(*g_picture);
        return 0;
    });
}
// Encodes the picture with the pixels of the key (0x00BBGGRR) transparent, as the batch tool's
// --transparent writes it, in the format of halotrim_transparent_format. Returns 0, or 1 on
// failure; the file is then handed out as halotrim_encode's.
EMSCRIPTEN_KEEPALIVE int halotrim_encode_transparent(int key)
{
    if (!g_picture)
        return NoPicture();
    g_output = {};
    return Guarded([&] {
        g_output = EncodeTransparentPicture(*g_picture, static_cast<TColor>(key) & 0x00FFFFFF);
        return 0;
    });
}
EMSCRIPTEN_KEEPALIVE int halotrim_output_parts()
{
    return static_cast<int>(g_output.size());
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* halotrim_output_data(int part)
{
    return part >= 0 && part < halotrim_output_parts() ? g_output[static_cast<std::size_t>(part)].data()
                                                       : nullptr;
}
EMSCRIPTEN_KEEPALIVE double halotrim_output_size(int part)
{
    return part >= 0 && part < halotrim_output_parts()
        ? static_cast<double>(g_output[static_cast<std::size_t>(part)].size())
        : 0;
}

} // extern "C"
