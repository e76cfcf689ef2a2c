/*
 * Keeps the table of supported formats and answers every question about them from it: lookups by
 * format, key, file-name extension or first bytes, and the text of the open and save dialogs'
 * filters. Each lookup walks the table in order and stops at the first match, so the table's order
 * decides which entry wins and the order the open dialog lists them in. The dialog builders
 * compose "Caption (patterns)|patterns" strings from each entry's extensions and the words of the
 * chosen language.
 */
#include "imagefile/image_formats.h"

#include "imagefile/bmp_picture.h"
#include "imagefile/png_picture.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>

namespace {

constexpr std::array<const char*, 1> kBmpExtensions { ".bmp" };
constexpr std::array<const char*, 1> kPngExtensions { ".png" };

// The order here is the order ImageFormats returns and the open dialog lists; each entry's
// extensions must stay non-empty, as DefaultExtension takes the first.
const std::array<FormatEntry, 2> kFormats { {
    { ImageFormat::Bmp, "BMP", "bmp", BmpPicture::Recognises, kBmpExtensions, "image/bmp",
        { "Точечные рисунки", "точечные рисунки" }, { "Bitmaps", "bitmaps" }, BmpPicture::NewFile },
    { ImageFormat::Png, "PNG", "png", PngPicture::Recognises, kPngExtensions, "image/png",
        { "Изображения PNG", "изображения PNG" }, { "PNG images", "PNG images" }, PngPicture::NewFile },
} };

char Lower(char c)
{
    // Only ASCII letters are folded, one byte at a time; any other byte must match exactly.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameInAnyCase(std::string_view a, std::string_view b)
{
    // The four-iterator std::equal compares lengths too, so ".bm" never matches ".bmp".
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// "*.bmp *.dib" for the caption, "*.bmp;*.dib" for the filter itself.
std::string Patterns(const FormatEntry& entry, const char* separator, std::string text = {})
{
    // Appends to `text`, putting the separator before a pattern only when text is already
    // non-empty; OpenDialogFilter passes its running list in to grow it across formats.
    for (const char* extension : entry.extensions) {
        if (!text.empty())
            text += separator;
        text += std::string("*") + extension;
    }
    return text;
}

std::string Filter(const std::string& caption, const std::string& shownPatterns, const std::string& patterns)
{
    return caption + " (" + shownPatterns + ")|" + patterns;
}

} // namespace

std::span<const FormatEntry> ImageFormats()
{
    return kFormats;
}

const FormatEntry& FormatEntryOf(ImageFormat format)
{
    for (const FormatEntry& entry : kFormats) {
        if (entry.format == format)
            return entry;
    }
    throw std::invalid_argument("no format has this entry");
}

ImageFormat RecogniseFormat(std::span<const std::uint8_t> head)
{
    // Recognisers see at most kFormatHeadBytes (8) bytes, however many the caller read; a shorter
    // head is passed on as it is.
    head = head.first(std::min(head.size(), kFormatHeadBytes));
    for (const FormatEntry& entry : kFormats) {
        if (entry.recognises(head))
            return entry.format;
    }
    return ImageFormat::Unknown;
}

const FormatEntry* FormatOfName(const std::string& name)
{
    // The extension as the file system library takes it: from the file name's last dot, where
    // that is not its first character (".bmp" alone names a hidden file, not a bitmap).
    const std::string extension = std::filesystem::path(name).extension().string();
    // A name without an extension gives an empty string, which matches no entry; "PIC.BMP" gives
    // ".BMP", which matches ".bmp".
    for (const FormatEntry& entry : kFormats) {
        for (const char* known : entry.extensions) {
            if (SameInAnyCase(extension, known))
                return &entry;
        }
    }
    return nullptr;
}

const FormatEntry* FormatOfKey(std::string_view key)
{
    for (const FormatEntry& entry : kFormats) {
        if (key == entry.key)
            return &entry;
    }
    return nullptr;
}

const char* FormatName(ImageFormat format)
{
    for (const FormatEntry& entry : kFormats) {
        if (entry.format == format)
            return entry.name;
    }
    return "picture";
}

std::string OpenDialogFilter(DialogLanguage language)
{
    std::string filters;
    std::string together;
    std::string shownPatterns;
    std::string patterns;
    // With the two formats in English this yields "Bitmaps (*.bmp)|*.bmp|PNG images
    // (*.png)|*.png|Bitmaps and PNG images (*.bmp *.png)|*.bmp;*.png".
    for (std::size_t i = 0; i < kFormats.size(); ++i) {
        const FormatEntry& entry = kFormats[i];
        const DialogWords& words = entry.Words(language);
        filters += Filter(words.filter, Patterns(entry, " "), Patterns(entry, ";")) + "|";
        // "A", "A and b", "A, b and c".
        const char* joint = i == 0                ? ""
            : i + 1 < kFormats.size()             ? ", "
            : language == DialogLanguage::English ? " and "
                                                  : " и ";
        together += joint;
        // The first format uses its caption as a filter of its own; later ones use their listed
        // form.
        together += i == 0 ? words.filter : words.listed;
        shownPatterns = Patterns(entry, " ", shownPatterns);
        patterns = Patterns(entry, ";", patterns);
    }
    return filters + Filter(together, shownPatterns, patterns);
}

std::string SaveDialogFilter(ImageFormat format, DialogLanguage language)
{
    const FormatEntry& entry = FormatEntryOf(format);
    return Filter(entry.Words(language).filter, Patterns(entry, " "), Patterns(entry, ";"));
}

std::string DefaultExtension(ImageFormat format)
{
    return std::string(FormatEntryOf(format).extensions.front()).substr(1);
}
