#pragma once

// What the scrolling and follow tests ask of paints: how many a widget got, the region they
// covered and the rows of their rectangles. Header only, for the tests that link Qt.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

namespace testsupport {

// Rows a region covers (its rectangles never overlap).
inline int rowsIn(const QRegion& region) {
    int rows = 0;
    for (const QRect& r : region) {
        rows += r.height();
    }
    return rows;
}

class PaintRecorder : public QObject {
public:
    PaintRecorder() = default;
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const QRegion& painted = static_cast<QPaintEvent*>(event)->region();
            ++paints;
            region += painted;
            rows += rowsIn(painted);
        }
        return false;
    }
    void clear() {
        paints = 0;
        region = QRegion();
        rows = 0;
    }

    int paints = 0;
    // The union of the painted regions.
    QRegion region;
    // Rows of every painted rectangle, added up over the paints (a row painted twice counts twice).
    int rows = 0;
};

// Lets every pending paint happen.
inline void flushPaints() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

} // namespace testsupport
