#include "gui/WidgetTracksGroup.h"

#include "audio/TrackAudio.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "gui/FollowAnimationDriver.h"
#include "gui/WidgetAnchor.h"
#include "gui/WidgetFFTRegulator.h"
#include "gui/WidgetHeaders.h"
#include "processor/Processor.h"
#include "project/TrackMarks.h"
#include "project/TrackTimeLine.h"
#include "project/TracksGroup.h"
#include "views/ErrorBox.h"
#include "views/IViewServices.h"
#include "views/WidgetFrequencyRuler.h"
#include "views/WidgetTrackMarks.h"
#include "views/WidgetTrackSonogram.h"
#include "views/WidgetTrackTimeLine.h"
#include "views/WidgetTrackWaveForm.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

// A scroll bar that repaints only when its handle moves. Following playback changes the value many
// times a second, mostly by less than a pixel of the handle's way.
class ScrollBarRepaintingOnMoves : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    // The bar covers every pixel it paints with the window colour first, so a moving handle need
    // not repaint the group beneath it. Styles clear the attribute when they polish a widget.
    bool event(QEvent* event) override {
        const bool handled = QScrollBar::event(event);
        if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) {
            setAttribute(Qt::WA_OpaquePaintEvent);
        }
        return handled;
    }
    void sliderChange(SliderChange change) override {
        if (change == SliderValueChange) {
            // Asking the style where the handle is costs more than the rest of a follow step's
            // work on the bar; most steps leave it on the same pixel, which the track's
            // arithmetic tells without the style.
            if (isVisible() && !shownHandle_.isNull() && handleStaysAt(shownHandle_.top())) {
                return;
            }
            const QRect handle = handleRect();
            if (handle == shownHandle_ && isVisible()) {
                return;
            }
            if (isVisible() && !shownHandle_.isNull()) {
                // Only the handle's old and new places change, with the edge the style draws
                // around it; the groove stays as it is.
                const QRegion changed(
                    shownHandle_.united(handle).adjusted(0, -handleEdge, 0, handleEdge));
                update(changed);
                shownHandle_ = handle;
                return;
            }
            shownHandle_ = handle;
        } else {
            shownHandle_ = QRect();
        }
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override {
        shownHandle_ = handleRect();
        // Hovered or pressed parts look different, and only the bar itself knows which they are.
        if (underMouse() || mouseGrabber() == this) {
            {
                QPainter painter(this);
                painter.fillRect(event->rect(), palette().color(backgroundRole()));
            }
            QScrollBar::paintEvent(event);
            return;
        }
        paintInStrips(event->region());
    }

private:
    // The style draws the whole bar whatever the region asks for. Drawn straight into the window,
    // its gradients and lines along the full height go to Qt's painting threads (the raster
    // engine shares out fills of about a hundred rows and more) on every move of the handle;
    // drawn into an image a few dozen rows tall, the same picture is filled on this thread at a
    // small part of the cost.
    void paintInStrips(const QRegion& region) {
        static constexpr int stripRows = 64;
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.subControls = QStyle::SC_All;
        const qreal ratio = devicePixelRatio();
        QPainter painter(this);
        for (const QRect& band : region) {
            for (int y = band.top(); y <= band.bottom(); y += stripRows) {
                const QRect strip(band.left(), y, band.width(),
                                  std::min(stripRows, band.bottom() + 1 - y));
                const QSize pixels = (QSizeF(strip.size()) * ratio).toSize();
                if (strip_.size() != pixels || strip_.devicePixelRatio() != ratio) {
                    strip_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
                    strip_.setDevicePixelRatio(ratio);
                }
                // What shows through the bar is the window colour behind it.
                strip_.fill(palette().color(backgroundRole()));
                QPainter stripPainter(&strip_);
                stripPainter.translate(-strip.topLeft());
                style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &stripPainter, this);
                stripPainter.end();
                painter.drawImage(strip.topLeft(), strip_);
            }
        }
    }
    QRect handleRect() const { return handleRectAt(sliderPosition()); }

    // The handle's top for a slider position, from the groove and the handle's length as the
    // style gives them for the bar's present range, page step, size and style.
    struct Track {
        int minimum = 0, maximum = 0, pageStep = 0;
        QSize size;
        const QStyle* style = nullptr;
        int grooveTop = 0, span = 0;
        bool linear = false;
        bool sameBar(const QScrollBar& bar) const {
            return minimum == bar.minimum() && maximum == bar.maximum() &&
                   pageStep == bar.pageStep() && size == bar.size() && style == bar.style();
        }
        int topAt(int position) const {
            return grooveTop + QStyle::sliderPositionFromValue(minimum, maximum, position, span);
        }
    };
    QRect handleRectAt(int position) const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.sliderPosition = position;
        option.sliderValue = position;
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                       this);
    }
    // Whether the handle's top stays at the given pixel for the present position. Only a style
    // seen to place the handle by that arithmetic, at both ends, at points between and here, is
    // trusted with it.
    bool handleStaysAt(int top) {
        if (orientation() != Qt::Vertical || invertedAppearance()) {
            return false;
        }
        if (!track_.sameBar(*this)) {
            track_ = Track{minimum(), maximum(), pageStep(), size(), style()};
            const QRect first = handleRectAt(minimum());
            const QRect last = handleRectAt(maximum());
            track_.grooveTop = first.top();
            track_.span = last.top() - first.top();
            track_.linear = track_.span > 0 && first.height() == last.height();
            const int range = maximum() - minimum();
            for (const int position : {minimum() + range / 3, minimum() + range / 2,
                                       maximum() - range / 3, sliderPosition()}) {
                track_.linear =
                    track_.linear && track_.topAt(position) == handleRectAt(position).top();
            }
        }
        return track_.linear && track_.topAt(sliderPosition()) == top;
    }

    // Pixels the style draws beyond the handle's rectangle (its frame).
    static constexpr int handleEdge = 2;

    QRect shownHandle_;
    Track track_;
    QImage strip_;
};

} // namespace

