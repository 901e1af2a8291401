// The chat sync engine on one device: its state file, account switches, scheduling, and the
// rules of one pass against the development service.

#include "chatsync_fixture.h"

#include <QFile>
#include <QJsonObject>

using namespace chatsynctest;

namespace {

// A GET without an "id" item asks for the index of all chats, and the tests read the number of
// these as the number of passes that reached the service. A GET with an id reads one chat and is
// left out here.
int listCount(DevService& s) {
    int n = 0;
    for (const DevRequest& r : s.requestsTo("GET", "/api/chats"))
        n += r.query.hasQueryItem("id") ? 0 : 1;
    return n;
}
// Counted as the remainder, so every GET on the path is either a list or a fetch. With three GETs
// of which two carry no id, this gives 1.
int fetchCount(DevService& s) {
    return s.requestsTo("GET", "/api/chats").size() - listCount(s);
}

// Puts the row straight into the service's storage, so it leaves no trace in the request counts
// that the tests compare afterwards.
void storeAtService(DevService& s, const QString& account, const Chat& chat) {
    s.module<HistoryModule>()->setStored(account, chat.id,
                                         {WireChat::from(chat).toJson(), chat.updatedAt, false});
}
// A deleted row keeps only its time: the chat body is empty and the flag is true. The engine has
// nothing but that time to weigh against its own copy.
void deletedAtService(DevService& s, const QString& account, const QString& id, double at) {
    s.module<HistoryModule>()->setStored(account, id, {{}, at, true});
}

// Creation and update time are both t, so t alone decides every comparison with a row. The message
// id is built from the chat id, for example "chat1m1", which keeps ids distinct between chats.
Chat chatAt(const QString& id, double t, const QString& text = "hello") {
    return Chat{id, "Title " + id, t, t, {msg(id + "m1", "user", text)}};
}

// A file that is absent, unreadable or refused by fromJson gives an empty state rather than a
// failure. Callers therefore compare particular values, which an empty state would not contain.
ChatSync::State readState(const QString& path) {
    FileWriter::shared().waitForIdle(); // the engine writes on the writer thread
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return ChatSync::State::fromJson(QJsonDocument::fromJson(f.readAll()).object())
        .value_or(ChatSync::State{});
}

// The wait comes first because a write still queued by the engine could otherwise land on top of
// these bytes. A failed QVERIFY marks the test as failed but returns only from this helper, so the
// caller runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    FileWriter::shared().waitForIdle();
    // The Chats folder may not exist yet for an account that has saved nothing, and QFile does not
    // create folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// Two kinds of time are at work here. The engine's delays follow d.clock, which the tests move
// with advance(), while replies arrive through the real event loop, so QTest::qWait and QTRY_
// checks give them room. A check that nothing happened needs such a wait before it, or it would
// pass merely because the request had not been sent yet.
class TestChatSync : public QObject {
    Q_OBJECT
    DevService* svc = nullptr;

private slots:
    // Qt Test runs this before each test and each data row. A new service means that counts, rows
    // and scripted replies start from nothing, and the shared log is emptied for the same reason.
    void init() {
        svc = new DevService;
        QVERIFY(svc->start());
        log().clear();
    }
    // This runs after a failed test too. A failing QVERIFY returns from the test early, so the
    // message handler is put back here and not in the tests that install it. Each Device is a
    // local of its test and is gone before the service it refers to is deleted.
    void cleanup() {
        qInstallMessageHandler(nullptr);
        delete svc;
    }

    // ---- State, accounts, scheduling ----

