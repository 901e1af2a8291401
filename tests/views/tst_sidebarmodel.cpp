/*
 * Drives the sidebar's list model on a seeded account and checks both the rows it ends with and
 * the signals it sends on the way. A typical test opens the account, builds the sidebar on it,
 * changes a store, the query or a folder's open state, and compares describe() with an expected
 * line of text. Chats and folders are mostly changed through their stores, so the sidebar has to
 * follow by itself. Menus, drops, transcripts, an account switch and a restart are tested with the
 * same fixture.
 */
#include "views/SidebarModel.h"
#include "views/SidebarView.h"

#include "SidebarFixture.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>

using namespace tesmor;
using namespace viewtest;
using Kind = SidebarModel::RowKind;

namespace {

// The rows as text: "Folders", "[Home 2]" (a closed folder "[Home 2 closed]"), "# Today", and
// chat ids ("c1*" while an answer runs).
QString describe(const SidebarModel& m) {
    // Headers and folders are written with their text but chats with their key, so a renamed chat
    // reads the same here; a rename shows through its place and the dataChanged count instead.
    QStringList rows;
    for (int i = 0; i < m.rowCount(); ++i) {
        const auto& r = m.row(i);
        switch (r.kind) {
        case Kind::FoldersHeader:
            rows.append(r.text);
            break;
        case Kind::Folder:
            rows.append(QString("[%1 %2%3]").arg(r.text).arg(r.count).arg(r.expanded ? "" : " closed"));
            break;
        case Kind::Section:
            rows.append("# " + r.text);
            break;
        case Kind::Chat:
            rows.append(r.key + (r.busy ? "*" : ""));
            break;
        }
    }
    return rows.join(" | ");
}

struct Steps {
    int moves = 0, inserts = 0, removes = 0, changes = 0, resets = 0, layouts = 0;
};

// Counts what the model tells its views.
class StepCounter {
public:
    // The spies connect on construction, so steps taken before it are not counted: fill the model
    // first, then make the counter.
    explicit StepCounter(SidebarModel* m)
        : moves(m, &QAbstractItemModel::rowsMoved)
        , inserts(m, &QAbstractItemModel::rowsInserted)
        , removes(m, &QAbstractItemModel::rowsRemoved)
        , changes(m, &QAbstractItemModel::dataChanged)
        , resets(m, &QAbstractItemModel::modelReset)
        , layouts(m, &QAbstractItemModel::layoutChanged) {}
    Steps steps() const {
        // Filled by position, so the order must match the fields of Steps. The casts are there
        // because braces reject a narrowing conversion from a wider count.
        return {int(moves.count()),   int(inserts.count()), int(removes.count()),
                int(changes.count()), int(resets.count()),  int(layouts.count())};
    }
    QSignalSpy moves, inserts, removes, changes, resets, layouts;
};

const QString everything = "Folders | [Home 2] | c3 | c4 | [Work 1] | c6 | [Empty 0] "
                           "| # Today | c1 | c2 | # February 2026 | c5";

} // namespace

class TestSidebarModel : public QObject {
    Q_OBJECT

    SidebarFixture fx;

    // Two chats today, two in "Home", one in "Work", an empty folder and an old chat.
    AppModel* openAccount() {
        // The number after the title is an age, so a smaller one sorts higher: c1 at one hour
        // stands above c2 at two, and in Home c3 at one day stands above c4 at three. Seeding
        // comes before open(), which brings up the model on this data.
        fx.seed({fx.chat("c1", "Plan the trip", 1 * hour, {"Lisbon in May", "Great idea"}),
                 fx.chat("c2", "Budget", 2 * hour), fx.chat("c3", "Recipes", day),
                 fx.chat("c4", "Notes", 3 * day), fx.chat("c5", "Old", 40 * day),
                 fx.chat("c6", "Reading list", 2 * day)},
                SidebarFixture::folders({{"f1", "Home"}, {"f2", "Work"}, {"f3", "Empty"}},
                                        {{"c3", "f1"}, {"c4", "f1"}, {"c6", "f2"}}));
        return fx.open();
    }

