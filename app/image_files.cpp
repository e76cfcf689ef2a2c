#include "app/image_files.h"

#include "app/dialogs.h"
#include "app/file_errors.h"

#include "fileio/quoting.h"
#include "fileio/rewrite_journal.h"
#include "imagefile/image_formats.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <new>

void SuitSaveDialog(TSaveDialog& dialog, ImageFormat format)
{
    dialog.SetFormatFilter(QString::fromStdString(SaveDialogFilter(format, DialogLanguage::English)),
        QString::fromStdString(DefaultExtension(format)));
    // The name chosen last, for a picture of another format: the same name with this one's
    // extension.
    const QString last = dialog.FileName();
    const FormatEntry* lastFormat = FormatOfName(FileSystemName(last));
    if (lastFormat != nullptr && lastFormat->format != format) {
        const QString extension = QFileInfo(last).suffix();
        dialog.SetFileName(
            last.left(last.size() - extension.size()) + QString::fromStdString(DefaultExtension(format)));
    }
}

std::string FileSystemName(const QString& name)
{
    return QFile::encodeName(name).toStdString();
}

void SayRestoredFilesOnStandardError()
{
    SetRestoredFileNotice([](const RestoredFile& restored) {
        const std::string line = "halotrim: " + Quoted(restored.path)
            + ": restored to its content before a rewrite that was cut short, from the journal "
            + Quoted(restored.journal) + "\n";
        std::fputs(line.c_str(), stderr);
    });
}

StagedOpen StageOpen(const QString& fileName)
{
    const std::string path = FileSystemName(fileName);
    StagedOpen staged;
    staged.path = path;
    // A file whose rewrite in place was cut short (by a kill) is restored from its journal
    // first: the picture opened is its content before that rewrite.
    RestoreInterruptedRewriteOf(path);
    // Taken before the read: a file replaced during it makes a later save over it refuse
    // rather than overwrite the newer file.
    staged.identity = FindIdentity(path);
    try {
        staged.picture = ImageFile::Read(path);
    } catch (const OutOfResources&) {
        throw OutOfMemoryForFileError(fileName.toStdString(), FileCommand::Open);
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryForFileError(fileName.toStdString(), FileCommand::Open);
    }
    return staged;
}

void SaveImageFile(AppState& state, const QString& fileName)
{
    const std::string path = FileSystemName(fileName);
    const ImageFormat format = state.WorkBitmap.Format();
    const FormatEntry* nameFormat = FormatOfName(path);
    if (nameFormat != nullptr && nameFormat->format != format)
        throw SaveNameFormatError(fileName.toStdString(), format, nameFormat->format);
    const std::optional<FileIdentity> expected = state.ExpectedIdentity(path);
    // The save locks the file from its last look at it to the end of the write, and refuses at
    // once a file another program holds locked, rather than freeze the window while it waits.
    // Between the open and the save nothing is held: the identity check stands for it.
    ReplaceOptions options;
    options.expected = expected ? &*expected : nullptr;
    try {
        state.WorkBitmap.Write(path, options);
    } catch (const std::bad_alloc&) {
        // The file's bytes are built whole before anything is written: the old file stays.
        throw OutOfMemoryForFileError(fileName.toStdString(), FileCommand::Save);
    } catch (...) {
        state.ForgetChangedWorkFile(path);
        throw;
    }
    state.RememberWorkFile(path, FindIdentity(path));
}