    void stateFileAndClaims() {
        Device d(*svc, "acct");
        const QString path = d.sync.accountFile("acct");
        QVERIFY(path.endsWith("/Chats/acct.sync.json"));
        const double now = d.clock.nowMs();
        // Recording a deletion drops the confirmation, keeps any marker, saves at once.
        d.sync.claim(std::nullopt);
        // The file is replaced only while no account is claimed, because leaving an account writes
        // its state and would overwrite it. The member "sentDeletes" becomes deletionMarkers in
        // memory, and the unknown member "extra" does not make the file invalid.
        writeFile(path, R"({"confirmed":{"a":5},"deletes":{},"sentDeletes":{"a":3},"extra":1})");
        d.sync.claim("acct");
        QCOMPARE(d.sync.state().confirmed.value("a"), 5.0);
        d.sync.recordDeletes({"a"});
        ChatSync::State saved = readState(path);
        QVERIFY(!saved.confirmed.contains("a"));
        QCOMPARE(saved.deletes.value("a"), now);
        QCOMPARE(saved.deletionMarkers.value("a"), 3.0);
        // Recording the deletion has also asked for a pass: a timer of 1500 ms is waiting on the
        // test clock.
        QCOMPARE(d.clock.pendingDurations().contains(1500), true);
        // Claiming the same account changes nothing.
        writeFile(path, "{}");
        // The file now holds "{}", which lacks the members a state needs. Had this claim read it
        // again, the deletion of "a" would be gone from memory.
        d.sync.claim("acct");
        QCOMPARE(d.sync.state().deletes.value("a"), now);
        // No account: the state is written first; then recording and requests do nothing.
        d.sync.claim(std::nullopt);
        // The file last held "{}", so finding the deletion in it shows that leaving the account
        // wrote the state out.
        QCOMPARE(readState(path).deletes.value("a"), now);
        d.sync.recordDeletes({"b"});
        d.sync.syncSoon(0ms);
        QTest::qWait(50);
        QCOMPARE(listCount(*svc), 0);
        QVERIFY(d.sync.state() == ChatSync::State{});
        // A file missing a member, or not JSON, is ignored whole.
        writeFile(d.sync.accountFile("other"), R"({"confirmed":{"x":1},"deletes":{}})");
        d.sync.claim("other");
        QVERIFY(d.sync.state() == ChatSync::State{});
        d.sync.claim(std::nullopt);
        // All three members are present this time, but the value of "x" is text instead of a
        // number. One wrong value is enough to drop the file. The account was left first, since
        // claiming "other" again while it is current would read nothing.
        writeFile(d.sync.accountFile("other"), R"({"confirmed":{"x":"1"},"deletes":{},"sentDeletes":{}})");
        d.sync.claim("other");
        QVERIFY(d.sync.state() == ChatSync::State{});
    }

    // Each request restarts the wait. They come at 0, 1000 and 2000 ms, so the last one is due at
    // 3500. The loop ends at 3000, 499 ms more gives 3499 with no list, and the final millisecond
    // starts the pass.
    void requestsWithinTheDelayMakeOnePass() {
        Device d(*svc, "acct");
        for (int i = 0; i < 3; ++i) {
            d.sync.syncSoon(1500ms);
            d.clock.advance(1000ms);
        }
        d.clock.advance(499ms);
        QTest::qWait(30);
        QCOMPARE(listCount(*svc), 0);
        d.clock.advance(1ms);
        QTRY_COMPARE(listCount(*svc), 1);
        // The count was already 1, so this second wait is what would reveal a further pass from
        // the earlier two requests.
        QTest::qWait(30);
        QCOMPARE(listCount(*svc), 1);
    }

    void requestsDuringAPassAddExactlyOneMore() {
        Device d(*svc, "acct");
        // Holding the reply to the list keeps the first pass open for as long as the test needs,
        // so the calls below are sure to arrive while it runs.
        svc->script("GET", "/api/chats", held(DevReply::json(200, QJsonObject{})));
        auto running = d.sync.sync();
        QTRY_COMPARE(svc->heldCount(), 1);
        QVERIFY(d.sync.isRunning());
        testsupport::await(d.sync.sync()); // returns at once, asking for one more
        testsupport::await(d.sync.sync());
        svc->release();
        testsupport::await(std::move(running));
        // Two calls arrived during the pass, yet the total is 2 lists and not 3: requests made
        // while running merge into one.
        QCOMPARE(listCount(*svc), 2);
        QVERIFY(!d.sync.isRunning());
    }

