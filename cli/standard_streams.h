#pragma once

#include <cstdint>
#include <span>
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
