#pragma once

#include "core/image_limits.h"
#include "fileio/format_error.h"

#include <atomic>
#include <cstdint>
#include <string>

// What one read of a picture may cost, for every format, set once by the caller and checked
// before anything is allocated for what a file claims. Every default is here; the side and the
// store's are the bounds the image core holds every image to.
struct ReadLimits {
    static constexpr std::int64_t kMaxSide = kMaxImageSide;
    static constexpr std::int64_t kDefaultStoreBytes = kDefaultStoreCeiling;
    static constexpr std::int64_t kDefaultFileBytes = std::int64_t { 4 } << 30;
    // The pixel limit of the programs that read pictures from anyone, the batch tool (its
    // --max-pixels default) and the page: a 16384 x 16384 sheet. The desktop program sets
    // none, and neither does a ReadLimits of its own.
    static constexpr std::int64_t kDefaultMaxPixels = std::int64_t { 16384 } * 16384;

    // 0: no limit; otherwise a picture of more pixels (width x height) is refused.
    std::int64_t maxPixels = 0;
    // The largest pixel store the read may allocate.
    std::int64_t maxStoreBytes = kDefaultStoreBytes;
    // The largest file the read may hold in memory whole (a PNG file, a compressed BMP).
    std::int64_t maxFileBytes = kDefaultFileBytes;
    // Checked between blocks of rows; once set, the read fails as cancelled.
    const std::atomic<bool>* cancel = nullptr;

    bool Cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
    // Throws the cancelled failure for `path` when the flag is set.
    void CheckCancel(const std::string& path, ImageFormat format) const;
    // Refuses a picture of width x height whose pixels need `storeBytes` (with `storeLimit`, the
    // smaller of maxStoreBytes and what the process allows), a side past kMaxSide first.
    void CheckPicture(const std::string& path, ImageFormat format, std::int64_t width, std::int64_t height,
        std::int64_t storeBytes, std::int64_t storeLimit) const;
    // Refuses to hold a file of `bytes` whole.
    void CheckFileBytes(const std::string& path, ImageFormat format, std::int64_t bytes) const;
};
