/*
 * Makes the store of every pixel image. AllocateStore rejects negative sizes and sides above
 * kMaxImageSide, takes the row stride, refuses a total above the store limit, and turns a failed
 * allocation into OutOfResources. The store limit and the fresh-store advice are process-wide
 * atomics read with relaxed order, so a change applies to later allocations only and orders no
 * other memory. Create checks the format before anything is allocated.
 */
#include "core/pixel_store.h"

#include "core/pixel_coding.h"

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// Read once per check at each allocation, so lowering it never touches stores that already exist.
std::atomic<std::int64_t> g_storeLimit { kDefaultStoreCeiling };
std::atomic<FreshStoreAdvice> g_freshStoreAdvice { nullptr };

void CheckSize(int width, int height)
{
    if (width < 0 || height < 0)
        throw std::invalid_argument("Image size must not be negative");
}

} // namespace

std::int64_t PixelImage::StoreLimit()
{
    return g_storeLimit.load(std::memory_order_relaxed);
}

void PixelImage::SetStoreLimit(std::int64_t bytes)
{
    g_storeLimit.store(bytes, std::memory_order_relaxed);
}

void SetFreshStoreAdvice(FreshStoreAdvice advice)
{
    g_freshStoreAdvice.store(advice, std::memory_order_relaxed);
}

FreshStoreAdvice CurrentFreshStoreAdvice()
{
    return g_freshStoreAdvice.load(std::memory_order_relaxed);
}

PixelStore MakeFreshStore(std::size_t bytes)
{
    PixelStore store(bytes);
    // An empty store (width or height 0) skips the advice, so it is never called with zero bytes.
    if (FreshStoreAdvice advice = CurrentFreshStoreAdvice(); advice != nullptr && !store.empty())
        advice(store.data(), store.size());
    return store;
}

PixelStore AllocateStore(int width, int height, int bitsPerPixel, std::int64_t& stride)
{
    CheckSize(width, height);
    if (width > kMaxImageSide || height > kMaxImageSide)
        throw OutOfResources("Image of " + std::to_string(width) + " x " + std::to_string(height)
            + " pixels is larger than the limit of " + std::to_string(kMaxImageSide) + " pixels a side");
    stride = RowStride(width, bitsPerPixel);
    std::int64_t bytes = stride * height; // at most 2^20 * 2^20 * 4 * 2: no overflow in 64 bits
    if (bytes > PixelImage::StoreLimit())
        throw OutOfResources("Image of " + std::to_string(width) + " x " + std::to_string(height)
            + " pixels needs " + std::to_string(bytes) + " bytes, more than the limit of "
            + std::to_string(PixelImage::StoreLimit()) + " bytes");
    // Only std::bad_alloc is translated; any other exception from the advice passes through
    // unchanged.
    try {
        return MakeFreshStore(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        throw OutOfResources("Not enough memory for an image of " + std::to_string(width) + " x "
            + std::to_string(height) + " pixels");
    }
}

PixelImage PixelImage::Create(int width, int height, PixelFormat format)
{
    pixel_coding::CheckFormat(format);
    pixel_coding::CutTableToIndexBits(format);
    PixelImage image;
    // AllocateStore writes the stride straight into image.m_stride, so stride and store come from
    // the same call.
    image.m_store = AllocateStore(width, height, format.bitsPerPixel, image.m_stride);
    image.m_width = width;
    image.m_height = height;
    image.m_format = std::move(format);
    return image;
}
