/*
 * Shows an audio track's spectrogram with time running down and frequency across, cut into blocks
 * of rows that are computed by the processor and cached as pixmaps. requestDraws gives each
 * missing block near the visible rows a free draw slot and pushes an FFT request; taskDone fills
 * the slot's image, and the queued slotDrawDone stores it in the cache, repaints those rows and
 * asks for more. The slots, the cache and the request counters are shared with the workers under
 * drawMutex. A change of content, channel pair, output or picture retires the running requests, so
 * that their late answers match no slot. Mouse positions are turned into bins before the base
 * class handles them, while a brush stroke gathers in a mask that is applied to the track on
 * release.
 */
#include "views/WidgetTrackSonogram.h"

#include "audio/TrackAudio.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "processor/BandSelection.h"
#include "processor/BrushFilter.h"
#include "processor/BrushMask.h"
#include "processor/Processor.h"
#include "processor/SonogramPicture.h"
#include "processor/TaskFFT.h"
#include "views/ChannelPairs.h"
#include "views/ErrorBox.h"
#include "views/IViewServices.h"
#include "views/SonogramRendering.h"
#include "views/TrackEdits.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace {

constexpr uint32_t blockRows = BlockCache::rowsPerBlock;
const QColor cursorColour(0xF4, 0xC4, 0x30);
// How soon requests the processor refused are tried again.
constexpr int retryMilliseconds = 20;

static_assert(Settings::SettingsMisc::defaultSonogramContrast ==
                  Processor::PictureOptions::defaultContrastDb,
              "the stored default contrast is the picture's own");

// Pixels a selection edge can be grabbed from, either side.
constexpr int edgeReachPixels = 4;

// One checkable entry per choice, the current one checked; choosing one calls chosen with it.
template <class Value, size_t count, class Chosen>
void addChoices(QMenu& menu, const std::pair<const char*, Value> (&choices)[count], Value current,
                Chosen chosen) {
    // The group makes the entries exclude one another. It is a child of the menu, as are the
    // connections' contexts, so everything made here goes when the menu is deleted.
    auto* group = new QActionGroup(&menu);
    for (const auto& [text, value] : choices) {
        QAction* action = menu.addAction(text);
        action->setCheckable(true);
        action->setChecked(value == current);
        group->addAction(action);
        // Both captures are copies: the entry is chosen long after this loop and its references
        // are gone.
        QObject::connect(action, &QAction::triggered, &menu,
                         [chosen, value = value] { chosen(value); });
    }
}

// The painted area over the grey picture while the brush is dragged: red for the Eraser, green
// for the Pen, translucent so that what lies under it shows.
const QColor eraserColour(0xFF, 0x30, 0x30, 0x80);
const QColor penColour(0x30, 0xE0, 0x50, 0x80);

// Whether a tool is on; reading its state never adds it.
bool toolOn(IViewServices* controller, const char* name) {
    return controller && controller->settings().toolbar.stateOf(name) != 0;
}

QString startDirectory() {
    // Systems without drive letters start where the user lives.
    return QDir::homePath();
}

} // namespace

// The base class is built before the members, so track.get() is read before the pointer is moved
// into audioTrack. The scroll bar has two owners, the shared pointer and its Qt parent: the member
// is destroyed before QWidget deletes its children, so no copy of the pointer may outlive the
// view. The draw slots get their images later, in resetGeometry, once the size of the picture is
// known.
WidgetTrackSonogram::WidgetTrackSonogram(QWidget* parent, WidgetTrackAbstract* group,
                                         IViewServices* controller,
                                         std::shared_ptr<TrackAudio> track)
    : WidgetTrackAbstract(parent, track.get(), group, controller), audioTrack(std::move(track)),
      hScrollBar(std::make_shared<QScrollBar>(Qt::Horizontal, this)) {
    // Without a processor the count is 0 and drawProcCountFor falls back on its minimum and
    // backlog.
    const uint32_t workers =
        controller && controller->processor() ? controller->processor()->threadCount() : 0;
    drawProcs.resize(drawProcCountFor(workers));
    hScrollBar->hide();
    picture_ = defaultPictureOptions(controller);
    // Every pixel is painted, so scrolling can move what is drawn instead of painting it again.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves arrive without a pressed button too, which lets the brush ring appear as soon as the
    // pointer is over the view.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    retryTimer_ = new QTimer(this);
    retryTimer_->setSingleShot(true);
    retryTimer_->setInterval(retryMilliseconds);
    connect(retryTimer_, &QTimer::timeout, this, &WidgetTrackSonogram::requestDraws);
    // The connection has to be queued. taskDone emits while it holds drawMutex, and a direct call
    // of slotDrawDone would lock the same non-recursive mutex again and hang; the slot also makes
    // pixmaps, which belongs on the GUI thread.
    connect(this, &WidgetTrackSonogram::signalDrawDone, this, &WidgetTrackSonogram::slotDrawDone,
            Qt::QueuedConnection);
    connect(hScrollBar.get(), &QScrollBar::valueChanged, this,
            &WidgetTrackSonogram::slotScrollBarHoriz);
}

// One slot per worker plus a backlog, raised to the minimum first and cut to the maximum last, so
// the maximum holds whatever the number of workers.
uint32_t WidgetTrackSonogram::drawProcCountFor(uint32_t workers) {
    return std::min(maximumDrawProcs, std::max(minimumDrawProcs, workers + drawProcBacklog));
}

