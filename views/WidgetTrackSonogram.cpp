#include "views/WidgetTrackSonogram.h"

#include "audio/TrackAudio.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "processor/BandSelection.h"
#include "processor/Processor.h"
#include "processor/TaskFFT.h"
#include "views/ChannelPairs.h"
#include "views/ErrorBox.h"
#include "views/IViewServices.h"
#include "views/SonogramRendering.h"
#include "views/TrackEdits.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>

namespace {

constexpr uint32_t blockRows = BlockCache::rowsPerBlock;
const QColor cursorColour(0xF4, 0xC4, 0x30);
// How soon requests the processor refused are tried again.
constexpr int retryMilliseconds = 20;

// The same event with its position moved right by dx: the base's selection handling works in bins.
QMouseEvent shiftedEvent(const QMouseEvent& event, int dx) {
    return QMouseEvent(event.type(), event.position() + QPointF(dx, 0), event.scenePosition(),
                       event.globalPosition(), event.button(), event.buttons(), event.modifiers(),
                       event.pointingDevice());
}

QString startDirectory() {
    // Systems without drive letters start where the user lives.
    return QDir::homePath();
}

} // namespace

WidgetTrackSonogram::WidgetTrackSonogram(QWidget* parent, WidgetTrackAbstract* group,
                                         IViewServices* controller,
                                         std::shared_ptr<TrackAudio> track)
    : WidgetTrackAbstract(parent, track.get(), group, controller), audioTrack(std::move(track)),
      hScrollBar(std::make_shared<QScrollBar>(Qt::Horizontal, this)) {
    const uint32_t workers =
        controller && controller->processor() ? controller->processor()->threadCount() : 0;
    drawProcs.resize(drawProcCountFor(workers));
    hScrollBar->hide();
    // Every pixel is painted, so scrolling can move what is drawn instead of painting it again.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    retryTimer_ = new QTimer(this);
    retryTimer_->setSingleShot(true);
    retryTimer_->setInterval(retryMilliseconds);
    connect(retryTimer_, &QTimer::timeout, this, &WidgetTrackSonogram::requestDraws);
    connect(this, &WidgetTrackSonogram::signalDrawDone, this, &WidgetTrackSonogram::slotDrawDone,
            Qt::QueuedConnection);
    connect(hScrollBar.get(), &QScrollBar::valueChanged, this,
            &WidgetTrackSonogram::slotScrollBarHoriz);
}

uint32_t WidgetTrackSonogram::drawProcCountFor(uint32_t workers) {
    return std::min(maximumDrawProcs, std::max(minimumDrawProcs, workers + drawProcBacklog));
}

WidgetTrackSonogram::~WidgetTrackSonogram() {
    // Take back whatever the processor still holds for this view; once withdraw returns no
    // worker runs or will run a task of ours, so nothing is left to wait for.
    if (controller && controller->processor()) {
        controller->processor()->withdraw(this);
        std::lock_guard<std::mutex> lock(drawMutex);
        outstanding_ = 0;
    }
    waitForAnswers();
}

void WidgetTrackSonogram::waitForAnswers() {
    // The processor holds this view as the client of everything it was given; its answers must
    // all have come back (bounded, in case the processor is gone and will never answer).
    std::unique_lock<std::mutex> lock(drawMutex);
    for (auto& proc : drawProcs) {
        // A block left waiting for a retired request is asked for again by the next trigger.
        if (proc.active && blockCache.blocks.holds(proc.block) &&
            blockCache.blocks.map[proc.block].pending) {
            blockCache.blocks.release(proc.block);
        }
        proc.active = false;
    }
    drawBase += drawProcs.size();
    answered_.wait_for(lock, std::chrono::seconds(10), [this] { return outstanding_ == 0; });
}

