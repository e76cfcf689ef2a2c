// The whole path of a picture of either format through the image-file layer: arbitrary bytes
// are read, cleaned with a window taken from the input, written and read back. The second read
// must give the cleaned picture pixel for pixel; every pixel outside the window must be as it
// was read, and every pixel the cleaning changed must have taken the one replacement colour. A
// picture in which nothing changed must be written back byte for byte.
#include "imagefile/image_file.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "picture path broken: %s\n", what);
    std::abort();
}

ReadLimits SmallLimits()
{
    // Claimed sizes are what hostile files inflate; small limits keep every run fast.
    ReadLimits limits;
    limits.maxStoreBytes = std::int64_t { 256 } << 10;
    limits.maxPixels = 1 << 16;
    return limits;
}

std::vector<TColor> ColorsOf(const ImageFile& file)
{
    std::vector<TColor> colors(
        static_cast<std::size_t>(file.Width()) * static_cast<std::size_t>(file.Height()));
    for (int y = 0; y < file.Height(); ++y)
        file.ReadRow(y, colors.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(file.Width()));
    return colors;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;
    const std::span<const std::uint8_t> bytes(data, size);
    ImageFile file;
    try {
        file = ImageFile::Decode(bytes, "input", SmallLimits(), KeepOriginal::Yes);
    } catch (const ImageFormatError&) {
        return 0;
    }
    const ImageDescription read = file.Describe();
    const std::vector<TColor> before = ColorsOf(file);

    // The window from the input's last bytes, which most files leave to their trailing chunk or
    // rows: any key, a deviation of 0 to 63, either rule.
    const std::uint8_t* tail = data + size - 7;
    const FringeWindow window { tail[0], tail[1], tail[2], tail[3] & 63, tail[4] & 63, tail[5] & 63 };
    const CleaningRule rule = (tail[6] & 1) != 0 ? CleaningRule::Connected : CleaningRule::Window;
    ImageCleanResult cleaned;
    try {
        cleaned = file.Clean(window, rule);
    } catch (const OutOfResources&) {
        return 0; // the joined rule's work space past the store limit
    }
    const std::vector<TColor> after = ColorsOf(file);

    std::int64_t colorsChanged = 0;
    std::optional<TColor> replacement;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (after[i] == before[i])
            continue;
        ++colorsChanged;
        if (!window.ContainsColor(before[i]))
            Fail("a pixel outside the window changed");
        if (replacement && *replacement != after[i])
            Fail("changed pixels took different colours");
        replacement = after[i];
    }
    if (colorsChanged > cleaned.counts.changed)
        Fail("more pixels changed colour than the counts say");
    if (cleaned.counts.changed + cleaned.counts.key > static_cast<std::int64_t>(before.size()))
        Fail("counts out of range");
    if (file.Changed() != (cleaned.counts.changed > 0))
        Fail("the picture's changed state disagrees with the counts");

    const std::vector<std::uint8_t> written = file.Encode().Joined();
    if (!file.Changed() && written != std::vector<std::uint8_t>(bytes.begin(), bytes.end()))
        Fail("an unchanged picture was not written back as read");
    ReadLimits generous = SmallLimits();
    generous.maxStoreBytes *= 4; // a changed compressed bitmap is written out at 24 bits
    ImageFile back;
    try {
        back = ImageFile::Decode(written, "written", generous);
    } catch (const ImageFormatError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        Fail("the written file does not read");
    }
    const ImageDescription again = back.Describe();
    if (again.format != read.format || again.width != read.width || again.height != read.height)
        Fail("the written file is another picture");
    if (ColorsOf(back) != after)
        Fail("the written file does not hold the cleaned picture");

    if (!file.IsEmpty()) {
        ImageFile mask = ImageFile::Decode(file.EncodeMask(window.Key()), "mask", generous);
        const TColor corner = after.front();
        if (mask.ColorAt(0, 0) != (corner == window.Key() ? kBlack : corner))
            Fail("the mask's corner is wrong");
    }
    return 0;
}
