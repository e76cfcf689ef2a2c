#pragma once

#include <string>

// Names in the batch tool's JSON report. Names shown on a terminal go through Quoted and
// ShownName (fileio/quoting.h).

// A JSON string literal: quotes, backslashes and control characters escaped; bytes that are
// not UTF-8 become U+FFFD, so the line stays valid JSON (the report then gives the name's
// bytes in base64 beside it).
std::string JsonString(const std::string& text);

// Whether the text is valid UTF-8 throughout.
bool IsUtf8(const std::string& text);

// The bytes in base64 (RFC 4648, with padding).
std::string Base64(const std::string& bytes);