WidgetTracksGroup::WidgetTracksGroup(QWidget* parent, IViewServices* controller,
                                     std::shared_ptr<TracksGroup> tracksGroup)
    : WidgetTrackAbstract(parent, nullptr, nullptr, controller),
      tracksGroup_(std::move(tracksGroup)) {
    headers_ = new WidgetHeaders(this);
    headers_->selectOnPress = true;
    headers_->fitToWidth = true;
    headers_->setGeometry(0, 0, 100, headerHeight);

    area_ = new QWidget(this);
    area_->move(0, headerHeight);
    // Opaque, so that a scroll of the area moves the pixels of all its views at once; where no
    // view covers it, it shows the window colour that showed through it before.
    area_->setAutoFillBackground(true);

    rulerStrip_ = new WidgetFrequencyRuler(this, nullptr);
    rulerStrip_->hide();

    scrollBar_ = new ScrollBarRepaintingOnMoves(Qt::Vertical, this);
    scrollBar_->setRange(0, 0);
    scrollBar_->setEnabled(false);
    // The keys belong to the main window (cursor, page and edit keys).
    scrollBar_->setFocusPolicy(Qt::NoFocus);

    hScrollBar_ = new QScrollBar(Qt::Horizontal, this);
    hScrollBar_->setRange(0, 0);
    hScrollBar_->setSingleStep(32);
    hScrollBar_->setFocusPolicy(Qt::NoFocus);
    hScrollBar_->hide();

    animation_ = std::make_shared<QPropertyAnimation>(this, "animparam");
    followDriver_ = std::make_unique<FollowAnimationDriver>(static_cast<int>(followIntervalMs));

    if (tracksGroup_) {
        tracksGroup_->setClient(this);
    }

    connect(scrollBar_, &QScrollBar::valueChanged, this,
            &WidgetTracksGroup::slotScrollVerticalChanged);
    connect(hScrollBar_, &QScrollBar::valueChanged, this,
            &WidgetTracksGroup::slotScrollHorizontalChanged);
    connect(headers_, &WidgetHeaders::signalSelected, this, &WidgetTracksGroup::slotHeaderSelected);
    connect(headers_, &WidgetHeaders::signalClose, this, &WidgetTracksGroup::slotHeaderClose);
    connect(headers_, &WidgetHeaders::signalResize, this, &WidgetTracksGroup::slotHeaderResize);
    connect(headers_, &WidgetHeaders::signalMove, this, &WidgetTracksGroup::slotHeaderMove);
    connect(headers_, &WidgetHeaders::signalRename, this, &WidgetTracksGroup::slotHeaderRename);
    connect(headers_, &WidgetHeaders::signalMenu, this, &WidgetTracksGroup::slotHeaderMenu);
}

