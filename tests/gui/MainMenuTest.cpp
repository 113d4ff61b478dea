/*
 * Checks the main menu through its QAction objects: their order, texts, icons and enabled state,
 * and the signal that triggering each listed action emits. Most of this works without showing the
 * menu. Only the position test opens it, and it needs a timer to close it again from inside the
 * menu's event loop.
 */
#include "gui/WidgetMainMenu.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

struct MenuFixture : ::testing::Test {
    QWidget window;
    // Declared after the window, whose address it takes, so it is built after the window and
    // destroyed before it.
    WidgetMainMenu menu{&window};
};

} // namespace

TEST_F(MenuFixture, ItemsInOrderWithIconsAndSeparators) {
    const QList<QAction*> actions = menu.menu->actions();
    // Texts in order; "|" is a separator.
    const QStringList expected = {"New Project",
                                  "New Audio Track",
                                  "New Marks Track",
                                  "New TimeLine",
                                  "|",
                                  "Open Project...",
                                  "Open Audio",
                                  "Open Marks",
                                  "|",
                                  "Save Project",
                                  "Save Project As...",
                                  "Close Project",
                                  "|",
                                  "Export...",
                                  "Import Marks...",
                                  "Export Marks...",
                                  "Mark Selection",
                                  "|",
                                  "Tools Bank",
                                  "|",
                                  "Exit",
                                  "- close menu -"};
    // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(actions.size(), expected.size());
    int items = 0;
    for (int i = 0; i < actions.size(); ++i) {
        if (expected[i] == "|") {
            EXPECT_TRUE(actions[i]->isSeparator()) << i;
            continue;
        }
        // Counts the items without separators, since the icon check goes by item number: "Save
        // Project As..." is entry 10 of the list but item 9. The 22 entries less 5 separators give
        // the final 17.
        ++items;
        EXPECT_EQ(actions[i]->text(), expected[i]) << i;
        // The first nine items carry the new, open or save picture; the others none.
        EXPECT_EQ(!actions[i]->icon().isNull(), items <= 9) << expected[i].toStdString();
    }
    EXPECT_EQ(items, 17);
    EXPECT_EQ(menu.menu->parentWidget(), &window);
}

TEST_F(MenuFixture, ExportIsDisabledAndEverythingElseEnabled) {
    for (QAction* action : menu.menu->actions()) {
        if (!action->isSeparator()) {
            // One comparison covers both directions: the export action must be disabled, and an
            // item other than it must be enabled.
            EXPECT_EQ(action->isEnabled(), action != menu.act_export)
                << action->text().toStdString();
        }
    }
    QSignalSpy anything(&menu, &WidgetMainMenu::signalProjectNew);
    menu.act_export->trigger();
    menu.slot_act_export();
    EXPECT_FALSE(menu.act_export->isEnabled());
}

TEST_F(MenuFixture, EachItemEmitsItsOwnSignal) {
    using Signal = void (WidgetMainMenu::*)();
    const std::vector<std::pair<QAction*, Signal>> table = {
        {menu.act_project_new, &WidgetMainMenu::signalProjectNew},
        {menu.act_new_trackaudio, &WidgetMainMenu::signalTrackAudioNew},
        {menu.act_new_trackmarks, &WidgetMainMenu::signalTrackMarksNew},
        {menu.act_new_tracktimeline, &WidgetMainMenu::signalTrackTimeLineNew},
        {menu.act_project_open, &WidgetMainMenu::signalProjectOpen},
        {menu.act_open_audio, &WidgetMainMenu::signalTrackAudioOpen},
        {menu.act_open_marks, &WidgetMainMenu::signalTrackMarksOpen},
        {menu.act_project_save, &WidgetMainMenu::signalProjectSave},
        {menu.act_project_save_as, &WidgetMainMenu::signalProjectSaveAs},
        {menu.act_project_close, &WidgetMainMenu::signalProjectClose},
        {menu.act_project_new_tools_bank, &WidgetMainMenu::signalProjectNewToolsBank},
        {menu.act_import_marks, &WidgetMainMenu::signalTrackMarksImport},
        {menu.act_export_marks, &WidgetMainMenu::signalTrackMarksExport},
        {menu.act_exit, &WidgetMainMenu::signalExit},
    };
    // QSignalSpy cannot be copied, so the vector holds pointers. The spies are all connected
    // before the first trigger, which lets each one notice a signal sent by the wrong action.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const auto& row : table) {
        spies.push_back(std::make_unique<QSignalSpy>(&menu, row.second));
    }
    for (size_t i = 0; i < table.size(); ++i) {
        table[i].first->trigger();
        for (size_t k = 0; k < table.size(); ++k) {
            // Counts add up over the loop: after the action at i = 2, spies 0 to 2 stand at one
            // and the later ones at zero. A signal that is missing, doubled or sent by another
            // item breaks the pattern.
            EXPECT_EQ(spies[k]->count(), k <= i ? 1 : 0) << table[i].first->text().toStdString();
        }
    }
    // No item saves all marks tracks; only a direct call of its slot does.
    QSignalSpy saveAll(&menu, &WidgetMainMenu::signalTrackMarksSaveAllAs);
    // The last entry is "- close menu -".
    menu.menu->actions().last()->trigger();
    EXPECT_EQ(saveAll.count(), 0);
    menu.slot_act_save_marks_tracks_as();
    EXPECT_EQ(saveAll.count(), 1);
}

TEST_F(MenuFixture, OpensAtTheMousePosition) {
    window.setGeometry(300, 300, 200, 100);
    window.show();
    const QPoint mouse(120, 90);
    QCursor::setPos(mouse);
    QPoint shownAt(-1, -1);
    // Queued before slotExec, which blocks while the menu is open, so the callback runs inside the
    // menu's event loop. It notes the position and closes the menu; without that slotExec would
    // not return.
    QTimer::singleShot(0, menu.menu, [&] {
        shownAt = menu.menu->pos();
        menu.menu->close();
    });
    menu.slotExec();
    // Compared with the cursor's actual position, not with the requested one, since a platform may
    // not let a program move the pointer.
    EXPECT_EQ(shownAt, QCursor::pos());
}
