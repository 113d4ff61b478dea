#pragma once

#include "processor/IProcessorClient.h"
#include "views/WaveCache.h"
#include "views/WaveProc.h"
#include "views/WidgetTrackAbstract.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QMenu;
class QPainter;
class QTimer;

// One audio track as a waveform strip: each row of step frames is a horizontal line from the
// row's minimum to its maximum sample, zero in the middle and the full 16-bit range across the
// width. The minima and maxima come from the processor in blocks of 1024 rows and are scaled at
// paint time, so resizing needs no new computation. Selections always cover the full width.
class WidgetTrackWaveForm : public WidgetTrackAbstract, public Processor::IProcessorClient {
    Q_OBJECT
public:
    static constexpr uint32_t waveProcCount = 8;

    WidgetTrackWaveForm(QWidget* parent, WidgetTrackAbstract* group, IViewServices* controller,
                        std::shared_ptr<TrackAudio> track);
    ~WidgetTrackWaveForm() override;

    // Retires every request and waits until the processor has answered all of them; after it no
    // worker calls this view until the next request. The destructor calls it; a class deriving
    // from this one calls it first in its own destructor.
    void waitForAnswers();

    int viewType() override { return 4; }
    std::shared_ptr<TrackAudio> trackAudio() override { return audioTrack; }
    uint32_t rowCount() override { return rows; }
    void refresh() override;
    void setScroll(uint64_t row) override;
    bool movesWithGroup(uint64_t) override { return true; }
    void scrollMovedByGroup(uint64_t newScroll) override;
    // Time and frequency selection is time selection here.
    void setMode(int newMode) override;

    // Worker threads.
    bool isTaskWanted(uint32_t) override { return true; }
    void taskDone(Processor::TaskAbstract* task) override;
    void taskProgress(int32_t, int32_t) override {}

    // GUI thread.
    void requestBlocks();
    // The channel pair shown of a track with more than two channels, by its first channel
    // (channels 1-2 at first; one or two channels are always shown whole, averaged).
    uint32_t firstChannel() const { return firstChannel_; }
    void setFirstChannel(uint32_t first);
    // Adds the choice of pairs to the header's menu (nothing for one or two channels).
    void addChannelMenu(QMenu& menu);

    // Queries for the owner and for tests (GUI thread).
    bool isBlockShown(uint64_t block);
    bool isBlockHeld(uint64_t block);
    bool hasRequestsInFlight();
    // Rows painted since construction, counted over every paint event's rows.
    uint64_t paintedRows();

    std::shared_ptr<TrackAudio> audioTrack;
    std::mutex viewMutex;
    WaveCache waveCache;
    std::array<WaveProc, waveProcCount> waveProcs;
    uint64_t waveBase = 0;

signals:
    void signalTaskDone();

public slots:
    void slotTaskDone();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Sets scroll under viewMutex; the scroll before.
    uint64_t takeScroll(uint64_t row);
    // Paints view rows top to end - 1: background, centre line and wave (viewMutex held).
    void paintRows(QPainter& painter, int top, int end);

    // Requests pushed and not yet answered; the destructor waits for them. Under viewMutex.
    uint32_t outstanding_ = 0;
    std::condition_variable answered_;
    uint32_t firstChannel_ = 0;
    // Blocks answered since the last repaint they asked for. Under viewMutex.
    std::vector<uint64_t> arrived_;
    uint64_t paintedRows_ = 0;
    // Retries the requests the processor refused once its queue has room again.
    QTimer* retryTimer_ = nullptr;
};