WidgetTracksGroup::~WidgetTracksGroup() {
    animation_->stop();
    animation_.reset();
    followDriver_.reset();
    // The anchors in the headers are registered in anchors_, a member that dies
    // before the Qt children would: take the headers and the views down first.
    delete headers_;
    headers_ = nullptr;
    for (WidgetFrequencyRuler* ruler : rulers_) {
        delete ruler;
    }
    rulers_.clear();
    for (WidgetTrackAbstract* view : views_) {
        delete view;
    }
    views_.clear();
    if (tracksGroup_ && tracksGroup_->client() == this) {
        tracksGroup_->setClient(nullptr);
    }
}

void WidgetTracksGroup::refresh() {
    for (WidgetTrackAbstract* view : views_) {
        view->refresh();
    }
    // Edits change the length of tracks; the scroll range follows.
    updateScrollBar();
}

uint32_t WidgetTracksGroup::rowCount() {
    uint32_t count = 0;
    for (WidgetTrackAbstract* view : views_) {
        count = std::max(count, view->rowCount());
    }
    return count;
}

void WidgetTracksGroup::setScroll(uint64_t value) {
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int>::max());
    scrollBar_->setValue(static_cast<int>(std::min(value, limit)));
}

void WidgetTracksGroup::slotScrollVerticalChanged(int value) {
    const uint64_t old = scroll;
    scroll = static_cast<uint64_t>(std::max(value, 0));
    if (moveViewsTogether(old)) {
        return;
    }
    for (WidgetTrackAbstract* view : views_) {
        view->setScroll(scroll);
    }
}

bool WidgetTracksGroup::moveViewsTogether(uint64_t oldScroll) {
    const bool down = scroll > oldScroll;
    const uint64_t distance = down ? scroll - oldScroll : oldScroll - scroll;
    const int h = area_->height();
    if (distance == 0 || distance >= static_cast<uint64_t>(std::max(0, h)) || !area_->isVisible()) {
        return false;
    }
    for (WidgetTrackAbstract* view : views_) {
        if (!view->isOutOfSight() && !view->movesWithGroup(scroll)) {
            return false;
        }
    }
    // Views scrolled one by one walk the window's rows once each; the area walks them once for
    // all. Paints already asked for must land first: the move would carry their old pixels along
    // to where nothing paints them again.
    QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
    const int d = static_cast<int>(distance);
    area_->scroll(0, down ? -d : d, area_->rect());
    for (WidgetTrackAbstract* view : views_) {
        if (view->isOutOfSight()) {
            view->setScroll(scroll);
        } else {
            view->scrollMovedByGroup(scroll);
        }
    }
    return true;
}

void WidgetTracksGroup::slotScrollHorizontalChanged(int) {
    layoutViews();
}

void WidgetTracksGroup::scrollBy(int32_t delta) {
    scrollBar_->setValue(scrollBar_->value() - delta);
}

bool WidgetTracksGroup::cursorAsync() {
    return controller->settings().toolbar.stateOf("cursor_async") != 0;
}

uint64_t WidgetTracksGroup::scrollToShow(uint64_t row) {
    return keepRowVisible(scroll, area_->height(), row);
}

int WidgetTracksGroup::moveCursor(int64_t rows) {
    std::shared_ptr<TrackAudio> track = tracksGroup_ ? tracksGroup_->activeTrackAudio() : nullptr;
    if (!track) {
        return 0;
    }
    const int64_t delta = rows * static_cast<int64_t>(step);
    if (delta < 0 && static_cast<uint64_t>(-delta) > track->cursor) {
        track->cursor = 0;
    } else {
        track->cursor = track->cursor + static_cast<uint64_t>(delta);
    }
    if (step != 0) {
        setScroll(scrollToShow(track->cursor / step));
    }
    if (!cursorAsync()) {
        tracksGroup_->setTracksCursor(track->cursor);
    }
    refresh();
    return 0;
}

void WidgetTracksGroup::setMode(int newMode) {
    mode = newMode;
    for (WidgetTrackAbstract* view : views_) {
        view->setMode(newMode);
    }
}

