/*
 * Builds the main window and turns its menu, tool bar, keys and wheel into calls on the project
 * manager, the processor and the controller, catching their exceptions so that a failure ends in
 * an error box. The row of project headers and the project manager keep two lists matched by index
 * alone, so a project added, moved or closed in one must be changed in the other too. A single
 * timer drives wheel scrolling, sliding headers and the watch for the end of playback; whatever
 * needs it wakes it, and its own tick slows or stops it. The group that plays is remembered apart
 * from the current one, because the person may switch projects while the sound goes on.
 */
#include "gui/WindowMain.h"

#include "audio/TrackAudio.h"
#include "core/AudioParams.h"
#include "core/Settings.h"
#include "core/TextConvert.h"
#include "gui/IMainServices.h"
#include "gui/WidgetHeaders.h"
#include "gui/WidgetMainMenu.h"
#include "gui/WidgetTracksGroup.h"
#include "gui/WindowAbout.h"
#include "gui/toolbar/WidgetToolBar.h"
#include "playback/AudioDevice.h"
#include "processor/BandSelection.h"
#include "processor/Processor.h"
#include "project/MarksExchange.h"
#include "project/TrackMarks.h"
#include "project/TracksGroup.h"
#include "views/ErrorBox.h"
#include "views/ReadoutLine.h"
#include "views/SelectionMark.h"
#include "views/TrackEdits.h"
#include "views/WidgetTrackAbstract.h"
#include "views/WidgetTrackSonogram.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QProgressDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr int barHeight = 24;
constexpr int animationPeriodMs = 16;
// While only playback keeps the timer running it has nothing to move, only the end of the sound
// to notice; the tracks group's own animation follows the play position.
constexpr int playbackWatchPeriodMs = 200;

// Starts the animation timer at its full rate unless it runs so already.
void wakeAnimation(QTimer& timer) {
    // A timer already at this rate is left alone. Starting it again would begin its period anew,
    // and a stream of mouse moves closer together than 16 ms could then put off the tick for as
    // long as it lasted.
    if (!timer.isActive() || timer.interval() != animationPeriodMs) {
        timer.start(animationPeriodMs);
    }
}

// Headers still sliding toward their places; the one held by the mouse stays where it is.
bool headersMoving(const WidgetHeaders& headers) {
    for (int i = 0; i < headers.headerCount(); ++i) {
        const TrackHeaderInfo& info = *headers.headers[static_cast<size_t>(i)];
        // A header held away from its target would otherwise count as moving for as long as the
        // button is down and keep the timer at its full rate.
        if (i != headers.pressed && info.currentX != info.targetX) {
            return true;
        }
    }
    return false;
}

// Calls back on every event that can set the headers moving: a press, a drag, a resize, a
// header's buttons coming or going, or a repaint.
class HeadersWatcher : public QObject {
public:
    HeadersWatcher(QObject* parent, std::function<void()> onChange)
        : QObject(parent), onChange_(std::move(onChange)) {}

    // Only watches. The callback may come far more often than needed, since waking a running timer
    // costs next to nothing and a tick that finds nothing moving stops it again.
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Resize:
        case QEvent::Paint:
        case QEvent::ChildAdded:
        case QEvent::ChildRemoved:
            onChange_();
            break;
        default:
            break;
        }
        // False lets the event go on to the headers; true would swallow their clicks and repaints.
        return false;
    }

private:
    std::function<void()> onChange_;
};

// "Tembrix " and the build date as month, day and year ("Tembrix Mar 4 2014").
QString windowTitle() {
    // __DATE__ pads a day below ten with a second space, as in "Mar  4 2014". Skipping the empty
    // part that this leaves gives a title with single spaces.
    const QStringList parts = QString::fromLatin1(__DATE__).split(' ', Qt::SkipEmptyParts);
    return QStringLiteral("Tembrix ") + parts.join(' ');
}

// Dialogs that would start in "C:\" start in the home directory where there are
// no drives.
QString startDirectory() {
#ifdef _WIN32
    return QStringLiteral("C:\\");
#else
    return QDir::homePath();
#endif
}

// Paths leave Qt as UTF-8, the encoding that u8path and the texts of the error boxes work with
// here. A conversion to the local 8-bit encoding could lose characters of a file name.
std::string narrowPath(const QString& path) {
    return utf16ToUtf8(path.toStdU16String());
}

// Audio and marks tracks together. slotProjectOpen compares the number before and after a failed
// read to see whether any tracks came in.
size_t trackCount(TracksGroup& tracks) {
    std::vector<std::shared_ptr<TrackAudio>> audio;
    std::vector<std::shared_ptr<TrackMarks>> marks;
    return tracks.getTracksAudio(audio) + tracks.getTracksMarks(marks);
}

// A project records a sound file by the path it was opened with; a path relative to the
// directory the program was started in would not reopen from anywhere else.
std::string absolutePath(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    // The error_code form reports a failure here instead of throwing. That matters because
    // openStartupPaths calls this outside its guard: a path that can't be resolved is then used as
    // it was given, and opening it reports the trouble.
    std::error_code error;
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::u8path(path), error);
    return error ? path : absolute.u8string();
}

// The message of a failure about a file: with six files on the command line the person must
// be able to tell which one failed, so a text that does not name the file gets it in front.
QString fileMessage(const std::string& path, const std::exception& error) {
    const QString text = QString::fromUtf8(error.what());
    const QString name = QString::fromStdString(path);
    // For the path "/a/b.wav" the text "bad header" becomes "/a/b.wav: bad header", while "cannot
    // read /a/b.wav" stays as it is and doesn't name the file twice.
    if (name.isEmpty() || text.contains(name)) {
        return text;
    }
    return name + QStringLiteral(": ") + text;
}

// The marks formats of other tools, as file-dialog filters; the name of the file decides the
// format, the chosen filter only when the name does not tell.
struct MarksFilter {
    const char* text;
    MarksExchange::Format format;
};

// These texts serve twice, as the filters shown in the dialog and as the keys by which
// formatOfFilter finds the format again. A new format needs only a new row.
const MarksFilter marksFilters[] = {
    {"Audacity labels (*.txt)", MarksExchange::Format::LabelText},
    {"CSV files (*.csv)", MarksExchange::Format::Csv},
    {"Raven selection tables (*.selections.txt *.txt)", MarksExchange::Format::Raven},
    {"Praat TextGrids (*.TextGrid *.textgrid)", MarksExchange::Format::TextGrid},
};