    // A new request never cuts the running pass short: a put in flight is finished, and the
    // request is served by one further pass.
    void aNewRequestDoesNotStopTheRunningPass() {
        Device d(*svc, "acct");
        const QString id = d.write("t", "first");
        // Here the pass is held in the middle of its push, after the list, so a pass that was cut
        // short would lose the confirmation checked at the end.
        svc->script("PUT", "/api/chats", held(DevReply::json(200, QJsonObject{{"saved", true}})));
        d.sync.syncSoon(0ms);
        QTRY_COMPARE(svc->heldCount(), 1);
        d.sync.syncSoon(0ms);
        d.sync.syncSoon(1500ms);
        // This lets the delayed request fall due while the put is still held. It joins the
        // immediate one, and both are served by the same second pass.
        d.clock.advance(1500ms);
        QTest::qWait(30);
        svc->release();
        QTRY_COMPARE(listCount(*svc), 2);
        QTRY_VERIFY(!d.sync.isRunning());
        QCOMPARE(d.sync.state().confirmed.value(id), d.chat(id)->updatedAt);
        // One put over two passes shows that the second pass relied on the confirmation from the
        // first and did not send the chat again.
        QCOMPARE(svc->countOf("PUT", "/api/chats"), 1);
    }

    // The loop's period is 30 s: nothing at 29,999 ms, one list at 30,000. After setActive(false)
    // two more periods go by without a list, but a pass asked for by an edit does not depend on
    // the loop.
    void pullLoopRunsOnlyWhileActive() {
        Device d(*svc, "acct");
        d.sync.setActive(true);
        d.clock.advance(29'999ms);
        QTest::qWait(30);
        QCOMPARE(listCount(*svc), 0);
        d.clock.advance(1ms);
        QTRY_COMPARE(listCount(*svc), 1);
        // The loop is switched off only once the pass has ended, so the count that follows is not
        // mixed up with one still in progress.
        QTRY_VERIFY(!d.sync.isRunning());
        d.sync.setActive(false);
        d.clock.advance(30s);
        d.clock.advance(30s);
        QTest::qWait(50);
        QCOMPARE(listCount(*svc), 1);
        // An edit still asks for its pass.
        d.write("t", "x");
        d.clock.advance(1500ms);
        QTRY_COMPARE(listCount(*svc), 2);
    }

    // Both an edit and a deletion are waiting, so the zero count of puts and deletes means
    // something: the refused list ends the pass before either is sent. The second pass then makes
    // no request at all.
    void historySwitchedOffStopsTheEngine() {
        Device d(*svc, "acct");
        d.write("t", "x");
        d.sync.recordDeletes({"gone"});
        svc->module<HistoryModule>()->setEnabled(false);
        d.pass();
        QVERIFY(!d.sync.isEnabled());
        QCOMPARE(svc->countOf("PUT", "/api/chats") + svc->countOf("DELETE", "/api/chats"), 0);
        d.pass();
        QCOMPARE(listCount(*svc), 1);
        d.sync.claim("acct"); // the same account does not turn it on
        QVERIFY(!d.sync.isEnabled());
        // Leaving the account and claiming it again is what clears the switched-off state. The
        // service still has history off here, so isEnabled() says only that the engine will try,
        // not that the service will accept.
        d.sync.claim(std::nullopt);
        d.sync.claim("acct");
        QVERIFY(d.sync.isEnabled());
    }

    // A 500 is logged with the service's own error text, while a 401 leaves no line. An empty
    // expected line stands for silence.
    void listFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("500") << 500 << "[Tesmor] history sync failed: Upstream broke";
        QTest::newRow("401") << 401 << "";
    }
    void listFailures() {
        QFETCH(int, status);
        QFETCH(QString, line);
        qInstallMessageHandler(captureLog);
        Device d(*svc, "acct");
        d.write("t", "x");
        // A pass whose list failed is expected to save the state all the same. Without this
        // removal, a file already there would satisfy the check below.
        QFile::remove(d.sync.accountFile("acct"));
        svc->script("GET", "/api/chats", DevReply::json(status, QJsonObject{{"error", "Upstream broke"}}));
        d.pass();
        QCOMPARE(log().filter("[Tesmor] history sync failed").size(), line.isEmpty() ? 0 : 1);
        if (!line.isEmpty())
            QVERIFY(log().contains(line));
        FileWriter::shared().waitForIdle();
        QVERIFY(QFile::exists(d.sync.accountFile("acct")));
        QCOMPARE(svc->countOf("PUT", "/api/chats"), 0);
    }

