#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class QFontMetrics;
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

    // Places the small widgets at the right end of the part of the header that
    // the bar shows, hiding those that do not fit, and sets textX and textWidth.
    void layoutWidgets();
    // The title as drawn: the name elided in the middle to textWidth.
    QString shownTitle(const QFontMetrics& metrics) const;
    // Measures the title in the application font and centres it vertically.
    void measureTitle();
    bool stretches() const { return (options & OPTION_STRETCH) != 0; }

    WidgetHeaders* bar;
    // From the right: close button, gap, then widgets added later.
    std::vector<QPointer<QWidget>> widgets;
    WidgetCloseButton* closeButton = nullptr;
    QString name;
    // Shown when the pointer rests on the header; empty for none.
    QString toolTip;
    int32_t textMargin = 8;
    int32_t textY = 0;
    // Left of the title in header coordinates: textMargin, or further right
    // while the start of the header is scrolled out of sight.
    int32_t textX = 8;
    int32_t textWidth = 0;
    int32_t width;
    int32_t height;
    int32_t targetX = 0;
    int32_t currentX = 0;
    bool selected = false;
    int32_t options;
};