void WidgetTracksGroup::setStep(uint32_t newStep) {
    if (newStep == 0) {
        return;
    }
    step = newStep;
    bool pointerInside = false;
    uint64_t newScroll = scroll;
    for (WidgetTrackAbstract* view : views_) {
        const bool inside = view->isMouseInside();
        view->setStep(newStep);
        if (inside) {
            pointerInside = true;
            newScroll = view->getScroll();
        }
    }
    if (pointerInside) {
        scroll = newScroll;
        for (WidgetTrackAbstract* view : views_) {
            view->setScroll(scroll);
        }
    }
    updateScrollBar();
}

void WidgetTracksGroup::selectTrack(WidgetTrackAbstract* view, bool select) {
    headers_->setSelectedAll(false);
    selectedView_ = nullptr;
    if (tracksGroup_) {
        tracksGroup_->setTracksSelected(false);
    }
    if (!select || !view) {
        return;
    }
    auto it = std::find(views_.begin(), views_.end(), view);
    if (it == views_.end()) {
        return;
    }
    selectedView_ = view;
    headers_->setSelected(static_cast<uint>(it - views_.begin()), true);
    if (view->trackAbstract()) {
        view->trackAbstract()->selected = true;
    }
}

void WidgetTracksGroup::addMarksView(const std::shared_ptr<TrackMarks>& track) {
    if (!track) {
        return;
    }
    auto* view = new WidgetTrackMarks(area_, this, controller, track);
    view->setFixedWidth(140);
    addView(view, track);
}

void WidgetTracksGroup::addSonogramView(const std::shared_ptr<TrackAudio>& track) {
    addAudioView(track, kindSonogram);
}

void WidgetTracksGroup::addAudioView(const std::shared_ptr<TrackAudio>& track, int kind) {
    if (!track) {
        return;
    }
    const uint32_t window = controller->settings().misc.default_fftwin;
    if (kind == kindSonogram) {
        auto* view = new WidgetTrackSonogram(area_, this, controller, track);
        view->setFixedWidth(static_cast<int>(window / 2));
        view->setWindowSize(window);
        addView(view, track);
    } else if (kind == kindWaveForm) {
        auto* view = new WidgetTrackWaveForm(area_, this, controller, track);
        view->setFixedWidth(128);
        addView(view, track);
    }
}

void WidgetTracksGroup::addTimeLineView(const std::shared_ptr<TrackTimeLine>& track) {
    if (!track) {
        return;
    }
    auto* view = new WidgetTrackTimeLine(area_, this, controller, track);
    view->setFixedWidth(view->width());
    addView(view, track);
}

void WidgetTracksGroup::addView(WidgetTrackAbstract* view,
                                const std::shared_ptr<TrackAbstract>& track) {
    // In its place before its first refresh: a view beyond the part in sight asks for nothing.
    views_.push_back(view);
    attachView(view);
    layoutViews();
    view->setScroll(scroll);
    view->setStep(step);
    view->setMode(modeFromToolStates(controller));
    view->show();

    const uint index = headers_->addHeader(headerTitle(track->name()), view->width(), 4);
    headers_->setHeaderToolTip(index, QString::fromStdString(track->name()));
    const int kind = view->viewType();
    if (kind == kindSonogram || kind == kindWaveForm) {
        headers_->addWidgetToHeader(index,
                                    new WidgetAnchor(nullptr, &anchors_, view->trackAudio()));
    }
    if (kind == kindSonogram) {
        const uint32_t window = controller->settings().misc.default_fftwin;
        headers_->addWidgetToHeader(index, new WidgetFFTRegulator(nullptr, window, view));
    }

    layoutViews();
    updateScrollBar();
    update();
    // All views, not just the new one: a first audio track gives the project its
    // rate, which a ruler added before needs for its labels.
    refresh();

    if (track->type() == 1 || track->type() == 2) {
        ++track->viewCount;
    }
    // The header bar shows a new header selected; the track follows, so that the
    // commands act on what the header shows.
    selectTrack(view, true);
}

