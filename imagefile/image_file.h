#pragma once

#include "bmpfile/bmp_file.h"
#include "core/fringe_window.h"
#include "core/pixel_image.h"
#include "fileio/file_replace.h"
#include "fileio/format_error.h"
#include "fileio/read_limits.h"
#include "pngfile/png_file.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The one way the programs read and write pictures: a picture file of any format the program
// knows, recognised by its content, whatever its name. Each format keeps what writing the file
// back in its own format needs; everything the programs do with a picture goes through here.
//
// Failures: the file layer's FileError for the file itself, ImageFormatError for its content.

// A BMP picture: its pixels in the file's own pixel format, with the record of its headers.
struct BmpPicture {
    PixelImage image;
    // When the read was asked to keep the file as read: the bytes before its rows and after
    // them, which with the rows themselves (the pixel store, as long as the file held them) are
    // written back while no pixel has changed. A compressed file keeps its bytes itself.
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;
    bool kept = false;
};

// A PNG picture: its chunks and unfiltered rows (the file's bytes are always kept).
struct PngPicture {
    PngImage png;
    bool changed = false; // some pixel's stored value changed since the read
    bool rowsFiltered = false; // left filtered by a write (AfterWrite::Later)
};

// Whether a read keeps the file's bytes besides its pixels, so that a picture in which nothing
// changes is written back byte for byte (a PNG always keeps them).
enum class KeepOriginal : std::uint8_t { No, Yes };

// What the report and the windows say of a picture.
struct ImageDescription {
    ImageFormat format = ImageFormat::Bmp;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0; // as stored in the file
    // "48x40 8-bit RLE8", "48x40 8-bit indexed PNG", "empty".
    std::string text;
};

// What a program does with a picture it reads, for the memory that takes.
struct WorkPlan {
    CleaningRule rule = CleaningRule::Window;
    KeepOriginal keep = KeepOriginal::No;
    bool mask = false; // its mask picture is made
    bool write = false; // it is written
};

// What a read of a file will hold, from its headers alone.
struct ImageHeader {
    ImageDescription description;
    std::int64_t storeBytes = 0; // the pixels
    std::int64_t heldFileBytes = 0; // the file's bytes held besides
    std::int64_t fileBytes = 0; // the file's size
    std::int64_t maskStoreBytes = 0; // the rows of its mask picture
    bool compressed = false; // a compressed bitmap, which keeps its file's bytes itself

    // The most memory the picture takes at once while `plan` is carried out: the pixels and
    // what is held with them, and the largest of the stages that come one after the other
    // (the joined rule's work space, the mask picture, the new file), each counted with what
    // it compresses to judged by how well the file itself is compressed.
    std::int64_t WorkBytes(const WorkPlan& plan) const;
};

// What a cleaning did.
struct ImageCleanResult {
    CleanCounts counts;
    // Indexed pictures whose palette has no entry for the key: the entry the in-window pixels
    // were given instead, and its colour.
    std::optional<int> nearestEntry;
    TColor nearestColor = kBlack;
    // Replaced pixels whose visible transparency changed (PNG files with tRNS).
    std::int64_t transparencyChanged = 0;
};

// What becomes of the picture after it was written.
enum class AfterWrite : std::uint8_t {
    KeepUsable, // it can be cleaned and written again
    // The write spends no work to keep it usable: the next Clean, Encode or MakeUsable does
    // that work, and a picture not used again never pays for it.
    Later,
};

// A written file in pieces that point into the picture and into `owned`; write them one after
// the other. Valid while the picture is neither changed nor destroyed.
struct EncodedImage {
    std::vector<std::span<const std::uint8_t>> parts;
    std::vector<std::uint8_t> ownedHead;
    std::vector<std::uint8_t> ownedBody;
    PixelStore ownedData;
    std::int64_t Size() const;
    std::vector<std::uint8_t> Joined() const;
};

