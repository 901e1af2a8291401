/*
 * Checks how the routes recorded with chat answers become a share per model with its tasks, how
 * the service's pool is laid out in a grid, and how the sheet shows both. The data-driven tests
 * call the RouteUsage functions directly, the next ones drive the two item models against a chat
 * store and a scripted service, and the last ones open the sheet on a window. One fixture is
 * started for the whole class, while init() makes a new model before each test, so the chats
 * stored by one test are not counted in the next.
 */
#include "views/RoutesSheet.h"
#include "views/RoutesUsage.h"
#include "views/SheetsFixture.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QListView>
#include <QTableView>
#include <cmath>
#include <limits>

using namespace tesmor;
using RouteUsage::Row;
using testsupport::await;

namespace {

// The name is a QJsonValue so that a test can pass something other than text: 42 goes in as a
// number and QJsonValue() as null, while an undefined value leaves the key out. Lab and task are
// left out when they are nullopt, so route("A", {}, "math") has a name and a task but no lab key.
QJsonValue route(const QJsonValue& name, std::optional<QString> lab = std::nullopt,
                 std::optional<QString> task = std::nullopt) {
    QJsonObject o;
    if (!name.isUndefined())
        o.insert("name", name);
    if (lab)
        o.insert("lab", *lab);
    if (task)
        o.insert("task", *task);
    return o;
}

using Routes = QList<std::optional<QJsonValue>>;

// Only the health varies, since the latency text and the failing flag are what poolCells() reads
// from the model.
PoolModel poolModel(std::optional<PoolModel::Health> health) {
    return PoolModel{"m", "Model", std::nullopt, health};
}

} // namespace

class TestRoutesSheet : public QObject {
    Q_OBJECT
    sheettest::Fixture f;

    // The rows the sheet computes from the model's own chat store after `chats` were stored.
    QList<Row> rowsOf(const QList<Chat>& chats) {
        for (const Chat& c : chats)
            f.model->store()->upsertQuiet(c);
        return RouteUsage::rows(f.model->store()->chats());
    }

private slots:
    void cleanupTestCase() { f.finish(); }
    void initTestCase() { QVERIFY(f.start()); }
    void init() { f.makeModel(); }
    // Objects passed to deleteLater() go when their DeferredDelete event is delivered. Delivering
    // those events here clears them away before init() makes the next model.
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void aggregation_data() {
        QTest::addColumn<QList<Chat>>("chats");
        QTest::addColumn<QList<Row>>("expected");

        // A is met three times and B once, so A leads with 3 although B's answer came before A's
        // last one. A's tasks are counted within its row, code 2 and writing 1; B has no lab or
        // task and gets an empty text and an empty list.
        QTest::newRow("three to A, one to B")
            << QList<Chat>{sheettest::chatWithAnswers("c1", Routes{route("A", "Lab A", "code"),
                                                                   route("A", "Lab A", "code"), route("B"),
                                                                   route("A", "Lab A", "writing")})}
            << QList<Row>{{"A", "Lab A", 3, {{"code", 2}, {"writing", 1}}}, {"B", "", 1, {}}};
        // Ties keep the order in which the names were first seen.
        QTest::newRow("ties first seen")
            << QList<Chat>{sheettest::chatWithAnswers("c1", Routes{route("Second"), route("First")})}
            << QList<Row>{{"Second", "", 1, {}}, {"First", "", 1, {}}};
        // Seven answers, one counted. The 42, the null name, the empty object, the bare text "A",
        // the array and the missing route all drop out, so A stands at 1 and not 2, and none of
        // the skipped "code" tasks turns up anywhere.
        QTest::newRow("a number, no name, an empty or non-object route are skipped with their task")
            << QList<Chat>{sheettest::chatWithAnswers(
                   "c1", Routes{route(42, "L", "code"), route(QJsonValue(), "L", "code"), QJsonObject(),
                                QJsonValue("A"), QJsonArray{1}, std::nullopt, route("A", {}, "math")})}
            << QList<Row>{{"A", "", 1, {{"math", 1}}}};
        // The first route for A has no lab, which fixes the row's lab as empty. The later one adds
        // to the count but does not fill the lab in.
        QTest::newRow("the first lab stays, even when empty")
            << QList<Chat>{sheettest::chatWithAnswers("c1", Routes{route("A"), route("A", "Later Lab")})}
            << QList<Row>{{"A", "", 2, {}}};
        // The number 5 is read as an empty lab, and since the first lab stays, "Lab" from the
        // second route does not replace it.
        QTest::newRow("a lab that is not text counts as none")
            << QList<Chat>{sheettest::chatWithAnswers(
                   "c1", Routes{QJsonObject{{"name", "A"}, {"lab", 5}}, route("A", "Lab")})}
            << QList<Row>{{"A", "", 2, {}}};
        QTest::newRow("across chats, newest first")
            << QList<Chat>{sheettest::chatWithAnswers("old", Routes{route("Old")}),
                           [] {
                               auto c = sheettest::chatWithAnswers("new", Routes{route("New")});
                               // Makes this the newer chat. Both names count 1, so the tie falls
                               // to the name met first, and the newer chat is read first although
                               // it was stored second.
                               c.updatedAt = 5000;
                               return c;
                           }()}
            << QList<Row>{{"New", "", 1, {}}, {"Old", "", 1, {}}};
    }
    void aggregation() {
        QFETCH(QList<Chat>, chats);
        QFETCH(QList<Row>, expected);
        QCOMPARE(rowsOf(chats), expected);
    }

