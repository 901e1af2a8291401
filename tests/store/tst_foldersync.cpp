/*
 * Runs FolderStore's sync engine against a development service over HTTP, with the store's
 * debounce and retry timers on a virtual clock. An edit or a call to syncSoon() leads to a PUT of
 * the whole folder document, and the reply is merged back into the store. Tests script, hold or
 * drop replies to steer a pass, then check the request count, the pending timers and the resulting
 * documents. Network traffic runs in real time, so a test waits for requests with the event loop
 * but moves the timers itself with clock().advance().
 */
#include "auth/AuthError.h"
#include "devservice/DevService.h"
#include "devservice/FoldersModule.h"
#include "store/FolderStore.h"
#include "support/FileWriter.h"

#include <QDateTime>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;
using namespace std::chrono_literals;

namespace {

// A token source that succeeds at once. The token is taken by value because a coroutine keeps its
// parameters in its own frame, while a reference could outlive the caller's string.
QCoro::Task<QString> giveToken(QString token) {
    co_return token;
}

// A token source that fails: kind 0 means the user is signed out, any other value means the
// network is unreachable. The engine must stop for the first and retry for the second.
QCoro::Task<QString> failWith(int kind) {
    if (kind == 0)
        throw AuthError::signedOut();
    throw NetworkError(NetworkError::Kind::NotConnected);
    // Never reached, but a co_return is what makes this function a coroutine. Without it the
    // exceptions would be thrown by the call itself and not when the task is awaited.
    co_return QString();
}

// One device: a store on its own virtual clock (starting at the real time, so that the service's
// clock agrees with it), in its own chats directory, talking to the shared service.
struct Device {
    ManualClock clock{double(QDateTime::currentMSecsSinceEpoch())};
    QTemporaryDir dir;
    FolderStore store{&clock, dir.path()};
    QString token;
    QStringList notices;

    // The claim comes last, when the client and the hooks are in place.
    Device(DevService& service, const QString& account) {
        token = service.issueAccessToken(account);
        // The lambda reads the member each time it is called, so a test can replace the token
        // later and the next request picks it up. It also holds this object's address, so a Device
        // must stay where it was built.
        store.api = TesmorAPI{[this] { return giveToken(token); }, service.baseURL()};
        store.onNotice = [this](const QString& text) { notices.append(text); };
        // Takes the randomness out of the retry delays, so that the first one is exactly 1000 ms.
        store.randomFactor = [] { return 1.0; };
        store.claim(account);
    }
};

// The service is declared before the device and therefore destroyed after it, so the store never
// outlives the service it talks to.
struct Fixture {
    DevService service;
    std::unique_ptr<Device> device;
    FolderStore* store = nullptr;

    Fixture() {
        // Ends the whole run, since no test here means anything without the service.
        if (!service.start())
            qFatal("the development service did not start");
        device = std::make_unique<Device>(service, QStringLiteral("acct"));
        store = &device->store;
    }
    ManualClock& clock() { return device->clock; }
    FoldersModule* folders() { return service.module<FoldersModule>(); }
    // Counts PUT requests, not passes of the engine. A pass repeated after a 401 counts twice, and
    // requests from two devices are added together.
    int passes() const { return service.countOf("PUT", QStringLiteral("/api/folders")); }
    // Requests are indexed from 0 in the order they arrived.
    DevRequest request(int i) const {
        return service.requestsTo("PUT", QStringLiteral("/api/folders")).at(i);
    }
    // Waits until the service has seen `n` folder syncs and the store has finished its pass.
    bool waitForPasses(int n, FolderStore* s = nullptr) {
        s = s ? s : store;
        return QTest::qWaitFor([&] { return passes() >= n && !s->isSyncing(); }, 5000) && passes() == n;
    }
    // Asks for a pass without delay and expects exactly one request from it. The target is worked
    // out before asking, so call this only when no pass is running, and use waitForPasses() where
    // a token refresh adds a request.
    bool syncNow(FolderStore* s = nullptr) {
        const int n = passes() + 1;
        (s ? s : store)->syncSoon(0ms);
        return waitForPasses(n, s);
    }
    // Lets the event loop run a little, for checks that nothing more happens.
    void idle() { QTest::qWait(30); }
};

// A document with one folder of order 0 whose created and updated times are both the given time.
FolderDocument docWithFolder(const QString& id, const QString& name, double time) {
    FolderDocument d;
    d.folders.append(Folder{id, name, 0, time, time});
    return d;
}

} // namespace

