#pragma once

#include "fileio/format_error.h"
#include "imagefile/picture_types.h"

#include <string>

// What is wrong with a picture file's content, in Russian, without the file's name: the
// reason the windows show after their own words for the command that failed. UTF-8.
std::string RussianReason(const ImageFormatError& failure);

// The same for a picture whose key cannot be made transparent (TransparencyTaken).
std::string RussianReason(const TransparencyTaken& failure);
