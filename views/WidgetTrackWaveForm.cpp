#include "views/WidgetTrackWaveForm.h"

#include "audio/TrackAudio.h"
#include "core/Settings.h"
#include "processor/Processor.h"
#include "processor/TaskWaveForm.h"
#include "views/ChannelPairs.h"
#include "views/IViewServices.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr uint32_t blockRows = WaveCache::rowsPerBlock;
const QColor waveColour(48, 0, 112);
const QColor centreColour(176, 176, 176);
const QColor borderColour(160, 160, 160);
constexpr int retryMilliseconds = 20;

} // namespace

WidgetTrackWaveForm::WidgetTrackWaveForm(QWidget* parent, WidgetTrackAbstract* group,
                                         IViewServices* controller,
                                         std::shared_ptr<TrackAudio> track)
    : WidgetTrackAbstract(parent, track.get(), group, controller), audioTrack(std::move(track)) {
    // Every pixel is painted, so scrolling can move what is drawn instead of painting it again.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    retryTimer_ = new QTimer(this);
    retryTimer_->setSingleShot(true);
    retryTimer_->setInterval(retryMilliseconds);
    connect(retryTimer_, &QTimer::timeout, this, &WidgetTrackWaveForm::requestBlocks);
    connect(this, &WidgetTrackWaveForm::signalTaskDone, this, &WidgetTrackWaveForm::slotTaskDone);
    if (mode == 2) {
        mode = 1;
    }
}

WidgetTrackWaveForm::~WidgetTrackWaveForm() {
    // Take back whatever the processor still holds for this view; once withdraw returns no
    // worker runs or will run a task of ours, so nothing is left to wait for.
    if (controller && controller->processor()) {
        controller->processor()->withdraw(this);
        std::lock_guard<std::mutex> lock(viewMutex);
        outstanding_ = 0;
    }
    waitForAnswers();
}

void WidgetTrackWaveForm::waitForAnswers() {
    // The processor holds this view as the client of everything it was given; its answers must
    // all have come back (bounded, in case the processor is gone and will never answer).
    std::unique_lock<std::mutex> lock(viewMutex);
    for (auto& proc : waveProcs) {
        // A block left waiting for a retired request is asked for again by the next trigger.
        if (proc.active && waveCache.blocks.holds(proc.block) &&
            waveCache.blocks.map[proc.block].pending) {
            waveCache.blocks.release(proc.block);
        }
        proc.active = false;
    }
    waveBase += waveProcCount;
    answered_.wait_for(lock, std::chrono::seconds(10), [this] { return outstanding_ == 0; });
}

void WidgetTrackWaveForm::setMode(int newMode) {
    WidgetTrackAbstract::setMode(newMode == 2 ? 1 : newMode);
}

void WidgetTrackWaveForm::refresh() {
    if (!audioTrack) {
        return;
    }
    const auto counter = static_cast<int32_t>(audioTrack->changeCounter());
    const bool changed = counter != getSeenVersion();
    if (changed) {
        setSeenVersion(counter);
        {
            std::lock_guard<std::mutex> lock(viewMutex);
            if (step == 0) {
                return;
            }
            const uint64_t frames = audioTrack->params.frames;
            rows = frames == 0 ? 0 : static_cast<uint32_t>((frames + step - 1) / step);
            waveCache.reset(rows / blockRows + 1);
            for (auto& proc : waveProcs) {
                proc.active = false;
            }
            waveBase += waveProcCount;
        }
        requestBlocks();
    }
    selection.setRangeX(0, static_cast<int32_t>(extentX));
    selection.setRangeY(static_cast<int32_t>(audioTrack->selectionStart),
                        static_cast<int32_t>(audioTrack->selectionLength));
    cursorRow = step ? audioTrack->cursor / step : 0;
    // Nothing new to show is nothing to paint.
    if (overlayChanged() || changed) {
        update();
    }
}

void WidgetTrackWaveForm::setFirstChannel(uint32_t first) {
    const uint32_t channels = audioTrack ? audioTrack->params.channels : 0;
    if (first == firstChannel_ || channels <= 2 || ChannelPairs::countFrom(first, channels) == 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(viewMutex);
        firstChannel_ = first;
        waveCache.reset(rows / blockRows + 1);
        // Rows of the pair shown before must never be drawn after the change.
        for (auto& proc : waveProcs) {
            proc.active = false;
        }
        waveBase += waveProcCount;
    }
    requestBlocks();
    update();
}