WidgetTrackSonogram::~WidgetTrackSonogram() {
    // Take back whatever the processor still holds for this view; once withdraw returns no
    // worker runs or will run a task of ours, so nothing is left to wait for.
    if (controller && controller->processor()) {
        // Called without drawMutex: a task that is just finishing needs that mutex in taskDone, so
        // holding it here while withdraw waits for the task would hang both.
        controller->processor()->withdraw(this);
        std::lock_guard<std::mutex> lock(drawMutex);
        // Withdrawn tasks do not answer, so the count is cleared by hand; otherwise waitForAnswers
        // would sit out its full timeout.
        outstanding_ = 0;
    }
    waitForAnswers();
}

void WidgetTrackSonogram::waitForAnswers() {
    // The processor holds this view as the client of everything it was given; its answers must
    // all have come back (bounded, in case the processor is gone and will never answer).
    std::unique_lock<std::mutex> lock(drawMutex);
    // Blocks whose picture already arrived stay in the cache; a block still pending is released,
    // because its answer will no longer be accepted.
    for (auto& proc : drawProcs) {
        // A block left waiting for a retired request is asked for again by the next trigger.
        if (proc.active && blockCache.blocks.holds(proc.block) &&
            blockCache.blocks.map[proc.block].pending) {
            blockCache.blocks.release(proc.block);
        }
        proc.active = false;
    }
    drawBase += drawProcs.size();
    // The wait gives the mutex up while it sleeps, which is what lets taskDone enter, count down
    // and notify.
    answered_.wait_for(lock, std::chrono::seconds(10), [this] { return outstanding_ == 0; });
}

// Brings the view in line with the track. The change counter decides whether the blocks are
// computed again; the selection, band and cursor are taken over on each call, since they can move
// without the samples changing.
void WidgetTrackSonogram::refresh() {
    if (!audioTrack) {
        return;
    }
    const auto counter = static_cast<int32_t>(audioTrack->changeCounter());
    const bool changed = counter != getSeenVersion();
    if (changed) {
        setSeenVersion(counter);
        // Retiring comes first: resetGeometry returns early when the size is unchanged, so after
        // an edit that keeps the length this call alone drops the outdated blocks. requestDraws
        // comes last because it needs the new geometry and free slots.
        retireAllDraws();
        resetFromTrack();
        requestDraws();
    }
    // A band length of 0 means a selection in time only, which is shown across the full width.
    if (audioTrack->bandLength != 0) {
        selection.setRangeX(static_cast<int32_t>(audioTrack->bandStart),
                            static_cast<int32_t>(audioTrack->bandLength));
    } else {
        selection.setRangeX(0, static_cast<int32_t>(extentX));
    }
    selection.setRangeY(static_cast<int32_t>(audioTrack->selectionStart),
                        static_cast<int32_t>(audioTrack->selectionLength));
    // The cursor is kept by the track in frames and here in rows: with a step of 256, frame 1000
    // lies in row 3. A step of 0 would divide by zero.
    cursorRow = step ? audioTrack->cursor / step : 0;
    // Nothing new to show is nothing to paint.
    if (overlayChanged() || changed) {
        update();
    }
}

// Takes drawMutex itself, so callers must have let it go. The count of outstanding requests is
// left alone: retired requests still come back through taskDone and are counted down there.
void WidgetTrackSonogram::retireAllDraws() {
    std::lock_guard<std::mutex> lock(drawMutex);
    blockCache.releaseAll();
    // Answers asked for before now (other content, pair or output) must never paint.
    for (auto& proc : drawProcs) {
        proc.active = false;
    }
    // Moving the base gives reused slots new ids. With 8 slots and a base of 16, slot 3 has asked
    // as 19; afterwards the base is 24 and the same slot asks as 27, so a late answer 19 finds no
    // slot. Clearing the active flag alone would not do, since the slot may be active again by the
    // time the old answer comes.
    drawBase += drawProcs.size();
}

// Ignores a channel from which no pair can be shown, which also covers a view without a track,
// where the channel count is 0.
void WidgetTrackSonogram::setFirstChannel(uint32_t first) {
    const uint32_t channels = audioTrack ? audioTrack->params.channels : 0;
    if (first == firstChannel_ || ChannelPairs::countFrom(first, channels) == 0) {
        return;
    }
    {
        // The lock ends with the braces because retireAllDraws and requestDraws each take it
        // again.
        std::lock_guard<std::mutex> lock(drawMutex);
        firstChannel_ = first;
    }
    retireAllDraws();
    requestDraws();
    update();
}

void WidgetTrackSonogram::setPictureOptions(const Processor::PictureOptions& options) {
    // Clamping before comparing means that a value beyond the range, which ends at the limit
    // already in use, does not throw away the finished blocks.
    const Processor::PictureOptions clamped = options.clamped();
    if (clamped == picture_) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(drawMutex);
        picture_ = clamped;
    }
    retireAllDraws();
    requestDraws();
    update();
}

// Keeps one axis and builds it again when the scale, sample rate or window size differs from the
// one it was made for. Without a usable rate or window it falls back on 44100 Hz and 2048, so
// callers get a valid axis even before the track is set up. The reference is good until a later
// call rebuilds the axis.
const Processor::FrequencyAxis& WidgetTrackSonogram::frequencyAxis() const {
    const double rate =
        audioTrack && audioTrack->params.rate > 0 ? double(audioTrack->params.rate) : 44100.0;
    const uint32_t size = isValidFftWindow(windowSize) && windowSize >= 16 ? windowSize : 2048;
    if (!axis_ || axis_->scale() != picture_.scale || axis_->sampleRate() != rate ||
        axis_->windowSize() != size) {
        axis_.emplace(picture_.scale, rate, size);
    }
    return *axis_;
}

