#include "app/change_undo.h"

#include "app/program_state.h"

#include <new>
#include <optional>

namespace {

// Everything the change command alters, as it was before: the working image, and a PNG
// file's own picture, whose samples the change cleans.
struct ChangeSnapshot {
    PixelImage workBitmap;
    std::optional<ImageFile> picture;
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
        g_snapshot.emplace(ChangeSnapshot { state.WorkBitmap, WorkPicture() });
    } catch (const std::bad_alloc&) {
        g_snapshot.reset();
        return false;
    }
    return true;
}

bool RestoreChangeSnapshot(AppState& state)
{
    if (!g_snapshot)
        return false;
    state.WorkBitmap = std::move(g_snapshot->workBitmap);
    WorkPicture() = std::move(g_snapshot->picture);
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
