#pragma once

#include <cstddef>
#include <string>

// File names come from the user's disk and may hold anything but NUL and '/': a terminal must
// never receive their control characters, and a message must never be split by them. Every
// message of the program that names a file names it through these.

// The name in double quotes with C escapes, as `ls --quoting-style=c` writes it: \n, \t, \",
// \\ and the like, and \ooo for other control characters and for bytes that are not UTF-8.
std::string Quoted(const std::string& name);

// The name as it is when it needs no escape (printable, no quote or backslash, not empty);
// otherwise Quoted(name). Report lines start with it.
std::string ShownName(const std::string& name);

// The length of the valid UTF-8 sequence at text[at], or 0 when the byte starts none.
// Overlong forms, surrogates and values past U+10FFFF are not valid.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t at);
