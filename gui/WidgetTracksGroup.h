#pragma once

#include "gui/EventDistributor.h"
#include "project/ITracksGroupClient.h"
#include "views/WidgetTrackAbstract.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FollowAnimationDriver;
class QPropertyAnimation;
class QScrollBar;
class TrackTimeLine;
class WidgetFrequencyRuler;
class WidgetHeaders;

// One project on screen: a row of track views under a header bar, left to
// right, all scrolled in time by one vertical scroll bar. Owns its views;
// shares the project's TracksGroup with the controller. The group is a track
// view itself, so that scroll, step, mode and refresh apply to all its views at
// once. GUI thread only.
class WidgetTracksGroup : public WidgetTrackAbstract, public ITracksGroupClient {
    Q_OBJECT
    Q_PROPERTY(int animparam READ animParam WRITE setAnimParam)
public:
    // View kinds of addAudioView.
    static constexpr int kindSonogram = 3;
    static constexpr int kindWaveForm = 4;
    // Height of the header bar above the views.
    static constexpr int headerHeight = 25;
    static constexpr int scrollBarWidth = 20;
    // Width of a time ruler, which keeps the size a new child widget gets.
    static constexpr int rulerWidth = 100;

    // Width for the first main window: at least the saved one, and room for a
    // ruler and a sonogram at the given FFT size where the window's screen
    // allows it.
    static int firstWindowWidth(const QWidget* window, int savedWidth, uint32_t fftWindow);
    // The title of a track's header: the last part of its name (a file or
    // directory path), the whole name when it has no such part.
    static QString headerTitle(const std::string& name);

    WidgetTracksGroup(QWidget* parent, IViewServices* controller,
                      std::shared_ptr<TracksGroup> tracksGroup);
    ~WidgetTracksGroup() override;

    int viewType() override { return 1; }
    std::shared_ptr<TracksGroup> tracksGroup() override { return tracksGroup_; }
    // Brings every view up to date with its track.
    void refresh() override;
    // The largest row count of the views.
    uint32_t rowCount() override;
    // Sets the scroll bar; its change scrolls every view.
    void setScroll(uint64_t value) override;
    // Moves the active audio track's cursor by rows (not below 0) and keeps it
    // visible.
    int moveCursor(int64_t rows) override;
    void setMode(int newMode) override;
    // 0 is ignored. Keeps the frame under the pointer in place when the pointer
    // is over a view.
    void setStep(uint32_t newStep) override;
    void selectTrack(WidgetTrackAbstract* view, bool select) override;
    // Lowers the scroll bar's value by delta rows.
    virtual void scrollBy(int32_t delta);
    virtual void showRow(uint64_t) {}

    void addMarksView(const std::shared_ptr<TrackMarks>& track) override;
    void addSonogramView(const std::shared_ptr<TrackAudio>& track) override;
    // kind 3: sonogram, 4: waveform; other kinds add nothing.
    void addAudioView(const std::shared_ptr<TrackAudio>& track, int kind);
    void addTimeLineView(const std::shared_ptr<TrackTimeLine>& track);
    // Closes every view, then shows each marks track and each audio track of the
    // project again.
    void rebuildViews();
    // Undo or redo of the active audio track, then refresh; nothing without one.
    void undo();
    void redo();
    void startPlaybackAnimation();
    void stopPlaybackAnimation();
    // Gives a view (and its header) a new width; the views right of it follow.
    void setViewWidth(WidgetTrackAbstract* view, int width);

    const std::vector<WidgetTrackAbstract*>& views() const { return views_; }
    WidgetHeaders* headers() const { return headers_; }
    QScrollBar* scrollBar() const { return scrollBar_; }
    // Scrolls the views and their headers sideways when they are wider in all
    // than the area; hidden otherwise.
    QScrollBar* horizontalScrollBar() const { return hScrollBar_; }
    QWidget* area() const { return area_; }
    // The strip of frequency rulers between the header bar and the views: a ruler over each
    // sonogram, an empty stretch over the other columns. No height while no sonogram is shown.
    WidgetFrequencyRuler* rulerStrip() const { return rulerStrip_; }
    // The ruler over a sonogram view; null for other views.
    WidgetFrequencyRuler* rulerOf(const WidgetTrackAbstract* view) const;
    WidgetTrackAbstract* selectedView() const { return selectedView_; }
    QPropertyAnimation* animation() const { return animation_.get(); }
    FollowAnimationDriver* followDriver() const { return followDriver_.get(); }
    int32_t menuIndex() const { return menuIndex_; }

    int animParam() const { return animParam_; }
    void setAnimParam(int value);
    // The row shown while playing, for elapsed milliseconds since playback
    // started.
    uint64_t playbackRow(int64_t elapsedMs);

signals:
    // The pointer moved over one of the views (x and y as its pointer signal gives them), or left
    // it: view null.
    void signalPointerOver(WidgetTrackAbstract* view, int x, int y);

public slots:
    void slotScrollVerticalChanged(int value);
    void slotScrollHorizontalChanged(int value);
    void slotHeaderClose(uint index);
    void slotHeaderSelected(uint index);
    void slotHeaderMove(uint from, uint to);
    void slotHeaderResize(uint index, uint width);
    void slotHeaderRename(uint index, QString text);
    void slotHeaderMenu(uint index, int x, int y);
    void slotNewFFT();
    void slotNewWaveForm();
    void slotSaveAsWav();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void addView(WidgetTrackAbstract* view, const std::shared_ptr<TrackAbstract>& track);
    void layoutViews();
    // Puts a ruler over a sonogram view and passes the view's pointer on.
    void attachView(WidgetTrackAbstract* view);
    void detachView(WidgetTrackAbstract* view);
    void updateScrollBar();
    // Moves the pixels of every view in sight at once for a scroll from oldScroll to scroll, when
    // all of them allow it and the distance is less than the area's height; false otherwise, and
    // then nothing has been done.
    bool moveViewsTogether(uint64_t oldScroll);
    // Scroll that keeps row visible in the views' area.
    uint64_t scrollToShow(uint64_t row);
    bool validIndex(uint index) const { return index < views_.size(); }
    std::shared_ptr<TrackAudio> menuTrackAudio();
    bool cursorAsync();

    std::shared_ptr<TracksGroup> tracksGroup_;
    QElapsedTimer playbackClock_;
    std::vector<WidgetTrackAbstract*> views_;
    std::shared_ptr<QPropertyAnimation> animation_;
    // Ticks the follow animation at the follow's own rate while playback runs.
    std::unique_ptr<FollowAnimationDriver> followDriver_;
    WidgetHeaders* headers_ = nullptr;
    QScrollBar* scrollBar_ = nullptr;
    QScrollBar* hScrollBar_ = nullptr;
    QWidget* area_ = nullptr;
    WidgetFrequencyRuler* rulerStrip_ = nullptr;
    std::vector<WidgetFrequencyRuler*> rulers_;
    WidgetTrackAbstract* selectedView_ = nullptr;
    uint64_t playbackStart_ = 0;
    int32_t menuIndex_ = -1;
    EventDistributor::EventDistributor anchors_;
    int animParam_ = 0;
    // Least time between two follow-playback scrolls, and the clock's time at the last one (ms).
    static constexpr int64_t followIntervalMs = 32;
    static constexpr int64_t followMarginMs = 8;
    int64_t lastFollow_ = 0;
};
