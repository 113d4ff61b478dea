#include "gui/TrackHeaderInfo.h"

#include "gui/WidgetCloseButton.h"
#include "gui/WidgetHeaders.h"
#include "gui/WidgetSpace.h"

#include <QApplication>
#include <QFontMetrics>

#include <algorithm>

TrackHeaderInfo::TrackHeaderInfo(WidgetHeaders* bar, const QString& name, int width, int height,
                                 int options)
    : bar(bar), name(name), width(width), height(height), options(options) {
    if (options & OPTION_CLOSE_BUTTON) {
        closeButton = new WidgetCloseButton(bar);
        QObject::connect(closeButton, &WidgetCloseButton::clicked, bar,
                         &WidgetHeaders::slotCloseButtonClicked);
        widgets.emplace_back(closeButton);
        widgets.emplace_back(new WidgetSpace(bar, 5));
        for (const QPointer<QWidget>& widget : widgets) {
            widget->show();
        }
    }
}

// A header may be removed from inside a click of its own close button, so its widgets are hidden
// at once and deleted once that event has been handled.
TrackHeaderInfo::~TrackHeaderInfo() {
    for (const QPointer<QWidget>& widget : widgets) {
        if (widget) {
            widget->hide();
            widget->deleteLater();
        }
    }
}

namespace {
// Width kept for the title before the optional widgets: a title cut to nothing
// says nothing.
const int titleReserve = 24;
// The close button and the gap beside it come first in a header's widgets.
const size_t fixedWidgets = 2;
} // namespace

void TrackHeaderInfo::layoutWidgets() {
    // The widgets sit at the right end of what the bar shows of the header, so
    // that they stay in reach when the header is wider than the bar or scrolled.
    const int left = std::max(currentX, bar->visibleLeft());
    const int right = std::min(currentX + width, bar->visibleRight());
    const int shown = std::max(0, right - left);
    const size_t optionalFrom = closeButton ? fixedWidgets : 0;
    int used = 8;
    bool fits = true;
    for (size_t i = 0; i < widgets.size(); ++i) {
        QWidget* widget = widgets[i];
        if (!widget) {
            continue;
        }
        const int w = widget->width();
        const int reserve = i >= optionalFrom ? titleReserve : 0;
        if (fits && w + used + reserve > shown) {
            fits = false;
        }
        if (!fits) {
            widget->hide();
            continue;
        }
        widget->show();
        widget->move(right - bar->visibleLeft() - used - w, std::max(0, (height - w) / 2));
        used += w + 4;
    }
    textX = left - currentX + textMargin;
    textWidth = std::max(0, shown - 8 - used);
}

QString TrackHeaderInfo::shownTitle(const QFontMetrics& metrics) const {
    return metrics.elidedText(name, Qt::ElideMiddle, textWidth);
}

void TrackHeaderInfo::measureTitle() {
    const QFontMetrics metrics(QApplication::font());
    const QRect box =
        metrics.boundingRect(QRect(0, 0, width, height), Qt::AlignLeft | Qt::TextSingleLine, name);
    textY = (height - box.height()) / 2;
}