class TestFolderSync : public QObject {
    Q_OBJECT
private slots:
    // Both devices edit the same account, and the clocks are set apart so that each conflict has a
    // clear later side. The outcome must not depend on which device syncs first.
    void twoDevicesEndWithTheSameDocument() {
        Fixture f;
        Device& a = *f.device;
        Device b(f.service, QStringLiteral("acct"));

        const auto work = a.store.create(QStringLiteral("Work"));
        a.store.assign({QStringLiteral("c1"), QStringLiteral("c3")}, work);
        QVERIFY(f.syncNow(&a.store));

        // Puts b a second ahead, so its filing of c1 into Home is later than a's filing into Work
        // and wins the merge.
        b.clock.setWallMs(b.clock.nowMs() + 1000);
        const auto home = b.store.create(QStringLiteral("Home"));
        b.store.assign({QStringLiteral("c1"), QStringLiteral("c2")}, home);
        QVERIFY(f.syncNow(&b.store));
        QCOMPARE(b.store.document().folders.size(), 2);
        // c3 was filed only on a, so b can know of it only through the service's reply.
        QCOMPARE(b.store.filed().value(QStringLiteral("c3")), *work);
        QVERIFY(f.syncNow(&a.store));
        QCOMPARE(a.store.document(), b.store.document());

        // Concurrent edits on both sides: a renames Home, b deletes Work and renames Home later.
        a.clock.setWallMs(a.clock.nowMs() + 2000);
        a.store.rename(*home, QStringLiteral("House"));
        // b is now about two seconds later than a's rename, so Cottage must beat House although
        // House reaches the service first.
        b.clock.setWallMs(b.clock.nowMs() + 3000);
        b.store.deleteFolder(*work);
        b.store.rename(*home, QStringLiteral("Cottage"));
        QVERIFY(f.syncNow(&a.store));
        QVERIFY(f.syncNow(&b.store));
        // a needs a second pass because its first one ran before b had sent the deletion and the
        // later name.
        QVERIFY(f.syncNow(&a.store));

        QCOMPARE(a.store.document(), b.store.document());
        QCOMPARE(a.store.document(), f.folders()->document(QStringLiteral("acct")));
        QCOMPARE(a.store.document().folders.size(), 1);
        QCOMPARE(a.store.document().folders[0].name, QStringLiteral("Cottage"));
        // The deletion travels as a tombstone. Without it, a copy that still holds Work would
        // bring the folder back.
        QVERIFY(a.store.document().deleted.contains(*work));
        // c3 has no folder any more because it was in Work; c1 and c2 stay in Home under its new
        // name.
        QCOMPARE(a.store.filed(), (QHash<QString, QString>{{"c1", *home}, {"c2", *home}}));
        QCOMPARE(a.store.filed(), b.store.filed());
        // Another account's document is its own.
        QCOMPARE(f.folders()->document(QStringLiteral("other")), FolderDocument());
    }

    // The sync delay is 800 ms from the last edit. The second edit at 500 ms restarts it, so
    // nothing is sent up to 1299 ms and one request with both folders goes out at 1300 ms.
    void editsAreDebouncedIntoOnePass() {
        Fixture f;
        f.store->create(QStringLiteral("One"));
        f.clock().advance(500ms);
        f.store->create(QStringLiteral("Two"));
        f.clock().advance(799ms);
        // Gives a request sent too early the chance to arrive before the count is checked.
        f.idle();
        QCOMPARE(f.passes(), 0);
        f.clock().advance(1ms);
        QVERIFY(f.waitForPasses(1));
        QCOMPARE(f.folders()->document(QStringLiteral("acct")).folders.size(), 2);
        // The request is the canonical document, with the account's token.
        QCOMPARE(f.request(0).body, f.store->document().encoded());
        QCOMPARE(f.request(0).account, QStringLiteral("acct"));
    }

