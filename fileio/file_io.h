#pragma once

// The file layer in one include: errors, descriptors, reads and replacements.
#include "fileio/file_error.h"
#include "fileio/file_read.h"
#include "fileio/file_replace.h"
#include "fileio/quoting.h"
#include "fileio/unique_fd.h"