void WidgetTracksGroup::slotHeaderClose(uint index) {
    if (!validIndex(index)) {
        return;
    }
    WidgetTrackAbstract* view = views_[index];
    // Keep the track alive until the view is gone.
    std::shared_ptr<TrackAbstract> keep;
    if (auto audio = view->trackAudio()) {
        keep = audio;
    } else if (auto marks = view->trackMarks()) {
        keep = marks;
    }
    TrackAbstract* track = view->trackAbstract();
    if (track && (track->type() == 1 || track->type() == 2) && track->viewCount > 0) {
        --track->viewCount;
        if (track->viewCount == 0 && tracksGroup_) {
            tracksGroup_->removeTrack(track);
        }
    }
    if (selectedView_ == view) {
        selectedView_ = nullptr;
    }
    views_.erase(views_.begin() + index);
    headers_->delHeader(index);
    detachView(view);
    delete view;
    layoutViews();
    updateScrollBar();
    update();
}

void WidgetTracksGroup::slotHeaderSelected(uint index) {
    if (!validIndex(index)) {
        return;
    }
    selectTrack(views_[index], true);
}

void WidgetTracksGroup::slotHeaderMove(uint from, uint to) {
    if (!validIndex(from) || !validIndex(to) || from == to) {
        return;
    }
    WidgetTrackAbstract* view = views_[from];
    views_.erase(views_.begin() + from);
    views_.insert(views_.begin() + to, view);
    layoutViews();
    update();
}

void WidgetTracksGroup::slotHeaderResize(uint index, uint width) {
    if (!validIndex(index)) {
        return;
    }
    views_[index]->setFixedWidth(static_cast<int>(width));
    layoutViews();
    updateScrollBar();
}

void WidgetTracksGroup::setViewWidth(WidgetTrackAbstract* view, int width) {
    auto it = std::find(views_.begin(), views_.end(), view);
    if (it == views_.end() || width <= 0) {
        return;
    }
    view->setFixedWidth(width);
    headers_->setHeaderWidth(static_cast<uint>(it - views_.begin()), width);
    layoutViews();
    updateScrollBar();
    update();
}

int WidgetTracksGroup::firstWindowWidth(const QWidget* window, int savedWidth, uint32_t fftWindow) {
    int wanted = rulerWidth + static_cast<int>(fftWindow / 2) + scrollBarWidth;
    const QScreen* screen = window ? window->screen() : nullptr;
    if (screen) {
        wanted = std::min(wanted, screen->availableGeometry().width());
    }
    return std::max(savedWidth, wanted);
}

QString WidgetTracksGroup::headerTitle(const std::string& name) {
    QString path = QString::fromStdString(name);
    while (path.size() > 1 && (path.endsWith('/') || path.endsWith('\\'))) {
        path.chop(1);
    }
    const qsizetype cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    const QString last = path.mid(cut + 1);
    return last.isEmpty() ? path : last;
}

void WidgetTracksGroup::slotHeaderRename(uint index, QString text) {
    if (!validIndex(index) || !views_[index]->trackAbstract()) {
        return;
    }
    views_[index]->trackAbstract()->setName(utf16ToUtf8(text.toStdU16String()));
}

void WidgetTracksGroup::slotHeaderMenu(uint index, int x, int y) {
    if (!validIndex(index) || !views_[index]->trackAudio()) {
        return;
    }
    QMenu menu(this);
    connect(menu.addAction(tr("+ FFT")), &QAction::triggered, this, &WidgetTracksGroup::slotNewFFT);
    connect(menu.addAction(tr("+ WaveForm")), &QAction::triggered, this,
            &WidgetTracksGroup::slotNewWaveForm);
    connect(menu.addAction(tr("Save As WAV...")), &QAction::triggered, this,
            &WidgetTracksGroup::slotSaveAsWav);
    // Tracks of many channels are shown a pair at a time; the view offers the pairs.
    if (auto* sonogram = qobject_cast<WidgetTrackSonogram*>(views_[index])) {
        sonogram->addChannelMenu(menu);
        sonogram->addPictureMenu(menu);
    } else if (auto* waveForm = qobject_cast<WidgetTrackWaveForm*>(views_[index])) {
        waveForm->addChannelMenu(menu);
    }
    menuIndex_ = static_cast<int32_t>(index);
    menu.exec(mapToGlobal(QPoint(x, y)));
    menuIndex_ = -1;
}

std::shared_ptr<TrackAudio> WidgetTracksGroup::menuTrackAudio() {
    if (menuIndex_ < 0 || !validIndex(static_cast<uint>(menuIndex_))) {
        return nullptr;
    }
    return views_[static_cast<size_t>(menuIndex_)]->trackAudio();
}

