#pragma once

#include "gui/ProjectEntry.h"

#include <cstdint>
#include <string>
#include <vector>

class IMainServices;
class QWidget;
class WidgetTracksGroup;
namespace ToolBar {
class WidgetToolBank;
}

// The open projects of the main window, in header order, and the index of the
// current one. Exactly the current project's widget is visible. Track commands
// act on the current project and do nothing when there is none or it is a tools
// bank; their failures reach the caller as exceptions, with no view added. GUI
// thread only.
class ProjectManager {
public:
    // The window is the parent of every project widget; neither pointer is owned.
    ProjectManager(QWidget* mainWindow, IMainServices* controller);
    virtual ~ProjectManager();
    ProjectManager(const ProjectManager&) = delete;
    ProjectManager& operator=(const ProjectManager&) = delete;

    WidgetTracksGroup* currentTracksGroup() const;
    ToolBar::WidgetToolBank* currentToolBank() const;

    // False when the controller cannot make the project's data.
    bool newProject();
    bool newToolsBankProject();
    void closeProject(uint32_t index);
    void closeCurrent();
    void setCurrent(uint32_t index);
    // The current project stays current wherever it moves.
    void moveProject(uint32_t from, uint32_t to);

    void moveAll(int x, int y);
    void resizeAll(int width, int height);
    void updateVisibility();
    void scrollCurrent(int32_t step);

    // View kind: 3 sonogram, 4 waveform.
    void newTrackAudio(int viewKind);
    void openTrackAudio(const std::string& path, int viewKind);
    void newTrackMarks();
    void openTrackMarks(const std::string& path);
    void newTrackTimeLine();

    const std::vector<ProjectEntry>& projects() const { return projects_; }
    int32_t current() const { return current_; }

private:
    QWidget* mainWindow_;
    IMainServices* controller_;
    std::vector<ProjectEntry> projects_;
    int32_t current_ = -1;
};
