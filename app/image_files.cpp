#include "app/image_files.h"

#include "app/dialogs.h"
#include "app/file_errors.h"
#include "app/program_state.h"
#include "imagefile/image_file.h"

#include <QFile>

#include <new>

namespace {

// Takes the zoom items from the window and keeps everything else it is told.
class StagingHost final : public ViewHost {
public:
    StagingHost(const ViewHost& window, StagedOpen& staged)
        : m_window(window)
        , m_staged(staged)
    { }
    bool ZoomItemChecked(int factor) const override { return m_window.ZoomItemChecked(factor); }
    void SetImageControlWidth(int width) override { m_staged.controlWidth = width; }
    void SetImageControlHeight(int height) override { m_staged.controlHeight = height; }
    PixelImage& DisplayCopy() override { return m_staged.displayCopy; }
    PixelImage& DisplayCopyAtControlSize() override { return m_staged.displayCopy; }
    void SetMaskButtonCaption(std::string_view) override { }
    void DisplayCopyChanged() override { }

private:
    const ViewHost& m_window;
    StagedOpen& m_staged;
};

[[noreturn]] void ThrowDoesNotFit(const QString& fileName, const AppState& staged)
{
    throw ViewDoesNotFitError(fileName.toStdString(), staged.ImageWidth, staged.ImageHeight, staged.Scale);
}

} // namespace

void SuitSaveDialog(TSaveDialog& dialog, ImageFormat format)
{
    if (format == ImageFormat::Png)
        dialog.SetFormatFilter(QStringLiteral("PNG images (*.png)|*.png"), QStringLiteral("png"));
    else
        dialog.SetFormatFilter({}, {});
}

std::string FileSystemName(const QString& name)
{
    return QFile::encodeName(name).toStdString();
}

StagedOpen StageOpen(const QString& fileName, const AppState& current, const ViewHost& window)
{
    const std::string path = FileSystemName(fileName);
    StagedOpen staged;
    staged.state.Scale = current.Scale;
    staged.state.MaskOn = current.MaskOn;
    staged.path = path;
    // Taken before the read: a file replaced during it makes a later save over it refuse
    // rather than overwrite the newer file.
    staged.identity = FindIdentity(path);
    try {
        ImageFile file = ImageFile::Read(path);
        if (PixelImage* bitmap = file.Bitmap()) {
            staged.state.WorkBitmap = std::move(*bitmap);
        } else {
            // The working image shows the colours the cleaning compares; the picture itself
            // stays beside it, to be cleaned and saved in its own colour type and depth.
            staged.state.WorkBitmap = file.Colors();
            staged.picture = std::move(file);
        }
    } catch (const OutOfResources&) {
        throw OutOfMemoryForFileError(fileName.toStdString(), FileCommand::Open);
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryForFileError(fileName.toStdString(), FileCommand::Open);
    }
    staged.state.ImageWidth = staged.state.WorkBitmap.Width();
    staged.state.ImageHeight = staged.state.WorkBitmap.Height();
    StagingHost host(window, staged);
    try {
        RefreshView(staged.state, host);
    } catch (const OutOfResources&) {
        ThrowDoesNotFit(fileName, staged.state);
    } catch (const std::bad_alloc&) {
        ThrowDoesNotFit(fileName, staged.state);
    }
    return staged;
}

void SaveImageFile(const PixelImage& image, const QString& fileName)
{
    const std::string path = FileSystemName(fileName);
    const std::optional<FileIdentity> expected = ExpectedIdentity(path);
    ReplaceOptions options;
    options.expected = expected ? &*expected : nullptr;
    try {
        if (std::optional<ImageFile>& picture = WorkPicture())
            picture->Write(path, options);
        else
            ImageFile::WriteBitmap(image, path, options);
    } catch (const std::bad_alloc&) {
        // The file's bytes are built whole before anything is written: the old file stays.
        throw OutOfMemoryForFileError(fileName.toStdString(), FileCommand::Save);
    } catch (...) {
        ForgetChangedWorkFile(path);
        throw;
    }
    RememberWorkFile(path, FindIdentity(path));
}
