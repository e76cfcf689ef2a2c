// The format table: a file is recognised by its first bytes whatever its name, a name by its
// extension in any case, and the dialogs' filters are built from the table in both languages.
#include "imagefile/image_file.h"
#include "imagefile/image_formats.h"
#include "tests/pngfile/png_test_support.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Builds a 3 x 2 PNG with 8-bit RGB samples, three per pixel, so each row holds nine values; the
// colour (255, 0, 255) sits at pixel 0 of row 0 and at pixel 1 of row 1.
pngtest::Bytes PngSprite()
{
    pngtest::FileSpec layout;
    layout.header = { 3, 2, 8, PngColorType::Rgb, false };
    layout.samples = { { 255, 0, 255, 1, 2, 3, 4, 5, 6 }, { 7, 8, 9, 255, 0, 255, 10, 11, 12 } };
    return pngtest::BuildFile(layout);
}

// Builds a 3 x 2 BMP with 24 bits per pixel, where each pixel's value is x + 40 * y; for example,
// pixel (2, 1) gets 42.
pngtest::Bytes BmpSprite()
{
    bmptest::FileSpec layout;
    layout.width = 3;
    layout.height = 2;
    layout.bitsPerPixel = 24;
    layout.pixels
        = bmptest::PackRows(3, 2, 24, [](int x, int y) { return static_cast<std::uint32_t>(x + 40 * y); });
    return bmptest::BuildFile(layout);
}

// Pads the given leading bytes with zeros to at least 64 bytes, so a case differs from the others
// only in its head; a head longer than 64 is kept whole.
pngtest::Bytes Starting(std::initializer_list<std::uint8_t> head)
{
    pngtest::Bytes bytes(head);
    bytes.resize(std::max<std::size_t>(bytes.size(), 64), 0);
    return bytes;
}

} // namespace

// Every case goes through both recognisers, the free function and ImageFile's. Each case also asks
// every table entry whether it claims the head. An Unknown head must be claimed by no entry, and
// any other head by exactly one. An empty file and the lone byte 'B' are expected as BMP. Three
// bytes of the PNG signature are expected as Unknown.
TEST(FormatRecognition, TheFirstBytesDecideAndOneFormatAtMostClaimsThem)
{
    struct Case {
        const char* name;
        pngtest::Bytes head;
        ImageFormat expected;
    };
    const std::vector<Case> cases {
        { "a PNG signature", PngSprite(), ImageFormat::Png },
        // Line ends rewritten by a transfer: still a PNG, which the reader then calls damaged.
        { "a damaged PNG signature", Starting({ 0x89, 'P', 'N', 'G', '\n', '\n', 0x1A, '\n' }),
            ImageFormat::Png },
        { "PNG after another first byte", Starting({ 0x00, 'P', 'N', 'G', '\r', '\n' }), ImageFormat::Png },
        { "BM", BmpSprite(), ImageFormat::Bmp },
        { "an empty file", {}, ImageFormat::Bmp },
        { "one byte", { 'B' }, ImageFormat::Bmp },
        { "three bytes of a PNG signature", { 0x89, 'P', 'N' }, ImageFormat::Unknown },
        { "a GIF", Starting({ 'G', 'I', 'F', '8', '9', 'a' }), ImageFormat::Unknown },
        { "bm in lower case", Starting({ 'b', 'm' }), ImageFormat::Unknown },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecogniseFormat(c.head), c.expected);
        EXPECT_EQ(ImageFile::RecogniseFormat(c.head), c.expected);
        int claimed = 0;
        // The head is cut to at most kFormatHeadBytes and never past its own size, because
        // span::first beyond the size is undefined.
        for (const FormatEntry& entry : ImageFormats())
            claimed += entry.recognises(std::span(c.head).first(std::min(c.head.size(), kFormatHeadBytes)))
                ? 1
                : 0;
        EXPECT_EQ(claimed, c.expected == ImageFormat::Unknown ? 0 : 1);
    }
}

// Each file is written under a name that points to another format, or to none. It is then opened
// three ways: read from the path, decoded from bytes with the name, and read by header alone. All
// three must report the format of the bytes.
TEST(FormatRecognition, AFileIsReadByItsContentWhateverItsName)
{
    const fs::path folder = testsupport::MakeScratchFolder("halotrim-formats-");
    struct Case {
        const char* name;
        pngtest::Bytes bytes;
        ImageFormat format;
    };
    const Case cases[] = {
        { "bitmap.png", BmpSprite(), ImageFormat::Bmp },
        { "picture.bmp", PngSprite(), ImageFormat::Png },
        { "no-extension", PngSprite(), ImageFormat::Png },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / c.name).string();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before Read opens it.
        std::ofstream(path, std::ios::binary)
            .write(
                reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        EXPECT_EQ(ImageFile::Read(path).Format(), c.format);
        EXPECT_EQ(ImageFile::Decode(c.bytes, c.name).Format(), c.format);
        EXPECT_EQ(ImageFile::ReadHeader(path).description.format, c.format);
    }
    fs::remove_all(folder);
}

