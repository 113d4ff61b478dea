/*
 * Keeps the main window's list of open projects and shows the widget of the current one. Opening,
 * closing and selecting change projects_ or current_ and then call updateVisibility; moveProject
 * only renumbers, since the same widget stays shown. Track commands make the track in the
 * project's data first and then hand it to the project's widget for viewing. current_ is -1 while
 * the list is empty and a valid index otherwise, and the unchecked indexing in the two lookups of
 * the current project relies on that.
 */
#include "gui/ProjectManager.h"

#include "audio/TrackAudio.h"
#include "core/Settings.h"
#include "gui/IMainServices.h"
#include "gui/WidgetTracksGroup.h"
#include "gui/toolbar/WidgetToolBank.h"
#include "playback/AudioDevice.h"
#include "processor/Processor.h"
#include "project/TrackMarks.h"
#include "project/TrackTimeLine.h"
#include "project/TracksGroup.h"

#include <QWidget>

ProjectManager::ProjectManager(QWidget* mainWindow, IMainServices* controller)
    : mainWindow_(mainWindow), controller_(controller) {}

ProjectManager::~ProjectManager() = default;

// Null both when no project is open and when the current one is a tools bank, so one null check
// covers both cases for the track commands.
WidgetTracksGroup* ProjectManager::currentTracksGroup() const {
    if (current_ < 0) {
        return nullptr;
    }
    return projects_[static_cast<size_t>(current_)].tracksGroup.get();
}

ToolBar::WidgetToolBank* ProjectManager::currentToolBank() const {
    if (current_ < 0) {
        return nullptr;
    }
    return projects_[static_cast<size_t>(current_)].toolBank.get();
}

// The data is made before anything else, so a refusal by the controller leaves the list and the
// current project as they were.
bool ProjectManager::newProject() {
    std::shared_ptr<TracksGroup> group = controller_->newTracksGroup();
    if (!group) {
        return false;
    }
    auto widget = std::make_shared<WidgetTracksGroup>(mainWindow_, controller_, group);
    // A new project starts with the time step that the toolbar settings hold.
    widget->setStep(controller_->settings().toolbar.state("timestep"));
    projects_.push_back(ProjectEntry{widget, nullptr});
    current_ = static_cast<int32_t>(projects_.size() - 1);
    updateVisibility();
    return true;
}

bool ProjectManager::newToolsBankProject() {
    auto bank = std::make_shared<ToolBar::WidgetToolBank>(mainWindow_);
    projects_.push_back(ProjectEntry{nullptr, bank});
    current_ = static_cast<int32_t>(projects_.size() - 1);
    updateVisibility();
    return true;
}

// The first remaining project becomes current whichever one was closed: closing index 2 of three
// while 1 is current makes 0 current.
void ProjectManager::closeProject(uint32_t index) {
    if (index >= projects_.size()) {
        return;
    }
    if (const auto& widget = projects_[index].tracksGroup) {
        // Done before the erase, because the widget is what leads to the group. The controller
        // keeps its own reference to the data, which would otherwise outlive the project.
        controller_->releaseTracksGroup(widget->tracksGroup().get());
    }
    projects_.erase(projects_.begin() + index);
    current_ = projects_.empty() ? -1 : 0;
    updateVisibility();
}

void ProjectManager::closeCurrent() {
    if (current_ >= 0) {
        closeProject(static_cast<uint32_t>(current_));
    }
}

void ProjectManager::setCurrent(uint32_t index) {
    if (index >= projects_.size()) {
        return;
    }
    current_ = static_cast<int32_t>(index);
    updateVisibility();
}