Processor::PictureOptions WidgetTrackSonogram::defaultPictureOptions(IViewServices* controller) {
    Processor::PictureOptions options;
    if (!controller) {
        return options;
    }
    const Settings::SettingsMisc& misc = controller->settings().misc;
    options.brightnessDb = misc.sonogram_brightness;
    options.contrastDb = misc.sonogram_contrast;
    Processor::parseColourMap(misc.sonogram_colour_map, options.colours);
    Processor::parseFrequencyScale(misc.sonogram_frequency_axis, options.scale);
    // The numbers come straight from the settings and may lie outside the range the picture
    // accepts.
    return options.clamped();
}

// Makes the given options the starting point of views created later, whose constructor reads them
// through defaultPictureOptions. Views already open keep their own picture.
void WidgetTrackSonogram::storeDefaultPictureOptions(IViewServices* controller,
                                                     const Processor::PictureOptions& options) {
    if (!controller) {
        return;
    }
    const Processor::PictureOptions kept = options.clamped();
    Settings::SettingsMisc& misc = controller->settings().misc;
    misc.sonogram_brightness = kept.brightnessDb;
    misc.sonogram_contrast = kept.contrastDb;
    misc.sonogram_colour_map = Processor::colourMapName(kept.colours);
    misc.sonogram_frequency_axis = Processor::frequencyScaleName(kept.scale);
}

// A choice by the user changes this view and the stored defaults, whereas setPictureOptions alone
// changes the view. What is stored is picture_, which is clamped by then.
void WidgetTrackSonogram::choosePicture(const Processor::PictureOptions& options) {
    setPictureOptions(options);
    storeDefaultPictureOptions(controller, picture_);
}

void WidgetTrackSonogram::addPictureMenu(QMenu& menu) {
    using Processor::PictureOptions;
    // The view's options with one of them changed, chosen.
    const auto chooser = [this](auto PictureOptions::*field) {
        // The options are copied when an entry is chosen and not when the menu is built, so the
        // other fields keep the values they have at that moment.
        return [this, field](auto value) {
            PictureOptions options = picture_;
            options.*field = value;
            choosePicture(options);
        };
    };
    const auto addDecibels = [&](const char* text, const QString& label,
                                 double PictureOptions::*field, double low, double high) {
        const QString title = QString::fromLatin1(text).remove(QStringLiteral("..."));
        connect(menu.addAction(text), &QAction::triggered, this,
                [this, title, label, field, low, high, choose = chooser(field)] {
                    double chosen = 0;
                    // With 12.34 in use the dialog shows 12.3. Accepting that is a difference of
                    // 0.04 and changes nothing; 12.4 differs by 0.06 and is taken.
                    const double now = picture_.*field;
                    // The dialog shows one decimal: an unchanged answer keeps the exact value.
                    if (askDecibels(title, label, now, low, high, chosen) &&
                        std::abs(chosen - now) >= 0.05) {
                        choose(chosen);
                    }
                });
    };
    menu.addSeparator();
    addDecibels("Brightness...", "Brightness in dB:", &PictureOptions::brightnessDb,
                -PictureOptions::maximumBrightnessDb, PictureOptions::maximumBrightnessDb);
    addDecibels("Contrast...", "Contrast, the range of levels in dB:", &PictureOptions::contrastDb,
                PictureOptions::minimumContrastDb, PictureOptions::maximumContrastDb);

    const std::pair<const char*, Processor::ColourMap> maps[] = {
        {"Channels", Processor::ColourMap::Channels},
        {"Grey", Processor::ColourMap::Grey},
        {"Viridis", Processor::ColourMap::Viridis}};
    addChoices(*menu.addMenu("Colour Map"), maps, picture_.colours,
               chooser(&PictureOptions::colours));
    const std::pair<const char*, Processor::FrequencyScale> scales[] = {
        {"Linear", Processor::FrequencyScale::Linear},
        {"Logarithmic", Processor::FrequencyScale::Log},
        {"Mel", Processor::FrequencyScale::Mel}};
    addChoices(*menu.addMenu("Frequency Axis"), scales, picture_.scale,
               chooser(&PictureOptions::scale));
    // Goes back to the values a fresh PictureOptions has, not to the stored ones, and through
    // choosePicture overwrites the stored ones as well.
    connect(menu.addAction("Reset Picture"), &QAction::triggered, this,
            [this] { choosePicture(PictureOptions{}); });
}

// The answer has one decimal. On cancel the dialog hands back the starting value, so chosen is
// written either way and only the return value tells whether the user agreed.
bool WidgetTrackSonogram::askDecibels(const QString& title, const QString& label, double value,
                                      double low, double high, double& chosen) {
    bool ok = false;
    chosen = QInputDialog::getDouble(this, title, label, value, low, high, 1, &ok);
    return ok;
}