// QFileDialog takes its filters as one string parted by ";;". Import asks for the two general
// filters as well; export leaves them out, so that each filter it offers stands for one format.
QString marksFilterList(bool withAll) {
    QStringList filters;
    if (withAll) {
        filters << QStringLiteral("Marks files (*.txt *.csv *.TextGrid *.textgrid)");
    }
    for (const MarksFilter& filter : marksFilters) {
        filters << QString::fromLatin1(filter.text);
    }
    if (withAll) {
        filters << QStringLiteral("All files (*)");
    }
    return filters.join(QStringLiteral(";;"));
}

// The dialog hands back the chosen filter as its whole text, so the comparison is exact. The two
// general filters are not in the table and give no format, as does an empty text.
std::optional<MarksExchange::Format> formatOfFilter(const QString& chosen) {
    for (const MarksFilter& filter : marksFilters) {
        if (chosen == QString::fromLatin1(filter.text)) {
            return filter.format;
        }
    }
    return std::nullopt;
}

// Seconds in other tools' files become frames at the project's rate.
double marksRate(TracksGroup& tracks) {
    const uint32_t rate = tracks.getAudioParams().rate;
    // A project that has no format yet has rate 0, which can't turn seconds into frames. At the
    // rate used instead, a mark at 1.5 seconds lands on frame 66150.
    return rate != 0 ? rate : 44100.0;
}

// "lines 4, 9 and 12", at most ten of them.
QString lineList(const std::vector<size_t>& lines) {
    QStringList numbers;
    for (size_t i = 0; i < lines.size() && i < 10; ++i) {
        numbers << QString::number(lines[i]);
    }
    QString text = (lines.size() == 1 ? QStringLiteral("line ") : QStringLiteral("lines ")) +
                   numbers.join(QStringLiteral(", "));
    if (lines.size() > 10) {
        text += QStringLiteral(", ...");
    }
    return text;
}

// The format a project without one takes for a new, empty audio track.
AudioParams newTrackFormat() {
    AudioParams params;
    params.bits = 16;
    params.isSigned = true;
    params.channels = 2;
    params.rate = 44100;
    return params;
}

// A progress dialog for work on the GUI thread that may be long, shown only once the work has
// lasted half a second. It has no Cancel button: stopping half-way would leave a project
// part-read or part-written.
class WorkProgress {
public:
    WorkProgress(QWidget* parent, const QString& label, const QString& unit)
        : dialog_(label, QString(), 0, 0, parent), label_(label), unit_(unit) {
        dialog_.setWindowTitle(QStringLiteral("Tembrix"));
        dialog_.setWindowModality(Qt::WindowModal);
        dialog_.setCancelButton(nullptr);
        // By default a progress dialog resets and hides itself when its value reaches the maximum.
        // With both switches off it stays until this object is destroyed, even if the work reports
        // its full total before it is done.
        dialog_.setAutoClose(false);
        dialog_.setAutoReset(false);
        dialog_.setMinimumDuration(500);
        dialog_.setValue(0);
    }

    // The model's progress callback; the dialog must outlive the call it is given to.
    std::function<bool(uint64_t, uint64_t)> callback() {
        return [this](uint64_t done, uint64_t total) { return report(done, total); };
    }

    // Counts in int, so large totals (bytes) are scaled down.
    bool report(uint64_t done, uint64_t total) {
        // Halves the total until it is at most a million. A total of 5000000 is shifted by 3 to
        // 625000, and 2400000 done becomes 300000, the same share of the bar. The label still
        // shows the unscaled numbers.
        uint64_t shift = 0;
        while ((total >> shift) > 1000000u) {
            ++shift;
        }
        // The maximum goes first, because a progress bar ignores a value outside its range. A
        // total of 0 gives an empty range, which Qt shows as a busy bar without a percentage.
        dialog_.setMaximum(static_cast<int>(total >> shift));
        dialog_.setLabelText(
            QStringLiteral("%1\n%2 of %3 %4").arg(label_).arg(done).arg(total).arg(unit_));
        // A window-modal dialog processes events here, which shows it once it is due.
        dialog_.setValue(static_cast<int>(std::min(done, total) >> shift));
        return true;
    }

private:
    QProgressDialog dialog_;
    QString label_;
    QString unit_;
};

} // namespace

