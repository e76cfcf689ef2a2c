#include "imagefile/picture_types.h"

#include <algorithm>

std::int64_t EncodedImage::Size() const
{
    std::int64_t size = 0;
    for (const auto& part : parts)
        size += static_cast<std::int64_t>(part.size());
    return size;
}

std::vector<std::uint8_t> EncodedImage::Joined() const
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(Size()));
    for (const auto& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

std::int64_t ImageHeader::WorkBytes(const WorkPlan& plan) const
{
    const std::int64_t width = description.width;
    const std::int64_t height = description.height;
    if (width == 0 || height == 0)
        return fileBytes;
    std::int64_t held = storeBytes + heldFileBytes;
    if (plan.keep == KeepOriginal::Yes)
        held += keptBesideRows;
    // The codecs' own state (the compressor's tables, a row of colours) and the allocator's.
    constexpr std::int64_t kCodecBytes = std::int64_t { 4 } << 20;
    std::int64_t stage = readStageBytes;
    if (plan.rule == CleaningRule::Connected) {
        // One bit a pixel, a quarter of that for runs still to visit, a row of colours and flags.
        const std::int64_t bits = (width + 63) / 64 * 8 * height;
        stage = std::max(stage, bits + bits / 4 + 5 * width);
    }
    if (plan.mask) {
        // The mask's rows, and its compressed data held twice (made, then put in its chunk).
        stage = std::max(stage,
            maskStoreBytes
                + 2 * static_cast<std::int64_t>(static_cast<double>(maskStoreBytes) * compression));
    }
    if (plan.write && writeCompresses) {
        // The new image data, made and put in its chunks; the rows are filtered in place.
        stage = std::max(stage, 2 * static_cast<std::int64_t>(static_cast<double>(storeBytes) * compression));
    }
    return held + stage + kCodecBytes;
}