void WidgetTrackSonogram::refresh() {
    if (!audioTrack) {
        return;
    }
    const auto counter = static_cast<int32_t>(audioTrack->changeCounter());
    const bool changed = counter != getSeenVersion();
    if (changed) {
        setSeenVersion(counter);
        retireAllDraws();
        resetFromTrack();
        requestDraws();
    }
    if (audioTrack->bandLength != 0) {
        selection.setRangeX(static_cast<int32_t>(audioTrack->bandStart),
                            static_cast<int32_t>(audioTrack->bandLength));
    } else {
        selection.setRangeX(0, static_cast<int32_t>(extentX));
    }
    selection.setRangeY(static_cast<int32_t>(audioTrack->selectionStart),
                        static_cast<int32_t>(audioTrack->selectionLength));
    cursorRow = step ? audioTrack->cursor / step : 0;
    // Nothing new to show is nothing to paint.
    if (overlayChanged() || changed) {
        update();
    }
}

void WidgetTrackSonogram::retireAllDraws() {
    std::lock_guard<std::mutex> lock(drawMutex);
    blockCache.releaseAll();
    // Answers asked for before now (other content, pair or output) must never paint.
    for (auto& proc : drawProcs) {
        proc.active = false;
    }
    drawBase += drawProcs.size();
}

void WidgetTrackSonogram::setFirstChannel(uint32_t first) {
    const uint32_t channels = audioTrack ? audioTrack->params.channels : 0;
    if (first == firstChannel_ || ChannelPairs::countFrom(first, channels) == 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(drawMutex);
        firstChannel_ = first;
    }
    retireAllDraws();
    requestDraws();
    update();
}

void WidgetTrackSonogram::setAnalysisOutput(Processor::FFTOutput output) {
    if (output == analysisOutput_) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(drawMutex);
        analysisOutput_ = output;
    }
    retireAllDraws();
    requestDraws();
    update();
}

void WidgetTrackSonogram::addChannelMenu(QMenu& menu) {
    if (!audioTrack) {
        return;
    }
    ChannelPairs::addItems(menu, audioTrack->params.channels, firstChannel_,
                           [this](uint32_t first) { setFirstChannel(first); });
}

void WidgetTrackSonogram::setScroll(uint64_t row) {
    const uint64_t old = scroll;
    scroll = row;
    if (rows != 0) {
        requestDraws();
        scrollContents(old, scrolledArea());
    }
}

bool WidgetTrackSonogram::movesWithGroup(uint64_t) {
    return rows != 0 && hScrollBar->isHidden();
}

void WidgetTrackSonogram::scrollMovedByGroup(uint64_t row) {
    const uint64_t old = scroll;
    scroll = row;
    requestDraws();
    updateAfterMove(old);
}

QRect WidgetTrackSonogram::scrolledArea() const {
    // The horizontal scroll bar is a child and stays where it is.
    const int shown = hScrollBar->isHidden() ? height() : hScrollBar->y();
    return QRect(0, 0, width(), std::max(0, shown));
}

void WidgetTrackSonogram::resetFromTrack() {
    if (!isValidFftWindow(windowSize) || step == 0 || !audioTrack) {
        return;
    }
    const uint64_t frames = audioTrack->params.frames;
    const uint64_t rowTotal = frames == 0 ? 0 : (frames + step - 1) / step;
    resetGeometry(windowSize / 2, static_cast<uint32_t>(rowTotal));
}

void WidgetTrackSonogram::resetGeometry(uint32_t width, uint32_t rowTotal) {
    std::lock_guard<std::mutex> lock(drawMutex);
    const bool changed = width != extentX || rowTotal != rows;
    extentX = width;
    rows = rowTotal;
    layoutScrollBar();
    if (!changed) {
        return;
    }
    blockCache.resetPool(static_cast<int>(width), rows / blockRows + 1);
    for (auto& proc : drawProcs) {
        proc.image = std::make_unique<QImage>(static_cast<int>(width), static_cast<int>(blockRows),
                                              QImage::Format_RGB32);
        proc.rowsDrawn = 0;
        proc.block = 0;
        proc.active = false;
    }
    drawBase += drawProcs.size();
}

