#pragma once

#include <QString>

#include <exception>
#include <optional>

class FileError;

// The program's own message, in its language, for a failure of a file itself (it cannot be
// opened, read, created, written or replaced), built from the failure's facts (the path,
// what was being done, why): it names the file and says why. None for any other failure,
// which keeps its own message. The error box shows it in place of the failure's English one.
std::optional<QString> FileFailureMessage(const std::exception& failure);
// The same for the file layer's failure itself.
QString FileFailureMessage(const FileError& failure);