// The controller must outlive the window: it is kept as a plain pointer, and the destructor still
// writes into its settings.
WindowMain::WindowMain(IMainServices* controller)
    : QWidget(nullptr), controller_(controller), projectHeaders_(new WidgetHeaders(this)),
      menuButton_(new QPushButton(this)),
      toolBar_(new ToolBar::WidgetToolBar(this, &controller->settings())),
      mainMenu_(new WidgetMainMenu(this)), projectManager_(this, controller) {
    QPalette palette = QApplication::palette();
    // The palette is set for the whole application and not for this widget, so the dialogs opened
    // later get the same background.
    palette.setColor(QPalette::All, QPalette::Window, QColor(238, 238, 238));
    QApplication::setPalette(palette);

    setWindowTitle(::windowTitle());

    const Settings::SettingsGui& gui = controller_->settings().gui;
    // Takes up the geometry that the destructor of the last window stored. The saved width is only
    // a proposal: firstWindowWidth settles the real one, given the default sonogram window too.
    resize(WidgetTracksGroup::firstWindowWidth(this, static_cast<int>(gui.width),
                                               controller_->settings().misc.default_fftwin),
           static_cast<int>(gui.height));
    move(gui.x, gui.y);

    projectHeaders_->tabStyle = true;
    projectHeaders_->selectOnPress = true;
    projectHeaders_->animateMoves = true;
    projectHeaders_->setAddButtonShown(true);

    // A focused push button takes the space bar as a click. Without focus here, the key reaches
    // keyPressEvent and toggles playback.
    menuButton_->setFocusPolicy(Qt::NoFocus);
    menuButton_->setFixedSize(26, 24);
    menuButton_->setFlat(true);
    menuButton_->setIcon(QIcon(QStringLiteral(":/images/menu-3bars-24x24.png")));
    menuButton_->setIconSize(QSize(24, 24));
    menuButton_->show();

    readout_ = new QLabel(this);
    readout_->setObjectName(QStringLiteral("readout"));
    readout_->setIndent(4);
    // Plain text keeps a "<" in the readout from being taken for the start of markup.
    readout_->setTextFormat(Qt::PlainText);
    readout_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    readoutText_ = std::make_unique<ReadoutLine>();

    // The timer runs only while something moves: playback, a wheel scroll or sliding headers.
    animationTimer_.setSingleShot(false);
    wakeAnimation(animationTimer_);
    // The callback holds this window and its timer, while the watcher belongs to the headers. The
    // object name set below is how the destructor finds it, so the two names must stay the same.
    auto* watcher = new HeadersWatcher(projectHeaders_, [this] { wakeAnimation(animationTimer_); });
    watcher->setObjectName(QStringLiteral("animationWaker"));
    projectHeaders_->installEventFilter(watcher);

    updateActionStates();

    connect(menuButton_, &QPushButton::clicked, mainMenu_, &WidgetMainMenu::slotExec);
    connect(projectHeaders_, &WidgetHeaders::signalSelected, this,
            &WindowMain::slotProjectCurrentChanged);
    connect(projectHeaders_, &WidgetHeaders::signalMove, this, &WindowMain::slotProjectsMove);
    connect(projectHeaders_, &WidgetHeaders::signalClose, this,
            &WindowMain::slotProjectCloseRequested);
    // The add button after the last header makes a new project, like "New
    // Project".
    connect(projectHeaders_, &WidgetHeaders::signalAdd, this, &WindowMain::slotProjectNew);
    connect(toolBar_, &ToolBar::WidgetToolBar::signalAction, this, &WindowMain::slotToolBarAction);
    // Slots of one signal run in the order they were connected. So slotTimerAnimation judges the
    // headers by where the last tick left them, and animate moves them afterwards; a tick that
    // brings them to rest is followed by at least one more before the timer stops.
    connect(&animationTimer_, &QTimer::timeout, this, &WindowMain::slotTimerAnimation);
    connect(&animationTimer_, &QTimer::timeout, projectHeaders_, &WidgetHeaders::animate);
    connect(mainMenu_, &WidgetMainMenu::signalProjectNew, this, &WindowMain::slotProjectNew);
    connect(mainMenu_, &WidgetMainMenu::signalProjectNewToolsBank, this,
            &WindowMain::slotProjectNewToolsBank);
    connect(mainMenu_, &WidgetMainMenu::signalProjectOpen, this, &WindowMain::slotProjectOpen);
    connect(mainMenu_, &WidgetMainMenu::signalProjectSave, this, &WindowMain::slotProjectSave);
    connect(mainMenu_, &WidgetMainMenu::signalProjectSaveAs, this, &WindowMain::slotProjectSaveAs);
    connect(mainMenu_, &WidgetMainMenu::signalProjectClose, this, &WindowMain::slotProjectClose);
    connect(mainMenu_, &WidgetMainMenu::signalTrackMarksNew, this, &WindowMain::slotTrackMarksNew);
    connect(mainMenu_, &WidgetMainMenu::signalTrackAudioNew, this, &WindowMain::slotTrackAudioNew);
    connect(mainMenu_, &WidgetMainMenu::signalTrackTimeLineNew, this,
            &WindowMain::slotTrackTimeLineNew);
    connect(mainMenu_, &WidgetMainMenu::signalTrackAudioOpen, this,
            &WindowMain::slotTrackAudioOpen);
    connect(mainMenu_, &WidgetMainMenu::signalTrackMarksOpen, this,
            &WindowMain::slotTrackMarksOpen);
    connect(mainMenu_, &WidgetMainMenu::signalTrackMarksSaveAllAs, this,
            &WindowMain::slotTrackMarksSaveAllAs);
    connect(mainMenu_, &WidgetMainMenu::signalTrackMarksImport, this,
            &WindowMain::slotTrackMarksImport);
    connect(mainMenu_, &WidgetMainMenu::signalTrackMarksExport, this,
            &WindowMain::slotTrackMarksExport);
    connect(mainMenu_, &WidgetMainMenu::signalMarkSelection, this, &WindowMain::slotMarkSelection);
    // "Exit" closes the window the normal way, so the settings are written.
    connect(mainMenu_, &WidgetMainMenu::signalExit, this, &QWidget::close);

    // Sizes come first here, because layoutPositions adds up the heights of the two bars that
    // layoutSizes has just set.
    layoutSizes();
    layoutPositions();
}

WindowMain::~WindowMain() {
    Settings::SettingsGui& gui = controller_->settings().gui;
    const int w = width();
    const int h = height();
    // A width of no use is replaced before it is stored, and a negative height would turn into a
    // huge number in the unsigned setting.
    gui.width = static_cast<uint32_t>(w > 100 ? w : 1024);
    gui.height = static_cast<uint32_t>(std::max(h, 0));
    gui.x = pos().x();
    gui.y = pos().y();
    gui.fullscreen = isFullScreen();
    // Comes after the values above are stored, so that the defaults win over the measurements of a
    // window too small to come back to.
    if (w < 100 || h < 100) {
        gui.setDefaults();
    }
    animationTimer_.stop();
    // The headers outlive the timer; nothing may wake it any more.
    delete projectHeaders_->findChild<QObject*>(QStringLiteral("animationWaker"),
                                                Qt::FindDirectChildrenOnly);
}

// Runs the command and shows a std::exception in an error box; other exceptions pass through. The
// caller goes on after the guard even when the command failed. Steps that need success, such as a
// refresh after an edit, therefore belong inside the command, and steps that must follow in any
// case, such as updateActionStates, belong after it.
template <class Command> void WindowMain::guarded(Command&& command) {
    try {
        command();
    } catch (const std::exception& error) {
        ErrorBox::show(this, QString::fromUtf8(error.what()));
    }
}

// Works like guarded, but fileMessage puts the path into the text. The path must be UTF-8, as it
// is shown to the person.
template <class Command> void WindowMain::guardedFile(const std::string& path, Command&& command) {
    try {
        command();
    } catch (const std::exception& error) {
        ErrorBox::show(this, fileMessage(path, error));
    }
}

WidgetTracksGroup* WindowMain::currentTracksGroup() const {
    return projectManager_.currentTracksGroup();
}

void WindowMain::openStartupPaths(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        return;
    }
    // The files share one new project, which gets its time line before the first of them is
    // opened. Without paths no project is made at all.
    slotProjectNew();
    guarded([this] { projectManager_.newTrackTimeLine(); });
    for (const std::string& path : paths) {
        // A path that cannot be opened is reported and skipped; the others still
        // open.
        const std::string absolute = absolutePath(path);
        guardedFile(absolute, [this, &absolute] {
            projectManager_.openTrackAudio(absolute, WidgetTracksGroup::kindSonogram);
        });
    }
    if (WidgetTracksGroup* group = currentTracksGroup()) {
        // One refresh after the last file, whether or not some of them failed.
        group->refresh();
    }
    updateActionStates();
}

