#pragma once

#include "gui/TrackHeaderInfo.h"
#include "gui/toolbar/DragDetector.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <mutex>
#include <vector>

class QPushButton;
class WidgetLineEdit;

// A horizontal bar of headers (tabs or column headers), each with a title and
// optional small widgets at its right end. Presses select, drags move or
// resize, a double click renames, the close button closes; the bar reports each
// by a signal and leaves the consequences to its owner. GUI thread only; every
// operation holds the bar's recursive mutex, so nested calls are allowed.
class WidgetHeaders : public QWidget {
    Q_OBJECT
public:
    explicit WidgetHeaders(QWidget* parent = nullptr);
    ~WidgetHeaders() override;

    void setAddButtonShown(bool shown);

    // The header under x by the widths of the headers (not where they are drawn),
    // -1 for none.
    int headerAt(int x) const;
    // The first header whose right edge is within 4 pixels of x, -1 for none.
    int edgeAt(int x) const;
    int headerCount() const { return static_cast<int>(headers.size()); }
    TrackHeaderInfo* header(int index) const;
    int totalWidth() const;
    // Gives every header its target x; without animateMoves they jump there.
    void updatePositions();
    // Shares the width left among stretching headers from index k on (fitToWidth
    // only).
    void fit(int k);
    // Shows the headers from content x on at the bar's left edge, for headers
    // wider in all than the bar; their small widgets stay in the part shown.
    void setScrollX(int x);
    int scrollX() const { return scrollX_; }
    // The part of the headers shown, in header (content) coordinates.
    int visibleLeft() const { return scrollX_; }
    int visibleRight() const { return scrollX_ + width(); }
    // Gives one header a new width without any signal; the others follow.
    void setHeaderWidth(uint index, int width);
    void setHeaderToolTip(uint index, const QString& text);

    ToolBar::DragDetector moveDetector{0, 9999, 4};
    ToolBar::DragDetector resizeDetector{0, 9999, 4};
    int32_t pressed = -1;
    int32_t pressOffset = 0;
    std::vector<std::unique_ptr<TrackHeaderInfo>> headers;
    std::recursive_mutex lock;
    WidgetLineEdit* renameEditor;
    int32_t renaming = -1;
    QPushButton* addButton;
    bool addButtonShown = false;
    bool tabStyle = false;
    bool fitToWidth = false;
    bool selectOnPress = false;
    bool animateMoves = false;

public slots:
    void animate();
    unsigned addHeader(QString name, int width, int options);
    void delHeader(uint index);
    void rename(uint index, QString name);
    void setSelected(uint index, bool selected);
    void setSelectedAll(bool selected);
    void addWidgetToHeader(uint index, QWidget* widget);
    void slotRenameEditFinished();
    void slotCloseButtonClicked(uint index);
    void slotButtonAdd();

signals:
    void signalAdd();
    void signalClose(uint index);
    void signalSelected(uint index);
    void signalMove(uint from, uint to);
    void signalResize(uint index, uint width);
    void signalRename(uint index, QString name);
    void signalMenu(uint index, int x, int y);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutAllWidgets();
    // A point of the bar in header (content) coordinates.
    int contentX(QMouseEvent* event) const;
    void renumberCloseButtons();
    void setAllCurrentToTarget();
    void moveStep(int index, int value);
    void resizeStep(int index, int value);
    void paintHeader(QPainter& painter, const TrackHeaderInfo& info);

    int scrollX_ = 0;
};
