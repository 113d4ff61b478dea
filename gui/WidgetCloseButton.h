#pragma once

#include <QPixmap>
#include <QWidget>

#include <cstdint>

// The 14 x 14 close button of a header; a release inside it reports the
// header's index.
class WidgetCloseButton : public QWidget {
    Q_OBJECT
public:
    explicit WidgetCloseButton(QWidget* parent = nullptr);

    uint32_t index = 0;
    QPixmap pictureNormal;
    QPixmap pictureHover;
    bool hover = false;

signals:
    void clicked(uint index);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
