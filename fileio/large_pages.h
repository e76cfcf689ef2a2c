#pragma once

#include <cstddef>
#include <cstdint>

// Huge-page advice, for both programs: the one place that asks the kernel for it. Filling a
// block of tens of megabytes page by page costs a fault per 4 KiB page, and on virtual machines
// those faults can take longer than the work then done on the pages; offered as transparent
// huge pages, the block takes one fault per 2 MiB. Each program sets AdviseLargePages as the
// core's fresh-store advice at start-up (SetFreshStoreAdvice), so every new pixel store and
// every large block a reader fills comes to it; the batch tool's operator new gives it each
// block as well.

// The size of a transparent huge page.
constexpr std::size_t kHugePageBytes = std::size_t { 2 } << 20;
// The smallest block that is offered: whatever its alignment, at least one whole huge page
// lies inside it. Smaller blocks are left to the ordinary pages.
constexpr std::size_t kLargeBlockBytes = 2 * kHugePageBytes;

// A part of a block: `bytes` bytes from `offset` on.
struct BlockPart {
    std::size_t offset = 0;
    std::size_t bytes = 0;
    friend bool operator==(const BlockPart&, const BlockPart&) = default;
};

// The part of a block at `address`, `bytes` long, that is offered: the whole huge pages inside
// it, or nothing for a block under kLargeBlockBytes.
BlockPart LargePagePart(std::uintptr_t address, std::size_t bytes);

// Offers the LargePagePart of a block nothing has written to yet. A hint only: a kernel
// without huge pages refuses it and nothing changes. Fits SetFreshStoreAdvice.
void AdviseLargePages(void* block, std::size_t bytes);
