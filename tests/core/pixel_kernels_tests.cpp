#include "core/kernel_choice.h"
#include "core/pixel_image.h"
#include "core/pixel_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

// The row kernels without the cleaning around them (that is checked against the plain rule
// in the cleaning's own tests), once through each side of the kernel switch.
class PixelKernels : public testing::TestWithParam<KernelChoice> {
protected:
    void SetUp() override { SetKernelChoice(GetParam()); }
    void TearDown() override { SetKernelChoice(KernelChoice::Fastest); }
};

// Every count from 0 past two vectors, from every start within a vector: heads, whole
// vectors and tails, and nothing written past the end.
TEST_P(PixelKernels, SwapRedBlueTurnsEveryPixelAndNothingMore)
{
    std::mt19937 random(5);
    std::vector<std::uint32_t> from(64), to(64);
    for (auto& word : from)
        word = static_cast<std::uint32_t>(random());
    for (int start = 0; start < 8; ++start) {
        for (int count = 0; count + start <= 40; ++count) {
            std::fill(to.begin(), to.end(), 0x12345678u);
            SwapRedBlue32(from.data() + start, to.data() + start, count);
            for (int x = 0; x < 64; ++x) {
                const std::uint32_t word = from[static_cast<std::size_t>(x)];
                const std::uint32_t expected = x >= start && x < start + count
                    ? 0xFF000000u | ((word & 0xFF) << 16) | (word & 0xFF00) | ((word >> 16) & 0xFF)
                    : 0x12345678u;
                ASSERT_EQ(to[static_cast<std::size_t>(x)], expected)
                    << "start " << start << " count " << count;
            }
        }
    }
}

TEST_P(PixelKernels, RowCopiesIntoALargeStoreCopyExactlyTheRow)
{
    std::mt19937 random(9);
    std::vector<std::uint8_t> source(300), dest(340);
    for (auto& byte : source)
        byte = static_cast<std::uint8_t>(random());
    for (std::size_t offset = 0; offset < 33; offset += 3) {
        for (std::size_t bytes : { 0, 1, 31, 32, 33, 64, 95, 257 }) {
            std::fill(dest.begin(), dest.end(), std::uint8_t { 0xEE });
            CopyRowIntoLargeStore(dest.data() + offset, source.data() + 1, bytes);
            FinishRowCopies();
            for (std::size_t i = 0; i < dest.size(); ++i) {
                const bool inside = i >= offset && i < offset + bytes;
                ASSERT_EQ(dest[i], inside ? source[i - offset + 1] : 0xEE)
                    << "offset " << offset << " bytes " << bytes << " at " << i;
            }
        }
    }
}

// A destination past the streaming size, at an odd offset and width, enlarged through each
// side of the switch; the plain rule is GetPixel of the source.
TEST_P(PixelKernels, EnlargingIntoALargeStoreRepeatsEachSourcePixel)
{
    PixelImage source = PixelImage::Create(173, 97, PixelFormat::Bgr24(RowOrder::BottomUp));
    std::mt19937 random(13);
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x)
            source.SetPixel(x, y, random() & 0x00FFFFFF);
    PixelImage dest = PixelImage::Create(4099, 2100, PixelFormat::TrueColor());
    ASSERT_GE(dest.StoreBytes().size(), kStreamingStoreBytes);
    dest.StretchCopy({ 5, 3, 5 + 173 * 8, 3 + 97 * 8 }, source, { 0, 0, 173, 97 });
    for (int y = 0; y < dest.Height(); y += 5)
        for (int x = 0; x < dest.Width(); x += 3) {
            const bool inside = x >= 5 && x < 5 + 173 * 8 && y >= 3 && y < 3 + 97 * 8;
            ASSERT_EQ(dest.GetPixel(x, y), inside ? source.GetPixel((x - 5) / 8, (y - 3) / 8) : kBlack)
                << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(, PixelKernels, testing::Values(KernelChoice::Fastest, KernelChoice::Portable),
    [](const testing::TestParamInfo<KernelChoice>& info) {
        return info.param == KernelChoice::Fastest ? std::string("Fastest") : std::string("Portable");
    });
