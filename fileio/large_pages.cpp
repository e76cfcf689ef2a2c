#include "fileio/large_pages.h"

#include <sys/mman.h>

BlockPart LargePagePart(std::uintptr_t address, std::size_t bytes)
{
    if (bytes < kLargeBlockBytes)
        return {};
    const std::size_t skip = (kHugePageBytes - address % kHugePageBytes) % kHugePageBytes;
    return { skip, (bytes - skip) & ~(kHugePageBytes - 1) };
}

void AdviseLargePages(void* block, std::size_t bytes)
{
    // The part is reached from the block's own pointer rather than from an address turned
    // back into one.
    const BlockPart part = LargePagePart(reinterpret_cast<std::uintptr_t>(block), bytes);
    if (part.bytes > 0)
        ::madvise(static_cast<std::uint8_t*>(block) + part.offset, part.bytes, MADV_HUGEPAGE);
}