void ProjectManager::moveProject(uint32_t from, uint32_t to) {
    if (from >= projects_.size() || to >= projects_.size() || from == to) {
        return;
    }
    // The copied shared pointers keep the widget alive while the list holds no entry for it.
    ProjectEntry entry = projects_[from];
    projects_.erase(projects_.begin() + from);
    projects_.insert(projects_.begin() + to, entry);
    // Follow the project that was current, so that commands keep acting on the
    // one shown.
    const auto f = static_cast<int32_t>(from);
    const auto t = static_cast<int32_t>(to);
    // Moving 0 to 2 takes the entry out and shifts 1 and 2 down, so a current index of 1 becomes
    // 0. Moving 3 to 1 shifts 1 and 2 up, so a current index of 2 becomes 3. Indexes outside the
    // span keep their value.
    if (current_ == f) {
        current_ = t;
    } else if (f < current_ && current_ <= t) {
        --current_;
    } else if (t <= current_ && current_ < f) {
        ++current_;
    }
}

// Hidden projects are moved too, so that one selected later appears in the right place.
void ProjectManager::moveAll(int x, int y) {
    for (const ProjectEntry& entry : projects_) {
        if (entry.tracksGroup) {
            entry.tracksGroup->move(x, y);
        }
        if (entry.toolBank) {
            entry.toolBank->move(x, y);
        }
    }
}

void ProjectManager::resizeAll(int width, int height) {
    for (const ProjectEntry& entry : projects_) {
        if (entry.tracksGroup) {
            entry.tracksGroup->resize(width, height);
        }
        if (entry.toolBank) {
            entry.toolBank->resize(width, height);
        }
    }
}

// Hides every widget before showing one, so two projects are not visible together during a switch.
// It must follow any change of current_ to another project.
void ProjectManager::updateVisibility() {
    for (const ProjectEntry& entry : projects_) {
        if (entry.tracksGroup) {
            entry.tracksGroup->hide();
        }
        if (entry.toolBank) {
            entry.toolBank->hide();
        }
    }
    if (WidgetTracksGroup* group = currentTracksGroup()) {
        group->show();
    }
    if (ToolBar::WidgetToolBank* bank = currentToolBank()) {
        bank->show();
    }
}

void ProjectManager::scrollCurrent(int32_t step) {
    if (WidgetTracksGroup* group = currentTracksGroup()) {
        group->scrollBy(step);
    }
}

void ProjectManager::newTrackAudio(int viewKind) {
    WidgetTracksGroup* widget = currentTracksGroup();
    if (!widget) {
        return;
    }
    std::shared_ptr<TrackAudio> track = widget->tracksGroup()->newTrackAudio();
    widget->addAudioView(track, viewKind);
}

void ProjectManager::openTrackAudio(const std::string& path, int viewKind) {
    WidgetTracksGroup* widget = currentTracksGroup();
    if (!widget) {
        return;
    }
    // An exception from here leaves before a view is added.
    std::shared_ptr<TrackAudio> track = widget->tracksGroup()->openTrackAudio(path);
    widget->addAudioView(track, viewKind);
}

void ProjectManager::newTrackMarks() {
    WidgetTracksGroup* widget = currentTracksGroup();
    if (!widget) {
        return;
    }
    std::shared_ptr<TrackMarks> track = widget->tracksGroup()->newTrackMarks();
    widget->addMarksView(track);
}

void ProjectManager::openTrackMarks(const std::string& path) {
    WidgetTracksGroup* widget = currentTracksGroup();
    if (!widget) {
        return;
    }
    std::shared_ptr<TrackMarks> track = widget->tracksGroup()->newTrackMarks();
    try {
        // Loaded before the view is added, so a failure has only the track to undo.
        track->load(path);
    } catch (...) {
        // A marks file that cannot be read leaves nothing behind.
        widget->tracksGroup()->removeTrack(track.get());
        // Passed on after the clean-up, so that the caller can report the failure.
        throw;
    }
    widget->addMarksView(track);
}

void ProjectManager::newTrackTimeLine() {
    WidgetTracksGroup* widget = currentTracksGroup();
    if (!widget) {
        return;
    }
    std::shared_ptr<TrackTimeLine> track = widget->tracksGroup()->newTrackTimeLine();
    // Named first, so the view is added for a track that already has its name.
    track->setName("time");
    widget->addTimeLineView(track);
}