void WindowMain::layoutSizes() {
    // The 31 is the menu button's width of 26 and a gap of 5; layoutPositions puts the headers at
    // the same offset, so the two numbers go together.
    projectHeaders_->resize(width() - 31, barHeight);
    toolBar_->resize(width(), barHeight);
    // The projects get what is left between the bars and the readout line. In a very low window
    // that would be negative, so it stops at 0. Relies on topHeight_ from layoutPositions.
    projectManager_.resizeAll(width(), std::max(0, height() - topHeight_ - readoutHeight));
    if (readout_) {
        readout_->setGeometry(0, std::max(0, height() - readoutHeight), width(), readoutHeight);
    }
}

void WindowMain::layoutPositions() {
    menuButton_->move(0, 0);
    projectHeaders_->move(31, 0);
    // Works down from the top. With both bars at barHeight the tool bar lands at 24 + 4 = 28 and
    // the projects at 28 + 24 + 4 = 56, the value that layoutSizes then takes off the height.
    topHeight_ = projectHeaders_->height() + 4;
    toolBar_->move(0, topHeight_);
    topHeight_ += toolBar_->height() + 4;
    projectManager_.moveAll(0, topHeight_);
}

void WindowMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Sizes are enough: the bars' positions don't depend on the window's size, and layoutSizes
    // places the readout line at the bottom itself.
    layoutSizes();
}

// To be called after each command that may change which project is current. The commands listed
// work on a tracks group and are greyed without one; those that can start from nothing, such as a
// new project or opening a sound file, are left out and stay enabled.
void WindowMain::updateActionStates() {
    const bool hasGroup = currentTracksGroup() != nullptr;
    for (QAction* action : {mainMenu_->act_new_trackaudio, mainMenu_->act_new_trackmarks,
                            mainMenu_->act_new_tracktimeline, mainMenu_->act_project_save,
                            mainMenu_->act_project_save_as, mainMenu_->act_project_close,
                            mainMenu_->act_open_marks, mainMenu_->act_import_marks,
                            mainMenu_->act_export_marks, mainMenu_->act_mark_selection}) {
        action->setEnabled(hasGroup);
    }
    // Goes by the order of the enum: a tool inserted between these two is switched along with
    // them, and one outside the range needs a line of its own like those below.
    for (int type = ToolBar::TOOL_SAVE; type <= ToolBar::TOOL_ERASER; ++type) {
        toolBar_->setToolEnabled(static_cast<ToolBar::ToolType>(type), hasGroup);
    }
    toolBar_->setToolEnabled(ToolBar::TOOL_TIMESTEP, hasGroup);
    toolBar_->setToolEnabled(ToolBar::TOOL_CURSOR_SYNC, hasGroup);
    toolBar_->setCustomising(projectManager_.currentToolBank() != nullptr);
}

void WindowMain::slotTimerAnimation() {
    // Comes first, so that a sound that has just ended no longer counts below and the timer can
    // stop in this same tick.
    notePlaybackEnd();
    if (scrollVelocity_ != 0) {
        projectManager_.scrollCurrent(scrollVelocity_);
    }
    // Halving makes the scroll run out softly: a single wheel notch moves by 64, then 32, then 16
    // and so on until nothing is left.
    scrollVelocity_ /= 2;
    if (scrollVelocity_ != 0 || headersMoving(*projectHeaders_)) {
        return;
    }
    // Nothing moves any more. Without playback the timer stops until wakeAnimation starts it
    // again; with playback it drops to the slow rate, and is restarted only if it doesn't have
    // that rate already.
    if (!playingGroup_) {
        animationTimer_.stop();
    } else if (animationTimer_.interval() != playbackWatchPeriodMs) {
        animationTimer_.start(playbackWatchPeriodMs);
    }
}

void WindowMain::slotToolBarAction(ToolBar::ToolType type, unsigned value) {
    WidgetTracksGroup* group = currentTracksGroup();
    switch (type) {
    case ToolBar::TOOL_NEW:
        slotProjectNew();
        break;
    case ToolBar::TOOL_OPEN:
        slotTrackAudioOpen();
        break;
    case ToolBar::TOOL_SAVE:
        slotProjectSave();
        break;
    case ToolBar::TOOL_CLOSE:
        slotProjectClose();
        break;
    case ToolBar::TOOL_COPY:
        slotCopy();
        break;
    case ToolBar::TOOL_PASTE:
        slotPaste();
        break;
    case ToolBar::TOOL_PLAY:
        slotSndStart();
        break;
    case ToolBar::TOOL_STOP:
        slotSndPause();
        break;
    case ToolBar::TOOL_HAND:
    case ToolBar::TOOL_SELECT_TIME:
    case ToolBar::TOOL_SELECT_BOTH:
        if (group) {
            // The group's mode is the distance from TOOL_HAND, which makes the hand mode 0.
            // Changing the order of these three tools in the enum would select other modes.
            group->setMode(type - ToolBar::TOOL_HAND);
        }
        break;
    case ToolBar::TOOL_INFO:
        slotInfo();
        break;
    case ToolBar::TOOL_TIMESTEP:
        if (group) {
            group->setStep(value);
        }
        break;
    // Tools without a case do nothing when clicked. TOOL_INSERT is one of them: it only keeps its
    // state, which slotPaste reads when it needs it.
    default:
        break;
    }
}

void WindowMain::slotProjectCurrentChanged(unsigned index) {
    projectManager_.setCurrent(index);
    updateActionStates();
}

// The headers report the move and the project manager repeats it. If it did not, a click on a
// header would later select or close another project.
void WindowMain::slotProjectsMove(unsigned from, unsigned to) {
    projectManager_.moveProject(from, to);
    wakeAnimation(animationTimer_);
}

void WindowMain::slotProjectCloseRequested(unsigned index) {
    // Must come before the project is closed: the index still means this project, and the group
    // that may be playing still exists to be compared and stopped.
    stopPlaybackOf(index);
    projectManager_.closeProject(index);
    // The header goes once the project is gone, so both lists are short by the same entry when
    // selectCurrentHeader uses the new index.
    projectHeaders_->delHeader(index);
    selectCurrentHeader();
    updateActionStates();
}

void WindowMain::selectCurrentHeader() {
    // The headers left slide into their new places.
    wakeAnimation(animationTimer_);
    projectHeaders_->setSelectedAll(false);
    // A negative index means that no project is left, and then no header is selected.
    const int32_t current = projectManager_.current();
    if (current >= 0) {
        projectHeaders_->setSelected(static_cast<uint>(current), true);
    }
}