// Maps a widget x to a bin, clamped to the picture. With 1024 bins on the linear axis and the
// scroll bar at 200, x = 100 gives bin 300, and x = 900 would be 1100 and gives 1023. On the other
// axes the pixel is first limited to the axis width and then looked up. An empty picture gives 0.
uint32_t WidgetTrackSonogram::binAtX(int x) const {
    const int64_t last = extentX == 0 ? 0 : static_cast<int64_t>(extentX) - 1;
    const auto pixel = static_cast<uint32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(x) + firstBinShown(), 0, last));
    if (picture_.scale == Processor::FrequencyScale::Linear) {
        return pixel;
    }
    const Processor::FrequencyAxis& shown = frequencyAxis();
    return std::min(shown.nearestBin(std::min(pixel, shown.width() - 1)),
                    static_cast<uint32_t>(last));
}

// The way back from binAtX, for drawing. It takes a fractional bin and returns a widget x, which
// is negative when the edge is scrolled off to the left: on the linear axis, bin 150 with 200 as
// the first one shown gives -50.
int WidgetTrackSonogram::xOfBinEdge(double bin) const {
    const int h0 = firstBinShown();
    if (picture_.scale == Processor::FrequencyScale::Linear) {
        return static_cast<int>(std::lround(bin)) - h0;
    }
    // The left edge of the pixel whose centre shows the bin; 0 Hz on the log axis is the left
    // end.
    const double x = frequencyAxis().xOfBin(bin) - 0.5;
    const double widest = frequencyAxis().width();
    // NaN has to be replaced before the clamp: its comparisons are all false, so it would pass
    // through and lround has no defined result for it.
    return static_cast<int>(std::lround(std::clamp(std::isnan(x) ? 0.0 : x, 0.0, widest))) - h0;
}

// Makes a copy of the event whose x is a bin, for the base class, which keeps the selection in
// bins. The y, scene and global positions stay as they are. It also sets the selection's
// horizontal tolerance, so it must run before each handler that looks for an edge.
QMouseEvent WidgetTrackSonogram::eventInBins(const QMouseEvent& event) {
    const int x = event.position().toPoint().x();
    // An edge is as easy to take wherever it lies: the reach spans the bins near the pointer.
    int32_t reach = edgeReachPixels;
    if (picture_.scale != Processor::FrequencyScale::Linear) {
        // The reach is half the span of bins around the pointer. If the pixels 4 to the left and
        // right show bins 100 and 112, it is 6; where they all show one bin, it is 0.
        reach = (static_cast<int32_t>(binAtX(x + edgeReachPixels)) -
                 static_cast<int32_t>(binAtX(x - edgeReachPixels))) /
                2;
    }
    selection.tolerance[0] = std::max<int32_t>(0, reach);
    const QPointF at(binAtX(x), event.position().y());
    return QMouseEvent(event.type(), at, event.scenePosition(), event.globalPosition(),
                       event.button(), event.buttons(), event.modifiers(), event.pointingDevice());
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

// The new position is stored first, since requestDraws works out the blocks to ask for from it.
// Before the geometry is known there is nothing to request or move, and the position is merely
// kept.
void WidgetTrackSonogram::setScroll(uint64_t row) {
    const uint64_t old = scroll;
    scroll = row;
    if (rows != 0) {
        requestDraws();
        scrollContents(old, scrolledArea());
    }
}

// A view that shows its own scroll bar cannot be moved as a whole, because the bar has to stay at
// the bottom edge.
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

// Derives the picture's size from the track: half the window as columns and one row per step. An
// invalid window or a step of 0 leaves the previous geometry in place.
void WidgetTrackSonogram::resetFromTrack() {
    if (!isValidFftWindow(windowSize) || step == 0 || !audioTrack) {
        return;
    }
    const uint64_t frames = audioTrack->params.frames;
    // Rounded up so that the last, partial step gets a row: 1000 frames at a step of 256 make
    // (1000 + 255) / 256 = 4 rows.
    const uint64_t rowTotal = frames == 0 ? 0 : (frames + step - 1) / step;
    resetGeometry(windowSize / 2, static_cast<uint32_t>(rowTotal));
}

void WidgetTrackSonogram::resetGeometry(uint32_t width, uint32_t rowTotal) {
    std::lock_guard<std::mutex> lock(drawMutex);
    const bool changed = width != extentX || rowTotal != rows;
    extentX = width;
    rows = rowTotal;
    // Done even when the size is unchanged, as the bar also depends on the width and height of the
    // widget.
    layoutScrollBar();
    if (!changed) {
        return;
    }
    // One block more than the full ones, for the remainder. If a block had 256 rows, 600 rows
    // would give 3 blocks, and 512 rows would give 3 as well, the last without content.
    blockCache.resetPool(static_cast<int>(width), rows / blockRows + 1);
    for (auto& proc : drawProcs) {
        // The images are replaced, so requests made for the old size must not land in them; that
        // is why the slots are cleared and the base is moved under the same lock.
        proc.image = std::make_unique<QImage>(static_cast<int>(width), static_cast<int>(blockRows),
                                              QImage::Format_RGB32);
        proc.rowsDrawn = 0;
        proc.block = 0;
        proc.active = false;
    }
    drawBase += drawProcs.size();
}

// Can be called at any time from the GUI thread, as blocks that are held, whether finished or
// pending, are skipped. The caller must not hold drawMutex.
void WidgetTrackSonogram::requestDraws() {
    if (!audioTrack || !controller || !controller->processor()) {
        return;
    }
    const std::shared_ptr<Processor::Processor> processor = controller->processor();
    // A view beyond the part of the group in sight waits until it comes into sight.
    if (waitsOutOfSight()) {
        return;
    }
    std::lock_guard<std::mutex> lock(drawMutex);
    if (extentX == 0 || step == 0 || !isValidFftWindow(windowSize)) {
        return;
    }
    // The range starts 4 blocks above the first visible one and is 8 blocks longer than the view's
    // height in blocks. Taking 256 rows per block, a scroll of 2600 and a height of 700: the first
    // visible block is 10, s is 6 and e is 6 + 2 + 8 = 16, so blocks 6 to 15 are requested while
    // 10 to 12 are visible. At the end of the track the number of blocks cuts it off.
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
        // With no slot free the remaining blocks are left for later: slotDrawDone frees a slot and
        // calls this method again.
        if (free == drawProcs.end()) {
            continue;
        }
        // Acquired after a slot was found, because an acquired block counts as held and would be
        // skipped from then on without anyone computing it.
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
        // The id encodes the slot, and activeProcFor finds the slot again from it as long as the
        // base has not moved.
        request.id = drawBase + index;
        request.kind = 1;
        request.track = audioTrack;
        request.windowSize = windowSize;
        request.step = step;
        // The request counts in columns of the analysis, which this view draws as rows; block b
        // begins at row blockRows * b.
        request.firstColumn = blockRows * b;
        request.columns = blockRows;
        request.firstChannel = firstChannel_;
        request.output = analysisOutput_;
        request.picture = picture_;
        // drawMutex is held during the push, so the processor must not call isTaskWanted or
        // taskDone from inside it on this thread.
        if (!processor->pushTaskFFT(request)) {
            // Refused: give the block up so that the retry asks for it again.
            free->active = false;
            blockCache.blocks.release(b);
            retryTimer_->start();
            return;
        }
        // Still under the lock, so even a worker that finishes at once cannot count the request
        // down before it was counted up.
        ++outstanding_;
    }
}

