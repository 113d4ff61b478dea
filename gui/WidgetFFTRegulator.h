#pragma once

#include <QComboBox>

#include <cstdint>

class WidgetTrackAbstract;

// The FFT window-size selector in the header of a sonogram view: nine sizes
// from 128 to 32768. Picking one hands the size to the view and makes it
// recompute its whole picture.
class WidgetFFTRegulator : public QComboBox {
    Q_OBJECT
public:
    // The item equal to windowSize is made current (the first one when none is).
    // The view is not owned and may be null.
    WidgetFFTRegulator(QWidget* parent, uint32_t windowSize, WidgetTrackAbstract* view);

    WidgetTrackAbstract* view;

public slots:
    void slotIndexChanged(int index);
};
