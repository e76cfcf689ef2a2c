/*
 * Dispatches every picture operation to the format class held in the variant. Reading, decoding
 * and header reads look at the file's first bytes, find the class whose kFormat matches what
 * RecogniseFormat names, and call that class's own static function; everything else forwards
 * through Visit to the held picture. A head no class matches throws a NotAPicture format error
 * carrying up to its first four bytes. Write encodes in the held format and hands the parts to the
 * file layer's replace routine.
 */
#include "imagefile/image_file.h"

#include "imagefile/image_formats.h"

#include <algorithm>
#include <array>
#include <type_traits>

namespace {

// Packs up to four leading bytes into facts.value, first byte highest, and their count into
// facts.other: bytes 0x12 0x34 give 0x1234 and 2, and an empty head gives 0 and 0.
[[noreturn]] void NotAPicture(const std::string& name, std::span<const std::uint8_t> head)
{
    FaultFacts facts;
    const std::size_t count = std::min<std::size_t>(head.size(), 4);
    for (std::size_t i = 0; i < count; ++i)
        facts.value = (facts.value << 8) | head[i];
    facts.other = static_cast<std::int64_t>(count);
    throw ImageFormatError(name, ImageFormat::Unknown, ImageFault::NotAPicture, facts);
}

// Calls work(std::type_identity<P>) with the picture class P of the format of a file that
// starts with `head`: the one place where a format meets its class.
template<std::size_t I = 0, class Work>
auto WithPictureClass(const std::string& name, std::span<const std::uint8_t> head, Work&& work)
    -> decltype(work(std::type_identity<std::variant_alternative_t<0, ImageFile::Picture>> {}))
{
    // Walks the variant's alternatives in order at compile time. Past the last one no class
    // matched and NotAPicture throws, so this branch needs no return value. The return type is
    // taken from alternative 0, so work must return the same type for every class.
    if constexpr (I == std::variant_size_v<ImageFile::Picture>) {
        NotAPicture(name, head);
    } else {
        using Picture = std::variant_alternative_t<I, ImageFile::Picture>;
        if (RecogniseFormat(head) == Picture::kFormat)
            return work(std::type_identity<Picture> {});
        return WithPictureClass<I + 1>(name, head, work);
    }
}

// The first bytes of a file, enough to tell its format.
struct Head {
    // ReadAt at offset 0 fills at most the array; count is what it returned, so a file shorter
    // than kFormatHeadBytes gives a shorter head, and an empty file an empty one.
    explicit Head(FileReader& reader) { count = reader.ReadAt(0, bytes); }
    std::span<const std::uint8_t> Bytes() const { return std::span(bytes).first(count); }
    std::array<std::uint8_t, kFormatHeadBytes> bytes {};
    std::size_t count = 0;
};

} // namespace

ImageFile::ImageFile(BmpPicture picture)
    : m_picture(std::move(picture))
{ }

ImageFile::ImageFile(PngPicture picture)
    : m_picture(std::move(picture))
{ }

ImageFormat ImageFile::RecogniseFormat(std::span<const std::uint8_t> head)
{
    return ::RecogniseFormat(head);
}

bool ImageFile::IsOwnPicture(const std::string& path, OwnPicture kind)
{
    FileReader reader(path);
    return ::IsOwnPicture(reader, path, kind);
}

ImageFile ImageFile::Read(const std::string& path, const ReadLimits& limits, KeepOriginal keep)
{
    FileReader reader(path);
    return Read(reader, path, limits, keep);
}

ImageFile ImageFile::Read(
    FileReader& reader, const std::string& name, const ReadLimits& limits, KeepOriginal keep)
{
    // Only the first bytes decide the format, never the name; the same reader is then handed on to
    // the class's own Read.
    const Head head(reader);
    return WithPictureClass(name, head.Bytes(),
        [&](auto type) { return ImageFile(decltype(type)::type::Read(reader, name, limits, keep)); });
}

ImageFile ImageFile::Decode(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits, KeepOriginal keep)
{
    // A span shorter than kFormatHeadBytes is used whole as the head.
    return WithPictureClass(name, bytes.first(std::min(bytes.size(), kFormatHeadBytes)),
        [&](auto type) { return ImageFile(decltype(type)::type::Decode(bytes, name, limits, keep)); });
}

