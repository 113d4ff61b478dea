/*
 * Builds mouse events by hand and delivers them with QApplication::sendEvent, so the widget has
 * handled an event by the time the helper returns. The wrappers differ in event type and button
 * state: a press counts its button as held, a move has no causing button.
 */
#include "GuiTestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace guitest {

void sendMouse(QWidget* widget, int type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(static_cast<QEvent::Type>(type), QPointF(pos),
                      QPointF(widget->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void press(QWidget* widget, QPoint pos, Qt::MouseButton button) {
    sendMouse(widget, QEvent::MouseButtonPress, pos, button, button);
}

void moveHeld(QWidget* widget, QPoint pos, Qt::MouseButtons buttons) {
    sendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton, buttons);
}

void moveFree(QWidget* widget, QPoint pos) {
    sendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
}

void release(QWidget* widget, QPoint pos, Qt::MouseButton button) {
    // A release reports its button as the cause but no longer as held.
    sendMouse(widget, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

} // namespace guitest