// Drops the blocks that touch the given rows and asks for them again.
void WidgetTrackSonogram::invalidateRows(uint64_t first, uint64_t count) {
    {
        std::lock_guard<std::mutex> lock(drawMutex);
        if (first >= rows) {
            return;
        }
        // The count is cut to the rows that exist, which also keeps the sum from overflowing for a
        // huge count. The last block is included: with 256 rows per block, 20 rows from row 500
        // end at 520 and release blocks 1 and 2. A range that ends on a block boundary takes in
        // the following block too.
        const uint64_t last = (first + std::min<uint64_t>(count, rows - first)) / blockRows;
        for (uint64_t b = first / blockRows; b <= last; ++b) {
            blockCache.blocks.release(b);
        }
    }
    requestDraws();
}

// The caller holds drawMutex. Ids travel as 32 bits, so the slot's id is cut to the same width
// before comparing. Returns -1 for a request that was retired or already handled.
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

// May run on a worker thread. The cast relies on requestDraws pushing nothing but FFT tasks in
// this view's name. The slot stays active after its image is filled, so no new request can
// overwrite the image before slotDrawDone has stored it.
void WidgetTrackSonogram::taskDone(Processor::TaskAbstract* task) {
    auto* fft = static_cast<Processor::TaskFFT*>(task);
    std::lock_guard<std::mutex> lock(drawMutex);
    const auto id = static_cast<uint32_t>(fft->id);
    const int index = activeProcFor(id);
    if (index >= 0 && drawProcs[index].image) {
        DrawProc& proc = drawProcs[index];
        // The workers finish the pixels; all that is left here is a copy.
        proc.rowsDrawn = fft->output == Processor::FFTOutput::Pixels
                             ? copyPixelRows(fft->pixels.data(), fft->resultColumns,
                                             fft->windowSize / 2, *proc.image)
                             : renderAnswerSpectra(*fft, proc);
        std::lock_guard<std::mutex> announce(signalMutex);
        emit signalDrawDone(id);
    }
    // Retired requests count down here too, because waitForAnswers waits for the answers and not
    // for pictures. The check keeps the unsigned count from wrapping after the destructor has set
    // it to 0.
    if (outstanding_ > 0) {
        --outstanding_;
    }
    answered_.notify_all();
}

// Draws an answer that holds spectra instead of finished pixels. Called under drawMutex, which
// also protects the mapping kept in spectraPicture_ from one answer to the next.
uint64_t WidgetTrackSonogram::renderAnswerSpectra(const Processor::TaskFFT& fft, DrawProc& proc) {
    const uint32_t planes = std::max<uint32_t>(proc.channels, 1);
    // Stereo means at least two channels from the first one shown: of 6 channels, starting at 4
    // leaves 2 and is stereo, starting at 5 leaves 1 and is not. A first channel past the end
    // counts as the last one.
    const bool stereo = planes - std::min(proc.firstChannel, planes - 1) >= 2;
    Processor::SonogramPicture* mapping = Processor::SonogramPicture::reuse(
        spectraPicture_, fft.picture, fft.sampleRate, fft.windowSize, stereo);
    return renderSpectra(fft.spectra.data(), fft.resultColumns, fft.windowSize, proc.channels,
                         *proc.image, proc.firstChannel, mapping);
}

