// Which part of a block is offered for huge pages: only whole 2 MiB pages, reached from
// wherever the block starts, and nothing of a block too small to be worth it.
#include "fileio/large_pages.h"

#include <gtest/gtest.h>

#include <vector>

TEST(LargePages, OnlyWholeHugePagesInsideALargeBlockAreOffered)
{
    constexpr std::size_t kPage = kHugePageBytes;
    constexpr std::uintptr_t kAligned = std::uintptr_t { 0x40000000 };
    struct Case {
        const char* name;
        std::uintptr_t address;
        std::size_t bytes;
        BlockPart part;
    };
    const Case cases[] = {
        { "aligned, two pages", kAligned, 2 * kPage, { 0, 2 * kPage } },
        { "aligned, a page and a half over", kAligned, 3 * kPage + kPage / 2, { 0, 3 * kPage } },
        { "one byte past a boundary", kAligned + 1, 3 * kPage, { kPage - 1, 2 * kPage } },
        { "one byte before a boundary", kAligned - 1, 2 * kPage, { 1, kPage } },
        { "malloc's usual 16 bytes in", kAligned + 16, 5 * kPage, { kPage - 16, 4 * kPage } },
        { "the smallest block offered, badly placed", kAligned + 4096, 2 * kPage, { kPage - 4096, kPage } },
        { "just under the smallest block", kAligned, 2 * kPage - 1, {} },
        { "one page, aligned", kAligned, kPage, {} },
        { "small", kAligned + 64, 4096, {} },
        { "empty", 0, 0, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BlockPart part = LargePagePart(c.address, c.bytes);
        EXPECT_EQ(part.offset, c.part.offset);
        EXPECT_EQ(part.bytes, c.part.bytes);
        if (part.bytes > 0) {
            EXPECT_EQ((c.address + part.offset) % kPage, 0u) << "starts on a page boundary";
            EXPECT_LE(part.offset + part.bytes, c.bytes) << "ends inside the block";
        }
    }
}

// The advice is a hint: on any block, large or small, aligned or not, it changes no byte.
TEST(LargePages, AdviceLeavesTheBlockAsItWas)
{
    for (std::size_t bytes : { std::size_t { 100 }, 3 * kHugePageBytes + 5 }) {
        std::vector<std::uint8_t> block(bytes, 0x5A);
        AdviseLargePages(block.data() + 1, block.size() - 1);
        EXPECT_TRUE(block == std::vector<std::uint8_t>(bytes, 0x5A)) << bytes;
    }
}
