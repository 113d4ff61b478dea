#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class WidgetCloseButton;
class WidgetHeaders;

// One header of a WidgetHeaders bar. Its small widgets are children of the bar
// and are destroyed with the header.
class TrackHeaderInfo {
public:
    enum Options : int32_t { OPTION_STRETCH = 1, OPTION_CLOSE_BUTTON = 4 };

    // With OPTION_CLOSE_BUTTON the header gets a close button and, left of it, a
    // 5-pixel gap.
    TrackHeaderInfo(WidgetHeaders* bar, const QString& name, int width, int height, int options);
    TrackHeaderInfo(const TrackHeaderInfo&) = delete;
    TrackHeaderInfo& operator=(const TrackHeaderInfo&) = delete;
    virtual ~TrackHeaderInfo();

    // Places the small widgets at the right end, hiding those that do not fit,
    // and sets textWidth.
    void layoutWidgets();
    // Measures the title in the application font and centres it vertically.
    void measureTitle();
    bool stretches() const { return (options & OPTION_STRETCH) != 0; }

    WidgetHeaders* bar;
    // From the right: close button, gap, then widgets added later.
    std::vector<QPointer<QWidget>> widgets;
    WidgetCloseButton* closeButton = nullptr;
    QString name;
    int32_t textMargin = 8;
    int32_t textY = 0;
    int32_t textWidth = 0;
    int32_t width;
    int32_t height;
    int32_t targetX = 0;
    int32_t currentX = 0;
    bool selected = false;
    int32_t options;
};
