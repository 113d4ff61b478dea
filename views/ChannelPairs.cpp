/*
 * Splits a track's channels into pairs and offers them as menu items. The menu is built from the
 * same list of pairs that callers can get directly, and one function decides whether a pair has
 * two channels or one.
 */
#include "views/ChannelPairs.h"

#include <QAction>
#include <QMenu>

namespace ChannelPairs {

std::vector<Pair> of(uint32_t channels) {
    std::vector<Pair> pairs;
    if (channels <= 2) {
        return pairs;
    }
    // Five channels give first = 0, 2 and 4: two pairs, then "Channel 5" alone.
    for (uint32_t first = 0; first < channels; first += 2) {
        Pair pair;
        pair.first = first;
        pair.count = countFrom(first, channels);
        pair.label = pair.count == 2 ? QString("Channels %1\u2013%2").arg(first + 1).arg(first + 2)
                                     : QString("Channel %1").arg(first + 1);
        pairs.push_back(pair);
    }
    return pairs;
}

uint32_t countFrom(uint32_t first, uint32_t channels) {
    // Tested first because the unsigned subtraction below would wrap.
    if (first >= channels) {
        return 0;
    }
    return channels - first >= 2 ? 2 : 1;
}

void addItems(QMenu& menu, uint32_t channels, uint32_t current,
              const std::function<void(uint32_t)>& chosen) {
    const std::vector<Pair> pairs = of(channels);
    if (pairs.empty()) {
        return;
    }
    menu.addSeparator();
    for (const Pair& pair : pairs) {
        QAction* action = menu.addAction(pair.label);
        action->setCheckable(true);
        action->setChecked(pair.first == current);
        const uint32_t first = pair.first;
        // The callback and channel are captured by copy, since the item is triggered after this
        // function has returned. With menu as context, the connection ends when the menu is
        // destroyed.
        QObject::connect(action, &QAction::triggered, &menu, [chosen, first] { chosen(first); });
    }
}

} // namespace ChannelPairs
