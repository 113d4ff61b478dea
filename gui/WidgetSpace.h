#pragma once

#include <QWidget>

// An empty gap of a given width (height 1) among a header's small widgets.
class WidgetSpace : public QWidget {
    Q_OBJECT
public:
    WidgetSpace(QWidget* parent, int width) : QWidget(parent) { resize(width, 1); }
};
