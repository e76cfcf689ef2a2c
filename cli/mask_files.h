#pragma once

#include "fileio/file_error.h"
#include "fileio/file_replace.h"
#include "fileio/read_limits.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

// A mask picture (--mask-dir) may replace a mask this tool wrote, and nothing else: not a
// file of anyone else's, not a folder, not a link, dangling or not. What stands at a mask's
// name is looked at when the run is planned, and again when the mask is written, under the
// lock that the write holds until the new mask is in place.

// What stands at a mask's name.
enum class MaskPlace : std::uint8_t {
    Free, // nothing
    OwnMask, // a mask this tool wrote: a PNG that reads whole and says so in its text chunk
    Folder,
    Link, // a symbolic link, whatever it points to
    Special, // a FIFO, socket or device
    Foreign, // any other file
};

struct MaskStanding {
    MaskPlace place = MaskPlace::Free;
    FileKind kind = FileKind::Missing; // for MaskPlace::Special
};

// Looks at `path`, a link at its end not followed; a file is read within `limits`.
MaskStanding LookAtMaskName(const std::string& path, const ReadLimits& limits);

// What stands there, for a message: "a folder", "a symbolic link", "a FIFO (named pipe)",
// "a file this tool did not write".
std::string WhatStands(const MaskStanding& standing);

// A mask not written because something that is no mask of this tool's stands at its name.
class MaskRefused : public std::runtime_error {
public:
    MaskRefused(const std::string& path, const MaskStanding& standing);
    const MaskStanding& Standing() const { return m_standing; }

private:
    MaskStanding m_standing;
};

// Writes a mask picture at `path` with `options` (its sync and lock wait): a new file where
// nothing stands (never replacing what appears there meanwhile), or over a mask of this tool's,
// checked again under its lock. Throws MaskRefused, and the file layer's FileError.
void WriteMask(const std::string& path, std::span<const std::uint8_t> bytes, ReplaceOptions options,
    const ReadLimits& limits);