void WidgetTrackWaveForm::addChannelMenu(QMenu& menu) {
    if (!audioTrack) {
        return;
    }
    ChannelPairs::addItems(menu, audioTrack->params.channels, firstChannel_,
                           [this](uint32_t first) { setFirstChannel(first); });
}

void WidgetTrackWaveForm::setScroll(uint64_t row) {
    const uint64_t old = takeScroll(row);
    requestBlocks();
    scrollContents(old, rect());
}

void WidgetTrackWaveForm::scrollMovedByGroup(uint64_t row) {
    const uint64_t old = takeScroll(row);
    requestBlocks();
    updateAfterMove(old);
}

uint64_t WidgetTrackWaveForm::takeScroll(uint64_t row) {
    std::lock_guard<std::mutex> lock(viewMutex);
    const uint64_t old = scroll;
    scroll = row;
    return old;
}

void WidgetTrackWaveForm::requestBlocks() {
    if (!audioTrack || !controller || !controller->processor()) {
        return;
    }
    // A view beyond the part of the group in sight waits until it comes into sight.
    if (waitsOutOfSight()) {
        return;
    }
    const std::shared_ptr<Processor::Processor> processor = controller->processor();
    std::lock_guard<std::mutex> lock(viewMutex);
    if (step == 0) {
        return;
    }
    const uint64_t first = scroll / blockRows;
    const uint64_t count = static_cast<uint64_t>(std::max(0, height())) / blockRows + 2;
    for (uint64_t i = 0; i < count && (first + i) * blockRows < rows; ++i) {
        const uint64_t b = first + i;
        if (waveCache.blocks.holds(b)) {
            continue;
        }
        auto free = std::find_if(waveProcs.begin(), waveProcs.end(),
                                 [](const WaveProc& proc) { return !proc.active; });
        if (free == waveProcs.end()) {
            continue;
        }
        const int32_t entry = waveCache.blocks.acquire(b);
        if (entry < 0) {
            continue;
        }
        waveCache.pool[static_cast<size_t>(entry)].columns = 0;
        free->active = true;
        free->block = b;
        Processor::RequestWaveForm request;
        request.client = this;
        request.id = waveBase + static_cast<uint64_t>(free - waveProcs.begin());
        request.kind = 2;
        request.track = audioTrack;
        const uint32_t channels = audioTrack->params.channels;
        request.channel = channels > 2 ? static_cast<int32_t>(firstChannel_) : -1;
        request.channelCount =
            static_cast<int32_t>(ChannelPairs::countFrom(firstChannel_, channels));
        request.framesPerColumn = step;
        request.firstColumn = blockRows * b;
        request.columns = blockRows;
        if (!processor->pushTaskWaveForm(request)) {
            // Refused: give the block up so that the retry asks for it again.
            free->active = false;
            waveCache.blocks.release(b);
            retryTimer_->start();
            return;
        }
        ++outstanding_;
    }
}

void WidgetTrackWaveForm::taskDone(Processor::TaskAbstract* task) {
    auto* wave = static_cast<Processor::TaskWaveForm*>(task);
    std::lock_guard<std::mutex> lock(viewMutex);
    for (uint32_t i = 0; i < waveProcCount; ++i) {
        WaveProc& proc = waveProcs[i];
        if (!proc.active || waveBase + i != wave->id) {
            continue;
        }
        const uint64_t b = proc.block;
        if (b < waveCache.blocks.map.size()) {
            waveCache.blocks.map[b].pending = false;
        }
        if (WaveCache::Entry* entry = waveCache.entryOf(b)) {
            const uint64_t done = std::min<uint64_t>(wave->columnsDone, wave->minMax.size() / 2);
            entry->pairs.assign(wave->minMax.begin(), wave->minMax.begin() + 2 * done);
            entry->rangeMin = wave->rangeMin;
            entry->rangeMax = wave->rangeMax;
            entry->columns = done;
        }
        proc.active = false;
        arrived_.push_back(b);
        emit signalTaskDone();
        break;
    }
    if (outstanding_ > 0) {
        --outstanding_;
    }
    answered_.notify_all();
}

void WidgetTrackWaveForm::slotTaskDone() {
    // Only the rows of the blocks that came in, where they are in sight.
    std::vector<uint64_t> blocks;
    {
        std::lock_guard<std::mutex> lock(viewMutex);
        blocks.swap(arrived_);
    }
    for (uint64_t b : blocks) {
        updateRows(b * blockRows, blockRows);
    }
    // Blocks skipped while every request was busy (a fast scroll) are asked for now, or they
    // would stay empty until the next scroll.
    requestBlocks();
}