    std::unique_ptr<SidebarModel> sidebar(AppModel* app) {
        auto m = std::make_unique<SidebarModel>(app, fx.preferences.get());
        // The tester follows the model's signals and fails the test when they do not fit its rows,
        // so a test that uses sidebar() checks this too without asking. It is a child of the model
        // and goes with it.
        new QAbstractItemModelTester(m.get(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     m.get());
        return m;
    }

    int chatRow(const SidebarModel& m, const QString& id) { return m.rowOf(Kind::Chat, id); }

private slots:
    void initTestCase() { QVERIFY(fx.startOnce()); }
    void init() { fx.reset(); }
    // A test's sidebar is a local variable and is gone by now, so it does not outlive the AppModel
    // it was given.
    void cleanup() { fx.model.reset(); }

    void rowsOfAnAccount() {
        auto m = sidebar(openAccount());
        QCOMPARE(describe(*m), everything);
        QCOMPARE(m->emptyText(), QString());
        const QModelIndex home = m->index(m->rowOf(Kind::Folder, "f1"));
        QCOMPARE(home.data(Qt::AccessibleTextRole).toString(), QString("Home, folder, 2 chats"));
        QCOMPARE(home.data(Qt::AccessibleDescriptionRole).toString(),
                 QString("Drop chats here to file them in this folder"));
        QCOMPARE(m->index(m->rowOf(Kind::Folder, "f2")).data(Qt::AccessibleTextRole).toString(),
                 QString("Work, folder, 1 chat"));
        QCOMPARE(m->index(m->rowOf(Kind::Folder, "f3")).data(Qt::AccessibleTextRole).toString(),
                 QString("Empty, folder, 0 chats"));
        // Only chat rows can be selected and dragged.
        for (int i = 0; i < m->rowCount(); ++i) {
            const bool isChat = m->row(i).kind == Kind::Chat;
            QCOMPARE(bool(m->flags(m->index(i)) & Qt::ItemIsSelectable), isChat);
            QCOMPARE(bool(m->flags(m->index(i)) & Qt::ItemIsDragEnabled), isChat);
        }
    }

    void oneChatChangeIsOneRowStep_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("inserts");
        QTest::addColumn<int>("removes");
        QTest::addColumn<int>("changes");
        const QString folders = "Folders | [Home 2] | c3 | c4 | [Work 1] | c6 | [Empty 0] | ";
        // The rows show no message text, so an answer that grows must not cause a single signal;
        // c1 keeps its place as well, because its date is not touched.
        QTest::newRow("answer text, no touch") << "text" << everything << 0 << 0 << 0 << 0;
        // c2 goes from row 9 to row 8, past c1. Nothing shown in the row differs, so it is one
        // move and no dataChanged.
        QTest::newRow("touched to the top")
            << "touch" << folders + "# Today | c2 | c1 | # February 2026 | c5" << 1 << 0 << 0 << 0;
        // A rename counts as a touch, so c2 moves up as above; its new title adds the one change.
        QTest::newRow("renamed") << "rename" << folders + "# Today | c2 | c1 | # February 2026 | c5" << 1 << 0
                                 << 0 << 1;
        // The store makes up the id, so "new" is a placeholder that the test swaps for the real id
        // before comparing.
        QTest::newRow("new chat") << "create" << folders + "# Today | new | c1 | c2 | # February 2026 | c5"
                                  << 0 << 1 << 0 << 0;
        // At 90 minutes the chat belongs between c1 at 60 and c2 at 120.
        QTest::newRow("pulled from another device")
            << "pull" << folders + "# Today | c1 | pulled | c2 | # February 2026 | c5" << 0 << 1 << 0 << 0;
        QTest::newRow("deleted") << "delete" << folders + "# Today | c1 | # February 2026 | c5" << 0 << 0 << 1
                                 << 0;
        // The section goes with its last chat, in one step.
        QTest::newRow("last of a section")
            << "delete old" << folders + "# Today | c1 | c2" << 0 << 0 << 1 << 0;
        // Filing moves the row and changes the folder's count.
        QTest::newRow("filed") << "file"
                               << "Folders | [Home 2] | c3 | c4 | [Work 2] | c1 | c6 | [Empty 0] | # Today | "
                                  "c2 | # February 2026 | c5"
                               << 1 << 0 << 0 << 1;
        // Another device's older copy moves a chat down.
        QTest::newRow("pulled older")
            << "pull older" << folders + "# Today | c2 | c1 | # February 2026 | c5" << 1 << 0 << 0 << 0;
        // A folder's chats go back to the sections of their dates.
        QTest::newRow("folder deleted") << "delete folder"
                                        << "Folders | [Work 1] | c6 | [Empty 0] | # Today | c1 | c2 | # "
                                           "Yesterday | c3 | # Previous 7 Days | c4 "
                                           "| # February 2026 | c5"
                                        << 2 << 2 << 1 << 2;
    }
    void oneChatChangeIsOneRowStep() {
        QFETCH(QString, change);
        QFETCH(QString, rows);
        QFETCH(int, moves);
        QFETCH(int, inserts);
        QFETCH(int, removes);
        QFETCH(int, changes);
        AppModel* app = openAccount();
        auto m = sidebar(app);
        // Views hold on to rows through persistent indexes. Deleting the folder moves c4 and the
        // other changes leave it alone, so its index has to stay valid and go on naming c4.
        const QPersistentModelIndex notes = m->index(chatRow(*m, "c4"));
        StepCounter counter(m.get());
        ChatStore* store = app->store();
        // The flag given to update() says whether the change refreshes the chat's date: with false
        // the row stays where it is, with true it rises to the top.
        if (change == "text")
            store->update("c1", false, [](Chat& c) { c.messages[1].content += " indeed"; });
        else if (change == "touch")
            store->update("c2", true, [](Chat& c) { c.messages.append(message("user", "more")); });
        else if (change == "rename")
            store->rename("c2", "Budget 2026");
        else if (change == "create")
            rows.replace("new", store->create("Fresh"));
        else if (change == "pull")
            store->upsertQuiet(fx.chat("pulled", "From the phone", 90 * 60'000));
        else if (change == "delete")
            store->remove("c2");
        else if (change == "delete old")
            store->remove("c5");
        else if (change == "pull older")
            store->upsertQuiet(fx.chat("c1", "Plan the trip", 3 * hour, {"Lisbon in May"}));
        else if (change == "delete folder")
            app->folders()->deleteFolder("f1");
        else if (change == "file")
            QVERIFY(app->folders()->assign({"c1"}, "f2"));
        // Compared straight away, without running the event loop, so the sidebar has to follow the
        // stores within the call that changes them.
        QCOMPARE(describe(*m), rows);
        const Steps s = counter.steps();
        QCOMPARE(s.moves, moves);
        QCOMPARE(s.inserts, inserts);
        QCOMPARE(s.removes, removes);
        QCOMPARE(s.changes, changes);
        QCOMPARE(s.resets, 0);
        QCOMPARE(s.layouts, 0);
        QVERIFY(notes.isValid());
        QCOMPARE(notes.data(SidebarModel::KeyRole).toString(), QString("c4"));
    }

    void searchingIsOneLayoutChangeAndKeepsRows() {
        AppModel* app = openAccount();
        // Every other chat mentions the query: a search leaves more gaps than are worth telling
        // one by one.
        for (int i = 0; i < 150; ++i)
            app->store()->upsertQuiet(fx.chat(QString("x%1").arg(i, 3, 10, QChar('0')),
                                              QString("Filler %1").arg(i), 5 * day + i * 60'000,
                                              {i % 2 ? "to lisbon" : "to porto"}));
        auto m = sidebar(app);
        const QPersistentModelIndex trip = m->index(chatRow(*m, "c1"));
        const QPersistentModelIndex porto = m->index(chatRow(*m, "x000"));
        StepCounter counter(m.get());
        m->setQuery("LISBON");
        QVERIFY(describe(*m).startsWith("# Today | c1 | # Previous 7 Days | x001 | x003 | x005"));
        // Two headers, c1 and the 75 fillers with an odd number. The fillers are from five days to
        // five days and 149 minutes old, so they share one section.
        QCOMPARE(m->rowCount(), 3 + 75);
        // x000 speaks of Porto, so its row leaves and its index ends; c1 matches, and its index
        // has to last through the search and the clearing.
        QVERIFY(!porto.isValid());
        m->setQuery("");
        // The 12 rows of the account, the 150 fillers and the Previous 7 Days header that they
        // bring with them.
        QCOMPARE(m->rowCount(), 12 + 150 + 1);
        QCOMPARE(counter.steps().resets, 0);
        QCOMPARE(counter.steps().layouts, 2);
        QVERIFY(trip.isValid());
        QCOMPARE(trip.data(SidebarModel::KeyRole).toString(), QString("c1"));
    }

    void searchOnTheWorkerShowsItsAnswerWhenItArrives() {
        AppModel* app = openAccount();
        auto m = sidebar(app);
        // A budget of 0 pushes the search to the worker. The other tests leave the budget alone
        // and read the rows right after setQuery().
        m->search()->setMainThreadBudget(0);
        // The trailing spaces do not count, or "Great idea" in c1 would not match.
        m->setQuery("great  ");
        // The rows wait for the worker's answer.
        QVERIFY(m->search()->isWorking());
        QCOMPARE(describe(*m), everything);
        // The answer comes in through the event loop, which QTRY_COMPARE keeps running until the
        // rows match or the time is up.
        QTRY_COMPARE(describe(*m), QString("# Today | c1"));
        QVERIFY(m->searching());
        m->setQuery("great zzz");
        QTRY_COMPARE(m->emptyText(), QString::fromUtf8("No chats match “great zzz”."));
        // Clearing needs no worker.
        m->setQuery("");
        QCOMPARE(describe(*m), everything);
        QCOMPARE(m->emptyText(), QString());
    }

    void searchFollowsTheTextOfChats() {
        AppModel* app = openAccount();
        auto m = sidebar(app);
        // Changed while nothing is searched: the next search still reads the new text.
        app->store()->update("c2", false,
                             [](Chat& c) { c.messages.append(message("user", "ferry to Porto")); });
        m->setQuery("porto");
        QCOMPARE(describe(*m), QString("# Today | c2"));
        // Changed while searching: the rows follow at once.
        app->store()->update("c5", false,
                             [](Chat& c) { c.messages.append(message("assistant", "Porto too")); });
        QCOMPARE(describe(*m), QString("# Today | c2 | # February 2026 | c5"));
        // last() is the message added above. Once it no longer mentions Porto, c2 leaves and takes
        // the Today header with it, since no other chat of today matches.
        app->store()->update("c2", false, [](Chat& c) { c.messages.last().content = "ferry to Lisbon"; });
        QCOMPARE(describe(*m), QString("# February 2026 | c5"));
    }

    void searchingOpensEveryFolderAndSpacesDoNot() {
        auto m = sidebar(openAccount());
        m->setOpen("f1", false);
        // Thirty characters end just inside the Work row, so this shows that c3 and c4 are hidden
        // right behind the closed Home row.
        QCOMPARE(describe(*m).left(30), QString("Folders | [Home 2 closed] | [W"));
        m->setQuery("   ");
        QVERIFY(!m->searching());
        QVERIFY(!m->expansion("f1"));
        QVERIFY(describe(*m).startsWith("Folders | [Home 2 closed] | [Work 1]"));
        m->setQuery("o"); // in every folder name and most titles
        // expansion() tells how the folder is shown. f1 is still stored as closed and shows so
        // again when the query is cleared.
        QVERIFY(m->expansion("f1"));
        QVERIFY(describe(*m).startsWith("Folders | [Home 2] | c3 | c4 | [Work 1] | c6"));
        // Toggling while searching is stored, and shows once the search is cleared.
        m->setOpen("f2", false);
        QVERIFY(describe(*m).startsWith("Folders | [Home 2] | c3 | c4 | [Work 1] | c6"));
        m->setQuery("");
        QVERIFY(describe(*m).startsWith("Folders | [Home 2 closed] | [Work 1 closed] | [Empty 0]"));
    }

    void collapsedFoldersAreStoredSorted() {
        AppModel* app = openAccount();
        auto m = sidebar(app);
        const auto stored = [&] { return fx.preferences->collapsedFolders(); };
        m->setOpen("f2", false);
        m->setOpen("f1", false);
        // Closed in the order f2, f1 but stored as "f1,f2", so the same set of folders gives the
        // same text whatever the order of clicks.
        QCOMPARE(stored(), QString("f1,f2"));
        m->setOpen("f1", false); // nothing changes
        QCOMPARE(stored(), QString("f1,f2"));
        m->setOpen("f1", true);
        QCOMPARE(stored(), QString("f2"));
        // A deleted folder's id leaves at the next change.
        m->setOpen("f1", false);
        app->folders()->deleteFolder("f2");
        // Deleting a folder leaves the stored text alone; closing f3 then writes it anew without
        // f2, which turns "f1,f2" into "f1,f3".
        QCOMPARE(stored(), QString("f1,f2"));
        m->setOpen("f3", false);
        QCOMPARE(stored(), QString("f1,f3"));
        QCOMPARE(m->collapsed(), (QSet<QString>{"f1", "f3"}));
    }

    void followsTheSelectionIntoItsFolder() {
        AppModel* app = openAccount();
        auto m = sidebar(app);
        m->setOpen("f1", false);
        m->setOpen("f2", false);
        app->setSelection("c3");
        QVERIFY(m->expansion("f1"));
        QVERIFY(chatRow(*m, "c3") >= 0);
        // The selected chat moved into a closed folder opens it; another chat does not.
        app->folders()->assign({"c1"}, "f2");
        QVERIFY(!m->expansion("f2"));
        app->folders()->assign({"c3"}, "f2");
        QVERIFY(m->expansion("f2"));
        // A folder that holds the selected chat can still be closed. Selecting c2 afterwards must
        // not open it again, because c2 is in no folder and c3 is no longer the selection.
        m->setOpen("f2", false);
        app->setSelection("c2");
        QVERIFY(!m->expansion("f2"));
    }

    void rowsNeverWriteTheSelection() {
        AppModel* app = openAccount();
        auto m = sidebar(app);
        app->setSelection("c3");
        Chat privateChat = fx.chat("private1", "Private chat", 0);
        // The spy starts after the test's own setSelection(), so a signal counted from here on
        // would come from something reacting to the steps below.
        QSignalSpy writes(app, &AppModel::selectionChanged);

        m->setOpen("f1", false);                              // its folder closed
        m->setQuery("budget");                                // a search hides it
        m->setQuery("");                                      //
        app->store()->upsertQuiet(fx.chat("p", "Pulled", 0)); // a pull
        app->folders()->assign({"c3"}, "f2");                 // moved
        app->store()->remove("c2");                           // another row leaves
        QCOMPARE(writes.count(), 0);
        QCOMPARE(app->selection(), std::optional<QString>("c3"));

        // A selected private chat lives on through the same.
        app->store()->setPrivateChat(privateChat);
        app->setSelection(privateChat.id);
        writes.clear();
        m->setQuery("notes");
        m->setQuery("");
        app->store()->upsertQuiet(fx.chat("q", "Pulled again", 0));
        app->folders()->assign({"c4"}, "f3");
        QCOMPARE(writes.count(), 0);
        QVERIFY(app->store()->privateChat().has_value());
        // It is never listed.
        QCOMPARE(chatRow(*m, privateChat.id), -1);
    }

    void busyRowsFollowTheRuns() {
        AppModel* app = openAccount();
        auto m = sidebar(app);
        QSignalSpy changed(m.get(), &QAbstractItemModel::dataChanged);
        CancellationToken run;
        app->addRun("c2", run);
        QCOMPARE(m->busyRows(), QList<int>{chatRow(*m, "c2")});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), chatRow(*m, "c2"));
        QVERIFY(m->index(chatRow(*m, "c2")).data(SidebarModel::BusyRole).toBool());
        app->removeRun("c2");
        QVERIFY(m->busyRows().isEmpty());
        QVERIFY(!m->index(chatRow(*m, "c2")).data(SidebarModel::BusyRole).toBool());
    }