// Only a final extension after a dot counts, in any letter case. A dot in a folder name does not
// count. A name that is nothing but ".bmp" or "bmp" has no extension, and neither does a trailing
// dot.
TEST(FormatTable, NamesAreMatchedByTheirExtensionInAnyCase)
{
    struct Case {
        const char* name;
        const char* key; // null for no format
    };
    const Case cases[] = {
        { "walk.bmp", "bmp" },
        { "WALK.BMP", "bmp" },
        { "sheets/hero.Png", "png" },
        { "a.tar.pNG", "png" },
        { "dir.png/sprite", nullptr },
        { "sprite.bmp.txt", nullptr },
        { ".bmp", nullptr }, // a hidden file's whole name, not an extension
        { "bmp", nullptr },
        { "sprite.", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FormatEntry* entry = FormatOfName(c.name);
        if (c.key == nullptr) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_STREQ(entry->key, c.key);
        }
    }
}

TEST(FormatTable, EachEntrySpeaksForItsOwnFormat)
{
    // Each pixel is (40x, 80y, 255 - x); for example, (4, 2) gives (160, 160, 251). Every position
    // has its own colour, so swapped or mirrored pixels would show.
    PixelImage colors = PixelImage::Create(5, 3, PixelFormat::TrueColor());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            colors.SetPixel(x, y, ComposeColor(40 * x, 80 * y, 255 - x));
    // Each entry must be found again by its format, its key and a name built from its first
    // extension. Then a file that the entry writes must be recognised as that format and must
    // decode to the same 15 colours.
    for (const FormatEntry& entry : ImageFormats()) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(&FormatEntryOf(entry.format), &entry);
        EXPECT_EQ(FormatOfKey(entry.key), &entry);
        EXPECT_STREQ(FormatName(entry.format), entry.name);
        // "sprite" with no dot would have no extension, so this lookup only matches if the first
        // extension starts with its dot.
        EXPECT_EQ(FormatOfName(std::string("sprite") + entry.extensions.front()), &entry);
        // A new file of the entry is recognised as its format and holds the colours given.
        const std::vector<std::uint8_t> file = entry.newFile(colors);
        EXPECT_EQ(RecogniseFormat(file), entry.format);
        const ImageFile read = ImageFile::Decode(file, "new");
        EXPECT_EQ(read.Format(), entry.format);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(read.ColorAt(x, y), colors.GetPixel(x, y)) << x << "," << y;
    }
    EXPECT_STREQ(FormatName(ImageFormat::Unknown), "picture");
    EXPECT_STREQ(FormatEntryOf(ImageFormat::Png).mimeType, "image/png");
    EXPECT_STREQ(FormatEntryOf(ImageFormat::Bmp).mimeType, "image/bmp");
    // Unknown has a display name but no table entry, so asking for its entry throws.
    EXPECT_THROW(FormatEntryOf(ImageFormat::Unknown), std::invalid_argument);
}

TEST(FormatTable, TheDialogsFiltersComeFromTheTable)
{
    // The open dialog offers bitmaps first, as its default, then each other format, then all.
    EXPECT_EQ(OpenDialogFilter(DialogLanguage::English),
        "Bitmaps (*.bmp)|*.bmp|PNG images (*.png)|*.png|Bitmaps and PNG images (*.bmp *.png)|*.bmp;*.png");
    EXPECT_EQ(OpenDialogFilter(DialogLanguage::Russian),
        "Точечные рисунки (*.bmp)|*.bmp|Изображения PNG (*.png)|*.png|"
        "Точечные рисунки и изображения PNG (*.bmp *.png)|*.bmp;*.png");
    EXPECT_EQ(SaveDialogFilter(ImageFormat::Png, DialogLanguage::English), "PNG images (*.png)|*.png");
    EXPECT_EQ(SaveDialogFilter(ImageFormat::Bmp, DialogLanguage::English), "Bitmaps (*.bmp)|*.bmp");
    EXPECT_EQ(SaveDialogFilter(ImageFormat::Png, DialogLanguage::Russian), "Изображения PNG (*.png)|*.png");
    // The default extension comes without a dot, unlike the table's first extension in the lookup
    // above.
    EXPECT_EQ(DefaultExtension(ImageFormat::Png), "png");
    EXPECT_EQ(DefaultExtension(ImageFormat::Bmp), "bmp");
}