void WindowMain::slotProjectNew() {
    if (projectManager_.newProject()) {
        if (WidgetTracksGroup* group = currentTracksGroup()) {
            // Each group is connected as it is made, since none exists when the constructor
            // connects the rest. The readout line depends on this signal.
            connect(group, &WidgetTracksGroup::signalPointerOver, this,
                    &WindowMain::slotPointerOver);
        }
        projectHeaders_->addHeader(tr("New Project"), 128, 5);
        wakeAnimation(animationTimer_);
        // Positions go before sizes here, the reverse of the constructor: the bars already have
        // their heights, and the new project needs topHeight_ up to date before its height is
        // worked out from it.
        layoutPositions();
        layoutSizes();
    }
    updateActionStates();
}

void WindowMain::slotProjectNewToolsBank() {
    if (projectManager_.newToolsBankProject()) {
        projectHeaders_->addHeader(tr("Tools Bank"), 140, 5);
        wakeAnimation(animationTimer_);
        layoutPositions();
        layoutSizes();
    }
    updateActionStates();
}

QString WindowMain::askProjectDirectory(bool save) {
    QFileDialog dialog(this, QString(), QString(), QString());
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A project may be saved under a name that doesn't exist yet, which the Directory mode would
    // refuse. Opening needs a directory that is there.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::Directory);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        // An empty string tells the callers that the person cancelled.
        return QString();
    }
    return dialog.selectedFiles().first();
}

void WindowMain::slotProjectOpen() {
    WidgetTracksGroup* group = currentTracksGroup();
    if (!group) {
        return;
    }
    const QString path = askProjectDirectory(false);
    if (!path.isEmpty()) {
        const std::string directory = narrowPath(path);
        guardedFile(directory, [this, group, &directory, &path] {
            // The tracks are read into the current project, beside those it already has, which is
            // why the count before the read is needed.
            const std::shared_ptr<TracksGroup> tracks = group->tracksGroup();
            const size_t before = trackCount(*tracks);
            WorkProgress progress(this, tr("Opening %1").arg(path), tr("tracks"));
            try {
                tracks->openProject(directory, progress.callback());
            } catch (...) {
                // The tracks read before the failure stay in the project: show them, or they
                // would play and be saved without a view to see or close them by.
                if (trackCount(*tracks) != before) {
                    group->rebuildViews();
                }
                // Passed on so that guardedFile still reports the failure after the views have
                // been put right.
                throw;
            }
            group->rebuildViews();
        });
    }
    updateActionStates();
}

void WindowMain::slotProjectSave() {
    WidgetTracksGroup* group = currentTracksGroup();
    if (!group) {
        return;
    }
    const std::string directory = group->tracksGroup()->directory.u8string();
    // A project never saved has no directory yet: ask for one, as "Save Project As..." does.
    if (directory.size() < 2) {
        // A path of a single character, such as "/", is treated as no directory too and also leads
        // to the question.
        slotProjectSaveAs();
        return;
    }
    guardedFile(directory, [this, group, &directory] {
        WorkProgress progress(this, tr("Saving %1").arg(QString::fromStdString(directory)),
                              tr("steps"));
        group->tracksGroup()->saveProject(progress.callback());
    });
}

void WindowMain::slotProjectSaveAs() {
    WidgetTracksGroup* group = currentTracksGroup();
    if (!group) {
        return;
    }
    const QString path = askProjectDirectory(true);
    if (!path.isEmpty()) {
        const std::string directory = narrowPath(path);
        guardedFile(directory, [this, group, &directory, &path] {
            WorkProgress progress(this, tr("Saving %1").arg(path), tr("steps"));
            group->tracksGroup()->saveProjectAs(directory, progress.callback());
        });
    }
}

void WindowMain::slotProjectClose() {
    // Taken before closing, because closeCurrent changes which project is current, while the
    // header to delete is the one at the old index.
    const int32_t index = projectManager_.current();
    if (index >= 0) {
        stopPlaybackOf(static_cast<uint32_t>(index));
        projectManager_.closeCurrent();
        projectHeaders_->delHeader(static_cast<uint>(index));
        selectCurrentHeader();
    }
    updateActionStates();
}

void WindowMain::slotTrackAudioNew() {
    guarded([this] {
        if (WidgetTracksGroup* group = currentTracksGroup()) {
            // A new track needs a format, and an empty project may have none. The default of 16
            // bits, stereo and 44100 Hz applies only then; a project that has a format keeps it.
            group->tracksGroup()->adoptFormatIfNone(newTrackFormat());
        }
        projectManager_.newTrackAudio(WidgetTracksGroup::kindSonogram);
    });
    updateActionStates();
}

QString WindowMain::askOpenFile(const QString& filter) {
    return QFileDialog::getOpenFileName(this, tr("Open file"), startDirectory(), filter);
}

void WindowMain::slotTrackAudioOpen() {
    const QString path = askOpenFile(
        tr("Sound files (*.wav *.wave *.flac *.aif *.aiff *.aifc *.au *.snd *.caf *.w64 *.rf64 "
           "*.ogg *.oga *.opus *.mp3 *.voc *.nist *.nst *.sph *.htk *.mat *.mat4 *.mat5 *.paf "
           "*.svx *.8svx *.ircam *.sf *.wve *.avr *.sd2 *.xi *.mpc);;"
           "WAV files (*.wav *.wave *.rf64);;FLAC files (*.flac);;"
           "AIFF files (*.aif *.aiff *.aifc);;Ogg files (*.ogg *.oga *.opus);;MP3 files (*.mp3);;"
           "Wave64 files (*.w64);;CAF files (*.caf);;AU files (*.au *.snd);;VOC files (*.voc);;"
           "NIST SPHERE files (*.nist *.nst *.sph);;HTK files (*.htk);;"
           "MATLAB files (*.mat *.mat4 *.mat5);;PAF files (*.paf);;SVX files (*.svx *.8svx);;"
           "IRCAM files (*.ircam *.sf);;WVE files (*.wve);;AVR files (*.avr);;"
           "SD2 files (*.sd2);;XI files (*.xi);;MPC 2000 files (*.mpc);;All files (*)"));
    if (path.isEmpty()) {
        return;
    }
    // The project is made only after a file was chosen, so cancelling the dialog leaves no empty
    // project behind.
    if (!currentTracksGroup()) {
        slotProjectNew();
    }
    const std::string file = narrowPath(path);
    guardedFile(file, [this, &file] {
        projectManager_.openTrackAudio(file, WidgetTracksGroup::kindSonogram);
    });
    updateActionStates();
}