void WidgetTracksGroup::slotNewFFT() {
    if (auto track = menuTrackAudio()) {
        addAudioView(track, kindSonogram);
    }
}

void WidgetTracksGroup::slotNewWaveForm() {
    if (auto track = menuTrackAudio()) {
        addAudioView(track, kindWaveForm);
    }
}

void WidgetTracksGroup::slotSaveAsWav() {
    std::shared_ptr<TrackAudio> track = menuTrackAudio();
    if (!track) {
        return;
    }
    QFileDialog dialog(this);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const std::string path = utf16ToUtf8(dialog.selectedFiles().first().toStdU16String());
    try {
        std::lock_guard<std::mutex> lock(*track->mutex);
        track->save(path);
    } catch (const std::exception& error) {
        // The message names the directory unless it does already.
        const QString text = QString::fromUtf8(error.what());
        const QString name = QString::fromUtf8(path.c_str());
        ErrorBox::show(this, text.contains(name) ? text : name + QStringLiteral(": ") + text);
    }
}

void WidgetTracksGroup::rebuildViews() {
    while (!views_.empty()) {
        slotHeaderClose(0);
    }
    if (!tracksGroup_) {
        return;
    }
    std::vector<std::shared_ptr<TrackMarks>> marks;
    tracksGroup_->getTracksMarks(marks);
    for (const auto& track : marks) {
        addMarksView(track);
    }
    std::vector<std::shared_ptr<TrackAudio>> audio;
    tracksGroup_->getTracksAudio(audio);
    for (const auto& track : audio) {
        addAudioView(track, kindSonogram);
    }
}

void WidgetTracksGroup::undo() {
    std::shared_ptr<TrackAudio> track = tracksGroup_ ? tracksGroup_->activeTrackAudio() : nullptr;
    if (!track) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(*track->mutex);
        track->undo();
    }
    refresh();
}

void WidgetTracksGroup::redo() {
    std::shared_ptr<TrackAudio> track = tracksGroup_ ? tracksGroup_->activeTrackAudio() : nullptr;
    if (!track) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(*track->mutex);
        track->redo();
    }
    refresh();
}

void WidgetTracksGroup::startPlaybackAnimation() {
    std::shared_ptr<TrackAudio> track = tracksGroup_ ? tracksGroup_->activeTrackAudio() : nullptr;
    if (!track) {
        return;
    }
    playbackStart_ = track->cursor;
    playbackClock_.start();
    lastFollow_ = -followIntervalMs;
    animation_->stop();
    followDriver_->use();
    animation_->setDuration(1000);
    animation_->setStartValue(0);
    animation_->setEndValue(1000);
    animation_->setLoopCount(-1);
    animation_->start();
    animation_->setCurrentTime(0);
}

void WidgetTracksGroup::stopPlaybackAnimation() {
    animation_->stop();
    followDriver_->release();
}

uint64_t WidgetTracksGroup::playbackRow(int64_t elapsedMs) {
    const uint64_t perMs = tracksGroup_ ? tracksGroup_->getAudioParams().rate / 1000 : 0;
    const uint64_t frame = playbackStart_ + static_cast<uint64_t>(elapsedMs) * perMs;
    return step == 0 ? 0 : frame / step;
}

void WidgetTracksGroup::setAnimParam(int value) {
    animParam_ = value;
    if (step == 0 || !playbackClock_.isValid()) {
        return;
    }
    const int64_t elapsed = playbackClock_.elapsed();
    if (elapsed == 0) {
        return;
    }
    // Every scroll moves the pixels of all views, and about 30 a second follow the play position
    // as smoothly to the eye as 60. The follow driver ticks at that rate; Qt's own 16 ms ticks
    // (another group's driver in use) skip every other one. The margin keeps a tick that comes
    // a little early from being skipped.
    if (elapsed - lastFollow_ < followIntervalMs - followMarginMs && elapsed >= lastFollow_) {
        return;
    }
    lastFollow_ = elapsed;
    const uint64_t row = playbackRow(elapsed);
    showRow(row);
    setScroll(scrollToShow(row));
    refresh();
}

void WidgetTracksGroup::resizeEvent(QResizeEvent* event) {
    WidgetTrackAbstract::resizeEvent(event);
    const int w = event->size().width();
    const int h = event->size().height();
    if (w <= 0 || h <= 0) {
        return;
    }
    scrollBar_->setGeometry(w - scrollBarWidth, 0, scrollBarWidth, h);
    headers_->resize(std::max(0, w - scrollBarWidth), headerHeight);
    layoutViews();
    updateScrollBar();
}

