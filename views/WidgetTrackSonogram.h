#pragma once

#include "processor/IProcessorClient.h"
#include "processor/Requests.h"
#include "views/BlockCache.h"
#include "views/DrawProc.h"
#include "views/WidgetTrackAbstract.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QMenu;
class QPainter;
class QScrollBar;
class QTimer;

// One audio track as a spectrogram strip: row r shows the spectrum of the windowSize frames from
// r * step on, column x frequency bin x. The processor's workers turn blocks of 32 rows into pixel
// rows, which are copied into images and cached as pixmaps on the GUI thread; painting only
// copies pixmaps. Every change of the track retires the requests in flight.
class WidgetTrackSonogram : public WidgetTrackAbstract, public Processor::IProcessorClient {
    Q_OBJECT
public:
    // Requests a view keeps in flight: enough for every worker of the processor and a few more
    // queued behind them, so that a worker that finishes finds the next one waiting; never fewer
    // than minimumDrawProcs, and never so many that one view fills the FFT queue (64 requests,
    // shared by all views) beyond maximumDrawProcs.
    static constexpr uint32_t minimumDrawProcs = 8;
    static constexpr uint32_t maximumDrawProcs = 48;
    static constexpr uint32_t drawProcBacklog = 4;
    static uint32_t drawProcCountFor(uint32_t workers);

    WidgetTrackSonogram(QWidget* parent, WidgetTrackAbstract* group, IViewServices* controller,
                        std::shared_ptr<TrackAudio> track);
    ~WidgetTrackSonogram() override;

    // Retires every request and waits until the processor has answered all of them; after it no
    // worker calls this view until the next request. The destructor calls it; a class deriving
    // from this one calls it first in its own destructor.
    void waitForAnswers();

    int viewType() override { return 3; }
    std::shared_ptr<TrackAudio> trackAudio() override { return audioTrack; }
    uint32_t rowCount() override { return rows; }
    void refresh() override;
    void setScroll(uint64_t row) override;
    // While the horizontal scroll bar is hidden the whole view moves with its rows.
    bool movesWithGroup(uint64_t newScroll) override;
    void scrollMovedByGroup(uint64_t newScroll) override;
    void invalidateRows(uint64_t first, uint64_t count) override;
    void setWindowSize(uint32_t size) override { windowSize = size; }
    uint32_t bandWindowSize() const override { return windowSize; }
    uint32_t drawProcCount() const { return static_cast<uint32_t>(drawProcs.size()); }
    // Whether the workers hand back finished pixel rows (the default) or complex spectra that
    // the answer renders itself; both give the same picture. Changing it redraws every block.
    Processor::FFTOutput analysisOutput() const { return analysisOutput_; }
    void setAnalysisOutput(Processor::FFTOutput output);

    // Worker threads.
    bool isTaskWanted(uint32_t id) override;
    void taskDone(Processor::TaskAbstract* task) override;
    void taskProgress(int32_t kind, int32_t value) override;

    // GUI thread.
    void resetFromTrack();
    void resetGeometry(uint32_t width, uint32_t rowTotal);
    void requestDraws();
    // The context menu a right press at view row y opens: the selection's when y lies inside it.
    QMenu* makeContextMenu(int y);
    // The channel pair shown of a track with more than two channels, by its first channel
    // (channels 1-2 at first). Choosing another pair redraws every block.
    uint32_t firstChannel() const { return firstChannel_; }
    void setFirstChannel(uint32_t first);
    // Adds the choice of pairs to the header's menu (nothing for one or two channels).
    void addChannelMenu(QMenu& menu);
    // Writes the whole track to a sound file (format by extension); throws on failure.
    void exportTrack(const QString& path);

    // Queries for the owner and for tests (GUI thread).
    bool isBlockShown(uint64_t block);
    bool hasRequestsInFlight();
    // Requests the processor has accepted and not yet answered.
    uint32_t requestsOutstanding();
    uint64_t currentDrawBase();
    // Rows painted since construction, counted over every paint event's rows.
    uint64_t paintedRows();
    // Images turned into block pixmaps since construction: one per block answered.
    uint64_t pixmapConversions();
    QScrollBar* horizontalBar() const { return hScrollBar.get(); }
    int32_t lastProgress() const { return progress.load(); }

    std::shared_ptr<TrackAudio> audioTrack;
    uint32_t windowSize = 0;
    std::shared_ptr<QScrollBar> hScrollBar;
    BlockCache blockCache;
    std::vector<DrawProc> drawProcs;
    uint64_t drawBase = 0;
    std::mutex drawMutex;
    std::mutex signalMutex;
    int32_t pressScroll = 0;
    int32_t pressY = 0;
    int32_t pressX = 0;
    bool progressShown = false;
    std::atomic<int32_t> progress{0};

signals:
    void signalDrawDone(uint _drawproc_id);

public slots:
    void slotDrawDone(uint _drawproc_id);
    void slotScrollBarHoriz(int value);
    void slotExportTrack();
    void slotShowCursor();
    void slotCutSelection();
    void slotCopySelection();
    void slotSaveSelection();
    void slotSilenceSelection();
    void slotNoiseSelection();
    void slotToneSelection();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

protected:
    // The save-file dialog of the menus ("Save as...", WAV filter); empty when cancelled.
    virtual QString askSavePath();

private:
    // Forgets every cached block and retires the requests in flight (takes drawMutex).
    void retireAllDraws();
    // The index of the active draw process with that id, or -1; drawMutex held.
    int activeProcFor(uint32_t id) const;
    // The bin at the view's left edge: the horizontal scroll bar's value while it is shown.
    int firstBinShown() const;
    void layoutScrollBar();
    // The part of the view that scrolls: all of it but the horizontal scroll bar.
    QRect scrolledArea() const;
    // Copies the cached blocks of view rows top to end - 1 (drawMutex held).
    void paintBlocks(QPainter& painter, int top, int end, int h0, int vis);
    void fillSelection(int kind);
    void reportError(const QString& message);

    // Requests pushed and not yet answered; the destructor waits for them. Under drawMutex.
    uint32_t outstanding_ = 0;
    std::condition_variable answered_;
    uint32_t firstChannel_ = 0;
    Processor::FFTOutput analysisOutput_ = Processor::FFTOutput::Pixels;
    uint64_t paintedRows_ = 0;
    // Retries the requests the processor refused once its queue has room again.
    QTimer* retryTimer_ = nullptr;
};
