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

void TrackHeaderInfo::layoutWidgets() {
    int used = 8;
    bool fits = true;
    for (const QPointer<QWidget>& widget : widgets) {
        if (!widget) {
            continue;
        }
        const int w = widget->width();
        if (fits && w + used > width) {
            fits = false;
        }
        if (!fits) {
            widget->hide();
            continue;
        }
        widget->show();
        widget->move(currentX + width - used - w, std::max(0, (height - w) / 2));
        used += w + 4;
    }
    textWidth = std::max(0, width - 8 - used);
}

void TrackHeaderInfo::measureTitle() {
    const QFontMetrics metrics(QApplication::font());
    const QRect box =
        metrics.boundingRect(QRect(0, 0, width, height), Qt::AlignLeft | Qt::TextSingleLine, name);
    textY = (height - box.height()) / 2;
}