    void drops_data() {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("onto"); // "folder:<id>", "section:<title>", "chat:<id>", "folders"
        QTest::addColumn<bool>("accepted");
        // An empty folder column stands for an unfiled chat: value() on a missing key gives an
        // empty string. Before the drop c1 is unfiled and c3 is in f1.
        QTest::addColumn<QString>("c1Folder");
        QTest::addColumn<QString>("c3Folder");
        QTest::newRow("unfiled onto a folder") << QStringList{"c1"} << "folder:f2" << true << "f2"
                                               << "f1";
        // A section header takes a chat out of its folder; which section it is makes no difference
        // to the filing, as the next row shows.
        QTest::newRow("filed onto a section header") << QStringList{"c3"} << "section:Today" << true << ""
                                                     << "";
        QTest::newRow("onto any header") << QStringList{"c3"} << "section:February 2026" << true << ""
                                         << "";
        // A chat's row stands for the folder it is in: c6 is in Work, so c1 goes to f2. An unfiled
        // chat's row stands for no folder and unfiles what is dropped on it.
        QTest::newRow("onto a filed chat's row") << QStringList{"c1"} << "chat:c6" << true << "f2"
                                                 << "f1";
        QTest::newRow("onto an unfiled chat's row") << QStringList{"c3"} << "chat:c2" << true << ""
                                                    << "";
        // A drop that would change nothing is refused, and a refused drop must not save the
        // folders.
        QTest::newRow("where it already is") << QStringList{"c3"} << "folder:f1" << false << ""
                                             << "f1";
        QTest::newRow("onto a row of its folder") << QStringList{"c3"} << "chat:c4" << false << ""
                                                  << "f1";
        QTest::newRow("unfiled onto a header") << QStringList{"c1"} << "section:Today" << false << ""
                                               << "f1";
        QTest::newRow("text naming no chat") << QStringList{"hello there"} << "folder:f2" << false << ""
                                             << "f1";
        QTest::newRow("one of two names a chat") << QStringList{"nope", "c1"} << "folder:f3" << true << "f3"
                                                 << "f1";
        QTest::newRow("several chats") << QStringList{"c1", "c3"} << "folder:f3" << true << "f3"
                                       << "f3";
        QTest::newRow("the Folders header") << QStringList{"c1"} << "folders" << false << ""
                                            << "f1";
    }
    void drops() {
        QFETCH(QStringList, texts);
        QFETCH(QString, onto);
        QFETCH(bool, accepted);
        QFETCH(QString, c1Folder);
        QFETCH(QString, c3Folder);
        AppModel* app = openAccount();
        auto m = sidebar(app);
        // The part before the first colon picks the kind of row and the rest is the key:
        // "section:February 2026" gives "section" and "February 2026". "folders" has no colon, so
        // its key is empty and it falls through to the last choice below.
        const QString kind = onto.section(':', 0, 0);
        const QString key = onto.section(':', 1);
        const int row = kind == "folder"    ? m->rowOf(Kind::Folder, key)
                        : kind == "section" ? m->rowOf(Kind::Section, key)
                        : kind == "chat"    ? chatRow(*m, key)
                                            : m->rowOf(Kind::FoldersHeader, {});
        QVERIFY(row >= 0);
        QSignalSpy saved(app->folders(), &FolderStore::documentChanged);
        QCOMPARE(m->dropOn(row, texts), accepted);
        QCOMPARE(saved.count(), accepted ? 1 : 0);
        QCOMPARE(app->folders()->filed().value("c1"), c1Folder);
        QCOMPARE(app->folders()->filed().value("c3"), c3Folder);
    }

