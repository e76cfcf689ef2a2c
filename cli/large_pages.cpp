// Allocation for the batch tool. Blocks of many megabytes (a whole compressed file read
// into memory, the work space of the joined cleaning) are filled page by page, one fault
// per 4 KiB page; on virtual machines such a fault is expensive enough to take longer than
// the work done on the page. Every block is therefore handed to the huge-page advice, which
// offers the large ones to the kernel for transparent huge pages (2 MiB each) and cuts their
// faults by 512. Everything still comes from malloc and goes back to free, through the
// operator delete beside each operator new here. (Pixel stores come from calloc, through the
// core's fresh-store advice, which main sets to the same function.) Builds with
// AddressSanitizer keep its own allocator.

#include "fileio/large_pages.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define HALOTRIM_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALOTRIM_OWN_ALLOCATOR 0
#endif
#endif
#ifndef HALOTRIM_OWN_ALLOCATOR
#define HALOTRIM_OWN_ALLOCATOR 1
#endif

#if HALOTRIM_OWN_ALLOCATOR

namespace {

void* AllocateBlock(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr)
        AdviseLargePages(block, size);
    return block;
}

} // namespace

void* operator new(std::size_t size)
{
    while (true) {
        if (void* block = AllocateBlock(size))
            return block;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return operator new(size, std::nothrow);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

#endif