    // The reply to the first request knows nothing of the folder made while it was under way.
    // Merging it must keep that folder, and a second pass must deliver it.
    void anEditDuringAHeldPassIsKeptAndSentNext() {
        Fixture f;
        const auto first = f.store->create(QStringLiteral("Sent"));
        // The service answers the first pass, late, with a folder made elsewhere.
        DevReply held = DevReply::json(200, docWithFolder("remote", "Remote", f.clock().nowMs()).toJson());
        held.hold = true;
        f.service.script("PUT", QStringLiteral("/api/folders"), held);
        f.store->syncSoon(0ms);
        // Once the reply is held, the request body has been sent, so the next edit is certain to
        // fall inside the pass.
        QVERIFY(QTest::qWaitFor([&] { return f.service.heldCount() == 1; }, 5000));

        const auto during = f.store->create(QStringLiteral("Made during the pass"));
        f.clock().advance(800ms); // the edit's own request for a pass only marks "again"
        f.idle();
        QCOMPARE(f.passes(), 1);
        // The body is a snapshot from the start of the pass; a later edit does not get into it.
        QVERIFY(!f.request(0).body.contains("Made during"));

        f.service.release();
        QVERIFY(f.waitForPasses(2));
        f.idle();
        // Still two after idling: taking in a reply does not itself ask for another pass, which
        // would otherwise never end.
        QCOMPARE(f.passes(), 2);
        QCOMPARE(f.store->document().folders.size(), 3);
        QVERIFY(f.store->folder(during));
        QVERIFY(f.store->folder(QStringLiteral("remote")));
        // The second request carries Sent, the folder made during the pass and Remote, which shows
        // that the first reply was merged before the second pass began.
        const auto sent = FolderDocument::decode(f.request(1).body);
        QVERIFY(sent && sent->folders.size() == 3);
        QVERIFY(f.folders()->document(QStringLiteral("acct")).folders.size() == 3);
        QVERIFY(!f.store->retryPending());
        Q_UNUSED(first);
        // The absorbed document is saved like any change.
        f.clock().advance(600ms);
        FileWriter::shared().waitForIdle(); // the store writes on the writer thread
        QFile file(f.store->accountFile(QStringLiteral("acct")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(FolderDocument::decode(file.readAll()), f.store->document());
    }

    // However many requests come in during a pass, they only set a flag, so three of them lead to
    // one more pass and not three.
    void requestsDuringAPassRunExactlyOneMore() {
        Fixture f;
        f.store->create(QStringLiteral("x"));
        DevReply held = DevReply::json(500, QJsonObject{{"error", "boom"}});
        held.hold = true;
        f.service.script("PUT", QStringLiteral("/api/folders"), held);
        f.store->syncSoon(0ms);
        QVERIFY(QTest::qWaitFor([&] { return f.service.heldCount() == 1; }, 5000));
        for (int i = 0; i < 3; ++i) {
            f.store->syncSoon(0ms);
            // Lets each zero-delay request fire while the first pass is still held; without this
            // they could be merged before reaching the running pass.
            f.idle();
        }
        QCOMPARE(f.passes(), 1);
        f.service.release();
        QVERIFY(f.waitForPasses(2));
        f.idle();
        QCOMPARE(f.passes(), 2);
        // The failed pass that had "again" set scheduled no retry.
        QVERIFY(!f.store->retryPending());
        // The follow-up pass reached the service and succeeded, which cleared the count of
        // failures.
        QCOMPARE(f.store->failures(), 0);
    }

    // The delay starts at 1000 ms, doubles with each failure and is multiplied by the random
    // factor. The first is 1000 x 0.5 = 500, the second 2000 x 1.5 = 3000, and the sixth 32000 x
    // 1.5 = 48000.
    void retriesBackOffUpToSixTimes() {
        Fixture f;
        // With -1 the scripted reply is used until clearScripts() is called.
        f.service.script("PUT", QStringLiteral("/api/folders"), DevReply::json(500, QJsonObject{}), -1);
        QList<double> factors = {0.5, 1.5, 1.0, 1.0, 1.0, 1.5};
        int drawn = 0;
        // Captures by reference so that the list and the position can be reset further down. Only
        // six factors are supplied because only six retries are expected.
        f.store->randomFactor = [&] { return factors.at(drawn++); };

        // The initial pass is the first failure, which is why the loop starts with failures() at 1
        // and ends with seven requests.
        QVERIFY(f.syncNow());
        const QList<qint64> expected = {500, 3000, 4000, 8000, 16000, 48000};
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(f.store->failures(), i + 1);
            // Comparing the whole list also proves that the retry is the only timer waiting.
            QCOMPARE(f.clock().pendingDurations(), QList<qint64>{expected[i]});
            // Stops one millisecond short to show that the retry does not come early; the next
            // step then lets it go.
            f.clock().advance(Milliseconds(expected[i] - 1));
            f.idle();
            QCOMPARE(f.passes(), i + 1);
            f.clock().advance(1ms);
            QVERIFY(f.waitForPasses(i + 2));
        }
        // Seven failures in a row: nothing more until the next request for a pass.
        QCOMPARE(f.passes(), 7);
        QCOMPARE(f.clock().sleepers(), 0);
        f.clock().advance(10min);
        f.idle();
        QCOMPARE(f.passes(), 7);

        f.service.clearScripts();
        factors = {1.0};
        drawn = 0;
        // A new request still works after the engine has given up, and its success clears the
        // seven failures.
        QVERIFY(f.syncNow());
        QCOMPARE(f.store->failures(), 0);
        QVERIFY(!f.store->retryPending());
    }

    // Server errors, conflicts, broken connections and unusable 2xx replies are retried. The other
    // 4xx replies here are not, since the same document would be refused again, and 503 is the one
    // that marks sync as unavailable.
    void whichRepliesAreRetried_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<bool>("available");
        QTest::newRow("500") << 500 << QByteArray("{}") << true << true;
        QTest::newRow("501") << 501 << QByteArray() << true << true;
        QTest::newRow("502") << 502 << QByteArray() << true << true;
        QTest::newRow("504") << 504 << QByteArray() << true << true;
        QTest::newRow("599") << 599 << QByteArray() << true << true;
        QTest::newRow("409") << 409 << QByteArray(R"({"error":"conflict"})") << true << true;
        QTest::newRow("2xx that is not a document") << 200 << QByteArray("[1]") << true << true;
        QTest::newRow("2xx with an empty body") << 204 << QByteArray() << true << true;
        // Status 0 is this table's own sign for closing the connection without a reply.
        QTest::newRow("dropped connection") << 0 << QByteArray() << true << true;
        // Unlike the other 5xx rows, it schedules no retry; the next requested pass finds out
        // whether the service is back.
        QTest::newRow("503") << 503 << QByteArray() << false << false;
        QTest::newRow("400") << 400 << QByteArray(R"({"error":"bad"})") << false << true;
        QTest::newRow("404") << 404 << QByteArray() << false << true;
        QTest::newRow("429") << 429 << QByteArray() << false << true;
        QTest::newRow("413") << 413 << QByteArray(R"({"error":"Too many."})") << false << true;
    }
    void whichRepliesAreRetried() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, retry);
        QFETCH(bool, available);
        Fixture f;
        DevReply reply;
        if (status == 0) {
            reply.closeWithoutReply = true;
        } else {
            reply.status = status;
            reply.body = body;
            reply.header("Content-Type", "application/json");
        }
        // Qt sends a request again by itself once when a kept-alive connection drops, so a
        // dropped connection is scripted for both tries.
        f.service.script("PUT", QStringLiteral("/api/folders"), reply, status == 0 ? 2 : 1);
        f.store->syncSoon(0ms);
        // Waits for at least one request and not exactly one, because the dropped connection may
        // be counted twice.
        QVERIFY(QTest::qWaitFor([&] { return f.passes() >= 1 && !f.store->isSyncing(); }, 5000));
        QCOMPARE(f.store->retryPending(), retry);
        QCOMPARE(f.store->failures(), retry ? 1 : 0);
        QCOMPARE(f.store->syncAvailable(), available);
        QVERIFY(!f.store->authStopped());
        if (retry) {
            // The retry reaches the real service, and its document resets the ladder.
            f.service.clearScripts();
            // The count so far can differ between rows, so the next request is measured from here.
            const int before = f.passes();
            // The first retry waits 1000 ms, as the device's random factor is 1.0.
            f.clock().advance(1s);
            QVERIFY(f.waitForPasses(before + 1));
            QCOMPARE(f.store->failures(), 0);
            QVERIFY(!f.store->retryPending());
        }
    }

    // Unavailability is only a state to report: no timer waits for it to end, and the next pass
    // goes out as usual and clears it.
    void unavailableUntilTheNextSuccess() {
        Fixture f;
        f.service.script("PUT", QStringLiteral("/api/folders"), DevReply::json(503, QJsonObject{}));
        QVERIFY(f.syncNow());
        QVERIFY(!f.store->syncAvailable());
        QCOMPARE(f.clock().sleepers(), 0);
        // It does not block passes.
        QVERIFY(f.syncNow());
        QVERIFY(f.store->syncAvailable());
    }

    // A repeated 413 must not nag the user. The notice is shown again only if its text differs
    // from the last one or a success came in between.
    void theFolderLimitNoticeShowsOncePerText() {
        Fixture f;
        f.folders()->folderLimit = 1;
        // Two folders against a limit of 1, so the service answers 413.
        f.store->create(QStringLiteral("a"));
        f.store->create(QStringLiteral("b"));
        QVERIFY(f.syncNow());
        QCOMPARE(f.device->notices, QStringList{QStringLiteral("Too many folders to sync.")});
        QVERIFY(f.syncNow());
        QCOMPARE(f.device->notices.size(), 1);
        QVERIFY(!f.store->retryPending());
        QCOMPARE(f.store->document().folders.size(), 2); // what came with the 413 was merged in

        // Scripted for two passes: the new text is shown on the first and suppressed on the
        // second, which brings the count to 2 and not 3.
        DevReply own = DevReply::json(413, QJsonObject{{"error", "Folder limit reached."}});
        f.service.script("PUT", QStringLiteral("/api/folders"), own, 2);
        QVERIFY(f.syncNow());
        QVERIFY(f.syncNow());
        QCOMPARE(f.device->notices.size(), 2);
        QCOMPARE(f.device->notices.last(), QStringLiteral("Folder limit reached."));

        // After a success the same text may be shown again.
        f.folders()->folderLimit = 200;
        // This success makes the store forget the last text, so the original notice counts as new
        // two passes later.
        QVERIFY(f.syncNow());
        f.folders()->folderLimit = 1;
        QVERIFY(f.syncNow());
        QCOMPARE(f.device->notices.size(), 3);
        QCOMPARE(f.device->notices.last(), QStringLiteral("Too many folders to sync."));
    }

    // One pass makes two requests here: the first is refused, the hook supplies a new token and
    // the same body is sent again.
    void a401IsRepeatedOnceWithARefreshedToken() {
        Fixture f;
        const QString good = f.device->token;
        f.device->token = QStringLiteral("expired");
        int refreshes = 0;
        f.store->refreshToken = [&] {
            ++refreshes;
            return giveToken(good);
        };
        // A folder that exists only on the service shows later that the reply to the repeated
        // request was merged in.
        f.folders()->setDocument(QStringLiteral("acct"),
                                 docWithFolder("srv", "From the service", f.clock().nowMs()));
        f.store->create(QStringLiteral("Local"));

        f.store->syncSoon(0ms);
        QVERIFY(f.waitForPasses(2));
        QCOMPARE(refreshes, 1);
        QCOMPARE(f.request(0).header("Authorization"), QByteArray("Bearer expired"));
        QCOMPARE(f.request(1).header("Authorization"), "Bearer " + good.toUtf8());
        QCOMPARE(f.request(1).body, f.request(0).body); // the same snapshot
        QVERIFY(f.store->folder(QStringLiteral("srv")));
        QVERIFY(!f.store->authStopped());
        QVERIFY(!f.store->retryPending());

        // The engine keeps running: the provider's token is tried again on the next pass.
        f.store->syncSoon(0ms);
        // Two more requests, because the device still hands out the expired token and the
        // refreshed one is not remembered. The pass is refused and refreshed again, so 2 + 2 = 4.
        QVERIFY(f.waitForPasses(4));
        QCOMPARE(refreshes, 2);
    }

    // If the refreshed token is refused too, trying again is pointless, so the engine stops
    // without a retry until an account is claimed.
    void a401TwiceStopsUntilTheNextClaim() {
        Fixture f;
        f.device->token = QStringLiteral("expired");
        f.store->refreshToken = [] { return giveToken(QStringLiteral("also-refused")); };
        f.store->syncSoon(0ms);
        QVERIFY(f.waitForPasses(2));
        QVERIFY(f.store->authStopped());
        QVERIFY(!f.store->retryPending());

        // An edit with its delay elapsed and an explicit request: neither may start a pass while
        // the stop is in force.
        f.store->create(QStringLiteral("Not sent"));
        f.clock().advance(1s);
        f.store->syncSoon(0ms);
        f.idle();
        QCOMPARE(f.passes(), 2);

        // Claiming the same account lifts the stop and keeps the document.
        f.store->claim(QStringLiteral("acct"));
        QVERIFY(!f.store->authStopped());
        QCOMPARE(f.store->document().folders.size(), 1);
        // The old token would only lead to another refusal, so a valid one is put in place before
        // syncing.
        f.device->token = f.service.issueAccessToken(QStringLiteral("acct"));
        QVERIFY(f.syncNow());
        QCOMPARE(f.folders()->document(QStringLiteral("acct")).folders.size(), 1);
    }

    // Separates a lost session from a failed attempt to renew it. Only the last row leaves hope
    // that a later try succeeds, so only that one is retried.
    void authorizationFailuresThatStop_data() {
        QTest::addColumn<int>("refresh"); // -1: no hook; 0: signed out; 1: another failure
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<int>("passes");
        QTest::newRow("no refresh hook") << -1 << true << 1;
        QTest::newRow("refresh says signed out") << 0 << true << 1;
        QTest::newRow("refresh fails otherwise: retried") << 1 << false << 1;
    }
    void authorizationFailuresThatStop() {
        QFETCH(int, refresh);
        QFETCH(bool, stopped);
        QFETCH(int, passes);
        Fixture f;
        f.device->token = QStringLiteral("expired");
        // For -1 the hook stays unset, which is the case of a client that cannot renew its token.
        if (refresh >= 0)
            f.store->refreshToken = [refresh] { return failWith(refresh); };
        // Exactly one request, because no new token was obtained to repeat it with.
        QVERIFY(f.syncNow());
        f.idle();
        QCOMPARE(f.passes(), passes);
        QCOMPARE(f.store->authStopped(), stopped);
        // A stop and a pending retry exclude each other: the engine either gives up or tries
        // again.
        QCOMPARE(f.store->retryPending(), !stopped);
    }

    // The token source fails before anything is sent, so the test waits for the stop itself; the
    // request count stays 0 and could not signal the end.
    void aSignedOutProviderStops() {
        Fixture f;
        f.store->api->token = [] { return failWith(0); };
        f.store->syncSoon(0ms);
        QVERIFY(QTest::qWaitFor([&] { return f.store->authStopped(); }, 5000));
        QCOMPARE(f.passes(), 0);
        QVERIFY(!f.store->retryPending());
    }

    // Small differences between the clocks are ignored and larger ones are added to the local time
    // when edits are stamped. The offset is moved to both sides of the limit and then back to 0.
    void theServiceClockIsFollowedOnlyPastFiveSeconds() {
        Fixture f;
        f.service.setClockOffsetMs(4000);
        QVERIFY(f.syncNow());
        // 4000 ms is below the limit, so the skew stays 0 and new folders carry the local time
        // unchanged.
        QCOMPARE(f.store->skew(), 0.0);
        const auto near = f.store->create(QStringLiteral("near"));
        QCOMPARE(f.store->folder(near)->createdAt, f.clock().nowMs());

        f.service.setClockOffsetMs(6000);
        QVERIFY(f.syncNow());
        // The service's clock is real time and moves on while the test runs.
        QVERIFY2(f.store->skew() >= 6000 && f.store->skew() < 8000,
                 qPrintable(QString::number(f.store->skew())));
        const auto ahead = f.store->create(QStringLiteral("ahead"));
        // The measured skew need not be a whole number, so the stamp is rounded to a full
        // millisecond.
        QCOMPARE(f.store->folder(ahead)->createdAt, std::round(f.clock().nowMs() + f.store->skew()));

        f.service.setClockOffsetMs(-7000);
        QVERIFY(f.syncNow());
        // The virtual clock stands still while the service's clock runs on, so the measured value
        // creeps up from -7000 and is never below it.
        QVERIFY(f.store->skew() <= -5000 && f.store->skew() > -7000);

        f.service.setClockOffsetMs(0);
        QVERIFY(f.syncNow());
        // Back within the limit, the skew returns to 0 instead of keeping its last value.
        QCOMPARE(f.store->skew(), 0.0);
    }

    // A reply belongs to the account that was signed in when its request was sent. After a switch
    // it must touch neither the new document nor the clock skew, nor start anything.
    void aReplyAfterAnAccountSwitchChangesNothing() {
        Fixture f;
        f.store->create(QStringLiteral("Mine"));
        DevReply held = DevReply::json(200, docWithFolder("remote", "Remote", f.clock().nowMs()).toJson());
        // Sixty seconds ahead, far over the limit, so the skew would visibly change if the late
        // reply were still processed.
        held.header("X-Tesmor-Time", QByteArray::number(f.clock().nowMs() + 60'000, 'f', 0));
        held.hold = true;
        f.service.script("PUT", QStringLiteral("/api/folders"), held);
        f.store->syncSoon(0ms);
        QVERIFY(QTest::qWaitFor([&] { return f.service.heldCount() == 1; }, 5000));

        f.store->claim(QStringLiteral("other"));
        // The switch abandons the pass at once, without waiting for the held reply.
        QVERIFY(!f.store->isSyncing());
        f.service.release();
        f.idle();
        f.idle();
        QCOMPARE(f.store->document(), FolderDocument());
        QCOMPARE(f.store->skew(), 0.0);
        QCOMPARE(f.passes(), 1);
        // Neither the claim nor the late reply left a save, retry or sync timer behind.
        QCOMPARE(f.clock().sleepers(), 0);
        // The previous account's file has its own edit only.
        f.store->claim(QStringLiteral("acct"));
        // The edit was saved when the account was left. The remote folder from the late reply is
        // absent, so it did not reach this file either.
        QCOMPARE(f.store->document().folders.size(), 1);
        QCOMPARE(f.store->document().folders[0].name, QStringLiteral("Mine"));
    }

    // An explicit request does not wait behind a long retry delay. It runs on its own timer, and
    // its pass replaces the waiting retry.
    void aRequestWhileARetryWaitsStartsAFreshLadder() {
        Fixture f;
        f.service.script("PUT", QStringLiteral("/api/folders"), DevReply::json(500, QJsonObject{}), 2);
        QVERIFY(f.syncNow());
        f.clock().advance(1s);
        QVERIFY(f.waitForPasses(2));
        QCOMPARE(f.store->failures(), 2);
        // The second failure doubles the delay to 2000 ms.
        QCOMPARE(f.clock().pendingDurations(), QList<qint64>{2000});

        f.store->syncSoon(300ms);
        // The retry and the new request wait side by side; asking for a pass does not cancel the
        // retry until that pass runs.
        QCOMPARE(f.clock().sleepers(), 2);
        f.clock().advance(300ms);
        QVERIFY(f.waitForPasses(3));
        QCOMPARE(f.store->failures(), 0);
        QCOMPARE(f.clock().sleepers(), 0); // the waiting retry went
        // Goes well past the 2000 ms of the cancelled retry to show that it really is gone.
        f.clock().advance(5s);
        f.idle();
        QCOMPARE(f.passes(), 3);
    }

    // Syncing needs both an owner and a client. Each is removed in turn, and in neither case may a
    // request be sent.
    void noClientOrOwnerNoSync() {
        Fixture f;
        f.store->claim(std::nullopt);
        f.store->syncSoon(0ms);
        f.idle();
        QCOMPARE(f.clock().sleepers(), 0);
        f.store->claim(QStringLiteral("acct"));
        f.store->api.reset();
        f.store->create(QStringLiteral("x"));
        f.store->syncSoon(0ms);
        // Long enough for the sync delay after the edit, so the missing client is the only thing
        // that holds the pass back.
        f.clock().advance(2s);
        f.idle();
        QCOMPARE(f.passes(), 0);
    }
};

// Provides the QCoreApplication whose event loop the network requests and the waiting helpers
// depend on.
QTEST_GUILESS_MAIN(TestFolderSync)
#include "tst_foldersync.moc"