void WindowMain::slotTrackAudioExport() {
    WidgetTracksGroup* group = currentTracksGroup();
    const std::shared_ptr<TrackAudio> track =
        group && group->tracksGroup() ? group->tracksGroup()->activeTrackAudio() : nullptr;
    if (!track) {
        // Throwing inside a guard is the way to show a plain message in the same error box as
        // other failures.
        guarded([] { throw std::runtime_error("No audio track is selected."); });
        return;
    }
    const QString path = QFileDialog::getSaveFileName(this, tr("Export"), startDirectory(),
                                                      QString::fromLatin1(TrackEdits::saveFilter));
    if (path.isEmpty()) {
        return;
    }
    const std::string file = narrowPath(path);
    guardedFile(file, [&track, &file] {
        // Starting at frame 0 with the largest possible number as the bound takes in the whole
        // track, whatever is selected in it.
        TrackEdits::writeFrames(*track, 0, std::numeric_limits<uint64_t>::max(), file);
    });
}

void WindowMain::slotTrackMarksNew() {
    guarded([this] { projectManager_.newTrackMarks(); });
    updateActionStates();
}

void WindowMain::slotTrackMarksOpen() {
    const QString path = askOpenFile(tr("JSON files (*.json);;All files (*.*)"));
    if (path.isEmpty()) {
        return;
    }
    if (!currentTracksGroup()) {
        slotProjectNew();
    }
    const std::string file = narrowPath(path);
    guardedFile(file, [this, &file] { projectManager_.openTrackMarks(file); });
    updateActionStates();
}

// Looks in three places, in this order: the marks of the selected view, the first marks track
// flagged as selected, and the last one in the project. Null means that there is no group or no
// marks track, so callers make a track and ask again.
std::shared_ptr<TrackMarks> WindowMain::currentMarksTrack() const {
    WidgetTracksGroup* group = currentTracksGroup();
    if (!group || !group->tracksGroup()) {
        return nullptr;
    }
    if (WidgetTrackAbstract* view = group->selectedView()) {
        if (std::shared_ptr<TrackMarks> marks = view->trackMarks()) {
            return marks;
        }
    }
    std::vector<std::shared_ptr<TrackMarks>> tracks;
    group->tracksGroup()->getTracksMarks(tracks);
    for (const auto& track : tracks) {
        if (track->selected) {
            return track;
        }
    }
    return tracks.empty() ? nullptr : tracks.back();
}

void WindowMain::slotTrackMarksImport() {
    QString chosenFilter;
    const QString path = QFileDialog::getOpenFileName(this, tr("Import Marks"), startDirectory(),
                                                      marksFilterList(true), &chosenFilter);
    if (path.isEmpty()) {
        return;
    }
    if (!currentTracksGroup()) {
        slotProjectNew();
    }
    WidgetTracksGroup* group = currentTracksGroup();
    if (!group || !group->tracksGroup()) {
        return;
    }
    const std::string file = narrowPath(path);
    std::optional<MarksExchange::Format> format;
    // The filter is looked at only when the name tells nothing. If neither tells, readFile gets no
    // format.
    if (!MarksExchange::formatOfName(file)) {
        format = formatOfFilter(chosenFilter);
    }
    // Both live outside the guard because the message after it needs them. If reading fails,
    // refused is still empty and only the first error box appears.
    std::vector<size_t> refused;
    size_t count = 0;
    guardedFile(file, [&] {
        // The whole file is read before the track changes, so a bad line imports nothing.
        const std::vector<MarksExchange::Entry> entries =
            MarksExchange::readFile(file, marksRate(*group->tracksGroup()), format);
        count = entries.size();
        // The track is made only once the file has been read, so a file that fails doesn't leave
        // an empty marks track.
        if (!currentMarksTrack()) {
            projectManager_.newTrackMarks();
        }
        const std::shared_ptr<TrackMarks> track = currentMarksTrack();
        if (!track) {
            throw std::runtime_error("The project has no marks track to import into.");
        }
        refused = MarksExchange::importInto(*track, entries);
        group->refresh();
    });
    // Refused marks are no failure: the others are in the track by now. The person is told, for
    // example, that 3 of 40 were left out, with their lines in the file.
    if (!refused.empty()) {
        ErrorBox::show(this, QStringLiteral("%1: %2 of %3 marks overlap other marks and were not "
                                            "imported (%4).")
                                 .arg(QString::fromStdString(file))
                                 .arg(refused.size())
                                 .arg(count)
                                 .arg(lineList(refused)));
    }
    updateActionStates();
}

void WindowMain::slotTrackMarksExport() {
    WidgetTracksGroup* group = currentTracksGroup();
    if (!group || !group->tracksGroup()) {
        return;
    }
    const std::shared_ptr<TrackMarks> track = currentMarksTrack();
    if (!track) {
        guarded([] { throw std::runtime_error("The project has no marks track to export."); });
        return;
    }
    QString chosenFilter;
    const QString path = QFileDialog::getSaveFileName(this, tr("Export Marks"), startDirectory(),
                                                      marksFilterList(false), &chosenFilter);
    if (path.isEmpty()) {
        return;
    }
    const std::string file = narrowPath(path);
    // A name that tells a format other than labels wins over the chosen filter. The filter decides
    // when the name tells nothing, and in the one case below where the ending is shared by two
    // formats.
    std::optional<MarksExchange::Format> format = MarksExchange::formatOfName(file);
    const std::optional<MarksExchange::Format> filtered = formatOfFilter(chosenFilter);
    // A plain ".txt" is a Raven table when that is what was asked for.
    if (!format ||
        (*format == MarksExchange::Format::LabelText && filtered == MarksExchange::Format::Raven)) {
        format = filtered;
    }
    guardedFile(file, [&] {
        MarksExchange::writeFile(file, MarksExchange::marksOf(*track),
                                 marksRate(*group->tracksGroup()), format, track->name());
    });
}

