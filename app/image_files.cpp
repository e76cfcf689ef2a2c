#include "app/image_files.h"

#include "app/dialogs.h"
#include "app/file_errors.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <new>

namespace {

// FIXME: the formats' extensions and dialog texts are to come from the image-file layer's
// table of formats.
struct FormatNames {
    ImageFormat format;
    const char* extension;
    const char* saveFilter; // empty: the layout's own
};
constexpr FormatNames kFormatNames[] = {
    { ImageFormat::Bmp, ".bmp", "" },
    { ImageFormat::Png, ".png", "PNG images (*.png)|*.png" },
};

const FormatNames* NamesOf(ImageFormat format)
{
    const auto* found = std::find_if(std::begin(kFormatNames), std::end(kFormatNames),
        [format](const FormatNames& names) { return names.format == format; });
    return found == std::end(kFormatNames) ? nullptr : found;
}

std::string Lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

ImageFormat FormatOfName(const std::string& fileName)
{
    const std::string name = Lowered(fileName);
    for (const FormatNames& names : kFormatNames) {
        const std::string extension = names.extension;
        if (name.size() > extension.size() && name.ends_with(extension)
            && name[name.size() - extension.size() - 1] != '/')
            return names.format;
    }
    return ImageFormat::Unknown;
}

std::string DefaultExtension(ImageFormat format)
{
    const FormatNames* names = NamesOf(format);
    return names != nullptr ? names->extension : "";
}

void SuitSaveDialog(TSaveDialog& dialog, ImageFormat format)
{
    const FormatNames* names = NamesOf(format);
    const QString extension = names != nullptr ? QString::fromLatin1(names->extension + 1) : QString();
    if (names != nullptr && *names->saveFilter != '\0')
        dialog.SetFormatFilter(QString::fromLatin1(names->saveFilter), extension);
    else
        dialog.SetFormatFilter({}, {});
    // The name chosen last, for a picture of another format: the same name with this one's
    // extension.
    const QString last = dialog.FileName();
    const ImageFormat lastFormat = FormatOfName(FileSystemName(last));
    if (names != nullptr && lastFormat != ImageFormat::Unknown && lastFormat != format) {
        const QString lastExtension = QString::fromStdString(DefaultExtension(lastFormat));
        dialog.SetFileName(last.left(last.size() - lastExtension.size()) + QLatin1Char('.') + extension);
    }
}

std::string FileSystemName(const QString& name)
{
    return QFile::encodeName(name).toStdString();
}

StagedOpen StageOpen(const QString& fileName)
{
    const std::string path = FileSystemName(fileName);
    StagedOpen staged;
    staged.path = path;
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
    const ImageFormat nameFormat = FormatOfName(path);
    if (nameFormat != ImageFormat::Unknown && nameFormat != format)
        throw SaveNameFormatError(fileName.toStdString(), format, nameFormat);
    const std::optional<FileIdentity> expected = state.ExpectedIdentity(path);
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
