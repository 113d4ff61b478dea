#pragma once

#include <QObject>

class QAction;
class QMenu;
class QWidget;

// The application's pop-up menu. Each item only emits a signal of its own; the
// main window connects them and enables or disables the actions. GUI thread
// only.
class WidgetMainMenu : public QObject {
    Q_OBJECT
public:
    // The menu's parent widget is the given main window, which also owns this
    // object.
    explicit WidgetMainMenu(QWidget* parent);
    ~WidgetMainMenu() override;

    QMenu* menu;
    QAction* act_project_new;
    QAction* act_project_new_tools_bank;
    QAction* act_project_open;
    QAction* act_project_save;
    QAction* act_project_save_as;
    QAction* act_project_close;
    QAction* act_new_trackaudio;
    QAction* act_new_trackmarks;
    QAction* act_new_tracktimeline;
    QAction* act_open_audio;
    QAction* act_open_marks;
    QAction* act_export;
    QAction* act_import_marks;
    QAction* act_export_marks;
    // Ctrl+M: a mark from the active audio track's selection, with its band.
    QAction* act_mark_selection;
    QAction* act_exit;

signals:
    void signalProjectNew();
    void signalProjectNewToolsBank();
    void signalProjectOpen();
    void signalProjectSave();
    void signalProjectSaveAs();
    void signalProjectClose();
    void signalTrackAudioNew();
    void signalTrackMarksNew();
    void signalTrackTimeLineNew();
    void signalTrackAudioOpen();
    void signalTrackMarksOpen();
    void signalTrackMarksSaveAllAs();
    // "Import Marks..." and "Export Marks...": the current marks track from or to another
    // tool's format.
    void signalTrackMarksImport();
    void signalTrackMarksExport();
    void signalMarkSelection();
    // "Exit" was chosen; the main window closes itself normally.
    void signalExit();

public slots:
    // Runs the menu modally at the mouse position.
    void slotExec();
    void slot_act_project_new();
    void slot_act_project_new_tools_bank();
    void slot_act_project_open();
    void slot_act_project_save();
    void slot_act_project_save_as();
    void slot_act_project_close();
    void slot_act_new_trackaudio();
    void slot_act_new_trackmarks();
    void slot_act_new_tracktimeline();
    void slot_act_open_audio();
    void slot_act_open_marks();
    void slot_act_save_marks_tracks_as();
    void slot_act_export();
    void slot_act_import_marks();
    void slot_act_export_marks();
    void slot_act_exit();
};
