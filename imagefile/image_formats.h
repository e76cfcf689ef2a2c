#pragma once

#include "core/pixel_image.h"
#include "fileio/format_error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The formats the programs read and write, in one table: what each is called, how a file of it
// is recognised, its names' extensions, its MIME type and what the file dialogs call it. The
// programs, the dialogs and the page read this table and branch on no format; which class reads
// a format is ImageFile's business (imagefile/image_file.h).

enum class DialogLanguage : std::uint8_t { Russian, English };

// What a file dialog calls a format's files, in one language.
struct DialogWords {
    const char* filter; // a filter of its own: "Bitmaps"
    const char* listed; // after the first in a filter of several: "PNG images" ("Bitmaps and PNG images")
};

struct FormatEntry {
    ImageFormat format;
    const char* name; // "BMP": as messages name it
    const char* key; // "bmp": as the batch tool's JSON report and the page name it
    // Whether a file whose first bytes (up to kFormatHeadBytes of them) are these is of this
    // format. The formats' answers exclude each other.
    bool (*recognises)(std::span<const std::uint8_t> head);
    // A file name's extensions, matched in any case; the first is the one a new name gets.
    std::span<const char* const> extensions;
    const char* mimeType;
    DialogWords russian;
    DialogWords english;
    // A new file of this format holding a true-colour image's colours (a generated sheet).
    std::vector<std::uint8_t> (*newFile)(const PixelImage& colors);

    const DialogWords& Words(DialogLanguage language) const
    {
        return language == DialogLanguage::English ? english : russian;
    }
};

// How many first bytes of a file tell its format.
inline constexpr std::size_t kFormatHeadBytes = 8;

// Every format, in the order the open dialog offers them.
std::span<const FormatEntry> ImageFormats();
// The entry of a format; ImageFormat::Unknown has none (std::invalid_argument).
const FormatEntry& FormatEntryOf(ImageFormat format);
// The format of a file starting with `head`, or Unknown when no format recognises it.
ImageFormat RecogniseFormat(std::span<const std::uint8_t> head);
// The format whose extension a file's name or path has, in any case, or null.
const FormatEntry* FormatOfName(const std::string& name);
// The format whose short key this is ("bmp"), or null.
const FormatEntry* FormatOfKey(std::string_view key);

// "BMP", "PNG", or "picture" for neither.
const char* FormatName(ImageFormat format);

// The open dialog's filters as the layouts write them, "Description|patterns" pairs joined by
// "|": one filter for each format, then one for all of them together.
std::string OpenDialogFilter(DialogLanguage language);
// The save dialog's filter for a picture of `format`: "PNG images (*.png)|*.png".
std::string SaveDialogFilter(ImageFormat format, DialogLanguage language);
// The extension a name typed without one gets, without its dot: "png".
std::string DefaultExtension(ImageFormat format);
