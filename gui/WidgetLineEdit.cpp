#include "gui/WidgetLineEdit.h"

#include <QKeyEvent>

void WidgetLineEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        clearFocus();
        emit editingFinished();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void WidgetLineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // QLineEdit reports a focus loss only after a change; the bar wants every
    // one.
    emit editingFinished();
}
