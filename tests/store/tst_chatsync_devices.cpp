// Two devices, each with its own chats folder, clock, store and sync engine, against one
// development service: concurrent edits, deletions against edits, the races of a pass with the
// user's own edits, and an account switch in the middle of a pass.

#include "chatsync_fixture.h"

#include <QJsonObject>

using namespace chatsynctest;

namespace {

// A tiny PNG-like payload as a data URL (the service does not look inside).
QString pngDataURL(int bytes = 16) {
    return "data:image/png;base64," + QString::fromLatin1(QByteArray(bytes, '\x89').toBase64());
}

// A chat whose one message carries a file held inline, written by the user on `d`.
QString withInlineFile(Device& d) {
    const QString id = d.store.create("Photo");
    d.clock.advance(1ms);
    d.store.update(id, true, [&](Chat& c) {
        ChatMessage m = msg("msg1", "user", "look");
        m.attachments = QList<Attachment>{{"p.png", "image/png", pngDataURL(), std::nullopt, std::nullopt}};
        c.messages.append(m);
    });
    return id;
}

} // namespace

class TestChatSyncDevices : public QObject {
    Q_OBJECT
    DevService* svc = nullptr;

private slots:
    void init() {
        svc = new DevService;
        QVERIFY(svc->start());
    }
    void cleanup() { delete svc; }

    // The service keeps whole chats and the newer copy wins whole: when both devices edit one
    // chat between passes, both end on the version with the later time, and the other
    // device's edit is not merged into it.
    void concurrentEditsEndOnTheNewerVersion_data() {
        QTest::addColumn<bool>("newerPushesFirst");
        QTest::newRow("newer device pushes first") << true;
        QTest::newRow("older device pushes first") << false;
    }
    void concurrentEditsEndOnTheNewerVersion() {
        QFETCH(bool, newerPushesFirst);
        Device a(*svc, "acct");
        Device b(*svc, "acct");
        const QString id = a.write("Plans", "start");
        a.pass();
        b.pass();
        QCOMPARE(contents(b.chat(id)), QStringList({"start"}));

        a.say(id, "from A");
        b.clock.advance(50ms); // B's edit comes later
        b.say(id, "from B");
        QVERIFY(b.chat(id)->updatedAt > a.chat(id)->updatedAt);
        if (newerPushesFirst) {
            b.pass();
            a.pass(); // the index shows a newer copy: fetched
        } else {
            a.pass();
            b.pass(); // newer than the service's: put
            a.pass(); // fetched
        }
        b.pass();
        QCOMPARE(contents(a.chat(id)), QStringList({"start", "from B"}));
        QVERIFY(*a.chat(id) == *b.chat(id));
        QVERIFY(contents(serviceCopy(*svc, "acct", id)) == QStringList({"start", "from B"}));
        QCOMPARE(a.sync.state().confirmed.value(id), b.chat(id)->updatedAt);
        QCOMPARE(b.sync.state().confirmed.value(id), b.chat(id)->updatedAt);
    }

    void deleteAgainstEdit_data() {
        QTest::addColumn<bool>("editIsLater");
        QTest::newRow("edit after the deletion wins") << true;
        QTest::newRow("deletion after the edit wins") << false;
    }
    void deleteAgainstEdit() {
        QFETCH(bool, editIsLater);
        Device a(*svc, "acct");
        Device b(*svc, "acct");
        const QString id = a.write("Trip", "hello");
        a.pass();
        b.pass();
        if (editIsLater) {
            a.store.remove(id);
            b.clock.advance(100ms);
            b.say(id, "still needed");
        } else {
            b.say(id, "an edit");
            a.clock.advance(100ms);
            a.store.remove(id);
        }
        // Every order of passes ends the same way.
        a.pass();
        b.pass();
        a.pass();
        b.pass();
        if (editIsLater) {
            QCOMPARE(contents(a.chat(id)), QStringList({"hello", "still needed"}));
            QVERIFY(*a.chat(id) == *b.chat(id));
            QVERIFY(serviceCopy(*svc, "acct", id));
        } else {
            QVERIFY(!a.chat(id));
            QVERIFY(!b.chat(id));
            QVERIFY(svc->module<HistoryModule>()->chatsOf("acct").value(id).deleted);
            // It stays deleted: nothing brings it back.
            b.pass();
            a.pass();
            QVERIFY(!a.chat(id) && !b.chat(id));
        }
        QVERIFY(a.sync.state().deletes.isEmpty());
    }

