#pragma once

#include "core/color.h"

#include <algorithm>
#include <cstdint>

// The values 0..255 that one channel of a window admits: low .. high, none when low > high.
struct ChannelBounds {
    int low = 0;
    int high = -1;
    bool IsEmpty() const { return low > high; }
    bool Contains(int value) const { return value >= low && value <= high; }
};

// A key colour and a deviation per channel: the colours that the cleaning replaces by the
// key. Any integers are accepted: the window tests use them as given, only the replacement
// colour keeps the low 8 bits of each key channel.
struct FringeWindow {
    int keyRed = 0, keyGreen = 0, keyBlue = 0;
    int deviationRed = 0, deviationGreen = 0, deviationBlue = 0;

    // Strict on every channel: key - deviation < value < key + deviation. Computed in 64 bits,
    // so that no key or deviation can overflow.
    bool Contains(int red, int green, int blue) const
    {
        return Inside(keyRed, deviationRed, red) && Inside(keyGreen, deviationGreen, green)
            && Inside(keyBlue, deviationBlue, blue);
    }
    // The colour split as every channel test splits it.
    bool ContainsColor(TColor c) const
    {
        auto [red, green, blue] = SplitColor(c);
        return Contains(red, green, blue);
    }
    // The replacement colour.
    TColor Key() const { return ComposeColor(keyRed, keyGreen, keyBlue); }

    ChannelBounds RedBounds() const { return BoundsOf(keyRed, deviationRed); }
    ChannelBounds GreenBounds() const { return BoundsOf(keyGreen, deviationGreen); }
    ChannelBounds BlueBounds() const { return BoundsOf(keyBlue, deviationBlue); }
    // True when no colour at all lies in the window (some channel admits no value 0..255).
    bool MatchesNothing() const
    {
        return RedBounds().IsEmpty() || GreenBounds().IsEmpty() || BlueBounds().IsEmpty();
    }

    friend bool operator==(const FringeWindow&, const FringeWindow&) = default;

private:
    static bool Inside(int key, int deviation, int value)
    {
        return std::int64_t { key } - deviation < value && value < std::int64_t { key } + deviation;
    }
    static ChannelBounds BoundsOf(int key, int deviation)
    {
        std::int64_t low = std::max<std::int64_t>(std::int64_t { key } - deviation + 1, 0);
        std::int64_t high = std::min<std::int64_t>(std::int64_t { key } + deviation - 1, 255);
        if (low > high)
            return {};
        return { static_cast<int>(low), static_cast<int>(high) };
    }
};

// Which in-window pixels a cleaning replaces.
enum class CleaningRule : std::uint8_t {
    Window, // every pixel inside the window, as the desktop program's change command
    Connected, // only in-window pixels joined to a key pixel
};

// What a cleaning did to the pixels inside its window.
struct CleanCounts {
    std::int64_t changed = 0; // pixels whose stored value this cleaning changed
    std::int64_t key = 0; // pixels whose stored value already was the replacement
    std::int64_t Matched() const { return changed + key; }
    CleanCounts& operator+=(const CleanCounts& other)
    {
        changed += other.changed;
        key += other.key;
        return *this;
    }
    friend bool operator==(const CleanCounts&, const CleanCounts&) = default;
};
