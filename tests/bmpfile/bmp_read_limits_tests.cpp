// What a read may cost and what it may touch: the limits of one read, its cancel flag, the
// header-only read, and inputs that are no regular files.
#include "bmp_test_support.h"

#include "bmpfile/rle_decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace bmptest;
namespace fs = std::filesystem;

namespace {

class TempFolder : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in the buffer itself, so `pattern` becomes the real
        // folder's path; if it fails, the ASSERT ends the test before any file is written.
        std::string pattern = (fs::temp_directory_path() / "halotrim-read-limits-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        // The error_code form keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    std::string Write(const std::string& name, const Bytes& bytes)
    {
        std::string path = (m_folder / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is returned; writing the same name again replaces the file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    fs::path m_folder;
};

// A file of `width` x `height` that stores only its headers and table: a few dozen bytes
// claiming a picture of any size.
Bytes Claiming(int width, int height, int bits, std::uint32_t compression = 0)
{
    // Only the header fields are set and no pixels are given, so the file's size does not grow
    // with the width and height it claims.
    FileSpec layout;
    layout.width = width;
    layout.height = height;
    layout.bitsPerPixel = static_cast<std::uint16_t>(bits);
    layout.compression = compression;
    // Depths of 8 bits or fewer get a two-entry table.
    if (bits <= 8)
        layout.table = DistinctTable(2);
    return BuildFile(layout);
}

} // namespace

// Passes only when the read throws ImageFormatError of kind Cancelled; a read that returns is a
// failure, and any other exception propagates out of the test.
template<class Read> void ExpectCancelled(Read read)
{
    try {
        read();
        ADD_FAILURE() << "read without being cancelled";
    } catch (const ImageFormatError& error) {
        EXPECT_EQ(error.Kind(), FormatFailure::Cancelled) << error.what();
    }
}

// Limits of one read: pixels and store bytes are judged before anything is allocated, and
// the error carries the figures.
class ReadLimitsTest : public TempFolder { };

TEST_F(ReadLimitsTest, AClaimedPictureAboveALimitIsRefusedWithItsFigures)
{
    struct Case {
        const char* name;
        Bytes file;
        ReadLimits limits;
        bool refused;
        ImageFault exceeded;
        std::int64_t storeBytes;
    };
    auto limits = [](std::int64_t pixels, std::int64_t bytes) {
        ReadLimits l;
        l.maxPixels = pixels;
        l.maxStoreBytes = bytes;
        return l;
    };
    // Worked figures: 100 one-bit pixels make 13 bytes, padded to 16 per row, so 16 × 100 = 1600;
    // 9000 bits make 1125 bytes, padded to 1128, and 1128 × 9000 = 10,152,000, above 1 << 20 but
    // below 1 << 24; RLE8 stores 1000 × 3 = 3000 bytes a row. A pixel limit of 0 means none, and
    // 10000 pixels against 9999 is refused.
    const Case cases[] = {
        { "pixels one above", Claiming(100, 100, 1), limits(9999, 1 << 20), true, ImageFault::TooManyPixels,
            1600 },
        { "pixels at the limit", Claiming(100, 100, 1), limits(10000, 1 << 20), false, {}, 1600 },
        { "no pixel limit", Claiming(9000, 9000, 1), limits(0, 1 << 24), false, {}, 1128 * 9000 },
        { "store of a 1-bit file", Claiming(9000, 9000, 1), limits(0, 1 << 20), true,
            ImageFault::StoreTooLarge, 1128 * 9000 },
        // A compressed picture is stored decoded, at 24 bits per pixel.
        { "store of an RLE8 file", Claiming(1000, 1000, 8, 1), limits(0, 1 << 20), true,
            ImageFault::StoreTooLarge, 3000 * 1000 },
        { "top-down counts its height", Claiming(100, -100, 24), limits(9999, 1 << 20), true,
            ImageFault::TooManyPixels, 300 * 100 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("claim.bmp", c.file);
        // The same limits must hold for a file read, a memory decode and a header-only read.
        for (int way = 0; way < 3; ++way) {
            SCOPED_TRACE(way == 0 ? "file" : way == 1 ? "memory" : "header");
            try {
                if (way == 0) {
                    PixelImage image;
                    ReadBmpFile(image, path, c.limits);
                } else if (way == 1) {
                    DecodeBmp(c.file, path, c.limits);
                } else {
                    EXPECT_EQ(ReadBmpHeader(path, c.limits).storeBytes, c.storeBytes);
                }
                EXPECT_FALSE(c.refused);
            } catch (const ImageFormatError& error) {
                EXPECT_TRUE(c.refused) << error.what();
                const FaultFacts& facts = error.Facts();
                EXPECT_EQ(error.Fault(), c.exceeded);
                EXPECT_EQ(error.Kind(), FormatFailure::TooLarge);
                EXPECT_EQ(facts.value, c.storeBytes);
                // The limit reported is the one the fault names: pixels for TooManyPixels, store
                // bytes otherwise.
                EXPECT_EQ(facts.limit,
                    c.exceeded == ImageFault::TooManyPixels ? c.limits.maxPixels : c.limits.maxStoreBytes);
                EXPECT_NE(std::string(error.what()).find(std::to_string(facts.limit)), std::string::npos);
                // The message must quote the path, so the caller can see which file was refused.
                EXPECT_NE(std::string(error.what()).find("\"" + path + "\""), std::string::npos);
            }
        }
    }
}

TEST_F(ReadLimitsTest, ASideTooLongIsRefusedWhateverTheLimits)
{
    ReadLimits generous;
    // The store limit is set so high that only the side check can refuse this file.
    generous.maxStoreBytes = std::int64_t { 1 } << 62;
    // One row, one bit deep, a single pixel wider than the longest side allowed.
    const std::string path = Write("wide.bmp", Claiming(kMaxImageSide + 1, 1, 1));
    try {
        ReadBmpHeader(path, generous);
        ADD_FAILURE() << "read without error";
    } catch (const ImageFormatError& error) {
        EXPECT_EQ(error.Fault(), ImageFault::SideTooLong);
        EXPECT_EQ(error.Facts().width, ReadLimits::kMaxSide + 1);
        EXPECT_EQ(error.Facts().limit, ReadLimits::kMaxSide);
    }
}

TEST_F(ReadLimitsTest, ASetCancelFlagStopsTheReadAndLeavesTheImage)
{
    FileSpec plain;
    plain.width = 64;
    plain.height = 64;
    plain.pixels = PackRows(64, 64, 24, [](int x, int y) { return static_cast<std::uint32_t>(x * y); });
    FileSpec rle;
    rle.width = 4;
    rle.height = 2;
    rle.bitsPerPixel = 8;
    rle.compression = 1;
    rle.table = DistinctTable(2);
    // RLE8 pairs: a run of four of index 1, an end of line, a run of four of index 0, then the end
    // of the bitmap.
    rle.pixels = { 4, 1, 0, 0, 4, 0, 0, 1 };
    std::atomic<bool> cancel { true };
    ReadLimits limits;
    limits.cancel = &cancel;
    for (const FileSpec& layout : { plain, rle }) {
        SCOPED_TRACE(layout.compression);
        const Bytes file = BuildFile(layout);
        const std::string path = Write("cancelled.bmp", file);
        // The image holds a 4×2 picture before the cancelled reads, so its width and origin
        // afterwards show that a cancelled read leaves it untouched.
        PixelImage image = Decode(Claiming(4, 2, 1));
        const auto origin = image.Origin();
        ExpectCancelled([&] { ReadBmpFile(image, path, limits); });
        ExpectCancelled([&] { DecodeBmp(file, path, limits); });
        EXPECT_EQ(image.Width(), 4);
        EXPECT_EQ(image.Origin(), origin);
        // The same file reads whole once the flag is clear.
        cancel = false;
        ReadBmpFile(image, path, limits);
        EXPECT_EQ(image.Width(), layout.width);
        // Set again so that the next layout also starts cancelled.
        cancel = true;
    }
}

TEST(RleCancel, TheDecoderStopsAtTheNextLine)
{
    // Two rows; the flag is seen at the first end of line.
    const Bytes data { 2, 1, 0, 0, 2, 0, 0, 1 };
    PixelImage target = PixelImage::Create(2, 2, PixelFormat::Bgr24(RowOrder::BottomUp));
    std::atomic<bool> cancel { true };
    ExpectCancelled([&] { DecodeRle(data, 8, { kBlack, kWhite }, target, "rows.bmp", &cancel); });
    cancel = false;
    EXPECT_NO_THROW(DecodeRle(data, 8, { kBlack, kWhite }, target, "rows.bmp", &cancel));
    // The rows are bottom-up, so the first stored row (index 1, white) lands on y = 1 of the
    // two-row target.
    EXPECT_EQ(target.GetPixel(0, 1), kWhite);
}

// The header-only read: what the preview and the batch tool's budgets are judged by.
class HeaderRead : public TempFolder { };

// Every field of the header-only read must equal what the full read of the same file produces.
TEST_F(HeaderRead, SaysWhatAFullReadWouldMake)
{
    struct Case {
        const char* name;
        FileSpec layout;
    };
    FileSpec bgr;
    bgr.width = 7;
    bgr.height = -3;
    bgr.pixels = PackRows(
        7, 3, 24, [](int x, int) { return static_cast<std::uint32_t>(x); }, true);
    FileSpec indexed;
    indexed.headerSize = 12;
    indexed.width = 9;
    indexed.height = 2;
    indexed.bitsPerPixel = 4;
    indexed.table = DistinctTable(16);
    for (auto& entry : indexed.table)
        entry[3] = 0;
    indexed.pixels = PackRows(9, 2, 4, [](int x, int) { return static_cast<std::uint32_t>(x); });
    FileSpec masked;
    masked.width = 5;
    masked.height = 1;
    masked.bitsPerPixel = 16;
    masked.compression = 3;
    masked.masks = ChannelMasks { 0xF800, 0x07E0, 0x001F };
    masked.pixels = Bytes(12, 0x5A);
    FileSpec rle;
    rle.width = 4;
    rle.height = 2;
    rle.bitsPerPixel = 8;
    rle.compression = 1;
    rle.table = DistinctTable(2);
    rle.pixels = { 4, 1, 0, 0, 4, 0, 0, 1 };
    // Bytes after the compressed data are part of what the full read keeps, so the header read
    // must count them too.
    rle.tail = Bytes(100, 0x33);
    // A profile is held besides the pixels, as a compressed file is.
    FileSpec profiled = bgr;
    profiled.headerSize = 124;
    profiled.colorSpace = 0x4D424544; // "MBED"
    profiled.profile = Bytes(300, 0x6B);
    FileSpec profiledRle = rle;
    profiledRle.headerSize = 124;
    profiledRle.colorSpace = 0x4D424544;
    profiledRle.profile = Bytes(40, 0x6C);
    profiledRle.profileBeforePixels = true;
    for (const Case& c : { Case { "24-bit top-down", bgr }, Case { "4-bit core", indexed },
             Case { "16-bit bit fields", masked }, Case { "RLE8", rle },
             Case { "24-bit with an embedded profile", profiled },
             Case { "RLE8 with an embedded profile", profiledRle } }) {
        SCOPED_TRACE(c.name);
        const Bytes file = BuildFile(c.layout);
        const std::string path = Write("header.bmp", file);
        const BmpHeaderInfo info = ReadBmpHeader(path);
        PixelImage image;
        ReadBmpFile(image, path);
        EXPECT_EQ(info.width, image.Width());
        EXPECT_EQ(info.height, image.Height());
        EXPECT_EQ(info.bitsPerPixel, c.layout.bitsPerPixel);
        EXPECT_EQ(static_cast<std::uint32_t>(info.compression), c.layout.compression);
        EXPECT_EQ(info.storeBytes, static_cast<std::int64_t>(image.StoreBytes().size()));
        // Kept bytes are the file bytes held besides the pixels plus any profile, whether the
        // profile stood before or after the rows.
        EXPECT_EQ(info.keptBytes,
            static_cast<std::int64_t>(
                BmpFormatOf(image)->keptFileBytes.size() + BmpFormatOf(image)->colorProfile.size()));
        EXPECT_EQ(BmpFormatOf(image)->colorProfile, c.layout.profile);
    }
}

TEST_F(HeaderRead, AnEmptyFileIsAnEmptyPicture)
{
    // An empty file yields zeros rather than an error.
    const BmpHeaderInfo info = ReadBmpHeader(Write("empty.bmp", {}));
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(info.height, 0);
    EXPECT_EQ(info.storeBytes, 0);
}

// Inputs that are no regular files are refused from their type, before they are opened:
// opening a FIFO would wait for a writer.
class SpecialInput : public TempFolder { };

TEST_F(SpecialInput, IsRefusedAtOnceNamingTheFileAndWhatItIs)
{
    // A FIFO, a bound socket, a folder and a symlink to the FIFO; the link is expected to be
    // reported as a FIFO, by what it points to.
    const std::string fifo = (m_folder / "pipe.bmp").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = (m_folder / "socket.bmp").string();
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size, and the zeroed address leaves the copied path NUL-terminated only
    // if it is shorter.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    // Binding creates the socket's entry in the folder at that path.
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string folder = (m_folder / "folder.bmp").string();
    fs::create_directory(folder);
    const std::string link = (m_folder / "link-to-pipe.bmp").string();
    fs::create_symlink(fifo, link);

    struct Case {
        std::string path;
        const char* what;
    };
    for (const Case& c : { Case { fifo, "FIFO" }, Case { socketPath, "socket" }, Case { folder, "folder" },
             Case { link, "FIFO" } }) {
        SCOPED_TRACE(c.path);
        for (bool headerOnly : { false, true }) {
            // On another thread, so that a read that blocks fails the test instead of hanging it.
            auto read = std::async(std::launch::async, [&] {
                try {
                    if (headerOnly) {
                        ReadBmpHeader(c.path);
                    } else {
                        PixelImage image;
                        ReadBmpFile(image, c.path);
                    }
                    // This text contains neither the quoted path nor the type, so the checks below
                    // fail for a read that succeeds.
                    return std::string("read without error");
                } catch (const FileError& error) {
                    return std::string(error.what());
                }
            });
            if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                ADD_FAILURE() << "the read blocked";
                // Let a blocked open of the FIFO go on, so that the test can end.
                const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                // Waits for the thread to finish before going on, since the future is about to be
                // replaced.
                read.wait();
                ::close(writer);
                // No message checks run for a read that blocked.
                continue;
            }
            const std::string message = read.get();
            EXPECT_NE(message.find("\"" + c.path + "\""), std::string::npos) << message;
            EXPECT_NE(message.find(c.what), std::string::npos) << message;
        }
    }
    ::close(socketFd);
}
