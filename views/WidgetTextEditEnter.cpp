/*
 * Routes three keys to signalPressEnter() instead of the text: event() claims them while Qt is
 * still offering them as shortcuts, so that they come back as ordinary presses for
 * keyPressEvent().
 */
#include "views/WidgetTextEditEnter.h"

#include <QKeyEvent>
#include <QPainter>

namespace {

bool endsEditing(const QKeyEvent* event) {
    const int key = event->key();
    // The keypad's Enter is an ordinary key here: it breaks the line.
    return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_F2;
}

} // namespace

WidgetTextEditEnter::WidgetTextEditEnter(QWidget* parent) : QTextEdit(parent) {}

void WidgetTextEditEnter::keyPressEvent(QKeyEvent* event) {
    if (endsEditing(event)) {
        event->accept();
        emit signalPressEnter();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void WidgetTextEditEnter::paintEvent(QPaintEvent* event) {
    QTextEdit::paintEvent(event);
    // Painted on the viewport, the surface a scroll area's paint events belong to, and after the
    // base so that the outline lies over the text.
    QPainter painter(viewport());
    painter.setPen(QColor(0, 0, 0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(0, 0, width() - 2, height() - 2);
}

bool WidgetTextEditEnter::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && endsEditing(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QTextEdit::event(event);
}