    void dropTargetHighlightsItsRowOnly() {
        auto m = sidebar(openAccount());
        const int work = m->rowOf(Kind::Folder, "f2");
        const int today = m->rowOf(Kind::Section, "Today");
        QCOMPARE(m->dropKey(work), std::optional<QString>("f2"));
        // A header's drop key is "unfiled:" and its title, whereas a folder's is its bare id. A
        // chat row has no key to highlight, though dropOn() accepts drops on it.
        QCOMPARE(m->dropKey(today), std::optional<QString>("unfiled:Today"));
        QCOMPARE(m->dropKey(chatRow(*m, "c1")), std::nullopt);
        QSignalSpy changed(m.get(), &QAbstractItemModel::dataChanged);
        m->setDropTarget(m->dropKey(work));
        m->setDropTarget(m->dropKey(today));
        QCOMPARE(changed.count(), 3); // on, off, on
        QVERIFY(!m->index(work).data(SidebarModel::TargetedRole).toBool());
        QVERIFY(m->index(today).data(SidebarModel::TargetedRole).toBool());
        for (int i = 0; i < m->rowCount(); ++i)
            if (i != today)
                QVERIFY(!m->index(i).data(SidebarModel::TargetedRole).toBool());
    }

    void chatMenus_data() {
        QTest::addColumn<QString>("chatId");
        QTest::addColumn<QString>("items");
        QTest::addColumn<QString>("moveTo");
        // The folder the chat is already in is listed but disabled, written here as (Home). Remove
        // from Folder appears for the filed chat and is missing for the unfiled one.
        QTest::newRow("filed")
            << "c3"
            << "Rename…, Copy Transcript, -, Move to Folder >, Remove from Folder, -, Delete…!"
            << "(Home), Work, Empty, -, New Folder…";
        QTest::newRow("unfiled") << "c1"
                                 << "Rename…, Copy Transcript, -, Move to Folder >, -, Delete…!"
                                 << "Home, Work, Empty, -, New Folder…";
    }
    // Items as "text", "(disabled)", "-" for a divider, "text >" for a submenu, "text!" when
    // destructive.
    void chatMenus() {
        QFETCH(QString, chatId);
        QFETCH(QString, items);
        QFETCH(QString, moveTo);
        const auto describeMenu = [](const QList<MenuEntry>& entries) {
            QStringList out;
            for (const MenuEntry& e : entries) {
                if (e.kind == MenuEntry::Kind::Divider)
                    out.append("-");
                else if (e.kind == MenuEntry::Kind::Submenu)
                    out.append(e.text + " >");
                else
                    out.append((e.enabled ? e.text : "(" + e.text + ")") + (e.destructive ? "!" : ""));
            }
            return out.join(", ");
        };
        auto m = sidebar(openAccount());
        const QList<MenuEntry> menu = m->menu(chatRow(*m, chatId));
        QCOMPARE(describeMenu(menu), items);
        // Move to Folder is entry 3 in both menus, counting from 0 with the divider; Remove from
        // Folder comes after it and does not shift it.
        QCOMPARE(describeMenu(menu[3].entries), moveTo);
    }