void WidgetTrackSonogram::requestDraws() {
    if (!audioTrack || !controller || !controller->processor()) {
        return;
    }
    const std::shared_ptr<Processor::Processor> processor = controller->processor();
    // A view beyond the part of the group in sight waits until it comes into sight.
    if (isOutOfSight()) {
        return;
    }
    std::lock_guard<std::mutex> lock(drawMutex);
    if (extentX == 0 || step == 0 || !isValidFftWindow(windowSize)) {
        return;
    }
    const uint64_t first = scroll / blockRows;
    const uint64_t s = first < 4 ? 0 : first - 4;
    const uint64_t e = std::min<uint64_t>(s + static_cast<uint64_t>(height()) / blockRows + 8,
                                          rows / blockRows + 1);
    for (uint64_t b = s; b < e; ++b) {
        if (blockCache.blocks.holds(b)) {
            continue;
        }
        auto free = std::find_if(drawProcs.begin(), drawProcs.end(),
                                 [](const DrawProc& proc) { return !proc.active; });
        if (free == drawProcs.end()) {
            continue;
        }
        if (blockCache.blocks.acquire(b) < 0) {
            continue;
        }
        const auto index = static_cast<uint64_t>(free - drawProcs.begin());
        free->active = true;
        free->block = b;
        free->channels = audioTrack->params.channels;
        free->firstChannel = firstChannel_;
        Processor::RequestFFT request;
        request.client = this;
        request.id = drawBase + index;
        request.kind = 1;
        request.track = audioTrack;
        request.windowSize = windowSize;
        request.step = step;
        request.firstColumn = blockRows * b;
        request.columns = blockRows;
        request.firstChannel = firstChannel_;
        request.output = analysisOutput_;
        if (!processor->pushTaskFFT(request)) {
            // Refused: give the block up so that the retry asks for it again.
            free->active = false;
            blockCache.blocks.release(b);
            retryTimer_->start();
            return;
        }
        ++outstanding_;
    }
}

void WidgetTrackSonogram::invalidateRows(uint64_t first, uint64_t count) {
    {
        std::lock_guard<std::mutex> lock(drawMutex);
        if (first >= rows) {
            return;
        }
        const uint64_t last = (first + std::min<uint64_t>(count, rows - first)) / blockRows;
        for (uint64_t b = first / blockRows; b <= last; ++b) {
            blockCache.blocks.release(b);
        }
    }
    requestDraws();
}

