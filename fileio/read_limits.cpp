/*
 * Enforces the caller's read limits by throwing ImageFormatError with FaultFacts that record the
 * offending value and the limit it passed.
 */
#include "fileio/read_limits.h"

void ReadLimits::CheckCancel(const std::string& path, ImageFormat format) const
{
    if (Cancelled())
        throw ImageFormatError(path, format, ImageFault::Cancelled);
}

void ReadLimits::CheckPicture(const std::string& path, ImageFormat format, std::int64_t width,
    std::int64_t height, std::int64_t storeBytes, std::int64_t storeLimit) const
{
    FaultFacts facts;
    facts.width = width;
    facts.height = height;
    facts.value = storeBytes;
    // The checks run in a fixed order, so a long side is reported before the pixel count, and the
    // pixel count before the store size.
    if (width > kMaxSide || height > kMaxSide) {
        facts.limit = kMaxSide;
        throw ImageFormatError(path, format, ImageFault::SideTooLong, facts);
    }
    // With maxPixels at kDefaultMaxPixels (268,435,456), a 20000 x 15000 picture (300,000,000
    // pixels) is refused once its sides pass kMaxSide.
    if (maxPixels > 0 && width * height > maxPixels) {
        facts.limit = maxPixels;
        throw ImageFormatError(path, format, ImageFault::TooManyPixels, facts);
    }
    if (storeBytes > storeLimit) {
        facts.limit = storeLimit;
        throw ImageFormatError(path, format, ImageFault::StoreTooLarge, facts);
    }
}

void ReadLimits::CheckFileBytes(const std::string& path, ImageFormat format, std::int64_t bytes) const
{
    // A file exactly maxFileBytes long is still accepted.
    if (bytes <= maxFileBytes)
        return;
    FaultFacts facts;
    facts.value = bytes;
    facts.limit = maxFileBytes;
    throw ImageFormatError(path, format, ImageFault::FileTooLarge, facts);
}
