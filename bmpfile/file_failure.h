#pragma once

#include "bmpfile/bmp_file.h"

// The file layer's failure as the BMP failure of its kind: open, read, create, write, or
// out of memory, with the same facts and message.
[[noreturn]] void RethrowAsBmpError(const FileError& error);