    // ---- The pass ----

    void deletedRows_data() {
        // The deletion wins a tie: a row at t removes a local chat at t, and so does one at t + 5.
        // A row at t - 1 loses to the local edit. A pending answer overrides the comparison and
        // keeps the chat even on a tie.
        QTest::addColumn<double>("rowOffset"); // row time minus the local chat's time
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("removed");
        QTest::newRow("same time") << 0.0 << false << true;
        QTest::newRow("deleted later") << 5.0 << false << true;
        QTest::newRow("edited after the deletion") << -1.0 << false << false;
        QTest::newRow("answer arriving") << 0.0 << true << false;
    }
    void deletedRows() {
        QFETCH(double, rowOffset);
        QFETCH(bool, pending);
        QFETCH(bool, removed);
        Device d(*svc, "acct");
        const double t = d.clock.nowMs() - 100;
        Chat local = chatAt("chat1", t);
        if (pending) {
            ChatMessage answer = msg("ans", "assistant", "");
            answer.pending = true;
            local.messages.append(answer);
        }
        d.store.upsertQuiet(local);
        deletedAtService(*svc, "acct", "chat1", t + rowOffset);
        // The pass needs no deletion of its own here, because the deletion to be applied comes
        // from the service's row.
        d.sync.recordDeletes({}); // an empty list still saves and asks for a pass
        d.pass();
        QCOMPARE(!d.chat("chat1"), removed);
        // The marker takes the row's time in every case, also when the chat stays or is put back.
        QCOMPARE(d.sync.state().deletionMarkers.value("chat1"), t + rowOffset);
        QVERIFY(!d.sync.state().confirmed.contains("chat1") || (!removed && !pending));
        // Removing a chat because of a remote deletion counts as a pulled change, while keeping it
        // or putting it back does not.
        QCOMPARE(d.pulled, removed ? 1 : 0);
        // A chat edited after the deletion is put back in the same pass.
        QCOMPARE(svc->countOf("PUT", "/api/chats"), (!removed && !pending) ? 1 : 0);
        if (!removed && !pending)
            QVERIFY(serviceCopy(*svc, "acct", "chat1"));
    }

