#pragma once

#include "gui/EventDistributor.h"

#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <memory>

class TrackAbstract;

// The 14 x 14 anchor button of a track view's header: it shows and switches
// whether the track is stored in the project directory. Switching one anchor
// repaints every anchor of the same distributor, so all views of a track agree.
class WidgetAnchor : public QWidget, public EventDistributor::EventUser {
    Q_OBJECT
public:
    WidgetAnchor(QWidget* parent, EventDistributor::EventDistributor* distributor,
                 std::shared_ptr<TrackAbstract> track);
    ~WidgetAnchor() override;

    void onEvent() override;

    uint32_t index = 0;
    std::shared_ptr<TrackAbstract> track;
    QPixmap pictureHover;
    QPixmap pictureOff;
    QPixmap pictureOn;
    bool hovered = false;

signals:
    void clicked(uint index);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
