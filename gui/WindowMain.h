#pragma once

#include "gui/ProjectManager.h"
#include "gui/toolbar/ToolType.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IMainServices;
class QLabel;
class QPushButton;
class TrackAudio;
class ReadoutLine;
class TrackMarks;
class WidgetHeaders;
class WidgetMainMenu;
class WidgetTrackAbstract;
class WidgetTracksGroup;
namespace ToolBar {
class WidgetToolBar;
}
namespace Processor {
enum class BandMode : uint32_t;
}

// The application's one top-level window: the menu button, the bar of project
// headers, the tool bar and the projects below them. Routes every command of
// the menu, the tool bar, the keyboard and the wheel to the current project,
// the processor and the controller, and shows a failed command's message in the
// error box. Writes its geometry into the settings when destroyed. GUI thread
// only.
class WindowMain : public QWidget {
    Q_OBJECT
public:
    // Height of the readout line along the bottom of the window.
    static constexpr int readoutHeight = 20;

    // The controller outlives the window.
    explicit WindowMain(IMainServices* controller);
    ~WindowMain() override;

    // Start-up with paths: a new project, a time line named "time", then one
    // audio track per path in order. A path that cannot be opened is reported and
    // skipped.
    void openStartupPaths(const std::vector<std::string>& paths);

    ProjectManager& projectManager() { return projectManager_; }
    WidgetHeaders* projectHeaders() const { return projectHeaders_; }
    QPushButton* menuButton() const { return menuButton_; }
    ToolBar::WidgetToolBar* toolBar() const { return toolBar_; }
    WidgetMainMenu* mainMenu() const { return mainMenu_; }
    // Under the projects: time, frequency and levels under the pointer, and the selection.
    QLabel* readoutLine() const { return readout_; }
    QTimer& animationTimer() { return animationTimer_; }
    int32_t topHeight() const { return topHeight_; }
    int32_t scrollVelocity() const { return scrollVelocity_; }
    WidgetTracksGroup* currentTracksGroup() const;

    // Ends the process at once, as Ctrl+Q does; tests replace it.
    static void setQuitFunction(std::function<void()> quit);

public slots:
    void slotTimerAnimation();
    void slotToolBarAction(ToolBar::ToolType type, unsigned value);
    void slotProjectCurrentChanged(unsigned index);
    void slotProjectsMove(unsigned from, unsigned to);
    void slotProjectCloseRequested(unsigned index);
    void slotProjectNew();
    void slotProjectNewToolsBank();
    void slotProjectOpen();
    void slotProjectSave();
    void slotProjectSaveAs();
    void slotProjectClose();
    void slotTrackAudioNew();
    void slotTrackAudioOpen();
    void slotTrackAudioExport();
    void slotTrackMarksNew();
    void slotTrackMarksOpen();
    void slotTrackMarksSaveAllAs();
    // Marks from or to the formats of other tools, on the current marks track: the selected
    // one, else the project's last. Import makes a marks track when the project has none and
    // adds every mark of the file or, when a line is bad, none.
    void slotTrackMarksImport();
    void slotTrackMarksExport();
    void slotMarkSelection();
    void slotTrackTimeLineNew();
    void slotButtonUndo();
    void slotButtonRedo();
    void slotCopy();
    void slotPaste();
    void slotDelete();
    void slotCut();
    // The band edits on the current project's selected audio track (Ctrl+B, Ctrl+Shift+B,
    // Ctrl+Alt+B).
    void slotKeepBand();
    void slotRemoveBand();
    void slotShiftBandDown();
    void slotApply() {}
    void slotInfo();
    void slotVisualsChanged(WidgetTracksGroup*) {}
    void slotSndStart();
    void slotSndPause();
    void slotStepFrames(int index);
    // The pointer over a view of the current project, or off the views (view null).
    void slotPointerOver(WidgetTrackAbstract* view, int x, int y);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateActionStates();
    void layoutPositions();
    void layoutSizes();
    void togglePlayback();
    void stopPlayback();
    // When a playback has run out by itself: Stop goes down and the view stops following.
    void notePlaybackEnd();
    // Before the project at index closes: its playback stops and Stop goes down.
    void stopPlaybackOf(uint32_t index);
    // After a close the manager makes another project current; its header
    // shows it.
    void selectCurrentHeader();
    // Runs a command; a std::exception it throws is shown in the error box.
    template <class Command> void guarded(Command&& command);
    void bandEdit(Processor::BandMode mode);
    uint32_t bandWindowOf(WidgetTracksGroup& group, const std::shared_ptr<TrackAudio>& track) const;
    // The same for a command on a file or directory: the message names it.
    template <class Command> void guardedFile(const std::string& path, Command&& command);
    // The directory dialog of "Open Project..." and "Save Project As..."; empty
    // when cancelled.
    QString askProjectDirectory(bool save);
    QString askOpenFile(const QString& filter);
    std::shared_ptr<TrackMarks> currentMarksTrack() const;

    IMainServices* controller_;
    QTimer animationTimer_;
    WidgetHeaders* projectHeaders_ = nullptr;
    QPushButton* menuButton_ = nullptr;
    ToolBar::WidgetToolBar* toolBar_ = nullptr;
    WidgetMainMenu* mainMenu_ = nullptr;
    QLabel* readout_ = nullptr;
    std::unique_ptr<ReadoutLine> readoutText_;
    int32_t topHeight_ = 0;
    int32_t scrollVelocity_ = 0;
    // The group whose playback the view follows; cleared when playback ends or is stopped.
    QPointer<WidgetTracksGroup> playingGroup_;
    // Last: destroyed first, with every project widget, while the bars still
    // exist.
    ProjectManager projectManager_;
};