void WindowMain::slotMarkSelection() {
    WidgetTracksGroup* group = currentTracksGroup();
    if (!group || !group->tracksGroup()) {
        return;
    }
    // The active audio track's selection; with a marks view selected, the first audio track
    // that has one.
    std::shared_ptr<TrackAudio> track = group->tracksGroup()->activeTrackAudio();
    // A length of 0 means that nothing is selected, so such a track is passed over even when it is
    // the active one.
    if (!track || track->selectionLength == 0) {
        std::vector<std::shared_ptr<TrackAudio>> tracks;
        group->tracksGroup()->getTracksAudio(tracks);
        const auto found = std::find_if(tracks.begin(), tracks.end(),
                                        [](const auto& each) { return each->selectionLength > 0; });
        if (found == tracks.end()) {
            // With no selection anywhere the command quietly does nothing.
            return;
        }
        track = *found;
    }
    guarded([&] {
        // As in the import, a project without a marks track gets one, and the second call below
        // fetches it.
        if (!currentMarksTrack()) {
            projectManager_.newTrackMarks();
        }
        const std::shared_ptr<TrackMarks> marks = currentMarksTrack();
        if (!marks) {
            throw std::runtime_error("The project has no marks track to mark the selection in.");
        }
        // The selection's band is counted in sonogram bins, so the window size and the rate go
        // along to give the bins a meaning in frequency. False means that the mark was refused,
        // which the exception turns into a message.
        if (!SelectionMark::addTo(*marks, *track, bandWindowOf(*group, track),
                                  track->params.rate)) {
            throw std::runtime_error("The selection overlaps a mark; no mark was added.");
        }
        group->refresh();
    });
    updateActionStates();
}

void WindowMain::slotTrackMarksSaveAllAs() {
    guarded([] { throw std::runtime_error("Not implemented."); });
}

void WindowMain::slotTrackTimeLineNew() {
    guarded([this] { projectManager_.newTrackTimeLine(); });
}

void WindowMain::slotButtonUndo() {
    if (WidgetTracksGroup* group = currentTracksGroup()) {
        guarded([group] { group->undo(); });
    }
}

void WindowMain::slotButtonRedo() {
    if (WidgetTracksGroup* group = currentTracksGroup()) {
        guarded([group] { group->redo(); });
    }
}

void WindowMain::slotCopy() {
    if (WidgetTracksGroup* group = currentTracksGroup()) {
        // No refresh follows, as in the other edits, because copying leaves the tracks as they
        // are.
        guarded([this, group] { controller_->processor()->copy(group->tracksGroup()); });
    }
}

void WindowMain::slotPaste() {
    if (WidgetTracksGroup* group = currentTracksGroup()) {
        // Asked at the moment of pasting, so the last setting of the insert tool counts.
        const bool insertMode = toolBar_->value(ToolBar::TOOL_INSERT) != 0;
        guarded([this, group, insertMode] {
            controller_->processor()->paste(group->tracksGroup(), insertMode);
            // Inside the guard, so it is skipped when the paste throws; slotDelete and slotCut do
            // the same.
            group->refresh();
        });
    }
}

void WindowMain::slotDelete() {
    if (WidgetTracksGroup* group = currentTracksGroup()) {
        guarded([this, group] {
            controller_->processor()->remove(group->tracksGroup());
            group->refresh();
        });
    }
}

void WindowMain::slotCut() {
    if (WidgetTracksGroup* group = currentTracksGroup()) {
        guarded([this, group] {
            controller_->processor()->cut(group->tracksGroup());
            group->refresh();
        });
    }
}

void WindowMain::slotKeepBand() {
    bandEdit(Processor::BandMode::Keep);
}

void WindowMain::slotRemoveBand() {
    bandEdit(Processor::BandMode::Remove);
}

void WindowMain::slotShiftBandDown() {
    bandEdit(Processor::BandMode::ShiftDown);
}

// The band is in bins of the track's sonogram; without one on screen, of the default size.
uint32_t WindowMain::bandWindowOf(WidgetTracksGroup& group,
                                  const std::shared_ptr<TrackAudio>& track) const {
    // The same bin is another frequency under another window: at 44100 Hz, bin 100 lies near 4307
    // Hz with a window of 1024 and near 2153 Hz with 2048. So the size must come from the sonogram
    // in which this very track is shown. The first one that has a size decides.
    for (WidgetTrackAbstract* view : group.views()) {
        auto* sonogram = dynamic_cast<WidgetTrackSonogram*>(view);
        if (sonogram && sonogram->audioTrack == track && sonogram->windowSize != 0) {
            return sonogram->windowSize;
        }
    }
    return controller_->settings().misc.default_fftwin;
}

// Common path of the three band commands, which differ only in the mode. It needs an active audio
// track and a selection from which bandSelectionOf can make a band; without them it returns with
// no message.
void WindowMain::bandEdit(Processor::BandMode mode) {
    WidgetTracksGroup* group = currentTracksGroup();
    if (!group || !group->tracksGroup()) {
        return;
    }
    const std::shared_ptr<TrackAudio> track = group->tracksGroup()->activeTrackAudio();
    if (!track) {
        return;
    }
    const uint32_t window = bandWindowOf(*group, track);
    Processor::BandSelection band;
    if (!Processor::bandSelectionOf(*track, window, mode, band)) {
        return;
    }
    guarded([this, &track, &band] {
        TrackEdits::filterBandShowingProgress(this, *track, band, controller_->processor().get());
    });
    // Outside the guard, unlike in the other edits, so the views are drawn again even if the
    // filter failed.
    group->refresh();
}

void WindowMain::slotInfo() {
    WindowAbout about(this);
    // The about window passes no parent to Qt, so it is centred here by hand. Its fixed size is
    // known once it is constructed: over a window at x 200 and 1000 wide, its 400 pixels start at
    // 200 + 500 - 200 = 500.
    about.move(pos().x() + width() / 2 - about.width() / 2,
               pos().y() + height() / 2 - about.height() / 2);
    about.exec();
}

void WindowMain::slotSndStart() {
    WidgetTracksGroup* group = currentTracksGroup();
    if (!group) {
        return;
    }
    // Stays false when play throws, so a failure and a refusal take the same way out below.
    bool playing = false;
    guarded([this, group, &playing] { playing = controller_->play(group->tracksGroup()); });
    if (!playing) {
        // Nothing plays (an empty project, a format the device refuses): Play must not stay
        // down, or the next click on it would do nothing.
        toolBar_->setValueAndUpdate(ToolBar::TOOL_STOP, 1);
        return;
    }
    // Follow the play position only when something plays.
    group->startPlaybackAnimation();
    // Remembered because the current group may change during playback, while the end of the sound
    // must be shown in the group that started it.
    playingGroup_ = group;
    // The timer notices when the sound has run out.
    wakeAnimation(animationTimer_);
}

