#pragma once

// FIXME: the whole-file and positional reads live in the file layer now; include
// "fileio/file_read.h" directly and drop this forwarding header.
#include "fileio/file_read.h"