int WidgetTrackSonogram::activeProcFor(uint32_t id) const {
    for (uint32_t i = 0; i < drawProcs.size(); ++i) {
        if (drawProcs[i].active && static_cast<uint32_t>(drawBase + i) == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool WidgetTrackSonogram::isTaskWanted(uint32_t id) {
    std::lock_guard<std::mutex> lock(drawMutex);
    return activeProcFor(id) >= 0;
}

void WidgetTrackSonogram::taskDone(Processor::TaskAbstract* task) {
    auto* fft = static_cast<Processor::TaskFFT*>(task);
    std::lock_guard<std::mutex> lock(drawMutex);
    const auto id = static_cast<uint32_t>(fft->id);
    const int index = activeProcFor(id);
    if (index >= 0 && drawProcs[index].image) {
        DrawProc& proc = drawProcs[index];
        // The workers finish the pixels; all that is left here is a copy.
        proc.rowsDrawn =
            fft->output == Processor::FFTOutput::Pixels
                ? copyPixelRows(fft->pixels.data(), fft->resultColumns, fft->windowSize / 2,
                                *proc.image)
                : renderSpectra(fft->spectra.data(), fft->resultColumns, fft->windowSize,
                                proc.channels, *proc.image, proc.firstChannel);
        std::lock_guard<std::mutex> announce(signalMutex);
        emit signalDrawDone(id);
    }
    if (outstanding_ > 0) {
        --outstanding_;
    }
    answered_.notify_all();
}

void WidgetTrackSonogram::taskProgress(int32_t kind, int32_t value) {
    if (kind != 1) {
        return;
    }
    progress = value;
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void WidgetTrackSonogram::slotDrawDone(uint _drawproc_id) {
    uint64_t arrived = BlockMap::none;
    {
        std::lock_guard<std::mutex> lock(drawMutex);
        const int index = activeProcFor(_drawproc_id);
        if (index >= 0) {
            DrawProc& proc = drawProcs[index];
            const uint64_t b = proc.block;
            if (b < blockCache.blocks.map.size()) {
                blockCache.blocks.map[b].pending = false;
                blockCache.store(b, *proc.image);
                arrived = b;
            }
            proc.active = false;
        }
    }
    // Only the rows of the block that came in, when they are in sight.
    if (arrived != BlockMap::none) {
        updateRows(arrived * blockRows, blockRows);
    }
    requestDraws();
}

void WidgetTrackSonogram::slotScrollBarHoriz(int) {
    update();
}

void WidgetTrackSonogram::layoutScrollBar() {
    const int w = width();
    if (static_cast<int64_t>(w) < static_cast<int64_t>(extentX)) {
        hScrollBar->setGeometry(0, height() - 20, w, 20);
        hScrollBar->setRange(0, static_cast<int>(extentX) - w);
        hScrollBar->show();
    } else {
        hScrollBar->hide();
    }
}

void WidgetTrackSonogram::resizeEvent(QResizeEvent*) {
    {
        std::lock_guard<std::mutex> lock(drawMutex);
        layoutScrollBar();
    }
    // A taller view shows blocks that were never asked for.
    if (rows != 0) {
        requestDraws();
    }
}

void WidgetTrackSonogram::moveEvent(QMoveEvent*) {
    // A view moved into sight asks for the blocks it now shows.
    if (rows != 0) {
        requestDraws();
    }
}

void WidgetTrackSonogram::paintBlocks(QPainter& painter, int top, int end, int h0, int vis) {
    const uint64_t firstRow = scroll + static_cast<uint64_t>(top);
    uint64_t b = firstRow / blockRows;
    int offset = static_cast<int>(firstRow - blockRows * b);
    for (int y = top; y < end; ++b) {
        const int bandHeight = std::min(static_cast<int>(blockRows) - offset, end - y);
        const QPixmap* pixmap = blockCache.isShown(b) ? blockCache.pixmapOf(b) : nullptr;
        if (pixmap && !pixmap->isNull()) {
            painter.drawPixmap(QPoint(0, y), *pixmap, QRect(h0, offset, vis, bandHeight));
        }
        y += bandHeight;
        offset = 0;
    }
    paintedRows_ += static_cast<uint64_t>(end - top);
}

int WidgetTrackSonogram::firstBinShown() const {
    return hScrollBar->isHidden() || extentX == 0
               ? 0
               : std::min(hScrollBar->value(), static_cast<int>(extentX) - 1);
}

void WidgetTrackSonogram::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Only the rows asked for: a scroll moves the rest and asks for the new rows alone.
    const QRegion asked = event->region() & rect();
    for (const QRect& band : asked) {
        painter.fillRect(band, Qt::black);
    }
    if (extentX == 0 || asked.isEmpty()) {
        return;
    }
    // The group may have grown to bring this view into sight without moving it.
    if (rows != 0) {
        requestDraws();
    }
    const int h0 = firstBinShown();
    const int w = width();
    const int vis = std::min(w, static_cast<int>(extentX) - h0);
    {
        std::lock_guard<std::mutex> lock(drawMutex);
        for (const QRect& band : asked) {
            paintBlocks(painter, band.top(), band.bottom() + 1, h0, vis);
        }
    }

    paintSelection(painter, h0);
    const int cursorY =
        static_cast<int>(static_cast<int64_t>(cursorRow) - static_cast<int64_t>(scroll));
    painter.setPen(cursorColour);
    painter.drawLine(0, cursorY, vis, cursorY);
}

void WidgetTrackSonogram::mousePressEvent(QMouseEvent* event) {
    if (group) {
        group->selectTrack(this, true);
    }
    const QPoint at = event->position().toPoint();
    pressScroll = static_cast<int32_t>(scroll);
    pressY = at.y();
    pressX = at.x();
    // The selection is kept in bins, and painted less the first bin shown.
    QMouseEvent inBins = shiftedEvent(*event, firstBinShown());
    WidgetTrackAbstract::mousePressEvent(&inBins);
    if (event->button() != Qt::RightButton) {
        return;
    }
    QMenu* menu = makeContextMenu(at.y());
    menu->exec(event->globalPosition().toPoint());
    delete menu;
}

QMenu* WidgetTrackSonogram::makeContextMenu(int y) {
    auto* menu = new QMenu(this);
    const auto frame = static_cast<int32_t>((static_cast<int64_t>(scroll) + y) * step);
    const bool inSelection =
        selection.height() != 0 && selection.start[1] <= frame && frame < selection.end[1];
    if (!inSelection) {
        connect(menu->addAction("Track Save As..."), &QAction::triggered, this,
                &WidgetTrackSonogram::slotExportTrack);
        connect(menu->addAction("Show Cursor"), &QAction::triggered, this,
                &WidgetTrackSonogram::slotShowCursor);
        return menu;
    }
    connect(menu->addAction("Cut"), &QAction::triggered, this,
            &WidgetTrackSonogram::slotCutSelection);
    connect(menu->addAction("Copy"), &QAction::triggered, this,
            &WidgetTrackSonogram::slotCopySelection);
    connect(menu->addAction("Save as..."), &QAction::triggered, this,
            &WidgetTrackSonogram::slotSaveSelection);
    QMenu* change = menu->addMenu("Change");
    change->addAction("Revert")->setEnabled(false);
    change->addSeparator();
    connect(change->addAction("Silence"), &QAction::triggered, this,
            &WidgetTrackSonogram::slotSilenceSelection);
    connect(change->addAction("Noise"), &QAction::triggered, this,
            &WidgetTrackSonogram::slotNoiseSelection);
    connect(change->addAction("Tone"), &QAction::triggered, this,
            &WidgetTrackSonogram::slotToneSelection);
    // The band edits act on a band: a time-only selection does not offer them.
    if (!audioTrack || audioTrack->bandLength == 0) {
        return menu;
    }
    change->addSeparator();
    const struct {
        const char* text;
        QKeySequence keys;
        Processor::BandMode mode;
    } bandEdits[] = {
        {"Keep band", QKeySequence(Qt::CTRL | Qt::Key_B), Processor::BandMode::Keep},
        {"Remove band", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B),
         Processor::BandMode::Remove},
        {"Shift band down", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B),
         Processor::BandMode::ShiftDown},
    };
    for (const auto& edit : bandEdits) {
        QAction* action = change->addAction(edit.text);
        action->setShortcut(edit.keys);
        const Processor::BandMode mode = edit.mode;
        connect(action, &QAction::triggered, this, [this, mode] {
            Processor::BandSelection band;
            if (!audioTrack || !Processor::bandSelectionOf(*audioTrack, windowSize, mode, band)) {
                return;
            }
            try {
                TrackEdits::filterBandShowingProgress(this, *audioTrack, band);
            } catch (const std::exception& error) {
                reportError(QString::fromUtf8(error.what()));
            }
            refreshGroup();
        });
    }
    return menu;
}

void WidgetTrackSonogram::mouseMoveEvent(QMouseEvent* event) {
    QMouseEvent inBins = shiftedEvent(*event, firstBinShown());
    WidgetTrackAbstract::mouseMoveEvent(&inBins);
    if (mode != 0 || !pressed || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const QPoint at = event->position().toPoint();
    int32_t d = pressScroll + pressY - at.y();
    if (d < 0) {
        pressScroll = at.y() - pressY;
        d = 0;
    }
    if (group) {
        group->setScroll(static_cast<uint64_t>(d));
    } else {
        setScroll(static_cast<uint64_t>(d));
    }
    if (!hScrollBar->isHidden()) {
        const int value =
            std::min(std::max(0, hScrollBar->value() + pressX - at.x()), hScrollBar->maximum());
        hScrollBar->setValue(value);
        pressX = at.x();
    }
}

void WidgetTrackSonogram::slotShowCursor() {
    const uint64_t target = keepRowVisible(scroll, height(), cursorRow);
    if (group) {
        group->setScroll(target);
    } else {
        setScroll(target);
    }
}

void WidgetTrackSonogram::exportTrack(const QString& path) {
    if (!audioTrack) {
        return;
    }
    TrackEdits::writeFrames(*audioTrack, 0, audioTrack->params.frames,
                            utf16ToUtf8(path.toStdU16String()));
}

QString WidgetTrackSonogram::askSavePath() {
    return QFileDialog::getSaveFileName(this, "Save as...", startDirectory(),
                                        QString::fromLatin1(TrackEdits::saveFilter));
}

void WidgetTrackSonogram::slotExportTrack() {
    const QString path = askSavePath();
    if (path.isEmpty()) {
        return;
    }
    try {
        exportTrack(path);
    } catch (const std::exception& error) {
        reportError(QString::fromUtf8(error.what()));
    }
}

void WidgetTrackSonogram::reportError(const QString& message) {
    ErrorBox::show(this, message);
}

void WidgetTrackSonogram::slotCutSelection() {
    std::shared_ptr<TracksGroup> data = group ? group->tracksGroup() : nullptr;
    if (!data || !controller || !controller->processor()) {
        return;
    }
    try {
        if (!controller->processor()->cut(data)) {
            reportError("Cannot cut the selection.");
        }
    } catch (const std::exception& error) {
        reportError(QString::fromUtf8(error.what()));
    }
    refreshGroup();
}

void WidgetTrackSonogram::slotCopySelection() {
    std::shared_ptr<TracksGroup> data = group ? group->tracksGroup() : nullptr;
    if (!data || !controller || !controller->processor()) {
        return;
    }
    try {
        if (!controller->processor()->copy(data)) {
            reportError("Cannot copy the selection.");
        }
    } catch (const std::exception& error) {
        reportError(QString::fromUtf8(error.what()));
    }
}

void WidgetTrackSonogram::slotSaveSelection() {
    if (!audioTrack) {
        return;
    }
    const QString path = askSavePath();
    if (path.isEmpty()) {
        return;
    }
    try {
        TrackEdits::writeFrames(*audioTrack, audioTrack->selectionStart,
                                audioTrack->selectionLength, utf16ToUtf8(path.toStdU16String()));
    } catch (const std::exception& error) {
        reportError(QString::fromUtf8(error.what()));
    }
}

void WidgetTrackSonogram::fillSelection(int kind) {
    if (!audioTrack || audioTrack->selectionLength == 0) {
        return;
    }
    try {
        TrackEdits::overwrite(*audioTrack, audioTrack->selectionStart, audioTrack->selectionLength,
                              static_cast<TrackEdits::Fill>(kind));
    } catch (const std::exception& error) {
        reportError(QString::fromUtf8(error.what()));
    }
    refreshGroup();
}

void WidgetTrackSonogram::slotSilenceSelection() {
    fillSelection(static_cast<int>(TrackEdits::Fill::Silence));
}

void WidgetTrackSonogram::slotNoiseSelection() {
    fillSelection(static_cast<int>(TrackEdits::Fill::Noise));
}

void WidgetTrackSonogram::slotToneSelection() {
    fillSelection(static_cast<int>(TrackEdits::Fill::Tone));
}

bool WidgetTrackSonogram::isBlockShown(uint64_t block) {
    std::lock_guard<std::mutex> lock(drawMutex);
    return blockCache.isShown(block);
}

bool WidgetTrackSonogram::hasRequestsInFlight() {
    std::lock_guard<std::mutex> lock(drawMutex);
    return std::any_of(drawProcs.begin(), drawProcs.end(),
                       [](const DrawProc& proc) { return proc.active; }) ||
           retryTimer_->isActive();
}

uint64_t WidgetTrackSonogram::paintedRows() {
    std::lock_guard<std::mutex> lock(drawMutex);
    return paintedRows_;
}

uint64_t WidgetTrackSonogram::pixmapConversions() {
    std::lock_guard<std::mutex> lock(drawMutex);
    return blockCache.conversions;
}

uint64_t WidgetTrackSonogram::currentDrawBase() {
    std::lock_guard<std::mutex> lock(drawMutex);
    return drawBase;
}

uint32_t WidgetTrackSonogram::requestsOutstanding() {
    std::lock_guard<std::mutex> lock(drawMutex);
    return outstanding_;
}
