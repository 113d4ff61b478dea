#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QMenu;

// The channel pairs a track view can show of a track with more than two channels: channels 1-2,
// 3-4, ... and the last channel alone when the count is odd. GUI thread.
namespace ChannelPairs {

struct Pair {
    uint32_t first = 0; // zero-based first channel
    uint32_t count = 0; // 2, or 1 for a lone last channel
    QString label;      // "Channels 1–2", ..., "Channel 5"
};

// Nothing for one or two channels: those tracks are shown whole.
std::vector<Pair> of(uint32_t channels);

// Channels shown from first on: 2, or 1 when first is the last channel (0 when out of range).
uint32_t countFrom(uint32_t first, uint32_t channels);

// Adds a separator and one checkable item per pair to menu, the pair from current checked;
// choosing one calls chosen with its first channel. Adds nothing for one or two channels.
void addItems(QMenu& menu, uint32_t channels, uint32_t current,
              const std::function<void(uint32_t)>& chosen);

} // namespace ChannelPairs