    void userMessagesAndThePrivateChatAreNotCounted() {
        Chat stored = sheettest::chatWithAnswers("c1", Routes{route("A")});
        // The user's message gets a route on purpose: without one it would be skipped for lacking
        // a route, and the test would not show that its role keeps it out.
        stored.messages[0].route = route("User Route");
        Chat privateChat = sheettest::chatWithAnswers("p1", Routes{route("Private")});
        // Held by the store beside the stored chats, so its route must not reach the rows computed
        // from chats().
        f.model->store()->setPrivateChat(privateChat);
        QCOMPARE(rowsOf({stored}), (QList<Row>{{"A", "", 1, {}}}));
    }

    // Shares are rounded to whole percents with halves going up: 1 of 8 is 12.5 and gives 13, 1 of
    // 200 is 0.5 and gives 1, while 1 of 201 is just under a half and gives 0. Shares therefore
    // need not add up to 100: three models with one answer each show 33 apiece. A total of 0 gives
    // 0 instead of dividing by it.
    void shares_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("percent");
        QTest::newRow("3 of 4") << 3 << 4 << 75;
        QTest::newRow("1 of 8 rounds half up") << 1 << 8 << 13;
        QTest::newRow("1 of 200") << 1 << 200 << 1;
        QTest::newRow("1 of 201") << 1 << 201 << 0;
        QTest::newRow("1 of 3") << 1 << 3 << 33;
        QTest::newRow("2 of 3") << 2 << 3 << 67;
        QTest::newRow("all") << 7 << 7 << 100;
        QTest::newRow("nothing counted") << 0 << 0 << 0;
    }
    void shares() {
        QFETCH(int, count);
        QFETCH(int, total);
        QFETCH(int, percent);
        QCOMPARE(RouteUsage::percent(count, total), percent);
    }

    void summaries_data() {
        QTest::addColumn<Row>("row");
        QTest::addColumn<QString>("summary");
        QTest::newRow("none") << Row{"A", "", 1, {}} << QString();
        // The tasks come in with writing first, so the expected text shows that the count decides
        // the order and not the position in the list.
        QTest::newRow("by count") << Row{"A", "", 3, {{"writing", 1}, {"code", 2}}}
                                  << QString("code 2 · writing 1");
        QTest::newRow("ties first seen")
            << Row{"A", "", 2, {{"math", 1}, {"data", 1}}} << QString("maths 1 · structured data 1");
        QTest::newRow("unknown code as it is")
            << Row{"A", "", 1, {{"summarise", 1}}} << QString("summarise 1");
    }
    void summaries() {
        QFETCH(Row, row);
        QFETCH(QString, summary);
        QCOMPARE(RouteUsage::summary(row), summary);
    }

    // A code with no label of its own is shown unchanged, as "summarise" is. The match is
    // case-sensitive, so "Quick" is such an unknown code and does not become "quick answer".
    void taskLabels_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        const QList<std::pair<const char*, const char*>> table{{"quick", "quick answer"},
                                                               {"writing", "writing"},
                                                               {"code", "code"},
                                                               {"reasoning", "reasoning"},
                                                               {"math", "maths"},
                                                               {"data", "structured data"},
                                                               {"long_context", "long document"},
                                                               {"translation", "translation"},
                                                               {"image", "image"},
                                                               {"video", "video"},
                                                               {"summarise", "summarise"},
                                                               {"Quick", "Quick"}};
        for (const auto& [code, label] : table)
            QTest::newRow(code) << QString(code) << QString(label);
    }
    void taskLabels() {
        QFETCH(QString, code);
        QFETCH(QString, label);
        QCOMPARE(RouteUsage::taskLabel(code), label);
    }

    // Health is given as samples, ttft and error rate, each of which may be missing. A latency is
    // shown only when there is at least one sample and a ttft that is a finite number fitting a
    // signed 64-bit integer; the fraction is cut off, so 812.9 gives 812. A model is failing only
    // above an error rate of 0.4, so 0.4 itself still passes, and a missing rate does not count as
    // failing.
    void poolCells_data() {
        QTest::addColumn<PoolModel>("model");
        QTest::addColumn<QString>("latency"); // empty: none shown
        QTest::addColumn<bool>("failing");
        using H = PoolModel::Health;
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("no health") << poolModel(std::nullopt) << QString() << false;
        QTest::newRow("no error rate") << poolModel(H{3, 100, std::nullopt}) << QString("· 100 ms") << false;
        QTest::newRow("error rate 0.4") << poolModel(H{3, 100, 0.4}) << QString("· 100 ms") << false;
        QTest::newRow("error rate 0.41") << poolModel(H{3, 100, 0.41}) << QString("· 100 ms") << true;
        QTest::newRow("no samples") << poolModel(H{0, 812.9, 0}) << QString() << false;
        QTest::newRow("samples missing") << poolModel(H{std::nullopt, 812.9, 0}) << QString() << false;
        QTest::newRow("ttft missing") << poolModel(H{3, std::nullopt, 0}) << QString() << false;
        QTest::newRow("truncated") << poolModel(H{3, 812.9, 0}) << QString("· 812 ms") << false;
        QTest::newRow("1e300") << poolModel(H{3, 1e300, 0}) << QString() << false;
        // One past the largest signed 64-bit value, so it has to be turned away before the
        // conversion, which C++ leaves undefined for a double out of range.
        QTest::newRow("2^63") << poolModel(H{3, 9223372036854775808.0, 0}) << QString() << false;
        // The largest double below 2^63. Doubles of this size are 1024 apart, so it is 2^63 - 1024
        // and still converts exactly.
        QTest::newRow("just below 2^63")
            << poolModel(H{3, 9223372036854774784.0, 0}) << QString("· 9223372036854774784 ms") << false;
        QTest::newRow("infinite") << poolModel(H{3, inf, 0}) << QString() << false;
        QTest::newRow("not a number") << poolModel(H{3, std::nan(""), 0}) << QString() << false;
    }
    void poolCells() {
        QFETCH(PoolModel, model);
        QFETCH(QString, latency);
        QFETCH(bool, failing);
        // No latency and an empty text are made equal here, which lets the data rows write "none
        // shown" as an empty string.
        QCOMPARE(RouteUsage::latency(model).value_or(QString()), latency);
        QCOMPARE(RouteUsage::isFailing(model), failing);
    }

    // The rows follow the chat store while the sheet is open.
    void rowsFollowTheStore() {
        RouteRowsModel rows(f.model->store());
        // Stays attached and checks the model's signals and indexes at each change below; a row
        // inserted without its begin and end calls, for example, fails the test.
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Fires when the model turns from empty to filled or back, so this test expects one signal
        // at the first row and a second at the end, and none for the changes in between.
        QSignalSpy empty(&rows, &RouteRowsModel::emptyChanged);
        QCOMPARE(rows.rowCount(), 0);
        QCOMPARE(rows.total(), 0);

        f.model->store()->upsertQuiet(sheettest::chatWithAnswers("c1", Routes{route("A", "Lab", "code")}));
        QCOMPARE(rows.rowCount(), 1);
        QCOMPARE(empty.size(), 1);
        QCOMPARE(rows.index(0).data(RouteRowsModel::PercentRole).toInt(), 100);

        // An answer added to the chat while it is open: same row, new figures.
        const QString chatId = "c1";
        QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
        // The second answer leaves the order and number of rows alone, so the model has to report
        // it as a single dataChanged on the row that is there. The route has the same task, which
        // takes the summary from 1 to 2.
        f.model->store()->update(chatId, false, [](Chat& c) {
            c.messages.append({IDs::make(), "assistant", "more", {}, route("A", {}, "code"), {}, {}, {}, {}});
        });
        QCOMPARE(changed.size(), 1);
        QCOMPARE(rows.index(0).data(RouteRowsModel::SummaryRole).toString(), QString("code 2"));

        // A second model appears.
        f.model->store()->update(chatId, false, [](Chat& c) {
            c.messages.append({IDs::make(), "assistant", "x", {}, route("B"), {}, {}, {}, {}});
        });
        // A now has two answers of three and B one: 66.7 and 33.3 percent, shown as 67 and 33.
        // ShareRole gives the fraction itself, unrounded.
        QCOMPARE(rows.rowCount(), 2);
        QCOMPARE(rows.index(0).data().toString(), QString("A"));
        QCOMPARE(rows.index(0).data(RouteRowsModel::PercentRole).toInt(), 67);
        QCOMPARE(rows.index(1).data(RouteRowsModel::PercentRole).toInt(), 33);
        QCOMPARE(rows.index(1).data(RouteRowsModel::ShareRole).toDouble(), 1.0 / 3.0);

        f.model->store()->removeAll();
        QCOMPARE(rows.rowCount(), 0);
        QCOMPARE(empty.size(), 2);
    }

    // The pool comes from the service, three to a row; a failure or a cancelled presentation
    // leaves it absent.
    void poolFromTheService() {
        PoolGridModel grid;
        QAbstractItemModelTester tester(&grid, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // An absent pool and an empty one are different states: pool() is null until a load
        // succeeds, and an empty list after a reply that holds no models.
        QVERIFY(!grid.pool());
        await(PoolGridModel::load(&grid, f.model->api(), {}));
        QVERIFY(grid.pool());
        QCOMPARE(grid.pool()->size(), AccountModule::poolModels().size());
        // Models fill the grid row by row, and a last row that is not full still has three
        // columns. Its spare cells exist as indexes but give an invalid value, as (1, 2) does
        // below.
        QCOMPARE(grid.rowCount(), 2);
        QCOMPARE(grid.columnCount(), 3);
        QCOMPARE(grid.index(0, 0).data().toString(), QString("Dev Swift"));
        QCOMPARE(grid.index(0, 0).data(PoolGridModel::LatencyRole).toString(), QString("· 310 ms"));
        QCOMPARE(grid.index(0, 2).data(PoolGridModel::FailingRole).toBool(), true);        // Dev Flaky
        QCOMPARE(grid.index(1, 0).data(PoolGridModel::LatencyRole).toString(), QString()); // no samples
        QVERIFY(!grid.index(1, 2).data().isValid()); // past the last model

        // An empty array is a valid answer, so the pool is present with no rows, unlike the
        // failures that follow.
        f.service.script("GET", "/api/routes", DevReply::json(200, QJsonObject{{"pool", QJsonArray()}}));
        await(PoolGridModel::load(&grid, f.model->api(), {}));
        QVERIFY(grid.pool());
        QCOMPARE(grid.rowCount(), 0);

        // The failure has to drop the pool loaded before it, so the grid does not go on showing an
        // old answer.
        f.service.script("GET", "/api/routes", DevReply::json(500, QJsonObject{{"error", "Down"}}));
        await(PoolGridModel::load(&grid, f.model->api(), {}));
        QVERIFY(!grid.pool());

        // A 200 reply without a "pool" key counts as a failure too, so the pool stays absent.
        f.service.script("GET", "/api/routes", DevReply::json(200, QJsonObject{{"nopool", 1}}));
        await(PoolGridModel::load(&grid, f.model->api(), {}));
        QVERIFY(!grid.pool());

        // Closed while the reply is held: nothing is written.
        DevReply held = DevReply::json(200, QJsonObject{{"pool", AccountModule::poolModels()}});
        held.hold = true;
        f.service.script("GET", "/api/routes", held);
        CancellationToken presentation;
        auto task = PoolGridModel::load(&grid, f.model->api(), presentation);
        // Waits until the request has reached the service; cancelling sooner would not test a
        // reply that is already on its way.
        QTRY_COMPARE(f.service.heldCount(), 1);
        // Cancelled before the release, so the reply arrives for a presentation that has ended.
        // The task is still awaited afterwards, because it holds a pointer to the local grid and
        // must finish before the grid goes.
        presentation.cancel();
        f.service.release();
        await(std::move(task));
        QVERIFY(!grid.pool());
    }

    // ---- The sheet ----

    // Nothing routed: the note; answers arriving while it is open: the rows. The pool part
    // shows once the pool is in, names as they are.
    void theSheetFollowsTheChats() {
        QWidget window;
        window.show();
        // The window is the parent, so the sheet goes with it at the latest; the QPointer turns
        // null if it goes sooner.
        QPointer<RoutesSheet> sheet = new RoutesSheet(f.model.get(), &window);
        QAbstractItemModelTester tester(sheet->rows(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        sheet->open();
        // isVisibleTo() asks whether a label is hidden inside the sheet, and does not depend on
        // the sheet itself being on screen.
        const auto showing = [&](const QString& text) {
            for (QLabel* l : sheet->findChildren<QLabel*>())
                if (l->isVisibleTo(sheet) && l->text() == text)
                    return true;
            return false;
        };
        QVERIFY(showing("Nothing routed yet. Ask something and come back."));
        QVERIFY(!sheet->rowsView()->isVisibleTo(sheet));
        QTRY_VERIFY(sheet->pool()->pool());
        QVERIFY(showing("The pool right now"));
        QVERIFY(sheet->poolView()->isVisibleTo(sheet));

        const int before = sheet->height();
        // A name and a lab full of markup. A QLabel guesses the format from its text by default,
        // so such a name would lose its tags on screen unless it is shown as plain text.
        f.model->store()->upsertQuiet(
            sheettest::chatWithAnswers("c1", Routes{route("<b>Bold</b> & Co", "R&D <lab>")}));
        QVERIFY(!showing("Nothing routed yet. Ask something and come back."));
        QVERIFY(sheet->rowsView()->isVisibleTo(sheet));
        QCOMPARE(sheet->rows()->index(0).data().toString(), QString("<b>Bold</b> & Co"));
        QCOMPARE(sheet->rows()->index(0).data(RouteRowsModel::LabRole).toString(), QString("R&D <lab>"));
        // Waits, since a layout takes up a new size through posted events.
        QTRY_VERIFY(sheet->height() > before);
        // With one row the list is exactly as high as that row, so it has nothing to scroll.
        QCOMPARE(sheet->rowsView()->height(), sheet->rowsView()->sizeHintForRow(0));
        QCOMPARE(sheettest::richLabels(sheet), QStringList());
        sheet->reject();
    }

    void aFailedPoolHidesItsPart() {
        f.service.script("GET", "/api/routes", DevReply::json(503, QJsonObject{{"error", "Down"}}));
        QWidget window;
        window.show();
        QPointer<RoutesSheet> sheet = new RoutesSheet(f.model.get(), &window);
        sheet->open();
        QTRY_COMPARE(f.service.countOf("GET", "/api/routes"), 1);
        // A failed load leaves the pool absent, just as it was before, so there is no change to
        // wait for. The pause gives the reply time to arrive before the checks.
        QTest::qWait(50);
        QVERIFY(!sheet->pool()->pool());
        QVERIFY(!sheet->poolView()->isVisibleTo(sheet));
        for (QLabel* l : sheet->findChildren<QLabel*>())
            QVERIFY(!(l->isVisibleTo(sheet) && l->text() == "The pool right now"));
        sheet->reject();
        // Each showing asks once more.
        QPointer<RoutesSheet> again = new RoutesSheet(f.model.get(), &window);
        again->open();
        // The scripted 503 was used up by the first sheet, so this second request gets the
        // service's normal reply and the pool appears.
        QTRY_COMPARE(f.service.countOf("GET", "/api/routes"), 2);
        QTRY_VERIFY(again->pool()->pool());
        again->reject();
    }
};

QTEST_MAIN(TestRoutesSheet)
#include "tst_routessheet.moc"
