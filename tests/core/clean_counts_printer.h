#pragma once

#include "core/fringe_window.h"

#include <ostream>

// How failing checks show cleaning counts.
inline void PrintTo(const CleanCounts& counts, std::ostream* out)
{
    *out << counts.changed << " changed, " << counts.key << " key";
}
