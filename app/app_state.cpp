/*
 * Keeps the program's single state: a one-step undo copy of the working picture and a record of
 * the work file's absolute name and identity. A later save checks that record by name or by device
 * and inode. Snapshots are refused past the pixel store limit.
 */
#include "app/app_state.h"

#include "core/pixel_image.h"

#include <filesystem>
#include <new>

namespace {

std::string AbsoluteName(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // When absolute() fails, the path is kept as given, so it matches a remembered name only if
    // written the same way.
    return error ? path : absolute.lexically_normal().string();
}

// About what a copy of the picture takes: its pixels as the file stores them.
std::int64_t PixelBytes(const ImageFile& picture)
{
    const ImageDescription description = picture.Describe();
    return RowStride(description.width, description.bitsPerPixel) * description.height;
}

} // namespace

AppState& TheAppState()
{
    static AppState state;
    return state;
}

void AppState::Reset()
{
    *this = AppState();
}

bool AppState::TakeChangeSnapshot()
{
    // The older snapshot goes first: its memory may serve the new one.
    m_snapshot.reset();
    // Checked before copying, so an oversized picture is refused without attempting the
    // allocation.
    if (PixelBytes(WorkBitmap) > PixelImage::StoreLimit())
        return false;
    try {
        m_snapshot.emplace(WorkBitmap);
    } catch (const std::bad_alloc&) {
        m_snapshot.reset();
        return false;
    }
    return true;
}

bool AppState::RestoreChangeSnapshot()
{
    if (!m_snapshot)
        return false;
    // Moving out and resetting makes the undo one-shot: a second Ctrl+Z returns false.
    WorkBitmap = std::move(*m_snapshot);
    m_snapshot.reset();
    return true;
}

void AppState::ForgetChangeSnapshot()
{
    m_snapshot.reset();
}

void AppState::RememberWorkFile(const std::string& path, std::optional<FileIdentity> identity)
{
    m_workFile.reset();
    if (identity)
        m_workFile = WorkFile { AbsoluteName(path), *identity };
}

std::optional<FileIdentity> AppState::ExpectedIdentity(const std::string& path) const
{
    if (!m_workFile)
        return std::nullopt;
    // The same name, or another name (a link) of the same file.
    const std::optional<FileIdentity> there = FindIdentity(path);
    const bool same = AbsoluteName(path) == m_workFile->path
        || (there && there->device == m_workFile->identity.device
            && there->inode == m_workFile->identity.inode);
    if (!same)
        return std::nullopt;
    return m_workFile->identity;
}

void AppState::ForgetChangedWorkFile(const std::string& path)
{
    const std::optional<FileIdentity> expected = ExpectedIdentity(path);
    // Only a remembered file whose identity now differs drops the record.
    if (expected && FindIdentity(path) != expected)
        m_workFile.reset();
}
