#pragma once

#include <stdexcept>
#include <string>

class CopyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class CopySync : unsigned char { No, Yes };

// Copies the bytes of `from` to `to` through a temporary file in the folder of `to` that is
// renamed into place, so `to` never holds part of a copy. Throws CopyError naming the file.
void CopyFileAtomically(const std::string& from, const std::string& to, CopySync sync);