    // The service answers a put "deleted" (another device removed the chat) while the user sends
    // a message, or an answer starts: the chat is kept, and the next pass puts it again.
    void aPutAnsweredDeletedKeepsWhatChangedMeanwhile_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("message sent") << false;
        QTest::newRow("answer streaming") << true;
    }
    void aPutAnsweredDeletedKeepsWhatChangedMeanwhile() {
        QFETCH(bool, answer);
        Device a(*svc, "acct");
        const QString id = a.write("Notes", "one");
        const double putTime = a.chat(id)->updatedAt;
        svc->script("PUT", "/api/chats", held(DevReply::json(200, QJsonObject{{"deleted", true}})));
        auto running = a.sync.sync();
        QTRY_COMPARE(svc->heldCount(), 1);
        // Meanwhile the other device's deletion lands, and the user goes on here.
        svc->module<HistoryModule>()->setStored("acct", id, {{}, putTime + 1, true});
        a.clock.advance(10ms);
        a.store.update(id, true, [&](Chat& c) {
            ChatMessage m = msg("msg2", answer ? "assistant" : "user", answer ? "" : "two");
            if (answer)
                m.pending = true;
            c.messages.append(m);
        });
        svc->release();
        testsupport::await(std::move(running));
        QVERIFY(a.chat(id));
        QVERIFY(a.chat(id));
        QCOMPARE(a.chat(id)->messages.size(), 2);
        if (answer) {
            a.store.updateMessage(id, "msg2", false, [](ChatMessage& m) {
                m.content = "the answer";
                m.pending = false;
            });
            a.store.update(id, true, [](Chat&) {});
        }
        a.pass();
        QVERIFY(a.chat(id));
        QCOMPARE(contents(serviceCopy(*svc, "acct", id)), contents(a.chat(id)));
        QCOMPARE(a.sync.state().confirmed.value(id), a.chat(id)->updatedAt);
    }

    // A put answered "deleted" for the version that was put removes the chat.
    void aPutAnsweredDeletedRemovesTheUnchangedChat() {
        Device a(*svc, "acct");
        const QString id = a.write("Notes", "one");
        svc->script("PUT", "/api/chats", DevReply::json(200, QJsonObject{{"deleted", true}}));
        a.pass();
        QVERIFY(!a.chat(id));
        QVERIFY(a.sync.state().deletionMarkers.contains(id));
        QCOMPARE(a.pulled, 0);
    }

    // The user deletes a chat while its newer copy is being fetched: the copy is not put back.
    void aChatDeletedDuringItsFetchStaysDeleted() {
        Device a(*svc, "acct");
        Device b(*svc, "acct");
        const QString id = a.write("Draft", "one");
        a.pass();
        b.pass();
        b.say(id, "two");
        b.pass();
        const auto newer = b.chat(id);
        // The second GET is the fetch (the first is the index).
        svc->scriptNth("GET", "/api/chats", 2,
                       held(DevReply::json(200, QJsonObject{{"chat", WireChat::from(*newer).toJson()}})));
        a.clock.advance(1s);
        auto running = a.sync.sync();
        QTRY_COMPARE(svc->heldCount(), 1);
        a.store.remove(id);
        // The deletion does not get through in this pass: nothing else may undo it meanwhile.
        svc->script("DELETE", "/api/chats", DevReply::json(500, QJsonObject{{"error", "later"}}));
        svc->release();
        testsupport::await(std::move(running));
        QVERIFY(!a.chat(id));
        QVERIFY(a.sync.state().deletes.contains(id));
        a.pass();
        QVERIFY(!a.chat(id));
        QVERIFY(svc->module<HistoryModule>()->chatsOf("acct").value(id).deleted);
        b.pass();
        a.pass();
        QVERIFY(!a.chat(id));
        QVERIFY(!b.chat(id));
    }

    // A new device asks for the next copies ahead while one is on its way; each is applied only
    // at its row's turn and by the checks of that moment: a chat edited or deleted here
    // meanwhile keeps the user's change, and every other chat arrives.
    void copiesAskedForAheadYieldToChangesMadeMeanwhile() {
        Device a(*svc, "acct");
        Device b(*svc, "acct");
        QStringList ids;
        for (int i = 0; i < 6; ++i)
            ids.append(a.write(QString("Chat %1").arg(i), "from A"));
        a.pass();
        b.pass();
        for (const QString& id : std::as_const(ids))
            a.say(id, "newer from A");
        a.clock.advance(1s);
        a.pass();

        // The first copy is held; the ones after it are asked for meanwhile.
        svc->clearRequests();
        svc->scriptNth("GET", "/api/chats", 2, held(DevReply::json(404, QJsonObject{{"error", "later"}})));
        b.clock.advance(1s);
        auto running = b.sync.sync();
        QTRY_COMPARE(svc->heldCount(), 1);
        QTRY_COMPARE(svc->countOf("GET", "/api/chats"), 6); // the index, the held copy and four ahead
        const auto gets = svc->requestsTo("GET", "/api/chats");
        const QString heldId = gets.at(1).query.queryItemValue("id");
        const QString edited = gets.at(2).query.queryItemValue("id");
        const QString deleted = gets.at(3).query.queryItemValue("id");
        b.clock.advance(10s); // newer than A's edits
        b.say(edited, "from B meanwhile");
        b.store.remove(deleted);
        svc->release();
        testsupport::await(std::move(running));
        QTRY_VERIFY(!b.sync.isRunning());

        QCOMPARE(contents(b.chat(edited)), QStringList({"from A", "from B meanwhile"}));
        QVERIFY(!b.chat(deleted));
        QCOMPARE(contents(b.chat(heldId)), QStringList({"from A"})); // met again by the next pass
        for (const QString& id : std::as_const(ids))
            if (id != edited && id != deleted && id != heldId)
                QCOMPARE(contents(b.chat(id)), QStringList({"from A", "newer from A"}));
        b.pass();
        QCOMPARE(contents(b.chat(heldId)), QStringList({"from A", "newer from A"}));
        QCOMPARE(contents(serviceCopy(*svc, "acct", edited)), QStringList({"from A", "from B meanwhile"}));
        QVERIFY(svc->module<HistoryModule>()->chatsOf("acct").value(deleted).deleted);
    }

    // A file that could not go up stays the only copy: the version is not confirmed, the upload
    // is tried again, and a newer copy pulled from elsewhere does not drop it, also when the
    // file went up later but the put that would have carried its id failed.
    void filesThatCouldNotGoUpAreKept_data() {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("transient");
        QTest::addColumn<bool>("uploadedButNotPut");
        QTest::newRow("service error") << 16 << true << false;
        QTest::newRow("uploaded, put failed") << 16 << true << true;
        QTest::newRow("too large to upload") << 4'000'001 << false << false;
    }
    void filesThatCouldNotGoUpAreKept() {
        QFETCH(int, bytes);
        QFETCH(bool, transient);
        QFETCH(bool, uploadedButNotPut);
        Device a(*svc, "acct");
        Device b(*svc, "acct");
        const QString id = a.store.create("Photo");
        const QString dataUrl = pngDataURL(bytes);
        a.clock.advance(1ms);
        a.store.update(id, true, [&](Chat& c) {
            ChatMessage m = msg("msg1", "user", "look");
            m.attachments = QList<Attachment>{{"p.png", "image/png", dataUrl, std::nullopt, std::nullopt}};
            c.messages.append(m);
        });
        if (transient)
            svc->script("POST", "/api/files", DevReply::json(503, QJsonObject{{"error", "busy"}}), -1);
        a.pass();
        QCOMPARE(svc->countOf("PUT", "/api/chats"), 1);
        // A version missing a file for a passing reason is not confirmed.
        QCOMPARE(a.sync.state().confirmed.contains(id), !transient);

        // Another device edits the chat; its copy has no such file.
        b.pass();
        const auto pulled = attachmentsOf(b.chat(id));
        QVERIFY(pulled);
        QCOMPARE(pulled->size(), 0);
        b.clock.advance(1s);
        b.say(id, "nice");
        if (uploadedButNotPut) {
            svc->clearScripts();
            svc->script("PUT", "/api/chats", DevReply::json(500, QJsonObject{{"error", "down"}}));
            a.clock.advance(30s); // a file that failed to go up waits 30 s before its next try
            a.pass();
            const auto uploaded = attachmentsOf(a.chat(id));
            QVERIFY(uploaded && uploaded->size() == 1);
            QVERIFY(uploaded->first().fileId);
        }
        b.pass();
        a.pass(); // pulls the newer copy
        const auto mine = a.chat(id);
        QCOMPARE(contents(mine), QStringList({"look", "nice"}));
        const auto kept = attachmentsOf(mine);
        QVERIFY(kept);
        QCOMPARE(kept->size(), 1);
        QCOMPARE(kept->first().dataUrl, std::optional<QString>(dataUrl));

        if (transient) {
            // The service takes files again: the next change of the chat carries the file.
            svc->clearScripts();
            a.say(id, "again");
            a.pass();
            const auto files = attachmentsOf(a.chat(id));
            QVERIFY(files && files->size() == 1);
            const Attachment stored = files->first();
            QVERIFY(stored.fileId);
            QCOMPARE(stored.dataUrl, std::optional<QString>(dataUrl));
            QCOMPARE(a.uploadedIds, QList<QString>({*stored.fileId}));
            b.pass();
            const auto others = attachmentsOf(b.chat(id));
            QVERIFY(others && others->size() == 1);
            QCOMPARE(others->first().fileId, stored.fileId);
        }
    }

    // Without a new edit, a version whose upload failed is put again with the upload retried.
    void aFailedUploadIsRetriedByTheNextPass() {
        Device a(*svc, "acct");
        const QString id = a.store.create("Photo");
        a.clock.advance(1ms);
        a.store.update(id, true, [&](Chat& c) {
            ChatMessage m = msg("msg1", "user", "look");
            m.attachments =
                QList<Attachment>{{"p.png", "image/png", pngDataURL(), std::nullopt, std::nullopt}};
            c.messages.append(m);
        });
        svc->script("POST", "/api/files", DevReply::json(500, QJsonObject{{"error", "down"}}));
        a.pass();
        a.clock.advance(30s); // a file that failed to go up waits 30 s before its next try
        a.pass();
        QCOMPARE(svc->countOf("POST", "/api/files"), 2);
        QCOMPARE(svc->countOf("PUT", "/api/chats"), 2);
        const auto files = attachmentsOf(a.chat(id));
        QVERIFY(files && files->size() == 1);
        QVERIFY(files->first().fileId);
        QCOMPARE(a.sync.state().confirmed.value(id), a.chat(id)->updatedAt);
        a.pass();
        QCOMPARE(svc->countOf("PUT", "/api/chats"), 2);
        const auto atService = attachmentsOf(serviceCopy(*svc, "acct", id));
        QVERIFY(atService);
        QCOMPARE(atService->size(), 1);
    }

    // A file that went up only on a later try reaches the other device, which already holds the
    // version the file was missing from: the put that adds it carries a newer time.
    void aRetriedFileReachesTheOtherDevice() {
        Device a(*svc, "acct");
        Device b(*svc, "acct");
        const QString id = withInlineFile(a);
        svc->script("POST", "/api/files", DevReply::json(503, QJsonObject{{"error", "busy"}}), -1);
        a.pass();
        b.pass();
        // Times compared as whole numbers: QCOMPARE of doubles would let 1 ms pass as equal.
        const qint64 version = qint64(a.chat(id)->updatedAt);
        QCOMPARE(qint64(b.chat(id)->updatedAt), version);
        QCOMPARE(attachmentsOf(b.chat(id)), std::optional(QList<Attachment>()));

        svc->clearScripts();
        a.clock.advance(30s); // a file that failed to go up waits 30 s before its next try
        a.pass();             // no edit: the retried upload alone puts the chat again
        QCOMPARE(qint64(a.chat(id)->updatedAt), version + 1);
        QCOMPARE(qint64(a.sync.state().confirmed.value(id)), version + 1);
        b.pass();
        const auto files = attachmentsOf(b.chat(id));
        QVERIFY(files && files->size() == 1);
        QVERIFY(files->first().fileId);
        QCOMPARE(files->first().fileId,
                 attachmentsOf(a.chat(id)).value_or(QList<Attachment>()).value(0).fileId);
    }

    // A newer copy from elsewhere, fetched or answering a put, keeps a file that never went up;
    // that version stays unconfirmed, so the file goes up without waiting for another edit.
    void aKeptFileGoesUpWithoutAnEdit_data() {
        QTest::addColumn<bool>("answeringAPut");
        QTest::newRow("fetched copy") << false;
        QTest::newRow("newer copy answering a put") << true;
    }
    void aKeptFileGoesUpWithoutAnEdit() {
        QFETCH(bool, answeringAPut);
        Device a(*svc, "acct");
        Device b(*svc, "acct");
        const QString id = withInlineFile(a);
        const DevReply busy = DevReply::json(503, QJsonObject{{"error", "busy"}});
        svc->script("POST", "/api/files", busy, -1);
        a.pass(); // put without the file
        b.pass();
        b.clock.advance(1s);
        b.say(id, "nice");
        if (answeringAPut) {
            // A's next try of the upload goes up while B's edit reaches the service, so A's put
            // is answered with B's newer copy (which lacks the file).
            svc->clearScripts();
            svc->script("POST", "/api/files", held(DevReply::json(200, QJsonObject{{"id", "file-a"}})));
            a.clock.advance(30s); // a file that failed to go up waits 30 s before its next try
            auto running = a.sync.sync();
            QTRY_COMPARE(svc->heldCount(), 1);
            b.pass();
            svc->release();
            testsupport::await(std::move(running));
            QTRY_VERIFY(!a.sync.isRunning()); // the delayed push, fired by the advance, may hold it
            QCOMPARE(contents(a.chat(id)), QStringList({"look", "nice"}));
        } else {
            b.pass();
        }
        svc->clearScripts();
        a.pass(); // the file goes up now, with no edit of A's own
        const auto atService = attachmentsOf(serviceCopy(*svc, "acct", id));
        QVERIFY(atService && atService->size() == 1);
        QVERIFY(atService->first().fileId);
        b.pass();
        const auto files = attachmentsOf(b.chat(id));
        QVERIFY(files && files->size() == 1);
        QCOMPARE(files->first().fileId, atService->first().fileId);
        QCOMPARE(contents(b.chat(id)), QStringList({"look", "nice"}));
    }

    // Signing in to another account while a put is held: nothing of the old account's pass
    // reaches the new account's chats or state, and the new account syncs on its own.
    void anAccountSwitchDuringAPutWritesNothingIntoTheNewAccount() {
        Device a(*svc, "first");
        const QString id = a.write("Old account", "private to first");
        Chat newer = *a.chat(id);
        newer.updatedAt += 1000;
        newer.messages.append(msg("xmsg", "assistant", "from the service"));
        svc->script("PUT", "/api/chats",
                    held(DevReply::json(200, QJsonObject{{"chat", WireChat::from(newer).toJson()}})));
        auto running = a.sync.sync();
        QTRY_COMPARE(svc->heldCount(), 1);

        a.signIn("second");
        const QString other = a.write("New account", "second's own");
        a.store.flush();
        svc->release();
        testsupport::await(std::move(running), 5000);
        QTRY_VERIFY(!a.sync.isRunning());

        QCOMPARE(a.store.chats().size(), 1);
        QCOMPARE(a.store.chats().at(0).id, other);
        QVERIFY(a.sync.state() == ChatSync::State{});
        // The first account's pass ended without confirming anything.
        a.signIn("first");
        QVERIFY(!a.sync.state().confirmed.contains(id));
        QCOMPARE(contents(a.chat(id)), QStringList({"private to first"}));
        // And the second account's chats went to the second account only.
        a.signIn("second");
        a.pass();
        QVERIFY(serviceCopy(*svc, "second", other));
        QVERIFY(!serviceCopy(*svc, "second", id));
    }
};

QTEST_GUILESS_MAIN(TestChatSyncDevices)
#include "tst_chatsync_devices.moc"
