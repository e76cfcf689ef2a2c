/*
 * Holds the program's single state, the working picture and the remembered work file as file-scope
 * globals. RememberWorkFile records a file, and ExpectedIdentity matches a save path against it by
 * absolute name or by device and inode. ForgetChangedWorkFile drops the record once the file there
 * no longer matches.
 */
#include "app/program_state.h"

#include "app/change_undo.h"

#include <filesystem>

namespace {
AppState g_appState;

struct WorkFile {
    std::string path; // absolute
    FileIdentity identity;
};
std::optional<WorkFile> g_workFile;
std::optional<ImageFile> g_workPicture;

std::string AbsoluteName(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // If the path cannot be made absolute, the name is compared as given.
    return error ? path : absolute.lexically_normal().string();
}
}

AppState& TheAppState()
{
    return g_appState;
}

std::optional<ImageFile>& WorkPicture()
{
    return g_workPicture;
}

void ResetAppState()
{
    g_workPicture.reset();
    g_appState.WorkBitmap = PixelImage();
    g_appState.Scale = 1;
    g_appState.MaskOn = false;
    g_appState.ImageWidth = 0;
    g_appState.ImageHeight = 0;
    g_workFile.reset();
    ForgetChangeSnapshot();
}

void RememberWorkFile(const std::string& path, std::optional<FileIdentity> identity)
{
    // The record is cleared first, so a call without an identity leaves no stale record behind.
    g_workFile.reset();
    if (identity)
        g_workFile = WorkFile { AbsoluteName(path), *identity };
}

std::optional<FileIdentity> ExpectedIdentity(const std::string& path)
{
    if (!g_workFile)
        return std::nullopt;
    // The same name, or another name (a link) of the same file.
    const std::optional<FileIdentity> there = FindIdentity(path);
    const bool same = AbsoluteName(path) == g_workFile->path
        || (there && there->device == g_workFile->identity.device
            && there->inode == g_workFile->identity.inode);
    if (!same)
        return std::nullopt;
    return g_workFile->identity;
}

void ForgetChangedWorkFile(const std::string& path)
{
    const std::optional<FileIdentity> expected = ExpectedIdentity(path);
    // An empty result also differs from the expected identity, so the record goes in that case
    // too.
    if (expected && FindIdentity(path) != expected)
        g_workFile.reset();
}
