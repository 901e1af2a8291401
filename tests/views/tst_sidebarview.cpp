/*
 * Drives a real SidebarView with mouse, key and drag events and checks what reaches the app model:
 * the selection, the folders and the prompts. The fixture supplies the model, the preferences and
 * a scripted service; most tests seed and show everything through openView(), then look rows up by
 * id. init() resets the fixture before each test, and cleanup() destroys the view before the model
 * it was built on. The other checks cover menus, accessible names, the drag preview, busy rows and
 * the account footer.
 */
#include "views/AccountFooter.h"
#include "views/SidebarModel.h"
#include "views/SidebarView.h"

#include "SidebarFixture.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QToolButton>

using namespace tesmor;
using namespace viewtest;
using Kind = SidebarModel::RowKind;

namespace {

// Separators become "-", so a whole menu can be compared with one string split at "|". The text is
// the raw action text, with any "&" still doubled.
QStringList actionTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* a : menu->actions())
        texts.append(a->isSeparator() ? "-" : a->text());
    return texts;
}

} // namespace

class TestSidebarView : public QObject {
    Q_OBJECT

    SidebarFixture fx;
    // Null until a test opens a view; the helpers below use it unchecked, so they must come after
    // openView().
    std::unique_ptr<SidebarView> view;
    // Counts calls of the settings callback given to the view; init() sets it back to zero.
    int settingsShown = 0;

    // Chats today, one in "Home" ("R&D" is a second folder), and a hostile title.
    SidebarView* openView() {
        // "c3" is the only filed chat, so "Home" holds one chat, "R&D" holds none, and the other
        // three are listed under "Today".
        fx.seed({fx.chat("c1", "Plan the trip", hour, {"Lisbon in May", "Great idea"}),
                 fx.chat("c2", "Budget", 2 * hour), fx.chat("c3", "Recipes", 3 * hour),
                 fx.chat("c4", "<img src=x onerror=alert(1)>", 4 * hour)},
                SidebarFixture::folders({{"f1", "Home"}, {"rd", "R&D"}}, {{"c3", "f1"}}));
        fx.open();
        view =
            std::make_unique<SidebarView>(fx.model.get(), fx.preferences.get(), [this] { ++settingsShown; });
        // Checks the model's consistency each time its rows change and reports a breach as a
        // failure of the running test. The view is its parent and deletes it.
        new QAbstractItemModelTester(view->sidebarModel(),
                                     QAbstractItemModelTester::FailureReportingMode::QtTest, view.get());
        // The size and show() give the rows a real layout, which centreOf() needs to aim clicks
        // and drags.
        view->resize(260, 600);
        view->show();
        view->activateWindow();
        // Only a warning, so tests that need no focus can still pass; those that move the keyboard
        // focus depend on the window being active.
        if (!QTest::qWaitForWindowActive(view.get()))
            qWarning("the sidebar's window did not become active");
        return view.get();
    }

    SidebarModel* rows() { return view->sidebarModel(); }
    // Looks the row up afresh at each call. Rows shift when chats move or folders close, so an
    // index from before such a change should not be reused.
    QModelIndex chatIndex(const QString& id) { return rows()->index(rows()->rowOf(Kind::Chat, id)); }
    QModelIndex folderIndex(const QString& id) { return rows()->index(rows()->rowOf(Kind::Folder, id)); }
    QPoint centreOf(const QModelIndex& index) { return view->list()->visualRect(index).center(); }

    void click(const QModelIndex& index) {
        // visualRect() gives viewport coordinates, so the event has to go to the viewport and not
        // to the list around it.
        QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, centreOf(index));
    }

    // Sends a drag of `text` over `index`, then drops it there when `drop`; whether the
    // target took it.
    bool dragOnto(const QModelIndex& index, const QString& text, bool drop = true) {
        // The events are sent straight to the viewport, without a real drag by the system, so
        // every step has finished when sendEvent() returns and `data` can live on the stack.
        QMimeData data;
        data.setText(text);
        QWidget* viewport = view->list()->viewport();
        const QPoint at = centreOf(index);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &move);
        // No leave event follows, so the highlight stays in place for the caller to inspect.
        if (!drop)
            return move.isAccepted();
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &dropped);
        // Being accepted is not enough: the target must also have settled on a copy.
        return dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction;
    }