void WidgetTrackSonogram::taskProgress(int32_t kind, int32_t value) {
    if (kind != 1) {
        return;
    }
    progress = value;
    // Queued, because widgets may be updated from the GUI thread only. The overload has to be
    // picked by hand, as update also exists with arguments.
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void WidgetTrackSonogram::slotDrawDone(uint _drawproc_id) {
    uint64_t arrived = BlockMap::none;
    {
        std::lock_guard<std::mutex> lock(drawMutex);
        // Looked up once more: between the emit and this queued call the request may have been
        // retired, and its image replaced or meant for other content.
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
    // Freeing a slot and asking again keeps the chain going until the blocks in reach are held.
    requestDraws();
}

// Must not take drawMutex: setRange in layoutScrollBar can change the value and so call this
// directly while the mutex is held.
void WidgetTrackSonogram::slotScrollBarHoriz(int) {
    update();
}

// Called with drawMutex held. The bar appears when the picture is wider than the view; 1024
// columns in a width of 800 give a range of 0 to 224, so the last column can just reach the right
// edge.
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
    if (rows != 0 && askedOutOfSight()) {
        requestDraws();
    }
}

// Draws the rows top up to but not including end; the caller holds drawMutex. With 256 rows per
// block, a scroll of 500 and 300 rows to paint, it takes 12 rows from the end of block 1, all 256
// of block 2 and 32 of block 3. A block that has not arrived is passed over and stays black.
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

// A hidden bar keeps its last value, so it has to count as 0. isHidden is asked rather than
// isVisible, which would also be false while the window itself is not shown yet.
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
        // Qt does not clear the background of an opaque widget, so missing blocks and the area
        // beside the picture would otherwise keep old pixels.
        painter.fillRect(band, Qt::black);
    }
    if (extentX == 0 || asked.isEmpty()) {
        return;
    }
    // The group may have grown to bring this view into sight without moving it.
    if (rows != 0 && askedOutOfSight()) {
        // Before the lock below, as requestDraws takes the same mutex.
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

    // The bounds are bins: their pixels on the axis shown, at least one apart.
    const int selectionX = xOfBinEdge(selection.startX());
    paintSelection(painter, selectionX,
                   std::max(selectionX + 1, xOfBinEdge(selection.startX() + selection.width())));
    paintBrushOverlay(painter, h0);
    // Subtracted as signed numbers: a cursor at row 90 with a scroll of 100 gives -10, a line
    // above the view, where unsigned numbers would wrap.
    const int cursorY =
        static_cast<int>(static_cast<int64_t>(cursorRow) - static_cast<int64_t>(scroll));
    painter.setPen(cursorColour);
    painter.drawLine(0, cursorY, vis, cursorY);
}

void WidgetTrackSonogram::mousePressEvent(QMouseEvent* event) {
    // Other buttons wait while the brush is dragged.
    if (brushMask_) {
        return;
    }
    if (group) {
        group->selectTrack(this, true);
    }
    if (event->button() == Qt::LeftButton && brushActive()) {
        // startBrush may decline, for example without a track. brushMask_ then stays empty and the
        // press is handled like an ordinary one.
        startBrush(event->position());
        if (brushMask_) {
            return;
        }
    }
    const QPoint at = event->position().toPoint();
    // The starting point for mouseMoveEvent, which drags the content relative to it.
    pressScroll = static_cast<int32_t>(scroll);
    pressY = at.y();
    pressX = at.x();
    // The selection is kept in bins.
    QMouseEvent inBins = eventInBins(*event);
    WidgetTrackAbstract::mousePressEvent(&inBins);
    if (event->button() != Qt::RightButton) {
        return;
    }
    // Built after the base class has handled the press, so the entries fit the selection as it is
    // then. exec returns when the menu closes, and the menu is deleted here rather than kept until
    // the view goes.
    QMenu* menu = makeContextMenu(at.y());
    menu->exec(event->globalPosition().toPoint());
    delete menu;
}

// Builds the menu for a click at widget row y; the caller shows and deletes it. A click outside
// the time selection gets the entries for the whole track, one inside gets the edits.
QMenu* WidgetTrackSonogram::makeContextMenu(int y) {
    auto* menu = new QMenu(this);
    // The selection is vertical in frames, so the row is converted: a scroll of 100, y = 20 and a
    // step of 256 give frame 30720. The start belongs to the selection, the end does not.
    const auto frame = static_cast<int32_t>((static_cast<int64_t>(scroll) + y) * step);
    const bool inSelection =
        selection.height() != 0 && selection.start[1] <= frame && frame < selection.end[1];
    if (!inSelection) {
        connect(menu->addAction("Track Save As..."), &QAction::triggered, this,
                &WidgetTrackSonogram::slotExportTrack);
        connect(menu->addAction("Show Cursor"), &QAction::triggered, this,
                &WidgetTrackSonogram::slotShowCursor);
        addBrushSizeAction(menu);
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
    addBrushSizeAction(menu);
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
        // Copied because the table is a local that no longer exists when the entry is chosen.
        const Processor::BandMode mode = edit.mode;
        connect(action, &QAction::triggered, this, [this, mode] {
            Processor::BandSelection band;
            // The band is read from the track when the entry is chosen; if no valid band comes of
            // it, nothing happens.
            if (!audioTrack || !Processor::bandSelectionOf(*audioTrack, windowSize, mode, band)) {
                return;
            }
            try {
                TrackEdits::filterBandShowingProgress(
                    this, *audioTrack, band, controller ? controller->processor().get() : nullptr);
            } catch (const std::exception& error) {
                reportError(QString::fromUtf8(error.what()));
            }
            // Also reached after a failed edit, so the views show the state the tracks are really
            // in.
            refreshGroup();
        });
    }
    return menu;
}

