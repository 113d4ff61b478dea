/*
 * Draws an anchor button whose picture follows the track's storedInProject flag. A click flips the
 * flag in the shared track and then notifies the distributor, whose users repaint and read the
 * flag afresh; no button keeps a copy of it.
 */
#include "gui/WidgetAnchor.h"

#include "audio/TrackAbstract.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

WidgetAnchor::WidgetAnchor(QWidget* parent, EventDistributor::EventDistributor* distributor,
                           std::shared_ptr<TrackAbstract> track)
    : QWidget(parent), EventUser(distributor), track(std::move(track)),
      pictureHover(QPixmap::fromImage(QImage(":/images/circle-d93b3b-14x14.png"))),
      pictureOff(QPixmap::fromImage(QImage(":/images/anchor/anchor-off-14x14.png"))),
      pictureOn(QPixmap::fromImage(QImage(":/images/anchor/anchor-14x14.png"))) {
    resize(pictureOff.size());
}

WidgetAnchor::~WidgetAnchor() = default;

void WidgetAnchor::onEvent() {
    repaint();
}

void WidgetAnchor::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // Qt sends the release to the widget that was pressed, even when the pointer has left it, so
    // dragging off the button cancels the click.
    if (pos.x() < 0 || pos.x() >= width() || pos.y() < 0 || pos.y() >= height()) {
        return;
    }
    if (track) {
        track->storedInProject = !track->storedInProject;
    }
    if (distributor) {
        distributor->notifyAll();
    }
    // Needed when there is no distributor to bring the repaint.
    repaint();
    emit clicked(index);
}

void WidgetAnchor::enterEvent(QEnterEvent*) {
    hovered = true;
    repaint();
}

void WidgetAnchor::leaveEvent(QEvent*) {
    hovered = false;
    repaint();
}

void WidgetAnchor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Drawn first, so that the anchor lies on top of the hover circle.
    if (hovered) {
        painter.drawPixmap(0, 0, pictureHover);
    }
    const bool on = track && track->storedInProject;
    painter.drawPixmap(0, 0, on ? pictureOn : pictureOff);
}