    void rowOfAChatDeletedHere_data() {
        // The local deletion also wins a tie. With the deletion at time D, a copy at D or D - 10
        // stays deleted, and one at D + 1 counts as a later edit and brings the chat back at the
        // cost of one fetch.
        QTest::addColumn<double>("rowOffset"); // row time minus the deletion time
        QTest::addColumn<bool>("back");
        QTest::newRow("same time") << 0.0 << false;
        QTest::newRow("older") << -10.0 << false;
        QTest::newRow("newer by 1 ms") << 1.0 << true;
    }
    void rowOfAChatDeletedHere() {
        QFETCH(double, rowOffset);
        QFETCH(bool, back);
        Device d(*svc, "acct");
        const double at = d.clock.nowMs();
        d.sync.recordDeletes({"chat1"});
        Chat remote = chatAt("chat1", at + rowOffset, "from the other side");
        storeAtService(*svc, "acct", remote);
        // The deletion is refused by the service when its copy is newer; it only settles then.
        d.pass();
        QCOMPARE(bool(d.chat("chat1")), back);
        QCOMPARE(fetchCount(*svc), back ? 1 : 0);
        // The waiting deletion is settled in both outcomes, so a chat that came back is not
        // deleted again by the next pass.
        QVERIFY(!d.sync.state().deletes.contains("chat1"));
        if (back) {
            QVERIFY(d.chat("chat1") && !d.chat("chat1")->messages.isEmpty());
            QCOMPARE(d.chat("chat1")->messages.at(0).content, QString("from the other side"));
            QVERIFY(!d.sync.state().deletionMarkers.contains("chat1"));
        } else {
            // The marker holds the time of the deletion, not the row's, which is 10 ms earlier in
            // the "older" case.
            QCOMPARE(d.sync.state().deletionMarkers.value("chat1"), at);
        }
    }

    void indexComparisons_data() {
        // The row is at 5000. A local chat at 5000 is confirmed without moving any content, one at
        // 5001 is put, and one at 4999 is replaced by a fetch.
        QTest::addColumn<double>("localOffset"); // local time minus the row's
        QTest::addColumn<int>("puts");
        QTest::addColumn<int>("fetches");
        QTest::newRow("equal: confirmed") << 0.0 << 0 << 0;
        QTest::newRow("newer here: put") << 1.0 << 1 << 0;
        QTest::newRow("older here: fetched") << -1.0 << 0 << 1;
    }
    void indexComparisons() {
        QFETCH(double, localOffset);
        QFETCH(int, puts);
        QFETCH(int, fetches);
        Device d(*svc, "acct");
        storeAtService(*svc, "acct", chatAt("chat1", 5000, "service"));
        d.store.upsertQuiet(chatAt("chat1", 5000 + localOffset, "local"));
        d.pass();
        QCOMPARE(svc->countOf("PUT", "/api/chats"), puts);
        QCOMPARE(fetchCount(*svc), fetches);
        // The confirmed time is that of the winning copy: 5000, 5001 and 5000 for the three rows.
        QCOMPARE(d.sync.state().confirmed.value("chat1"), std::max(5000.0, 5000 + localOffset));
        QVERIFY(d.chat("chat1") && !d.chat("chat1")->messages.isEmpty());
        QCOMPARE(d.chat("chat1")->messages.at(0).content, QString(fetches ? "service" : "local"));
        QCOMPARE(d.pulled, fetches);
        // Nothing changed: the next pass is one request.
        svc->clearRequests();
        d.pass();
        // That one request is the list. A chat confirmed at its current time costs nothing
        // further.
        QCOMPARE(svc->requests().size(), 1);
    }

    void putFailures_data() {
        // A 409 is final for this version of the chat: it is logged and the next pass does not
        // repeat the put. The other statuses count as passing trouble, so they stay out of this
        // log line and the chat is put again.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("logged");
        QTest::addColumn<bool>("putAgain");
        QTest::newRow("409") << 409 << true << false;
        QTest::newRow("401") << 401 << false << true;
        QTest::newRow("429") << 429 << false << true;
        QTest::newRow("500") << 500 << false << true;
    }
    void putFailures() {
        QFETCH(int, status);
        QFETCH(bool, logged);
        QFETCH(bool, putAgain);
        qInstallMessageHandler(captureLog);
        Device d(*svc, "acct");
        const QString id = d.write("t", "x");
        svc->script("PUT", "/api/chats", DevReply::json(status, QJsonObject{{"error", "Not this one"}}));
        d.pass();
        QCOMPARE(log().contains("[Tesmor] chat " + id + " not synced: Not this one"), logged);
        d.pass();
        QCOMPARE(svc->countOf("PUT", "/api/chats"), putAgain ? 2 : 1);
    }