class ImageFile {
public:
    // An empty BMP picture: no pixels, nothing to write.
    ImageFile() = default;
    explicit ImageFile(BmpPicture picture);
    explicit ImageFile(PngPicture picture);

    // Reads a regular file. Throws FileError and ImageFormatError.
    static ImageFile Read(
        const std::string& path, const ReadLimits& limits = {}, KeepOriginal keep = KeepOriginal::No);
    // The same from bytes in memory; `name` labels failures.
    static ImageFile Decode(std::span<const std::uint8_t> bytes, const std::string& name,
        const ReadLimits& limits = {}, KeepOriginal keep = KeepOriginal::No);
    // The headers only: a few kilobytes are read, whatever the file claims, and checked as a read
    // would check them against `limits`, save what only the pixels can show.
    static ImageHeader ReadHeader(const std::string& path, const ReadLimits& limits = {});
    static ImageHeader ReadHeader(
        std::span<const std::uint8_t> bytes, const std::string& name, const ReadLimits& limits = {});
    // Which format bytes starting so are read as: Unknown for neither.
    static ImageFormat RecogniseFormat(std::span<const std::uint8_t> head);
    // Whether the file at `path` is a mask picture that EncodeMask wrote (its text chunk says
    // so), which a new mask may replace. Throws FileError when it cannot be read.
    static bool IsMaskFile(const std::string& path);

    ImageFormat Format() const;
    ImageDescription Describe() const;
    int Width() const;
    int Height() const;
    bool IsEmpty() const { return Width() == 0 || Height() == 0; }

    // The colour of a pixel as the cleaning compares it: 8 bits per channel, alpha left out.
    TColor ColorAt(int x, int y) const;
    // The same for the whole row y into out[0 .. Width()).
    void ReadRow(int y, TColor* out) const;
    // The whole picture in those colours, as a true-colour image.
    PixelImage Colors() const;
    // The same into `colors`, a true-colour image of the picture's size (say, last Colors()).
    void CopyColorsTo(PixelImage& colors) const;
    // The colours an indexed picture's pixels can hold, else empty.
    std::vector<TColor> Palette() const;

    // Cleans by `rule`; throws CleanCancelled when `cancel` is set, and OutOfResources when the
    // joined rule's work space cannot be had.
    ImageCleanResult Clean(
        const FringeWindow& window, CleaningRule rule, const std::atomic<bool>* cancel = nullptr);
    // Whether some pixel's stored value changed since the read.
    bool Changed() const;

    // The mask picture: the picture with every pixel whose colour is exactly `key` black, as an
    // 8-bit RGB PNG file that says in a text chunk that this program made it.
    std::vector<std::uint8_t> EncodeMask(TColor key) const;

    // The file in the format read: the bytes as read when nothing changed and they were kept.
    EncodedImage Encode(AfterWrite after = AfterWrite::KeepUsable);
    // After a write with AfterWrite::Later: makes the picture usable again, so that the work
    // can come once the written file has been handed on. The colours of a picture not made
    // usable again are not its own.
    void MakeUsable();
    // Writes the file through the file layer's one replace routine.
    void Write(const std::string& path, const ReplaceOptions& options = {},
        AfterWrite after = AfterWrite::KeepUsable);
    // Writes a BMP picture that the caller holds as a PixelImage (the desktop program's working
    // image) as Write writes one held here.
    static void WriteBitmap(
        const PixelImage& image, const std::string& path, const ReplaceOptions& options = {});

    // The BMP picture, or null for another format.
    PixelImage* Bitmap();
    const PixelImage* Bitmap() const;

    template<class Visitor> decltype(auto) Visit(Visitor&& visitor) { return std::visit(visitor, m_picture); }
    template<class Visitor> decltype(auto) Visit(Visitor&& visitor) const
    {
        return std::visit(visitor, m_picture);
    }

private:
    std::variant<BmpPicture, PngPicture> m_picture;
};

// The text a mask picture carries in its "Software" tEXt chunk.
inline constexpr const char* kMaskSoftware = "Halotrim mask";
