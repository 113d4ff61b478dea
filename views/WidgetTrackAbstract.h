#pragma once

#include "views/SelectionRect.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class IViewServices;
class QPainter;
class TrackAbstract;
class TrackAudio;
class TrackMarks;
class TracksGroup;

// Base of every track view and of the tracks group widget. Time runs downwards in rows of step
// frames; scroll is the first visible row. Handles placing the cursor, selecting a time span or a
// time-and-frequency rectangle, and the pointer shapes. The view reaches its group only through
// the group's virtual operations (refresh, selectTrack, setScroll, tracksGroup). GUI thread only.
class WidgetTrackAbstract : public QWidget {
    Q_OBJECT
public:
    WidgetTrackAbstract(QWidget* parent, TrackAbstract* track, WidgetTrackAbstract* group,
                        IViewServices* controller);
    ~WidgetTrackAbstract() override;

    virtual int viewType() { return 0; }
    virtual TrackAbstract* trackAbstract() { return track; }
    virtual std::shared_ptr<TrackAudio> trackAudio();
    virtual std::shared_ptr<TrackMarks> trackMarks();
    virtual std::shared_ptr<TracksGroup> tracksGroup();
    virtual void invalidate() { seenVersion = 0; }
    virtual void setSeenVersion(int32_t version) { seenVersion = version; }
    virtual int32_t getSeenVersion() { return seenVersion; }
    virtual void refresh() {}
    // The transform size whose bins a frequency selection of this view counts; 0 for views
    // without a frequency axis.
    virtual uint32_t bandWindowSize() const { return 0; }
    virtual uint32_t rowCount() { return 0; }
    virtual void setAnchorRow(uint64_t row) { anchorRow = row; }
    virtual uint64_t getAnchorRow() { return anchorRow; }
    virtual void setScroll(uint64_t) {}
    // Scrolling by a group that moves the pixels of all its views in one go. movesWithGroup:
    // whether a scroll to newScroll may move this view's whole picture with its rows (no part of it
    // stays in place). scrollMovedByGroup: the group has moved the pixels; the view takes the
    // scroll and asks for what the move cannot bring. The base answers false and scrolls by itself.
    virtual bool movesWithGroup(uint64_t newScroll);
    virtual void scrollMovedByGroup(uint64_t newScroll) { setScroll(newScroll); }
    virtual uint64_t getScroll() { return scroll; }
    virtual int moveCursor(int64_t) { return 0; }
    virtual void invalidateRows(uint64_t, uint64_t) {}
    virtual void setMode(int newMode);
    virtual void setWindowSize(uint32_t) {}
    virtual void setStep(uint32_t newStep);
    virtual int reservedQuery() { return 0; }
    virtual bool isMouseInside() { return mouseRow != -1; }
    virtual void selectTrack(WidgetTrackAbstract*, bool) {}
    virtual void syncSelection();

    // The scroll that keeps row visible in a widget of height pixels scrolled to currentScroll.
    static uint64_t keepRowVisible(uint64_t currentScroll, int height, uint64_t row);
    // The mode the tool bar's states choose: hand 0, select_time 1, select_both 2, else 1.
    static int modeFromToolStates(IViewServices* controller);
    // Sets the cursor of this view's track, or of every audio track unless "cursor_async" is set.
    void placeCursor(uint64_t row);
    // Whether the view lies wholly outside its parent, where the group puts views beyond the part
    // of the row in sight. Such a view asks for no analysis and moves no pixels; when it comes
    // back into sight it is painted afresh. A view without a parent is always in sight.
    bool isOutOfSight() const;

    TrackAbstract* track;
    WidgetTrackAbstract* group;
    IViewServices* controller;
    uint64_t cursorRow = 0;
    uint64_t scroll = 0;
    uint64_t anchorRow = 0;
    uint32_t extentX = 0;
    uint32_t rows = 0;
    uint32_t step = 1;
    int32_t seenVersion = 0;
    int32_t mouseRow = -1;
    SelectionRect selection;
    int32_t mode = 1;
    bool pressed = false;

signals:
    // The pointer moved over the view to x, in the view's own units across (the sonogram's are
    // bins, whatever its frequency axis and sideways scroll), and view row y.
    void signalPointerMoved(int x, int y);
    void signalPointerLeft();

protected:
    // Asks the group to refresh, or the view itself when it has no group.
    void refreshGroup();
    // The pointer shape the selection's near flags call for.
    Qt::CursorShape pointerShape() const;
    // Draws the selection (rows of step frames; its horizontal bounds at pixels xs and xe, where
    // the view shows them) in the selection colour: opaque edges and a translucent fill over the
    // visible part.
    void paintSelection(QPainter& painter, int xs, int xe);
    // After scroll has changed from oldScroll: moves the pixels already drawn inside area (the
    // part of the view that scrolls; children are kept out of it) and asks for a paint of the rows
    // that come into sight only. A jump of a whole view or more repaints area.
    void scrollContents(uint64_t oldScroll, const QRect& area);
    // After the pixels have moved from oldScroll to scroll: asks for a paint of what depends on
    // where the view stands rather than on the track (the selection's last row).
    void updateAfterMove(uint64_t oldScroll);
    // Asks for a paint of count rows from the track row first, where they are in sight.
    void updateRows(uint64_t first, uint64_t count);
    // Whether the selection or the cursor row differ from when this was last asked. A refresh
    // repaints only then: following playback refreshes many times a second.
    bool overlayChanged();
    // isOutOfSight, noted for askedOutOfSight: a view asking for analysis calls it and asks for
    // nothing while it is true.
    bool waitsOutOfSight();
    // Whether the view's last ask for analysis found it out of sight, or it has not asked yet:
    // once the group brings it into sight by growing or moving it, what it shows was never asked
    // for. Otherwise a scroll or an answer has already asked for every row in sight.
    bool askedOutOfSight() const { return askedOutOfSight_; }

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Selection bounds (x, y, x end, y end) and cursor row when overlayChanged last looked.
    int32_t shownSelection_[4] = {0, 0, 0, 0};
    uint64_t shownCursor_ = ~uint64_t(0);
    bool askedOutOfSight_ = true;
};