    // A copy the service returns for one row under another id, under an id or with a message id
    // the history refuses, or with a time a double cannot count in milliseconds, is an unreadable
    // reply for that row: nothing stored, nothing confirmed, logged once. Other chats sync on.
    void hostileCopiesAreRefused_data() {
        QTest::addColumn<QString>("where");  // "fetch", "put" or "index"
        QTest::addColumn<QString>("copyId"); // empty: the id asked for
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<double>("time"); // 0: a normal time, newer than every local chat
        const QString fine = QStringLiteral("msg00001");
        const QString asked; // the id asked for
        const QString victim = QStringLiteral("victim01");
        const QString outside = QStringLiteral("../../etc");
        QTest::newRow("fetch: another chat's id") << "fetch" << victim << fine << 0.0;
        QTest::newRow("fetch: an id leaving the folder") << "fetch" << outside << fine << 0.0;
        QTest::newRow("fetch: an id of 65 letters") << "fetch" << QString(65, 'a') << fine << 0.0;
        QTest::newRow("fetch: a message id refused") << "fetch" << asked << "../m1" << 0.0;
        // A double holds every whole number only up to 2^53, which is 9,007,199,254,740,992.
        // Beyond that, adding one millisecond may change nothing, so newer and older could no
        // longer be told apart.
        QTest::newRow("fetch: a time past 2^53") << "fetch" << asked << fine << 1e300;
        QTest::newRow("put: another chat's id") << "put" << victim << fine << 0.0;
        QTest::newRow("put: an id leaving the folder") << "put" << outside << fine << 0.0;
        QTest::newRow("put: a message id refused") << "put" << asked << "a b" << 0.0;
        QTest::newRow("put: a time past 2^53") << "put" << asked << fine << 1e300;
        QTest::newRow("index: a time past 2^53") << "index" << asked << fine << 1e300;
    }
    void hostileCopiesAreRefused() {
        QFETCH(QString, where);
        QFETCH(QString, copyId);
        QFETCH(QString, messageId);
        QFETCH(double, time);
        Device d(*svc, "acct");
        // A chat the hostile copy may name instead of the one asked for. It is confirmed
        // beforehand, so both its content and its confirmed time can be checked for change.
        d.store.upsertQuiet(chatAt("victim01", d.clock.nowMs(), "mine"));
        d.pass(); // the victim is at the service and confirmed
        QVERIFY(d.sync.state().confirmed.contains("victim01"));

        // In the put case the id is made by d.write further down, so there is none to name yet.
        const QString asked = where == "put" ? QString() : QStringLiteral("askedfor1");
        // One minute ahead makes the service's row newer than any chat written here, which is what
        // makes the engine fetch it.
        const double later = d.clock.nowMs() + 60'000;
        if (where == "fetch")
            storeAtService(*svc, "acct", chatAt(asked, later));
        if (where == "index")
            storeAtService(*svc, "acct", chatAt(asked, time));
        const QString normal = d.write("normal", "an edit that must go out");
        QString put;
        if (where == "put")
            put = d.write("put", "answered with a hostile copy");
        const QString id = where == "put" ? put : asked;

        const QJsonObject message{{"id", messageId}, {"role", "assistant"}, {"content", "not yours"}};
        // Apart from the one value under test, the copy is well formed, so the refusal can be
        // traced to that value.
        const QJsonObject copy{{"id", copyId.isEmpty() ? id : copyId},
                               {"title", "Hostile"},
                               {"createdAt", later},
                               {"updatedAt", time != 0 ? time : later},
                               {"messages", QJsonArray{message}}};
        const DevReply hostile = DevReply::json(200, QJsonObject{{"chat", copy}});
        if (where == "fetch") {
            // The second and fourth reads of the history are the fetches of the two passes.
            svc->scriptNth("GET", "/api/chats", 2, hostile);
            // Reads one and three are the lists. A refused chat stays unconfirmed, so the second
            // pass fetches it again and must meet the hostile reply again.
            svc->scriptNth("GET", "/api/chats", 4, hostile);
        } else if (where == "put") {
            // The hostile chat is the newest and goes first in each pass; the normal one second.
            svc->scriptNth("PUT", "/api/chats", 1, hostile);
            // The puts run hostile, normal, hostile. The normal chat is confirmed in the first
            // pass and not sent in the second, which makes the repeat the third put and not the
            // fourth.
            svc->scriptNth("PUT", "/api/chats", 3, hostile);
        }

        testsupport::LogCapture log;
        const QList<Chat> before = d.store.chats();
        const auto confirmedBefore = d.sync.state().confirmed;
        d.pass();
        d.pass();
        QCOMPARE(d.store.chats(), before);
        auto confirmed = d.sync.state().confirmed;
        QVERIFY(confirmed.contains(normal));
        // With the normal chat taken out, the rest must equal the earlier confirmations exactly.
        // This covers both a new entry for the refused id and a changed time for the victim.
        confirmed.remove(normal);
        QCOMPARE(confirmed, confirmedBefore);
        // The copy is refused in both passes but logged once.
        QCOMPARE(log.starting("chat " + id + " skipped").size(), 1);
        // The edit of a normal chat went out all the same.
        QCOMPARE(contents(serviceCopy(*svc, "acct", normal)), QStringList({"an edit that must go out"}));
        if (where == "index")
            QCOMPARE(fetchCount(*svc), 0);
    }

