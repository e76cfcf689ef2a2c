#pragma once

#include "fileio/file_read.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Standard input and output waited on so that a stop request ends every wait within a tenth
// of a second: a pipe that never delivers, or a reader that never reads.

// Appends all that `fd` (standard input) delivers to `bytes`, up to its end. While nothing
// comes it looks at `stopRequested` several times a second, so a stop request ends the wait
// even when its signal came just before the wait began or its handler let the read go on.
// Returns false when stopped. Throws std::system_error when the read fails.
bool ReadToEndUnlessStopped(int fd, std::vector<std::uint8_t>& bytes, bool (*stopRequested)());

// Writes `bytes` to `fd` (standard output, or the report's stream) whole. While the other end
// takes nothing it looks at `stopRequested` several times a second; up to PIPE_BUF bytes go in
// one write, so a short line is never split. Returns false when stopped, with what was written
// so far written. Throws std::system_error when the write fails.
bool WriteAllUnlessStopped(int fd, std::span<const std::uint8_t> bytes, bool (*stopRequested)());

// Writes a message (a line for standard error) to `fd`: it waits for a reader that takes
// nothing as WriteAllUnlessStopped does, and once a stop is requested it writes only what the
// other end takes at once and drops the rest, so that the last words of a stopped run reach a
// reader that keeps up and never keep the run waiting. A failing write loses the message.
void WriteMessage(int fd, std::string_view message, bool (*stopRequested)());

// Standard input as a picture file to read: a regular file is read where it stands, from its
// current position on; anything else (a pipe, a terminal) is copied as it comes into an
// unnamed temporary file (in TMPDIR, else /tmp), so that its picture is held once in memory,
// as a named file's is. Where no temporary file can be had or written (a full disk), the rest
// comes into memory instead, and `bytes` holds all of it.
struct StandardInput {
    std::optional<FileReader> file;
    std::vector<std::uint8_t> bytes;
};
// Takes standard input to its end as ReadToEndUnlessStopped waits for it; `name` labels the
// file's failures. Returns false when stopped. Throws std::system_error when a read fails.
bool TakeStandardInput(StandardInput& input, const std::string& name, bool (*stopRequested)());