void WidgetTrackSonogram::mouseMoveEvent(QMouseEvent* event) {
    // During a stroke the base class sees no moves, so the drag does not change the selection as
    // well.
    if (brushMask_) {
        mouseRow = static_cast<int32_t>(event->position().y());
        if (event->buttons() & Qt::LeftButton) {
            continueBrush(event->position());
        }
        return;
    }
    QMouseEvent inBins = eventInBins(*event);
    WidgetTrackAbstract::mouseMoveEvent(&inBins);
    // After the base class, so that the brush ring is the last cursor set.
    if (brushActive()) {
        showBrushPointer();
    }
    if (mode != 0 || !pressed || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const QPoint at = event->position().toPoint();
    // Dragging up scrolls down: pressed at y 50 with a scroll of 100, moving to y 20 gives 130.
    // Moving to y 200 would give -50, so the scroll stops at 0 and pressScroll becomes 150; going
    // back to y 190 then gives 10 at once, without first making up the distance overshot.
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
        // Sideways the drag goes step by step: pressX follows the pointer on each move, so at
        // either end of the bar a change of direction takes effect immediately.
        const int value =
            std::min(std::max(0, hScrollBar->value() + pressX - at.x()), hScrollBar->maximum());
        hScrollBar->setValue(value);
        pressX = at.x();
    }
}

void WidgetTrackSonogram::mouseReleaseEvent(QMouseEvent* event) {
    if (!brushMask_) {
        WidgetTrackAbstract::mouseReleaseEvent(event);
        return;
    }
    // Releasing another button neither ends the stroke nor reaches the base class.
    if (event->button() == Qt::LeftButton) {
        finishBrush();
    }
}

// If both tools are on, the stroke erases, as finishBrush and paintBrushOverlay ask for the eraser
// first.
bool WidgetTrackSonogram::brushActive() const {
    return mode == 2 && (toolOn(controller, "eraser") || toolOn(controller, "pen"));
}

uint32_t WidgetTrackSonogram::brushSize() const {
    return controller ? controller->settings().misc.brush_size : 16;
}

void WidgetTrackSonogram::setBrushSize(uint32_t size) {
    if (!controller) {
        return;
    }
    controller->settings().misc.brush_size = std::clamp(
        size, Settings::SettingsMisc::minimumBrushSize, Settings::SettingsMisc::maximumBrushSize);
    if (brushActive()) {
        showBrushPointer();
    }
}

// Gives a cell in content coordinates, so painted cells stay with the picture when the view
// scrolls. Position (10.7, 5.2) with 200 as the first column and a scroll of 1000 is column 210,
// row 1005. It is floored because rounding would pick the neighbouring pixel.
QPointF WidgetTrackSonogram::brushCell(const QPointF& at) const {
    // One pixel is one row by one column (a bin on the linear axis); the point's pixel is the
    // cell's centre.
    return QPointF(std::floor(at.x()) + firstBinShown(),
                   std::floor(at.y()) + static_cast<double>(scroll));
}

// Begins a stroke with a single disc. A non-empty brushMask_ is what marks a stroke as running for
// the mouse and paint handlers, so returning early leaves the view in its normal state.
void WidgetTrackSonogram::startBrush(const QPointF& at) {
    if (!audioTrack || !isValidFftWindow(windowSize) || step == 0 || extentX == 0) {
        return;
    }
    brushMask_ = std::make_unique<Processor::BrushMask>(windowSize, step);
    brushLast_ = brushCell(at);
    brushMask_->paintDisc(brushLast_.y(), brushLast_.x(), brushSize());
    // The radius and 2 pixels to spare for rounding: a brush of 16 repaints 10 pixels each way.
    const int reach = static_cast<int>(brushSize()) / 2 + 2;
    const QPoint centre = at.toPoint();
    update(QRect(centre - QPoint(reach, reach), centre + QPoint(reach, reach)));
}

void WidgetTrackSonogram::continueBrush(const QPointF& at) {
    const QPointF cell = brushCell(at);
    if (cell == brushLast_) {
        return;
    }
    // Paints the whole way from the last cell, as a fast pointer skips many pixels between two
    // events.
    brushMask_->paintStroke(brushLast_.y(), brushLast_.x(), cell.y(), cell.x(), brushSize());
    // Only the cells the stroke can have reached are painted again.
    const int reach = static_cast<int>(brushSize()) / 2 + 2;
    const QPoint offset(firstBinShown(), static_cast<int>(scroll));
    // Back to widget coordinates, and normalized because a stroke may run up or to the left, which
    // would give a rectangle of negative size.
    const QRect stroke = QRect(brushLast_.toPoint() - offset, cell.toPoint() - offset).normalized();
    update(stroke.adjusted(-reach, -reach, reach, reach));
    brushLast_ = cell;
}

namespace {

// The brush paints the view's columns; on the log and mel axes a column is not a bin, so the
// edit gets the bins each painted column shows.
std::unique_ptr<Processor::BrushMask> binsOfColumns(const Processor::BrushMask& columns,
                                                    const Processor::FrequencyAxis& axis) {
    auto bins = std::make_unique<Processor::BrushMask>(columns.windowSize(), columns.step());
    for (const auto& [row, cells] : columns.rows()) {
        for (uint32_t x = 0; x < cells.size() && x < axis.width(); ++x) {
            if (cells[x] == 0) {
                continue;
            }
            // A high column on the log axis may show several bins, and each of them is painted;
            // low columns may share one bin, which is then painted more than once. The last bin is
            // included.
            for (uint32_t b = axis.firstBin(x); b <= axis.lastBin(x); ++b) {
                bins->paintCell(row, b);
            }
        }
    }
    return bins;
}

} // namespace