    void unavailableStopsThePush() {
        Device d(*svc, "acct");
        d.write("older", "x");
        d.write("newer", "y");
        svc->script("PUT", "/api/chats", DevReply::json(503, QJsonObject{{"error", "History is off"}}));
        d.pass();
        // Two chats were waiting and only one put was made: a 503 switches the engine off and ends
        // the push, where the failures in putFailures leave it on.
        QCOMPARE(svc->countOf("PUT", "/api/chats"), 1);
        QVERIFY(!d.sync.isEnabled());
        QVERIFY(d.sync.state().confirmed.isEmpty());
    }

    void deletionReplies_data() {
        // A 404 or 410 means the service has no such chat, which is what the deletion wanted, so
        // it is settled. The other replies leave the deletion waiting for a later pass.
        QTest::addColumn<int>("status"); // 0: no network
        QTest::addColumn<bool>("settled");
        QTest::newRow("404") << 404 << true;
        QTest::newRow("410") << 410 << true;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("429") << 429 << false;
        QTest::newRow("401") << 401 << false;
        QTest::newRow("no connection") << 0 << false;
    }
    void deletionReplies() {
        QFETCH(int, status);
        QFETCH(bool, settled);
        Device d(*svc, "acct");
        d.sync.recordDeletes({"first", "second"});
        DevReply reply = DevReply::json(status, QJsonObject{{"error", "x"}});
        reply.closeWithoutReply = status == 0;
        // Without a connection the scripted reply is used twice, so that Qt's own second attempt
        // fails as well and the first deletion really goes unanswered.
        svc->script("DELETE", "/api/chats", reply, status == 0 ? 2 : 1);
        d.pass();
        // Whichever went first met the scripted reply; the pass went on with the other.
        // (Qt sends a request again once when the connection closes without a reply.)
        QVERIFY(svc->countOf("DELETE", "/api/chats") >= 2);
        // Two deletions were recorded. If the scripted one is settled, none waits and both have
        // markers. If not, one waits and only the other has a marker.
        QCOMPARE(d.sync.state().deletes.size(), settled ? 0 : 1);
        QCOMPARE(d.sync.state().deletionMarkers.size(), settled ? 2 : 1);
    }

