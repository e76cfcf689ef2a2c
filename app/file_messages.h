#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

class FileError;
class ImageFormatError;

// A file's name as the program's messages quote it, in guillemets: «sprite.bmp».
std::string InGuillemets(const std::string& name);

// The program's own message, in its language, for a failure of a file, whether of the file
// itself (it cannot be opened, read, created, written or replaced) or of its content (a
// picture that is cut off, corrupt, unsupported or too large), built from the failure's facts:
// it names the file once and says why. None for any other failure,
// which keeps its own message. The error box shows it in place of the failure's English one.
std::optional<QString> FileFailureMessage(const std::exception& failure);
// The same for the file layer's failure itself, and for a failure of a file's content, which
// names the file and says what is wrong with it.
QString FileFailureMessage(const FileError& failure);
QString FileFailureMessage(const ImageFormatError& failure);