void WidgetTracksGroup::layoutViews() {
    const int areaWidth = std::max(0, width() - scrollBarWidth);
    int total = 0;
    for (WidgetTrackAbstract* view : views_) {
        total += view->width();
    }
    // Views wider in all than the area get a horizontal scroll bar below them,
    // which takes its height from the views; so do the frequency rulers above.
    const bool wide = total > areaWidth;
    const int rulerHeight = rulers_.empty() ? 0 : WidgetFrequencyRuler::rulerHeight;
    const int viewHeight =
        std::max(0, height() - headerHeight - rulerHeight - (wide ? scrollBarWidth : 0));
    area_->setGeometry(0, headerHeight + rulerHeight, areaWidth, viewHeight);
    rulerStrip_->setVisible(rulerHeight > 0);
    {
        const QSignalBlocker blocker(hScrollBar_);
        hScrollBar_->setRange(0, std::max(0, total - areaWidth));
        hScrollBar_->setPageStep(std::max(1, areaWidth));
    }
    hScrollBar_->setGeometry(0, height() - scrollBarWidth, areaWidth, scrollBarWidth);
    hScrollBar_->setVisible(wide);
    const int offset = wide ? hScrollBar_->value() : 0;
    int x = -offset;
    // The strip ends with the last column, as the headers do.
    rulerStrip_->setGeometry(0, headerHeight, std::min(areaWidth, std::max(0, total - offset)),
                             rulerHeight);
    for (WidgetTrackAbstract* view : views_) {
        view->setFixedHeight(viewHeight);
        view->move(x, 0);
        if (WidgetFrequencyRuler* ruler = rulerOf(view)) {
            ruler->setGeometry(x, 0, view->width(), rulerHeight);
        }
        x += view->width();
    }
    headers_->setScrollX(offset);
}

void WidgetTracksGroup::updateScrollBar() {
    {
        const QSignalBlocker blocker(scrollBar_);
        scrollBar_->setEnabled(!views_.empty());
        // The handle shows how much of the length is in sight.
        scrollBar_->setPageStep(std::max(1, area_->height()));
        // The last row may come up to the bottom of the views, not above it.
        const uint32_t limit = static_cast<uint32_t>(std::numeric_limits<int>::max());
        const uint32_t rows = std::min(rowCount(), limit);
        const uint32_t shown = static_cast<uint32_t>(std::max(0, area_->height()));
        scrollBar_->setRange(0, static_cast<int>(rows > shown ? rows - shown : 0));
        if (!views_.empty()) {
            setScroll(scroll);
        }
    }
    // A shorter range pulls the value back; the views follow it.
    if (!views_.empty() && static_cast<uint64_t>(scrollBar_->value()) != scroll) {
        slotScrollVerticalChanged(scrollBar_->value());
    }
}

WidgetFrequencyRuler* WidgetTracksGroup::rulerOf(const WidgetTrackAbstract* view) const {
    for (WidgetFrequencyRuler* ruler : rulers_) {
        if (ruler->view() == view) {
            return ruler;
        }
    }
    return nullptr;
}

void WidgetTracksGroup::attachView(WidgetTrackAbstract* view) {
    // Every view reports the pointer, with or without a button held, for the readout line.
    view->setMouseTracking(true);
    connect(view, &WidgetTrackAbstract::signalPointerMoved, this,
            [this, view](int x, int y) { emit signalPointerOver(view, x, y); });
    connect(view, &WidgetTrackAbstract::signalPointerLeft, this,
            [this] { emit signalPointerOver(nullptr, 0, 0); });
    if (auto* sonogram = qobject_cast<WidgetTrackSonogram*>(view)) {
        auto* ruler = new WidgetFrequencyRuler(rulerStrip_, sonogram);
        ruler->show();
        rulers_.push_back(ruler);
    }
}

void WidgetTracksGroup::detachView(WidgetTrackAbstract* view) {
    if (WidgetFrequencyRuler* ruler = rulerOf(view)) {
        rulers_.erase(std::find(rulers_.begin(), rulers_.end(), ruler));
        delete ruler;
    }
}
