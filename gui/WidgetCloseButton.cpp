/*
 * Draws a close button with a hover circle beneath its cross and emits its stored index when the
 * mouse is released inside it. The owner must keep index up to date.
 */
#include "gui/WidgetCloseButton.h"

#include <QMouseEvent>
#include <QPainter>

WidgetCloseButton::WidgetCloseButton(QWidget* parent)
    : QWidget(parent), pictureNormal(":/images/close-bold-sharp-8x8-14x14.png"),
      pictureHover(":/images/circle-d93b3b-14x14.png") {
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    resize(pictureNormal.size());
}

void WidgetCloseButton::mouseReleaseEvent(QMouseEvent* event) {
    if (rect().contains(event->position().toPoint())) {
        emit clicked(index);
    }
}

void WidgetCloseButton::mouseMoveEvent(QMouseEvent* event) {
    // While a mouse button is held, Qt keeps sending moves here and delays the leave event, so the
    // highlight is cleared by position.
    if (hover && !rect().contains(event->position().toPoint())) {
        hover = false;
        update();
    }
}

void WidgetCloseButton::enterEvent(QEnterEvent*) {
    hover = true;
    update();
}

void WidgetCloseButton::leaveEvent(QEvent*) {
    hover = false;
    update();
}

void WidgetCloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (hover) {
        painter.drawPixmap(0, 0, pictureHover);
    }
    painter.drawPixmap(0, 0, pictureNormal);
}