private slots:
    // If this fails, Qt Test runs none of the tests.
    void initTestCase() { QVERIFY(fx.startOnce()); }
    void init() {
        fx.reset();
        settingsShown = 0;
    }
    // Runs after a failed test too. The view was given plain pointers into the fixture, so it has
    // to go before the model.
    void cleanup() {
        view.reset();
        fx.model.reset();
    }

    void clickSelectsAndRowsNeverDo() {
        openView();
        AppModel* app = fx.model.get();
        QSignalSpy writes(app, &AppModel::selectionChanged);
        // A press may start a drag: only the click selects.
        QTest::mousePress(view->list()->viewport(), Qt::LeftButton, {}, centreOf(chatIndex("c2")));
        QCOMPARE(writes.count(), 0);
        QTest::mouseRelease(view->list()->viewport(), Qt::LeftButton, {}, centreOf(chatIndex("c2")));
        QCOMPARE(app->selection(), std::optional<QString>("c2"));
        // Exactly one change for press and release together.
        QCOMPARE(writes.count(), 1);
        QCOMPARE(view->list()->currentIndex().data(SidebarModel::KeyRole).toString(), QString("c2"));

        // The current row leaves in every way there is, each time with a chat next to it that
        // the list makes current; the selection stays where it was.
        writes.clear();
        // "plan" matches "c1" and not "c2", so the current row vanishes while a neighbour remains
        // for the list to move to.
        view->searchField()->setText("plan"); // a search hides it
        view->searchField()->clear();         //
        app->store()->removeQuiet("c2");      // a pull removes it
        QCOMPARE(app->selection(), std::optional<QString>("c2"));
        app->store()->upsertQuiet(fx.chat("c2", "Budget", 2 * hour)); // and brings it back
        // Makes "c2" current again without writing the selection, which is "c2" already. Otherwise
        // the two steps below would not take away the current row.
        view->list()->setCurrentIndex(chatIndex("c2"));
        app->folders()->assign({"c2"}, "rd"); // a move
        rows()->setOpen("rd", false);         // its folder closes
        QCOMPARE(writes.count(), 0);
        QCOMPARE(app->selection(), std::optional<QString>("c2"));
        // "Home" has to be open still, or "c3" would have no row to click.
        QVERIFY(rows()->expansion("f1"));

        click(chatIndex("c3"));
        writes.clear();
        // The same check with a filed chat: its folder closes, another chat is removed and a new
        // one arrives, and "c3" stays selected.
        rows()->setOpen("f1", false);
        app->store()->remove("c1");
        app->store()->upsertQuiet(fx.chat("pulled", "From the phone", 0));
        QCOMPARE(writes.count(), 0);
        QCOMPARE(app->selection(), std::optional<QString>("c3"));

        // Clicking a folder label opens or closes it and selects nothing.
        click(folderIndex("rd"));
        // "rd" was closed above with setOpen(), so the first click opens it and the second closes
        // it.
        QVERIFY(rows()->expansion("rd"));
        click(folderIndex("rd"));
        QVERIFY(!rows()->expansion("rd"));
        QCOMPARE(writes.count(), 0);
    }

    // The search, the pulled chat and the removal each change the rows while a private chat is
    // selected. None of them may move the selection to a listed chat or drop the private chat from
    // the store.
    void aSelectedPrivateChatSurvivesTheList() {
        openView();
        AppModel* app = fx.model.get();
        const Chat privateChat = fx.chat("private1", "Private chat", 0);
        app->store()->setPrivateChat(privateChat);
        app->setSelection(privateChat.id);
        view->searchField()->setText("plan");
        view->searchField()->clear();
        app->store()->upsertQuiet(fx.chat("pulled", "From the phone", 0));
        app->store()->remove("c1");
        QVERIFY(app->store()->privateChat().has_value());
        QCOMPARE(app->selection(), std::optional<QString>(privateChat.id));
    }

    void keyboard() {
        openView();
        AppModel* app = fx.model.get();
        QListView* list = view->list();
        list->setFocus();
        list->setCurrentIndex(chatIndex("c1"));
        // Up and Down select chats; a folder label takes the keys without selecting.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(app->selection(), std::optional<QString>("c2"));
        // From the label of "Home", Down reaches "c3", its only chat. Up then returns to the
        // label, and the selection must stay on "c3".
        list->setCurrentIndex(folderIndex("f1"));
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(app->selection(), std::optional<QString>("c3"));
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(list->currentIndex(), folderIndex("f1"));
        QCOMPARE(app->selection(), std::optional<QString>("c3"));
        // Left closes and Right opens, while Space toggles; the folder starts open, so each key
        // press here has a visible effect.
        QTest::keyClick(list, Qt::Key_Left);
        QVERIFY(!rows()->expansion("f1"));
        QTest::keyClick(list, Qt::Key_Right);
        QVERIFY(rows()->expansion("f1"));
        QTest::keyClick(list, Qt::Key_Space);
        QVERIFY(!rows()->expansion("f1"));
        QTest::keyClick(list, Qt::Key_Space);
        QVERIFY(rows()->expansion("f1"));

        // The Menu key and Shift+F10 open the current row's menu.
        list->setCurrentIndex(chatIndex("c1"));
        QTest::keyClick(list, Qt::Key_Menu);
        QVERIFY(view->list()->openMenu());
        QCOMPARE(actionTexts(view->list()->openMenu()).first(), QString::fromUtf8("Rename…"));
        // An open popup takes the keyboard, so it must close before the next key is meant for the
        // list.
        view->list()->openMenu()->close();
        list->setCurrentIndex(folderIndex("f1"));
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        // Keeps handling events until the menu is there, rather than expecting it as soon as the
        // key click returns.
        QTRY_VERIFY(view->list()->openMenu());
        QCOMPARE(actionTexts(view->list()->openMenu()),
                 QString::fromUtf8("Rename…|-|Delete Folder…").split('|'));
        view->list()->openMenu()->close();
    }

    void tabOrderAndSpaceOnTheFooter() {
        openView();
        view->searchField()->setFocus();
        QCOMPARE(QApplication::focusWidget(), view->searchField());
        const QList<QWidget*> expected{view->newFolderButton(), view->list(), view->footer()};
        // Each Tab goes to whatever has the focus now, so this walks the chain as a user would.
        // Tab must also leave the list and not step through its rows.
        for (QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        QTest::keyClick(view->footer(), Qt::Key_Space);
        QVERIFY(view->footer()->openMenu());
        QCOMPARE(actionTexts(view->footer()->openMenu()).first(), QString::fromUtf8("Credits…"));
        view->footer()->openMenu()->close();
    }

    void accessibleNames() {
        openView();
        QCOMPARE(view->searchField()->accessibleName(), QString("Search chats"));
        QCOMPARE(view->searchField()->placeholderText(), QString("Search chats"));
        QVERIFY(view->searchField()->isClearButtonEnabled());
        QCOMPARE(view->newFolderButton()->accessibleName(), QString("New Folder"));
        QCOMPARE(view->newFolderButton()->toolTip(), QString("New folder (Ctrl+Alt+N)"));
        QCOMPARE(view->footer()->accessibleName(), QString("Account"));
        // The balance comes from the service after the view has opened, and the description below
        // includes it.
        QTRY_VERIFY(fx.model->billing().has_value());
        QCOMPARE(view->footer()->accessibleDescription(), fx.account + ", 5,000 credits");

        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view->list());
        QVERIFY(list && list->tableInterface());
        // The list is exposed as a table with one column, so a model row maps to the cell in
        // column 0.
        const auto cell = [&](const QModelIndex& index) {
            return list->tableInterface()->cellAt(index.row(), 0);
        };
        // The count takes the singular for one chat and the plural for none, as "R&D" shows below.
        QCOMPARE(cell(folderIndex("f1"))->text(QAccessible::Name), QString("Home, folder, 1 chat"));
        QCOMPARE(cell(folderIndex("f1"))->text(QAccessible::Description),
                 QString("Drop chats here to file them in this folder"));
        QCOMPARE(cell(folderIndex("rd"))->text(QAccessible::Name), QString("R&D, folder, 0 chats"));
        // Markup in a title is read out as plain text, exactly as typed.
        QCOMPARE(cell(chatIndex("c4"))->text(QAccessible::Name), QString("<img src=x onerror=alert(1)>"));
    }

    void hostileNamesInMenus() {
        openView();
        // This menu is built without being shown, and the test deletes it at the end.
        QMenu* menu = view->list()->menuFor(chatIndex("c4").row());
        QVERIFY(menu);
        QMenu* moveTo = nullptr;
        for (QAction* a : menu->actions())
            if (a->menu())
                moveTo = a->menu();
        QVERIFY(moveTo);
        // "&" doubled: shown as one "&", no mnemonic.
        QCOMPARE(actionTexts(moveTo), QString::fromUtf8("Home|R&&D|-|New Folder…").split('|'));
        // Entry 1 is "R&&D", after "Home". The chat must be filed under the folder's id "rd", not
        // under its label.
        moveTo->actions()[1]->trigger();
        QCOMPARE(fx.model->folders()->filed().value("c4"), QString("rd"));
        delete menu;
    }

    void drops() {
        openView();
        FolderStore* folders = fx.model->folders();
        // Counts the changes to the folder document: refused drops must add none, and each drop
        // taken adds one.
        QSignalSpy saved(folders, &FolderStore::documentChanged);

        // The highlight follows the drag: a folder label, then a chat row (none), a header.
        QVERIFY(dragOnto(folderIndex("rd"), "c1", false));
        QVERIFY(folderIndex("rd").data(SidebarModel::TargetedRole).toBool());
        // The row takes the move although it is not highlighted; whether anything would change is
        // only decided at the drop.
        QVERIFY(dragOnto(chatIndex("c2"), "c1", false));
        QCOMPARE(rows()->dropTarget(), std::nullopt);
        const QModelIndex today = rows()->index(rows()->rowOf(Kind::Section, "Today"));
        QVERIFY(dragOnto(today, "c1", false));
        // A date header stands for taking a chat out of its folder, and its target carries the
        // section's title.
        QCOMPARE(rows()->dropTarget(), std::optional<QString>("unfiled:Today"));
        QVERIFY(today.data(SidebarModel::TargetedRole).toBool());
        QVERIFY(!folderIndex("rd").data(SidebarModel::TargetedRole).toBool());

        // Refused: nothing changes, the text names no chat, the "Folders" header.
        QVERIFY(!dragOnto(folderIndex("f1"), "c3"));
        // "c3" is in "Home" already, and "c1" and "c2" are both unfiled, so neither drop would
        // change anything. The dragged text counts as a single id, so two ids on two lines name no
        // chat.
        QVERIFY(!dragOnto(chatIndex("c1"), "c2"));
        QVERIFY(!dragOnto(folderIndex("rd"), "text from elsewhere"));
        QVERIFY(!dragOnto(folderIndex("rd"), "c1\nc2"));
        QVERIFY(!dragOnto(rows()->index(rows()->rowOf(Kind::FoldersHeader, {})), "c1"));
        QCOMPARE(saved.count(), 0);
        // A refused drop must clear the highlight just as a successful one does.
        QCOMPARE(rows()->dropTarget(), std::nullopt);

        // Taken: onto a folder, onto a filed chat's row, onto a header.
        QVERIFY(dragOnto(folderIndex("rd"), "c1"));
        QCOMPARE(folders->filed().value("c1"), QString("rd"));
        // Dropping on a chat's row files into that chat's folder, so "c2" follows "c3" into "f1".
        QVERIFY(dragOnto(chatIndex("c3"), "c2"));
        QCOMPARE(folders->filed().value("c2"), QString("f1"));
        // "c1" and "c2" have left "Today" by now, so its row is looked up again. "c4" is still
        // unfiled and keeps the section there.
        QVERIFY(dragOnto(rows()->index(rows()->rowOf(Kind::Section, "Today")), "c3"));
        QVERIFY(!folders->filed().contains("c3"));
        QCOMPARE(saved.count(), 3);
        QCOMPARE(rows()->dropTarget(), std::nullopt);
    }

    void dragPreviewHoldsTheTitleOnOneLine() {
        openView();
        const QPixmap preview = view->list()->dragPreview(chatIndex("c1"));
        // Measures with the list's own font at 13 pixels, the size the expected width relies on.
        const QFontMetrics metrics([&] {
            QFont f = view->list()->font();
            f.setPixelSize(13);
            return f;
        }());
        // Leaves out the screen's pixel ratio, so the sums hold on any display. The width is the
        // title's plus 36; the height is the larger of 14 and the font's height, plus 8, so a font
        // 16 high gives 24.
        const QSizeF size = preview.deviceIndependentSize();
        QCOMPARE(size.width(), 8 + 14 + 6 + metrics.horizontalAdvance("Plan the trip") + 8);
        QCOMPARE(size.height(), 4 + std::max(14, metrics.height()) + 4);
    }

    void busyRowsTurnAndStop() {
        openView();
        QVERIFY(!view->list()->isTurning());
        CancellationToken run;
        // The row and the list must both react before addRun() returns, since nothing here waits
        // for events; the same holds for removeRun().
        fx.model->addRun("c2", run);
        QVERIFY(chatIndex("c2").data(SidebarModel::BusyRole).toBool());
        QVERIFY(view->list()->isTurning());
        fx.model->removeRun("c2");
        QVERIFY(!view->list()->isTurning());
        QVERIFY(!chatIndex("c2").data(SidebarModel::BusyRole).toBool());
    }

    void emptyStatesAndNewFolder() {
        // Builds its own view, because openView() would seed chats and the first empty text would
        // never show.
        fx.seed({});
        fx.open();
        view = std::make_unique<SidebarView>(fx.model.get(), fx.preferences.get(), [] {});
        view->resize(260, 400);
        view->show();
        QCOMPARE(view->emptyText(), QString("Your chats will appear here."));
        fx.model->store()->create("A question");
        QCOMPARE(view->emptyText(), QString());
        view->searchField()->setText(" zebra ");
        // The typed spaces stay inside the quotes.
        QCOMPARE(view->emptyText(), QString::fromUtf8("No chats match “ zebra ”."));
        QTest::mouseClick(view->newFolderButton(), Qt::LeftButton);
        // The click reaches the model as a folder prompt, with "new-" as its id.
        QVERIFY(fx.model->folderPrompt());
        QCOMPARE(fx.model->folderPrompt()->id(), QString("new-"));
    }

    void footerShowsTheAccountAndItsMenu() {
        // The balance asked for at sign-in waits until the test lets it go.
        DevReply low = DevReply::json(200, QJsonObject{{"enabled", true}, {"balance", 150}});
        low.hold = true;
        // Must be scripted before openView(), which sets off the request for the balance.
        fx.service.script("GET", "/api/billing", low);
        openView();
        AccountFooter* footer = view->footer();
        QCOMPARE(footer->nameText(), fx.account);
        // Until the balance is known, the second line shows the account's address and nothing
        // counts as low.
        QCOMPARE(footer->balanceLine(), fx.account + "@tesmor.test");
        QVERIFY(!footer->isLow());
        // Waits until the request has reached the service, so that release() has a reply to let
        // go.
        QTRY_COMPARE(fx.service.heldCount(), 1);
        fx.service.release();
        QTRY_VERIFY(fx.model->billing().has_value());
        QCOMPARE(footer->balanceLine(), QString::fromUtf8("150 credits · running low"));
        QVERIFY(footer->isLow());
        QTest::mouseClick(footer, Qt::LeftButton);
        QMenu* menu = footer->openMenu();
        QVERIFY(menu);
        // The menu must open above the footer, with its bottom edge no lower than the footer's
        // top.
        QVERIFY(menu->geometry().bottom() <= footer->mapToGlobal(QPoint(0, 0)).y());
        // The position counts every action, separators included, so a change in the menu's order
        // moves it.
        menu->actions().at(4)->trigger(); // Privacy and Models…
        QCOMPARE(settingsShown, 1);
        // The entry does two things: it stores the tab to show in the preferences and calls the
        // settings callback once.
        QCOMPARE(fx.preferences->settingsTab(), QString("privacy"));
        menu->close();
    }
};

// Widgets need a full QApplication, which this macro creates before running the slots.
QTEST_MAIN(TestSidebarView)
#include "tst_sidebarview.moc"
