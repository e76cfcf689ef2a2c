#pragma once

#include <string>

// Names in the batch tool's JSON report. Names shown on a terminal go through Quoted and
// ShownName (fileio/quoting.h).

// A JSON string literal: quotes, backslashes and control characters escaped; bytes that are
// not UTF-8 become U+FFFD, so the line stays valid JSON.
std::string JsonString(const std::string& text);