void WidgetTrackSonogram::finishBrush() {
    // Taken out of the member first, so that the stroke is over for the mouse and paint handlers
    // while the edit runs, and stays over if the edit throws.
    std::unique_ptr<Processor::BrushMask> mask = std::move(brushMask_);
    update();
    if (!mask || mask->empty() || !audioTrack) {
        return;
    }
    if (picture_.scale != Processor::FrequencyScale::Linear) {
        mask = binsOfColumns(*mask, frequencyAxis());
    }
    const Processor::BrushMode brush =
        toolOn(controller, "eraser") ? Processor::BrushMode::Erase : Processor::BrushMode::Fill;
    try {
        TrackEdits::applyBrushShowingProgress(this, *audioTrack, *mask, brush,
                                              controller ? controller->processor().get() : nullptr);
    } catch (const std::exception& error) {
        reportError(QString::fromUtf8(error.what()));
    }
    refreshGroup();
}

// Draws the stroke so far. The mask's rows are ordered by view row, so the loop starts at the
// first row in sight and stops at the bottom edge.
void WidgetTrackSonogram::paintBrushOverlay(QPainter& painter, int h0) {
    if (!brushMask_) {
        return;
    }
    const QColor colour = toolOn(controller, "eraser") ? eraserColour : penColour;
    const auto& painted = brushMask_->rows();
    const uint64_t end = scroll + static_cast<uint64_t>(std::max(0, height()));
    for (auto it = painted.lower_bound(scroll); it != painted.end() && it->first < end; ++it) {
        const int y = static_cast<int>(it->first - scroll);
        const std::vector<uint8_t>& cells = it->second;
        for (size_t b = 0; b < cells.size();) {
            if (cells[b] == 0) {
                ++b;
                continue;
            }
            // Neighbouring cells are joined into one rectangle: cells 0 1 1 1 0 give one of width
            // 3. The rectangles do not overlap, which keeps the translucent colour even.
            size_t e = b;
            while (e < cells.size() && cells[e] != 0) {
                ++e;
            }
            painter.fillRect(QRect(static_cast<int>(b) - h0, y, static_cast<int>(e - b), 1),
                             colour);
            b = e;
        }
    }
}

void WidgetTrackSonogram::showBrushPointer() {
    const uint32_t size = brushSize();
    // The cursor is drawn again only for a new size, as this runs on each mouse move.
    if (size != brushPointerSize_) {
        // A white ring with a dark edge shows on both the dark and the bright parts of a picture.
        const int side = static_cast<int>(size) + 4;
        QPixmap ring(side, side);
        ring.fill(Qt::transparent);
        QPainter painter(&ring);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(2.0, 2.0, size, size);
        painter.setPen(QPen(QColor(0, 0, 0, 0xC0), 3.0));
        painter.drawEllipse(circle);
        painter.setPen(QPen(Qt::white, 1.0));
        painter.drawEllipse(circle);
        // Painting has to be finished before the pixmap is handed to the cursor.
        painter.end();
        brushPointer_ = QCursor(ring, side / 2, side / 2);
        brushPointerSize_ = size;
    }
    setCursor(brushPointer_);
}

void WidgetTrackSonogram::addBrushSizeAction(QMenu* menu) {
    // Offered while the brush is in use, where its size matters.
    if (!brushActive()) {
        return;
    }
    menu->addSeparator();
    connect(menu->addAction("Brush Size..."), &QAction::triggered, this,
            &WidgetTrackSonogram::slotBrushSize);
}

// Returns 0 when the dialog is cancelled; getInt itself would give back the current size then,
// which looks like an answer.
int WidgetTrackSonogram::askBrushSize(int current) {
    bool accepted = false;
    const int size = QInputDialog::getInt(
        this, "Brush Size", "Diameter of the brush in pixels:", current,
        static_cast<int>(Settings::SettingsMisc::minimumBrushSize),
        static_cast<int>(Settings::SettingsMisc::maximumBrushSize), 1, &accepted);
    return accepted ? size : 0;
}

void WidgetTrackSonogram::slotBrushSize() {
    const int size = askBrushSize(static_cast<int>(brushSize()));
    if (size > 0) {
        setBrushSize(static_cast<uint32_t>(size));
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

// Lets the errors of writing through to the caller; slotExportTrack turns them into a message.
void WidgetTrackSonogram::exportTrack(const QString& path) {
    if (!audioTrack) {
        return;
    }
    TrackEdits::writeFrames(*audioTrack, 0, audioTrack->params.frames,
                            utf16ToUtf8(path.toStdU16String()));
}

// Returns an empty path when the user cancels, which callers take as nothing to do.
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

// Cuts from the whole group of tracks and not just from this one, so without a group it does
// nothing. The views are refreshed even after a failure; slotCopySelection leaves that out, as
// copying changes no track.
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

// Writes the selected time range of this track; a selected band is not passed on and has no effect
// on the file.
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

// Overwrites the selected time range in place. kind is a TrackEdits::Fill carried as an int, so
// callers must pass one of its values.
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

// A slot stays active until its block is stored, so false means that finished pictures have been
// taken over too. The timer is asked as well, because a refused request holds no slot while it
// waits for the retry.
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

// Can be higher than the number of active slots: requests that were retired but have not answered
// yet are still counted.
uint32_t WidgetTrackSonogram::requestsOutstanding() {
    std::lock_guard<std::mutex> lock(drawMutex);
    return outstanding_;
}