    void chatMenuActions() {
        AppModel* app = openAccount();
        auto m = sidebar(app);
        // Builds the menu anew on each call, because its entries depend on where the chat is filed
        // at that time, then follows the texts down through the submenus. A text that is not found
        // gives an empty MenuEntry.
        const auto item = [&](const QString& chatId, const QStringList& path) {
            QList<MenuEntry> entries = m->menu(chatRow(*m, chatId));
            for (const QString& text : path) {
                const auto it = std::find_if(entries.begin(), entries.end(),
                                             [&](const MenuEntry& e) { return e.text == text; });
                if (it == entries.end())
                    return MenuEntry{};
                // Compares addresses, not texts, so the last step is known by its position even if
                // the path holds the same text twice.
                if (&text == &path.last())
                    return *it;
                entries = it->entries;
            }
            return MenuEntry{};
        };
        item("c1", {"Rename…"}).trigger();
        // value_or() lets a prompt that was not set fail as a plain comparison with an empty id
        // instead of reading an empty optional.
        QCOMPARE(app->renaming().value_or(Chat{}).id, QString("c1"));
        item("c1", {"Delete…"}).trigger();
        QCOMPARE(app->confirmingDelete().value_or(Chat{}).id, QString("c1"));
        item("c1", {"Move to Folder", "Work"}).trigger();
        QCOMPARE(app->folders()->filed().value("c1"), QString("f2"));
        // This entry exists because the step before filed c1 in Work; the two steps cannot change
        // places.
        item("c1", {"Remove from Folder"}).trigger();
        QVERIFY(!app->folders()->filed().contains("c1"));
        item("c2", {"Move to Folder", "New Folder…"}).trigger();
        QVERIFY(app->folderPrompt());
        QCOMPARE(app->folderPrompt()->id(), QString("new-c2"));

        // Other text goes in first, so that a copy that does nothing cannot pass on what the
        // clipboard held before.
        QGuiApplication::clipboard()->setText("something else");
        item("c1", {"Copy Transcript"}).trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("You:\nLisbon in May\n\nTesmor:\nGreat idea"));
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"});