ImageHeader ImageFile::ReadHeader(const std::string& path, const ReadLimits& limits)
{
    FileReader reader(path);
    const Head head(reader);
    return WithPictureClass(path, head.Bytes(),
        [&](auto type) { return decltype(type)::type::ReadHeader(reader, path, limits); });
}

ImageHeader ImageFile::ReadHeader(
    std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits)
{
    return WithPictureClass(name, bytes.first(std::min(bytes.size(), kFormatHeadBytes)),
        [&](auto type) { return decltype(type)::type::ReadHeader(bytes, name, limits); });
}

ImageFormat ImageFile::Format() const
{
    // kFormat is a static member of each class, read here through the held object.
    return Visit([](const auto& picture) { return picture.kFormat; });
}

ImageDescription ImageFile::Describe() const
{
    return Visit([](const auto& picture) { return picture.Describe(); });
}

int ImageFile::Width() const
{
    return Visit([](const auto& picture) { return picture.Width(); });
}

int ImageFile::Height() const
{
    return Visit([](const auto& picture) { return picture.Height(); });
}

TColor ImageFile::ColorAt(int x, int y) const
{
    return Visit([&](const auto& picture) { return picture.ColorAt(x, y); });
}

void ImageFile::ReadRow(int y, TColor* out) const
{
    Visit([&](const auto& picture) { picture.ReadRow(y, out); });
}

PixelImage ImageFile::Colors() const
{
    return Visit([](const auto& picture) { return ColorsOf(picture); });
}

void ImageFile::CopyColorsTo(PixelImage& colors) const
{
    Visit([&](const auto& picture) { CopyColors(picture, colors); });
}

std::vector<TColor> ImageFile::Palette() const
{
    return Visit([](const auto& picture) { return picture.Palette(); });
}

ImageCleanResult ImageFile::Clean(
    const FringeWindow& window, CleaningRule rule, const std::atomic<bool>* cancel)
{
    // Clean changes the held picture's pixels in place, so it goes through the non-const Visit.
    return Visit([&](auto& picture) { return picture.Clean(window, rule, cancel); });
}

bool ImageFile::Changed() const
{
    return Visit([](const auto& picture) { return picture.Changed(); });
}

std::vector<std::uint8_t> ImageFile::EncodeMask(TColor key) const
{
    return Visit([&](const auto& picture) { return EncodeMaskOf(picture, key); });
}

std::vector<std::uint8_t> ImageFile::EncodePreview(const FringeWindow& window) const
{
    return Visit([&](const auto& picture) { return EncodePreviewOf(picture, window); });
}

PreviewSurvey ImageFile::SurveyPreview(const FringeWindow& window) const
{
    return Visit([&](const auto& picture) { return SurveyPreviewOf(picture, window); });
}

std::optional<std::vector<ColorCount>> ImageFile::CountColors(std::size_t limit) const
{
    return Visit([&](const auto& picture) { return CountColorsOf(picture, limit); });
}

EncodedImage ImageFile::Encode(AfterWrite after)
{
    // The parts may refer into the held picture's own buffers, as a BMP written as read does, so
    // the caller should use them before changing or destroying this ImageFile.
    return Visit([&](auto& picture) { return picture.Encode(after); });
}

TransparentFile ImageFile::EncodeTransparent(TColor key, AfterWrite after)
{
    return Visit([&](auto& picture) { return picture.EncodeTransparent(key, after); });
}

void ImageFile::MakeUsable()
{
    Visit([](auto& picture) { picture.MakeUsable(); });
}

void ImageFile::Write(const std::string& path, const ReplaceOptions& options, AfterWrite after)
{
    // `encoded` lives until the replace routine returns, which keeps alive the buffers its parts
    // point into for the whole write.
    const EncodedImage encoded = Encode(after);
    ReplaceFileContent(path, encoded.parts, options);
}

PixelImage* ImageFile::Bitmap()
{
    // Each class's own Bitmap decides the answer; the BMP class gives the address of its image.
    return Visit([](auto& picture) { return picture.Bitmap(); });
}

const PixelImage* ImageFile::Bitmap() const
{
    return Visit([](const auto& picture) { return picture.Bitmap(); });
}
