/*
 * Offers window sizes computed from the item index and, when another item is picked, passes the
 * size to the view, adapts the view's width in its group and has the picture made anew.
 */
#include "gui/WidgetFFTRegulator.h"

#include "gui/WidgetTracksGroup.h"
#include "views/WidgetTrackAbstract.h"

namespace {
const int sizeCount = 9;
}

WidgetFFTRegulator::WidgetFFTRegulator(QWidget* parent, uint32_t windowSize,
                                       WidgetTrackAbstract* view)
    : QComboBox(parent), view(view) {
    resize(64, 22);
    for (int i = 0; i < sizeCount; ++i) {
        const uint32_t size = 128u << i;
        addItem(QString::number(size));
        if (size == windowSize) {
            setCurrentIndex(i);
        }
    }
    setFrame(false);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    // Connected after filling, so filling tells the view nothing.
    connect(this, &QComboBox::currentIndexChanged, this, &WidgetFFTRegulator::slotIndexChanged);
}

void WidgetFFTRegulator::slotIndexChanged(int index) {
    if (!view) {
        return;
    }
    // Item 4 gives 128 << 4 = 2048. An index of -1, no selection, gives 0, which reaches the view
    // but leaves its width alone.
    const uint32_t size = index >= 0 && index < sizeCount ? 128u << index : 0;
    view->setWindowSize(size);
    // The view shows every bin, no more: its width follows the size.
    if (auto* group = dynamic_cast<WidgetTracksGroup*>(view->group); group && size != 0) {
        // Half the window size in pixels: 1024 for a window of 2048.
        group->setViewWidth(view, static_cast<int>(size / 2));
    }
    view->invalidate();
    view->refresh();
}
