#include "cli/mask_files.h"

#include "fileio/quoting.h"
#include "imagefile/image_file.h"
#include "imagefile/picture_mask.h"

#include <sys/stat.h>

namespace {

// Whether the regular file at `path` is a picture of `kind` this tool wrote: a real picture of
// the masks' format, read whole, whose text chunk says so. A file that only begins like one is
// not.
bool IsOwnMask(const std::string& path, const ReadLimits& limits, OwnPicture kind)
{
    try {
        if (!ImageFile::IsOwnPicture(path, kind))
            return false;
        return ImageFile::Read(path, limits).Format() == kMaskFormat;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

MaskStanding LookAtMaskName(const std::string& path, const ReadLimits& limits, OwnPicture kind)
{
    struct stat info { };
    // A name that cannot be looked at (a folder on the way that may not be read) is left to
    // the write, which fails with the system's reason.
    if (::lstat(path.c_str(), &info) != 0)
        return { MaskPlace::Free, FileKind::Missing };
    if (S_ISLNK(info.st_mode))
        return { MaskPlace::Link, FileKind::Link };
    if (S_ISDIR(info.st_mode))
        return { MaskPlace::Folder, FileKind::Folder };
    if (!S_ISREG(info.st_mode))
        return { MaskPlace::Special, KindOfMode(info.st_mode) };
    return { IsOwnMask(path, limits, kind) ? MaskPlace::OwnMask : MaskPlace::Foreign, FileKind::Regular };
}

const char* OwnPictureName(OwnPicture kind)
{
    return kind == OwnPicture::Mask ? "mask" : "preview";
}

std::string WhatStands(const MaskStanding& standing, OwnPicture kind)
{
    switch (standing.place) {
    case MaskPlace::Free:
        return "nothing";
    case MaskPlace::OwnMask:
        return std::string("a ") + OwnPictureName(kind) + " this tool wrote";
    case MaskPlace::Folder:
        return "a folder";
    case MaskPlace::Link:
        return "a symbolic link";
    case MaskPlace::Special:
        return KindName(standing.kind);
    case MaskPlace::Foreign:
        break;
    }
    // A mask where a preview goes is this tool's, but not to be replaced by a preview.
    return kind == OwnPicture::Mask
        ? "a file this tool did not write"
        : std::string("a file that is no ") + OwnPictureName(kind) + " of this tool's";
}

MaskRefused::MaskRefused(const std::string& path, const MaskStanding& standing, OwnPicture kind)
    : std::runtime_error(std::string("the ") + OwnPictureName(kind) + " " + Quoted(path)
        + " was not written: " + WhatStands(standing, kind) + " is there, and it was left alone")
    , m_standing(standing)
{ }

void WriteMask(const std::string& path, std::span<const std::uint8_t> bytes, ReplaceOptions options,
    const ReadLimits& limits, OwnPicture kind)
{
    const std::span<const std::uint8_t> parts[] = { bytes };
    options.links = LinkPolicy::ReplaceLink; // a mask or preview is a new file of its folder
    // Twice at most: a file made at the name meanwhile is looked at once more.
    for (int look = 0; look < 2; ++look) {
        const MaskStanding standing = LookAtMaskName(path, limits, kind);
        if (standing.place == MaskPlace::Free) {
            ReplaceOptions fresh = options;
            fresh.onlyNew = true;
            try {
                ReplaceFileContent(path, parts, fresh);
                return;
            } catch (const FileError& error) {
                if (error.Problem() != FileProblem::Appeared)
                    throw;
                continue;
            }
        }
        if (standing.place != MaskPlace::OwnMask)
            throw MaskRefused(path, standing, kind);
        // Ours when looked at; ours still, and unchanged, under the lock until it is replaced.
        const FileLock lock = FileLock::Take(path, options.lockWait);
        const MaskStanding locked = LookAtMaskName(path, limits, kind);
        if (locked.place != MaskPlace::OwnMask)
            throw MaskRefused(path, locked, kind);
        const FileIdentity identity = lock.Identity();
        ReplaceOptions over = options;
        over.lock = &lock;
        over.expected = &identity;
        ReplaceFileContent(path, parts, over);
        return;
    }
    throw MaskRefused(path, LookAtMaskName(path, limits, kind), kind);
}
