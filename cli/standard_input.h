#pragma once

#include <cstdint>
#include <vector>

// Appends all that `fd` (standard input) delivers to `bytes`, up to its end. While nothing
// comes it looks at `stopRequested` several times a second, so a stop request ends the wait
// even when its signal came just before the wait began or its handler let the read go on.
// Returns false when stopped. Throws std::system_error when the read fails.
bool ReadToEndUnlessStopped(int fd, std::vector<std::uint8_t>& bytes, bool (*stopRequested)());