        // The folder menu.
        const QList<MenuEntry> folder = m->menu(m->rowOf(Kind::Folder, "f1"));
        QCOMPARE(folder.size(), 3);
        folder[0].trigger();
        QCOMPARE(app->folderPrompt()->id(), QString("rename-f1"));
        QVERIFY(folder[2].destructive);
        folder[2].trigger();
        QCOMPARE(app->confirmingFolderDelete().value_or(Folder{}).id, QString("f1"));
        QVERIFY(m->menu(m->rowOf(Kind::Section, "Today")).isEmpty());

        // Signed out, "New Folder…" and the New Folder button do nothing.
        const MenuEntry newFolder = item("c2", {"Move to Folder", "New Folder…"});
        // The rename prompt from the folder menu is still set and would spoil the last check.
        app->setFolderPrompt(std::nullopt);
        app->signOut();
        newFolder.trigger();
        m->newFolder();
        QVERIFY(!app->folderPrompt());
    }

    void newFolderButton() {
        AppModel* app = openAccount();
        auto m = sidebar(app);
        m->newFolder();
        QVERIFY(app->folderPrompt());
        QCOMPARE(app->folderPrompt()->id(), QString("new-"));
    }

    void transcript_data() {
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<QStringList>("contents");
        QTest::addColumn<QList<QJsonValue>>("routes");
        QTest::addColumn<QString>("text");
        const QJsonValue none = QJsonValue::Undefined;
        QTest::newRow("no messages") << QStringList{} << QStringList{} << QList<QJsonValue>{} << "";
        QTest::newRow("question and answer")
            << QStringList{"user", "assistant"} << QStringList{"Hi?", "Hello."}
            << QList<QJsonValue>{none, QJsonObject{{"name", "M"}}} << "You:\nHi?\n\nM:\nHello.";
        QTest::newRow("no route") << QStringList{"assistant"} << QStringList{"x"} << QList<QJsonValue>{none}
                                  << "Tesmor:\nx";
        QTest::newRow("route without a text name")
            << QStringList{"assistant", "assistant"} << QStringList{"a", "b"}
            << QList<QJsonValue>{QJsonObject{{"name", 5}}, QJsonObject{{"lab", "L"}}}
            << "Tesmor:\na\n\nTesmor:\nb";
        QTest::newRow("route not an object") << QStringList{"assistant"} << QStringList{"a"}
                                             << QList<QJsonValue>{QJsonValue("M")} << "Tesmor:\na";
        // Roles are compared with their case, so "User" counts as an answer and gets the route's
        // name.
        QTest::newRow("role User is not the user")
            << QStringList{"User"} << QStringList{"a"} << QList<QJsonValue>{QJsonObject{{"name", "M"}}}
            << "M:\na";
        QTest::newRow("empty user message")
            << QStringList{"user"} << QStringList{""} << QList<QJsonValue>{none} << "You:\n";
        QTest::newRow("text kept as stored") << QStringList{"user"} << QStringList{"  two\nlines "}
                                             << QList<QJsonValue>{none} << "You:\n  two\nlines ";
    }
    void transcript() {
        QFETCH(QStringList, roles);
        QFETCH(QStringList, contents);
        QFETCH(QList<QJsonValue>, routes);
        QFETCH(QString, text);
        Chat c = fx.chat("t", "T", 0);
        for (int i = 0; i < roles.size(); ++i) {
            ChatMessage m = message(roles[i], contents[i]);
            if (!routes[i].isUndefined())
                m.route = routes[i];
            // Each message gets an attachment that the expected texts do not mention: the
            // transcript leaves attachments out.
            m.attachments = QList<Attachment>{Attachment{"a.png", "image/png", {}, {}, {}}};
            c.messages.append(m);
        }
        QCOMPARE(SidebarView::transcript(c), text);
    }

    void hostileNamesStayText() {
        const QString title = "<img src=x onerror=alert(1)>";
        fx.seed({fx.chat("h1", title, hour)}, SidebarFixture::folders({{"rd", "R&D"}}, {{"h1", "rd"}}));
        auto m = sidebar(fx.open());
        const QModelIndex row = m->index(chatRow(*m, "h1"));
        QCOMPARE(row.data().toString(), title);
        QCOMPARE(row.data(Qt::AccessibleTextRole).toString(), title);
        // Tooltips can show rich text, so the title is escaped for this role. The display and
        // accessible texts stay as typed, since the escapes would show up in them.
        QCOMPARE(row.data(Qt::ToolTipRole).toString(),
                 QString("<p style='white-space:pre-wrap'>&lt;img src=x onerror=alert(1)&gt;</p>"));
        const QModelIndex folder = m->index(m->rowOf(Kind::Folder, "rd"));
        QCOMPARE(folder.data().toString(), QString("R&D"));
        QCOMPARE(folder.data(Qt::AccessibleTextRole).toString(), QString("R&D, folder, 1 chat"));
        QCOMPARE(folder.data(Qt::ToolTipRole).toString(),
                 QString("<p style='white-space:pre-wrap'>R&amp;D</p>"));
        // Qt menus read a single & as the mark for a shortcut letter, so it is doubled to appear
        // as itself.
        QCOMPARE(menuText("R&D"), QString("R&&D"));
    }

    void accountSwitchResetsTheList() {
        const QString other = fx.account + "other";
        QVERIFY(fx.seedChats(other, {fx.chat("b1", "Bob's chat", hour)}));
        AppModel* app = openAccount();
        auto m = sidebar(app);
        m->setDropTarget("f1");
        QSignalSpy resets(m.get(), &QAbstractItemModel::modelReset);
        fx.signIn(other, "Bob");
        // Here a reset is right, as the two accounts have no rows in common to keep; the tests of
        // single changes above expect none.
        QCOMPARE(resets.count(), 1);
        QCOMPARE(describe(*m), QString("# Today | b1"));
        QCOMPARE(m->dropTarget(), std::nullopt);
    }

    // As a new user finds it: an empty list, a folder made, a chat dragged in and the folder
    // closed, still closed after a restart.
    void newUserFilesAChatAndRestarts() {
        fx.seed({});
        AppModel* app = fx.open();
        auto m = sidebar(app);
        QCOMPARE(m->rowCount(), 0);
        QCOMPARE(m->emptyText(), QString("Your chats will appear here."));
        // With no chats at all a query does not change the empty text; "No chats match" is for an
        // account that has chats.
        m->setQuery("anything");
        QCOMPARE(m->emptyText(), QString("Your chats will appear here."));
        m->setQuery("");

        const QString chatId = app->store()->create("First question");
        QCOMPARE(m->emptyText(), QString());
        const auto folderId = app->folders()->create("Ideas");
        QVERIFY(folderId);
        QVERIFY(m->dropOn(m->rowOf(Kind::Folder, *folderId), {chatId}));
        m->setOpen(*folderId, false);
        QCOMPARE(describe(*m), QString("Folders | [Ideas 1 closed]"));

        // Taken down in order: the sidebar was built on the AppModel and goes first, then both
        // stores are flushed while the model is still there. Without the flushes, changes not yet
        // written could be missing on reopening.
        m.reset();
        app->store()->flush();
        app->folders()->flush();
        fx.model.reset();
        fx.service.clearRequests();
        // Opened without seeding again, so the chat, the folder and the filing come from what was
        // saved, and the closed state from the preferences.
        auto again = sidebar(fx.open());
        QCOMPARE(describe(*again), QString("Folders | [Ideas 1 closed]"));
    }
};

QTEST_MAIN(TestSidebarModel)
#include "tst_sidebarmodel.moc"
