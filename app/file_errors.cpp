#include "app/file_errors.h"

#include "app/file_messages.h"

namespace {

std::string DoesNotFitText(const std::string& path, int width, int height, int scale)
{
    // "Cannot open the file: the picture of W x H pixels does not fit in memory at the scale
    // xN; choose a smaller scale" (at x1 there is none to choose)
    std::string text = "Не удалось открыть файл " + InGuillemets(path) + ": изображение "
        + std::to_string(width) + " x " + std::to_string(height)
        + " пикселей не помещается в памяти при масштабе x" + std::to_string(scale);
    if (scale > 1)
        text += "; выберите меньший масштаб";
    return text;
}

std::string OutOfMemoryText(const std::string& path, FileCommand command)
{
    // "Not enough memory to open / to save the file"
    return std::string(command == FileCommand::Open ? "Недостаточно памяти, чтобы открыть файл "
                                                    : "Недостаточно памяти, чтобы сохранить файл ")
        + InGuillemets(path);
}

} // namespace

ViewDoesNotFitError::ViewDoesNotFitError(std::string path, int width, int height, int scale)
    : std::runtime_error(DoesNotFitText(path, width, height, scale))
    , m_path(std::move(path))
    , m_width(width)
    , m_height(height)
    , m_scale(scale)
{ }

OutOfMemoryForFileError::OutOfMemoryForFileError(std::string path, FileCommand command)
    : std::runtime_error(OutOfMemoryText(path, command))
    , m_path(std::move(path))
    , m_command(command)
{ }
