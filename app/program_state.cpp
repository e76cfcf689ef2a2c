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

std::string AbsoluteName(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}
}

AppState& TheAppState()
{
    return g_appState;
}

void ResetAppState()
{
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
    g_workFile.reset();
    if (identity)
        g_workFile = WorkFile { AbsoluteName(path), *identity };
}

std::optional<FileIdentity> TakeExpectedIdentity(const std::string& path)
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
    const FileIdentity expected = g_workFile->identity;
    g_workFile.reset();
    return expected;
}
