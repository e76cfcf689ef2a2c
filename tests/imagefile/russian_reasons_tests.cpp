// The desktop's Russian reasons for a picture it cannot read, from the failure's facts.
#include "imagefile/image_file.h"
#include "imagefile/russian_reasons.h"
#include "tests/support/bmp_builder.h"

#include <gtest/gtest.h>

namespace {

// A bitmap of 2 x 2 pixels whose header declares `bits` and `compression`, and whose data is
// `data`: a JPEG or PNG stream inside a bitmap, or whatever the compression holds.
bmptest::Bytes Bitmap(
    std::uint32_t headerSize, std::uint16_t bits, std::uint32_t compression, bmptest::Bytes data)
{
    bmptest::FileSpec layout;
    layout.headerSize = headerSize;
    layout.width = 2;
    layout.height = 2;
    layout.bitsPerPixel = bits;
    layout.compression = compression;
    layout.pixels = std::move(data);
    return bmptest::BuildFile(layout);
}

} // namespace

// The compression is named, whatever depth the header declares; the two compressions with no
// codec's name are worded in Russian.
TEST(RussianReasons, AnUnsupportedCompressionIsNamed)
{
    struct Case {
        const char* name;
        bmptest::Bytes file;
        const char* reason;
    };
    const bmptest::Bytes jpeg { 0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 0xFF, 0xD9 };
    const bmptest::Bytes png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0, 'I', 'E', 'N', 'D' };
    const Case cases[] = {
        { "JPEG, depth 0", Bitmap(124, 0, 4, jpeg), "неподдерживаемое сжатие 4 (JPEG)" },
        { "PNG, depth 0", Bitmap(124, 0, 5, png), "неподдерживаемое сжатие 5 (PNG)" },
        { "alpha bit fields", Bitmap(124, 32, 6, bmptest::Bytes(16, 0)),
            "неподдерживаемое сжатие 6 (битовые маски с альфа-каналом)" },
        { "an unknown one, depth 2", Bitmap(40, 2, 9, bmptest::Bytes(8, 0)),
            "неподдерживаемое сжатие 9 (неизвестное)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ImageFile::Decode(c.file, "photo.bmp");
            ADD_FAILURE() << "read without error";
        } catch (const ImageFormatError& error) {
            EXPECT_EQ(RussianReason(error), c.reason);
        }
    }
}
