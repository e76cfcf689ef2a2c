/*
 * Turns a file-layer failure into the BMP exception of its kind, checking out-of-memory before the
 * operation so that an out-of-memory failure during any operation becomes BmpOutOfMemoryError.
 */
#include "bmpfile/file_failure.h"

void RethrowAsBmpError(const FileError& error)
{
    if (error.Problem() == FileProblem::OutOfMemory)
        throw BmpOutOfMemoryError(error.what());
    switch (error.Operation()) {
    case FileOperation::Open:
        throw BmpFileOpenError(error);
    case FileOperation::Read:
        throw BmpReadError(error.what());
    case FileOperation::Create:
    case FileOperation::Replace:
        throw BmpFileCreateError(error);
    // Write and WriteInPlace leave the switch, and so does any operation value no case names; all
    // of these reach the BmpWriteError throw below.
    case FileOperation::Write:
    case FileOperation::WriteInPlace:
        break;
    }
    throw BmpWriteError(error);
}
