#pragma once

#include <string>

// File names come from the user's disk and may hold anything but NUL and '/': a terminal
// must never receive their control characters, and a report line must never be split by them.

// The name in double quotes with C escapes, as `ls --quoting-style=c` writes it: \n, \t, \",
// \\ and the like, and \ooo for other control characters and bytes that are not UTF-8.
std::string CQuoted(const std::string& name);

// The name as it is when it needs no escape (printable, no quote or backslash, not empty);
// otherwise CQuoted(name). Report lines start with it.
std::string ShownName(const std::string& name);

// A message that may contain `name` in double quotes, with that quoted name written as
// CQuoted(name) and any other control character escaped, so it prints on one line.
std::string SafeMessage(const std::string& message, const std::string& name);

// A JSON string literal: quotes, backslashes and control characters escaped; bytes that are
// not UTF-8 become U+FFFD, so the line stays valid JSON.
std::string JsonString(const std::string& text);