void WindowMain::stopPlayback() {
    // Guarded so that an error from the controller doesn't keep the animations below from being
    // stopped.
    guarded([this] { controller_->stop(); });
    if (WidgetTracksGroup* group = currentTracksGroup()) {
        group->stopPlaybackAnimation();
    }
    // The playing group need not be the current one, so both are told to stop.
    if (playingGroup_) {
        playingGroup_->stopPlaybackAnimation();
    }
    // With this cleared, the next tick no longer waits for the end of the sound and may stop the
    // timer.
    playingGroup_ = nullptr;
}

void WindowMain::notePlaybackEnd() {
    // The device going idle while a group still counts as playing means that the sound ran out by
    // itself. After stopPlayback no group is left here, so the check ends before the device is
    // asked.
    if (!playingGroup_ || controller_->audioDevice()->currentState() != AudioDevice::kIdle) {
        return;
    }
    playingGroup_->stopPlaybackAnimation();
    playingGroup_ = nullptr;
    // Brings the buttons in line, because togglePlayback goes by the Stop button to decide between
    // starting and stopping.
    toolBar_->setValueAndUpdate(ToolBar::TOOL_STOP, 1);
}

// Must run before the project is removed. playingGroup_ is a plain pointer, and the next timer
// tick would use it after the group was gone. Closing a project that isn't the one playing leaves
// the sound alone.
void WindowMain::stopPlaybackOf(uint32_t index) {
    const std::vector<ProjectEntry>& projects = projectManager_.projects();
    if (!playingGroup_ || index >= projects.size() ||
        projects[index].tracksGroup.get() != playingGroup_) {
        return;
    }
    // A closed project is neither seen nor heard.
    toolBar_->setValueAndUpdate(ToolBar::TOOL_STOP, 1);
    stopPlayback();
}

void WindowMain::slotSndPause() {
    stopPlayback();
}

void WindowMain::slotStepFrames(int index) {
    WidgetTracksGroup* group = currentTracksGroup();
    if (group && index >= 0 && index <= 9) {
        // The steps are the powers of two from 64 at index 0 to 32768 at index 9. The range check
        // also keeps a negative index out of the shift, which would be undefined.
        group->setStep(64u << index);
    }
}

void WindowMain::togglePlayback() {
    // The tool bar's state decides, not the device's. The buttons are set here since a key press
    // doesn't go through them, and slotSndStart puts Stop back down if nothing plays.
    if (toolBar_->value(ToolBar::TOOL_STOP) != 0) {
        toolBar_->setValueAndUpdate(ToolBar::TOOL_PLAY, 1);
        slotSndStart();
    } else {
        toolBar_->setValueAndUpdate(ToolBar::TOOL_STOP, 1);
        stopPlayback();
    }
}

void WindowMain::keyPressEvent(QKeyEvent* event) {
    // True for Ctrl alone. With Shift or Alt held as well it is false, which is why the other two
    // band commands compare the full set of modifiers.
    const bool ctrl = event->modifiers() == Qt::ControlModifier;
    WidgetTracksGroup* group = currentTracksGroup();
    // A page is 1.3 times the window's height, cut to a whole number: 1040 rows for a height of
    // 800.
    const auto pageRows = static_cast<int64_t>(1.3 * height());
    // A case that returns has used the key up; one that breaks hands it to QWidget below. C, V, X,
    // Y and Z are used up even without Ctrl, while B, M and Q are handed on.
    switch (event->key()) {
    case Qt::Key_Space:
        togglePlayback();
        return;
    case Qt::Key_Q:
        if (ctrl) {
            // At once: no window closing, no settings written.
            std::_Exit(0);
        }
        break;
    case Qt::Key_B:
        if (ctrl) {
            slotKeepBand();
            return;
        }
        if (event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)) {
            slotRemoveBand();
            return;
        }
        if (event->modifiers() == (Qt::ControlModifier | Qt::AltModifier)) {
            slotShiftBandDown();
            return;
        }
        break;
    case Qt::Key_C:
        if (ctrl) {
            slotCopy();
        }
        return;
    case Qt::Key_M:
        if (ctrl) {
            slotMarkSelection();
            return;
        }
        break;
    case Qt::Key_V:
        if (ctrl) {
            slotPaste();
        }
        return;
    case Qt::Key_X:
        if (ctrl) {
            slotCut();
        }
        return;
    case Qt::Key_Y:
        if (ctrl) {
            slotButtonRedo();
        }
        return;
    case Qt::Key_Z:
        if (ctrl) {
            slotButtonUndo();
        }
        return;
    case Qt::Key_Delete:
        slotDelete();
        return;
    case Qt::Key_Home:
        if (group) {
            group->setScroll(0);
            group->refresh();
        }
        return;
    case Qt::Key_End:
        if (group) {
            group->setScroll(group->rowCount());
            group->refresh();
        }
        return;
    case Qt::Key_Up:
        if (group) {
            group->moveCursor(ctrl ? -5 : -1);
        }
        return;
    case Qt::Key_Down:
        if (group) {
            group->moveCursor(ctrl ? 5 : 1);
        }
        return;
    case Qt::Key_PageUp:
        if (group) {
            group->moveCursor(-pageRows);
            group->refresh();
        }
        return;
    case Qt::Key_PageDown:
        if (group) {
            group->moveCursor(pageRows);
            group->refresh();
        }
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void WindowMain::wheelEvent(QWheelEvent* event) {
    WidgetTracksGroup* group = currentTracksGroup();
    const int delta = event->angleDelta().y();
    if (!group) {
        return;
    }
    if (event->modifiers() == Qt::ControlModifier) {
        if (delta < 0) {
            // The tool bar holds the time step. It is changed there first and then read back for
            // the group, so that the number shown and the one in use stay the same.
            toolBar_->doubleValue();
        } else {
            toolBar_->halveValue();
        }
        group->setStep(toolBar_->value(ToolBar::TOOL_TIMESTEP));
        return;
    }
    // A wheel notch is 120 in Qt's units and adds 64, so two notches the other way add -128.
    // Turning on while a scroll is still running out adds to what is left of it, and the timer
    // does the moving.
    scrollVelocity_ += (delta / 120) * 64;
    if (scrollVelocity_ != 0) {
        wakeAnimation(animationTimer_);
    }
}

void WindowMain::slotPointerOver(WidgetTrackAbstract* view, int x, int y) {
    // The error box of a failed read would pop up on every move; the line stays empty instead.
    QString text;
    // Without a view the text stays empty, which clears what the line showed before.
    if (view) {
        try {
            text = readoutText_->textFor(*view, x, y);
        } catch (const std::exception&) {
            text.clear();
        }
    }
    readout_->setText(text);
}