void WidgetTrackWaveForm::resizeEvent(QResizeEvent*) {
    extentX = static_cast<uint32_t>(std::max(0, width()));
    selection.setRangeX(0, width());
    // A taller view shows blocks that were never asked for.
    if (rows != 0) {
        requestBlocks();
    }
}

void WidgetTrackWaveForm::moveEvent(QMoveEvent*) {
    // A view moved into sight asks for the blocks it now shows.
    if (rows != 0 && askedOutOfSight()) {
        requestBlocks();
    }
}

void WidgetTrackWaveForm::paintEvent(QPaintEvent* event) {
    const int w = width();
    // Only the rows asked for: a scroll moves the rest and asks for the new rows alone.
    const QRegion asked = event->region() & rect();
    // The group may have grown to bring this view into sight without moving it.
    if (rows != 0 && !asked.isEmpty() && askedOutOfSight()) {
        requestBlocks();
    }
    QPainter painter(this);
    {
        std::lock_guard<std::mutex> lock(viewMutex);
        for (const QRect& band : asked) {
            paintRows(painter, band.top(), band.bottom() + 1);
        }
    }
    paintSelection(painter, selection.startX(), selection.startX() + selection.width());
    const int cursorY =
        static_cast<int>(static_cast<int64_t>(cursorRow) - static_cast<int64_t>(scroll));
    painter.setPen(Qt::black);
    painter.drawLine(0, cursorY, w - 1, cursorY);
    painter.setPen(borderColour);
    for (const QRect& band : asked) {
        painter.drawLine(w - 1, band.top(), w - 1, band.bottom());
    }
}

void WidgetTrackWaveForm::paintRows(QPainter& painter, int top, int end) {
    const int w = width();
    painter.fillRect(QRect(0, top, w, end - top), Qt::white);
    painter.setPen(centreColour);
    painter.drawLine(w / 2, top, w / 2, end - 1);
    painter.setPen(waveColour);
    const uint64_t firstRow = scroll + static_cast<uint64_t>(top);
    uint64_t b = firstRow / blockRows;
    uint64_t offset = firstRow - blockRows * b;
    for (int y = top; y < end; ++b) {
        const uint64_t bandHeight =
            std::min<uint64_t>(blockRows - offset, static_cast<uint64_t>(end - y));
        const WaveCache::Entry* entry = waveCache.isShown(b) ? waveCache.entryOf(b) : nullptr;
        if (entry && entry->rangeMax != entry->rangeMin) {
            const float scale =
                static_cast<float>(w) / static_cast<float>(entry->rangeMax - entry->rangeMin);
            const float centre = static_cast<float>(w / 2);
            const uint64_t present = entry->columns > offset ? entry->columns - offset : 0;
            const uint64_t count = std::min(bandHeight, present);
            for (uint64_t k = 0; k < count; ++k) {
                const int16_t low = entry->pairs[2 * (offset + k)];
                const int16_t high = entry->pairs[2 * (offset + k) + 1];
                const int length = static_cast<int>(static_cast<float>(high - low) * scale);
                const int x = static_cast<int>(centre + static_cast<float>(low) * scale);
                const int row = y + static_cast<int>(k);
                if (length == 0) {
                    painter.drawPoint(x, row);
                } else {
                    painter.drawLine(x, row, x + length, row);
                }
            }
        }
        y += static_cast<int>(bandHeight);
        offset = 0;
    }
    paintedRows_ += static_cast<uint64_t>(end - top);
}

uint64_t WidgetTrackWaveForm::paintedRows() {
    std::lock_guard<std::mutex> lock(viewMutex);
    return paintedRows_;
}

bool WidgetTrackWaveForm::isBlockShown(uint64_t block) {
    std::lock_guard<std::mutex> lock(viewMutex);
    return waveCache.isShown(block);
}

bool WidgetTrackWaveForm::isBlockHeld(uint64_t block) {
    std::lock_guard<std::mutex> lock(viewMutex);
    return waveCache.blocks.holds(block);
}

bool WidgetTrackWaveForm::hasRequestsInFlight() {
    std::lock_guard<std::mutex> lock(viewMutex);
    return std::any_of(waveProcs.begin(), waveProcs.end(),
                       [](const WaveProc& proc) { return proc.active; }) ||
           retryTimer_->isActive();
}
