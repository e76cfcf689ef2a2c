#pragma once

// The page's one door to the image code. Every call the WebAssembly module makes on a picture
// goes through these functions, so that only picture_calls.cpp knows which library reads,
// cleans, shows and writes which format.

#include "core/border_key.h"
#include "core/fringe_window.h"
#include "core/pixel_image.h"
#include "fileio/format_error.h"
#include "imagefile/picture_mask.h"
#include "imagefile/picture_types.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// One picture read from a file's bytes, with what writing it back needs.
class PagePicture;

struct PagePictureDeleter {
    void operator()(PagePicture* picture) const;
};
using PagePicturePtr = std::unique_ptr<PagePicture, PagePictureDeleter>;

// A failure with its kind (the image-file layer's list, which the page words in its language);
// the message is the batch tool's reason, naming the file once, and the reason alone is given
// in English and in Russian for the page to word in its language.
class PictureFailure : public std::runtime_error {
public:
    PictureFailure(FormatFailure kind, const std::string& message, std::string reason, std::string russian)
        : std::runtime_error(message)
        , m_kind(kind)
        , m_reason(std::move(reason))
        , m_russian(std::move(russian))
    { }
    FormatFailure Kind() const { return m_kind; }
    const std::string& Reason() const { return m_reason; }
    const std::string& RussianReason() const { return m_russian; }

private:
    FormatFailure m_kind;
    std::string m_reason;
    std::string m_russian;
};

struct PictureFacts {
    ImageFormat format = ImageFormat::Unknown;
    int width = 0;
    int height = 0;
    int bits = 0; // per pixel, as stored in the file
};

// Reads, cleans, shows and writes a small generated sprite sheet in each format a few times:
// the engine compiles the busiest code fully only after it has run a while, and one large
// sheet runs through each function in a single call, so its first sheet would otherwise run
// on the engine's quick first compilation throughout.
void WarmUpPictureCode();

// Reads the picture file at `path`, of any format the program knows, as the batch tool reads a
// file: its rows go straight from the file into the picture's store. `path` names the file in
// the page's own file system (picture-module.js mounts the user's file there); `name` is the
// user's name for it, which messages give. The file's bytes are kept only where its format
// keeps them anyway (the page saves an unchanged file from the file it holds itself). Throws
// PictureFailure.
PagePicturePtr ReadPicture(const std::string& path, const std::string& name);

// The same from the file's bytes in memory, which are not kept.
PagePicturePtr DecodePicture(std::span<const std::uint8_t> bytes, const std::string& name);

PictureFacts DescribePicture(const PagePicture& picture);

// What the view shows of the picture: its colours; the mask (the pixels of the window's key
// black, as the desktop program's mask shows them); or the fringe preview (the batch tool's
// --preview-dir picture: the key black, the pixels a cleaning by the window replaces in `mark`).
enum class ViewKind : std::uint8_t { Colors, Mask, Fringe };
struct PictureView {
    ViewKind kind = ViewKind::Colors;
    FringeWindow window; // the mask's key; the fringe's window
    TColor mark = kBlack; // the fringe's colour
};

// Colours of the region of the picture as the cleaning compares them (8 bits per channel),
// as a true-colour image of the region's size, painted as `view` shows them. The region must
// lie inside the picture.
PixelImage PictureRegion(PagePicture& picture, Rect region, const PictureView& view);

// The colour of one pixel as the cleaning compares it.
TColor PictureColorAt(PagePicture& picture, int x, int y);

// Applies the cleaning rule to every pixel; counts what changed and what already held the key,
// and tells what the batch tool warns of (the palette entry used for a key it lacks, pixels
// whose visible transparency changed).
ImageCleanResult CleanPicture(PagePicture& picture, const FringeWindow& window);

// What the fringe preview of the whole picture marks for `window` (the pixels a cleaning by it
// replaces now) and the colour it marks them in, as the batch tool's preview chooses it.
PreviewSurvey SurveyFringe(PagePicture& picture, const FringeWindow& window);

// The colours of the picture's border, from which the batch tool's --key auto takes the key.
BorderColors PictureBorder(PagePicture& picture);

// The file's bytes in the format it was read in, as the batch tool writes a changed file: pieces
// to be joined in order, which point into the picture and are valid until the next call on it
// (the rows of a bitmap are its own store, handed on without a copy). The picture stays as it
// is and can be cleaned, shown and encoded again. Throws PictureFailure.
const std::vector<std::span<const std::uint8_t>>& EncodePicture(PagePicture& picture);

// The file with the pixels of `key` transparent, as the batch tool's --transparent writes it,
// in the format of transparent files whatever the picture's own: pieces as EncodePicture gives
// them. Throws PictureFailure, also for an empty picture, which that format cannot hold.
const std::vector<std::span<const std::uint8_t>>& EncodeTransparentPicture(PagePicture& picture, TColor key);
