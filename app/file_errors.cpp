#include "app/file_errors.h"

#include "app/file_messages.h"
#include "imagefile/image_formats.h"

namespace {

std::string NameFormatText(const std::string& path, ImageFormat format, ImageFormat nameFormat)
{
    // "The file «out/a.bmp» was not saved: the picture is in PNG format, and the name's
    // extension is BMP's; give the name the extension .png"
    return "Файл " + InGuillemets(path) + " не сохранён: изображение в формате " + FormatName(format)
        + ", а расширение имени — формата " + FormatName(nameFormat) + "; дайте имени расширение " + "."
        + DefaultExtension(format);
}

std::string OutOfMemoryText(const std::string& path, FileCommand command)
{
    // "Not enough memory to open / to save the file"
    return std::string(command == FileCommand::Open ? "Недостаточно памяти, чтобы открыть файл "
                                                    : "Недостаточно памяти, чтобы сохранить файл ")
        + InGuillemets(path);
}

} // namespace

SaveNameFormatError::SaveNameFormatError(std::string path, ImageFormat format, ImageFormat nameFormat)
    : std::runtime_error(NameFormatText(path, format, nameFormat))
    , m_path(std::move(path))
    , m_format(format)
    , m_nameFormat(nameFormat)
{ }

OutOfMemoryForFileError::OutOfMemoryForFileError(std::string path, FileCommand command)
    : std::runtime_error(OutOfMemoryText(path, command))
    , m_path(std::move(path))
    , m_command(command)
{ }