    // Three ids that cannot be synced arrive by three routes: a deletion, a local chat and a
    // service row. Only the list is requested. The deletion of "a.b" still moves on to a marker,
    // so it does not wait forever, while the row "x y" leaves none.
    void unsyncableIdsTakeNoRequest() {
        Device d(*svc, "acct");
        d.sync.recordDeletes({"a.b"});
        d.store.upsertQuiet(chatAt("no/slash", 10));
        deletedAtService(*svc, "acct", "x y", 10);
        d.pass();
        QCOMPARE(svc->requests().size(), 1);
        QCOMPARE(d.sync.state().deletionMarkers.keys(), QStringList({"a.b"}));
    }

    void oldMarkersAreForgotten() {
        Device d(*svc, "acct");
        const double now = d.clock.nowMs();
        d.sync.claim(std::nullopt);
        writeFile(d.sync.accountFile("acct"),
                  QJsonDocument(QJsonObject{{"confirmed", QJsonObject{}},
                                            {"deletes", QJsonObject{}},
                                            {"sentDeletes", QJsonObject{{"old", now - 2'592'000'000.0},
                                                                        {"young", now - 2'591'999'999.0}}}})
                      .toJson());
        d.sync.claim("acct");
        d.pass();
        QCOMPARE(d.sync.state().deletionMarkers.keys(), QStringList({"young"}));
    }

    // The cost of a pass follows what changed, not how many chats there are.
    void oneChangedChatAmongManyCostsTwoRequests_data() {
        QTest::addColumn<int>("chats");
        QTest::newRow("20") << 20;
        QTest::newRow("400") << 400;
    }
    void oneChangedChatAmongManyCostsTwoRequests() {
        QFETCH(int, chats);
        Device d(*svc, "acct");
        // Even with 400 chats the newest time is t + 399, still before the clock's present, so the
        // later edit gives chat7 a time newer than its row.
        const double t = d.clock.nowMs() - 1000;
        for (int i = 0; i < chats; ++i) {
            const Chat c = chatAt(QString("chat%1").arg(i), t + i);
            d.store.upsertQuiet(c);
            storeAtService(*svc, "acct", c);
        }
        d.pass(); // confirms every chat from the index alone
        QCOMPARE(svc->requests().size(), 1);
        d.say("chat7", "changed");
        svc->clearRequests();
        d.pass();
        // The two requests are the list and the put of chat7, for 20 chats as for 400.
        QCOMPARE(svc->requests().size(), 2);
        QCOMPARE(svc->countOf("PUT", "/api/chats"), 1);
    }

    void thePrivateChatIsNeverSynced() {
        Device d(*svc, "acct");
        Chat secret = chatAt("private1", d.clock.nowMs());
        d.store.setPrivateChat(secret);
        d.store.update("private1", true,
                       [](Chat& c) { c.messages.append(msg("p2", "user", "off the record")); });
        // Even a service row with its id leaves it alone.
        deletedAtService(*svc, "acct", "private1", d.clock.nowMs() + 10);
        // Two seconds exceed the 1500 ms delay of an edit, so a pass asked for by the update above
        // would have had its chance as well.
        d.clock.advance(2s);
        d.pass();
        QCOMPARE(svc->countOf("PUT", "/api/chats"), 0);
        QVERIFY(d.store.privateChat());
        QCOMPARE(d.store.privateChat()->messages.size(), 2);
        QCOMPARE(d.pulled, 0);
    }

    // The service has no row for this chat, which would normally lead to a put. An update time of
    // 0 keeps it on the device.
    void aChatAtTimeZeroIsNeverPut() {
        Device d(*svc, "acct");
        d.store.upsertQuiet(chatAt("zero", 0));
        d.pass();
        QCOMPARE(svc->countOf("PUT", "/api/chats"), 0);
    }
};

// Runs the tests under a QCoreApplication, which gives timers and network replies an event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestChatSync)
#include "tst_chatsync.moc"
