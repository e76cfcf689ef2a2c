#pragma once

#include "fileio/file_error.h"
#include "fileio/file_replace.h"
#include "fileio/read_limits.h"
#include "imagefile/picture_mask.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

// A mask picture (--mask-dir) may replace a mask this tool wrote, and nothing else: not a
// file of anyone else's, not a folder, not a link, dangling or not. A fringe preview
// (--preview-dir) follows the same rules with previews: each kind is told by its own marker. What stands at a
// mask's name is looked at when the run is planned, and again when the mask is written, under the lock that
// the write holds until the new mask is in place.

// What stands at a mask's name.
enum class MaskPlace : std::uint8_t {
    Free, // nothing
    OwnMask, // a picture of the kind looked for that this tool wrote: a PNG that reads whole and
             // says so in its text chunk
    Folder,
    Link, // a symbolic link, whatever it points to
    Special, // a FIFO, socket or device
    Foreign, // any other file
};

struct MaskStanding {
    MaskPlace place = MaskPlace::Free;
    FileKind kind = FileKind::Missing; // for MaskPlace::Special
};

// Looks at `path` for a picture of `kind`, a link at its end not followed; a file is read
// within `limits`.
MaskStanding LookAtMaskName(const std::string& path, const ReadLimits& limits, OwnPicture kind);

// What stands there, for a message: "a folder", "a symbolic link", "a FIFO (named pipe)",
// "a file this tool did not write", "a file that is no preview of this tool's".
std::string WhatStands(const MaskStanding& standing, OwnPicture kind);

// "mask", "preview".
const char* OwnPictureName(OwnPicture kind);

// A mask or preview not written because something that is no picture of its kind of this
// tool's stands at its name.
class MaskRefused : public std::runtime_error {
public:
    MaskRefused(const std::string& path, const MaskStanding& standing, OwnPicture kind);
    const MaskStanding& Standing() const { return m_standing; }

private:
    MaskStanding m_standing;
};

// Writes a picture of `kind` at `path` with `options` (its sync and lock wait): a new file where
// nothing stands (never replacing what appears there meanwhile), or over one of its kind of this
// tool's, checked again under its lock. Throws MaskRefused, and the file layer's FileError.
void WriteMask(const std::string& path, std::span<const std::uint8_t> bytes, ReplaceOptions options,
    const ReadLimits& limits, OwnPicture kind);
