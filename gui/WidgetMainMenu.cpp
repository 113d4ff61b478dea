/*
 * Builds a pop-up menu once, in the constructor, and turns the choice of an item into a signal for
 * whoever is connected. Control runs from slotExec through the action's triggered signal to a
 * small slot, which emits the matching request: "New Audio Track" goes through
 * slot_act_new_trackaudio and comes out as signalTrackAudioNew. The object keeps no record of the
 * last choice and does no project work, so the effect of a choice rests with the receivers.
 */
#include "gui/WidgetMainMenu.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>

// The menu is a child of parent, not of this object, so the two are siblings and parent's
// destruction takes down both.
WidgetMainMenu::WidgetMainMenu(QWidget* parent) : QObject(parent), menu(new QMenu(parent)) {
    const QIcon iconNew(":/images/tools/new-24x24.png");
    const QIcon iconOpen(":/images/tools/open-24x24.png");
    const QIcon iconSave(":/images/tools/save-24x24.png");

    // Items appear in the order of these calls. The menu owns the actions it returns, so the
    // stored pointers are valid only as long as the menu lives.
    act_project_new = menu->addAction(iconNew, "New Project");
    act_new_trackaudio = menu->addAction(iconNew, "New Audio Track");
    act_new_trackmarks = menu->addAction(iconNew, "New Marks Track");
    act_new_tracktimeline = menu->addAction(iconNew, "New TimeLine");
    menu->addSeparator();
    act_project_open = menu->addAction(iconOpen, "Open Project...");
    act_open_audio = menu->addAction(iconOpen, "Open Audio");
    act_open_marks = menu->addAction(iconOpen, "Open Marks");
    menu->addSeparator();
    act_project_save = menu->addAction(iconSave, "Save Project");
    act_project_save_as = menu->addAction(iconSave, "Save Project As...");
    act_project_close = menu->addAction("Close Project");
    menu->addSeparator();
    act_export = menu->addAction("Export...");
    act_export->setEnabled(false);
    act_import_marks = menu->addAction("Import Marks...");
    act_export_marks = menu->addAction("Export Marks...");
    act_mark_selection = menu->addAction("Mark Selection");
    act_mark_selection->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    menu->addSeparator();
    act_project_new_tools_bank = menu->addAction("Tools Bank");
    menu->addSeparator();
    act_exit = menu->addAction("Exit");
    // Its action is neither stored nor connected: choosing it just ends exec, with no signal from
    // this object.
    menu->addAction("- close menu -");

    // A disabled action does not emit triggered when clicked, so disabling an item is enough to
    // silence its request.
    connect(act_project_new, &QAction::triggered, this, &WidgetMainMenu::slot_act_project_new);
    connect(act_new_trackaudio, &QAction::triggered, this,
            &WidgetMainMenu::slot_act_new_trackaudio);
    connect(act_new_trackmarks, &QAction::triggered, this,
            &WidgetMainMenu::slot_act_new_trackmarks);
    connect(act_new_tracktimeline, &QAction::triggered, this,
            &WidgetMainMenu::slot_act_new_tracktimeline);
    connect(act_project_open, &QAction::triggered, this, &WidgetMainMenu::slot_act_project_open);
    connect(act_open_audio, &QAction::triggered, this, &WidgetMainMenu::slot_act_open_audio);
    connect(act_open_marks, &QAction::triggered, this, &WidgetMainMenu::slot_act_open_marks);
    connect(act_project_save, &QAction::triggered, this, &WidgetMainMenu::slot_act_project_save);
    connect(act_project_save_as, &QAction::triggered, this,
            &WidgetMainMenu::slot_act_project_save_as);
    connect(act_project_close, &QAction::triggered, this, &WidgetMainMenu::slot_act_project_close);
    connect(act_project_new_tools_bank, &QAction::triggered, this,
            &WidgetMainMenu::slot_act_project_new_tools_bank);
    connect(act_import_marks, &QAction::triggered, this, &WidgetMainMenu::slot_act_import_marks);
    connect(act_export_marks, &QAction::triggered, this, &WidgetMainMenu::slot_act_export_marks);
    // Connected signal to signal, with no slot between; the checked flag that triggered carries is
    // dropped.
    connect(act_mark_selection, &QAction::triggered, this, &WidgetMainMenu::signalMarkSelection);
    connect(act_exit, &QAction::triggered, this, &WidgetMainMenu::slot_act_exit);

    act_export->setEnabled(false);
}

WidgetMainMenu::~WidgetMainMenu() = default;

void WidgetMainMenu::slotExec() {
    // Blocks in a nested event loop until the menu closes. The result is ignored because triggered
    // has already reported the choice from inside this call.
    menu->exec(QCursor::pos());
}

// Like the forwarding slots below, this can also be called directly, and then emits whether or not
// its action is enabled.
void WidgetMainMenu::slot_act_project_new() {
    emit signalProjectNew();
}
void WidgetMainMenu::slot_act_project_new_tools_bank() {
    emit signalProjectNewToolsBank();
}
void WidgetMainMenu::slot_act_project_open() {
    emit signalProjectOpen();
}
void WidgetMainMenu::slot_act_project_save() {
    emit signalProjectSave();
}
void WidgetMainMenu::slot_act_project_save_as() {
    emit signalProjectSaveAs();
}
void WidgetMainMenu::slot_act_project_close() {
    emit signalProjectClose();
}
void WidgetMainMenu::slot_act_new_trackaudio() {
    emit signalTrackAudioNew();
}
void WidgetMainMenu::slot_act_new_trackmarks() {
    emit signalTrackMarksNew();
}
void WidgetMainMenu::slot_act_new_tracktimeline() {
    emit signalTrackTimeLineNew();
}
void WidgetMainMenu::slot_act_open_audio() {
    emit signalTrackAudioOpen();
}
void WidgetMainMenu::slot_act_open_marks() {
    emit signalTrackMarksOpen();
}
void WidgetMainMenu::slot_act_save_marks_tracks_as() {
    emit signalTrackMarksSaveAllAs();
}
void WidgetMainMenu::slot_act_export() {}
void WidgetMainMenu::slot_act_import_marks() {
    emit signalTrackMarksImport();
}
void WidgetMainMenu::slot_act_export_marks() {
    emit signalTrackMarksExport();
}
// Only passes the request on; with no receiver connected, choosing the item merely closes the
// menu.
void WidgetMainMenu::slot_act_exit() {
    emit signalExit();
}
