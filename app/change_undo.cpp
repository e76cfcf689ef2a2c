#include "app/change_undo.h"

#include <new>
#include <optional>

namespace {

// Everything the change command alters, as it was before. A picture kept beside the working
// image that a change also alters belongs here too.
struct ChangeSnapshot {
    PixelImage workBitmap;
};

std::optional<ChangeSnapshot> g_snapshot;

} // namespace

bool TakeChangeSnapshot(const AppState& state)
{
    // The older snapshot goes first: its memory may serve the new one.
    g_snapshot.reset();
    const auto storeBytes = static_cast<std::int64_t>(state.WorkBitmap.StoreBytes().size());
    if (storeBytes > PixelImage::StoreLimit())
        return false;
    try {
        g_snapshot.emplace(ChangeSnapshot { state.WorkBitmap });
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool RestoreChangeSnapshot(AppState& state)
{
    if (!g_snapshot)
        return false;
    state.WorkBitmap = std::move(g_snapshot->workBitmap);
    g_snapshot.reset();
    return true;
}

void ForgetChangeSnapshot()
{
    g_snapshot.reset();
}

bool HasChangeSnapshot()
{
    return g_snapshot.has_value();
}
