#pragma once

#include <QPoint>
#include <Qt>

class QWidget;

namespace guitest {

// Sends one mouse event of the given type to the widget, with the buttons held after it.
void sendMouse(QWidget* widget, int type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons);
void press(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton);
void moveHeld(QWidget* widget, QPoint pos, Qt::MouseButtons buttons = Qt::LeftButton);
void moveFree(QWidget* widget, QPoint pos);
void release(QWidget* widget, QPoint pos, Qt::MouseButton button = Qt::LeftButton);

} // namespace guitest
