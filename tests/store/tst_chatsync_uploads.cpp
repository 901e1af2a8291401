// Inline files of a chat go up before the chat is put, and their new ids come back into the
// store quietly.

#include "chatsync_fixture.h"

#include <QJsonObject>

using namespace chatsynctest;

namespace {

QString dataUrl(const QString& header, const QByteArray& bytes) {
    return "data:" + header + "," + QString::fromLatin1(bytes.toBase64());
}

Attachment inlineFile(const QString& name, const QByteArray& bytes) {
    return {name, "image/png", dataUrl("image/png;base64", bytes), std::nullopt, std::nullopt};
}

// A stored chat with one user message holding `attachments` and optionally `media`.
QString chatWith(Device& d, QList<Attachment> attachments, std::optional<Media> media = {}) {
    const QString id = d.store.create("Files");
    d.store.updateQuiet(id, [&](Chat& c) {
        ChatMessage m = msg("m1", "user", "see");
        m.attachments = attachments;
        m.media = media;
        c.messages.append(m);
    });
    d.clock.advance(600ms);
    d.store.waitForWrites();
    return id;
}

} // namespace

class TestChatSyncUploads : public QObject {
    Q_OBJECT
    DevService* svc = nullptr;

private slots:
    void init() {
        svc = new DevService;
        QVERIFY(svc->start());
    }
    void cleanup() { delete svc; }

    void dataURLChecks_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("type"); // empty: refused without a request
        const QByteArray small("\x89PNG\r\n\x1a\n-image-", 16);
        QTest::newRow("png") << dataUrl("image/png;base64", small) << "image/png";
        QTest::newRow("pdf") << dataUrl("application/pdf;base64", small) << "application/pdf";
        QTest::newRow("parameter before base64")
            << dataUrl("image/jpeg;charset=utf-8;base64", small) << "image/jpeg";
        QTest::newRow("no base64 marker") << dataUrl("image/png", small) << "";
        QTest::newRow("type in capitals") << dataUrl("IMAGE/PNG;base64", small) << "";
        QTest::newRow("svg") << dataUrl("image/svg+xml;base64", small) << "";
        QTest::newRow("scheme in capitals") << "DATA:image/png;base64,AAAA"
                                            << "";
        QTest::newRow("no comma") << "data:image/png;base64"
                                  << "";
        QTest::newRow("nothing after the comma") << "data:image/png;base64,"
                                                 << "";
        QTest::newRow("line break") << "data:image/png;base64,AAAA\nAAAA"
                                    << "";
        QTest::newRow("unpadded") << "data:image/png;base64,aGVsbG8"
                                  << "";
        QTest::newRow("padding inside") << "data:image/png;base64,AA==AAAA"
                                        << "";
        QTest::newRow("payload too long") << "data:image/png;base64," + QString(5'333'340, 'A') << "";
        QTest::newRow("4,000,000 bytes")
            << dataUrl("image/png;base64", QByteArray(4'000'000, 'x')) << "image/png";
        QTest::newRow("4,000,001 bytes") << dataUrl("image/png;base64", QByteArray(4'000'001, 'x')) << "";
    }
    void dataURLChecks() {
        QFETCH(QString, url);
        QFETCH(QString, type);
        Device d(*svc, "acct");
        QList<std::tuple<QByteArray, QString, QString>> uploaded;
        d.sync.onUploaded = [&](const QByteArray& b, const QString& t, const QString& id) {
            uploaded.append({b, t, id});
        };
        const auto id = testsupport::await(d.sync.upload(url, *d.sync.api));
        QCOMPARE(svc->countOf("POST", "/api/files"), type.isEmpty() ? 0 : 1);
        QCOMPARE(id.has_value(), !type.isEmpty());
        if (type.isEmpty())
            return;
        const QByteArray bytes = QByteArray::fromBase64(url.mid(url.indexOf(',') + 1).toLatin1());
        QCOMPARE(uploaded.size(), 1);
        QCOMPARE(std::get<0>(uploaded[0]), bytes);
        QCOMPARE(std::get<1>(uploaded[0]), type);
        QCOMPARE(std::get<2>(uploaded[0]), *id);
        const auto stored = svc->module<FilesModule>()->file("acct", *id);
        QVERIFY(stored);
        QCOMPARE(stored->bytes, bytes);
        QCOMPARE(svc->requestsTo("POST", "/api/files").at(0).header("Content-Type"), type.toLatin1());
    }

    void whichItemsGoUp() {
        Device d(*svc, "acct");
        Media image;
        image.type = "image";
        image.url = dataUrl("image/png;base64", "img");
        const QString id = chatWith(
            d,
            {inlineFile("fails.png", "one"), inlineFile("works.png", "two"),
             Attachment{"done.png", "image/png", dataUrl("image/png;base64", "x"), "f-old", std::nullopt},
             Attachment{"link.pdf", "application/pdf", std::nullopt, std::nullopt, std::nullopt}},
            image);
        d.store.upsertQuiet([&] {
            Chat c = *d.chat(id);
            Media video;
            video.type = "video";
            video.url = dataUrl("image/png;base64", "vid");
            Media remote;
            remote.type = "image";
            remote.url = "https://example.com/a.png";
            ChatMessage m2 = msg("m2", "assistant", "");
            m2.media = video;
            c.messages.append(m2);
            ChatMessage m3 = msg("m3", "assistant", "");
            m3.media = remote;
            c.messages.append(m3);
            return c;
        }());
        svc->script("POST", "/api/files", DevReply::json(500, QJsonObject{{"error", "no"}}));
        int changes = 0;
        d.store.onChange = [&] { ++changes; };
        const Chat result = testsupport::await(d.sync.withFileIds(*d.chat(id), *d.sync.api));
        // One failed, one attachment and the inline image went up; nothing else was tried.
        QCOMPARE(svc->countOf("POST", "/api/files"), 3);
        for (const Chat& c : {result, *d.chat(id)}) {
            const auto& a = *c.messages.at(0).attachments;
            QVERIFY(!a[0].fileId);
            QVERIFY(a[1].fileId);
            QCOMPARE(a[2].fileId, std::optional<QString>("f-old"));
            QVERIFY(!a[3].fileId);
            QVERIFY(c.messages.at(0).media->fileId);
            QVERIFY(!c.messages.at(1).media->fileId);
            QVERIFY(!c.messages.at(2).media->fileId);
            QVERIFY(a[1].dataUrl); // the inline data stays; the wire form never sends it
        }
        QCOMPARE(d.uploadedIds.size(), 2);
        // The write-back is quiet: no stamp, no push asked for.
        QCOMPARE(d.chat(id)->updatedAt, result.updatedAt);
        QCOMPARE(changes, 0);
        QVERIFY(d.store.isSavePending());
    }

    void aChatDeletedDuringItsUploadGetsNoWriteBack() {
        Device d(*svc, "acct");
        const QString id = chatWith(d, {inlineFile("a.png", "abc")});
        svc->script("POST", "/api/files", held(DevReply::json(200, QJsonObject{{"id", "file-1"}})));
        auto task = d.sync.withFileIds(*d.chat(id), *d.sync.api);
        QTRY_COMPARE(svc->heldCount(), 1);
        d.store.removeQuiet(id);
        d.clock.advance(600ms);
        d.store.waitForWrites();
        svc->release();
        const Chat result = testsupport::await(std::move(task));
        QCOMPARE(result.messages.at(0).attachments->at(0).fileId, std::optional<QString>("file-1"));
        QVERIFY(!d.store.isSavePending());
        QCOMPARE(d.uploadedIds, QList<QString>({"file-1"}));
    }

    void anIdAlreadyStoredIsNeverOverwritten() {
        Device d(*svc, "acct");
        const QString id = chatWith(d, {inlineFile("a.png", "abc")});
        svc->script("POST", "/api/files", held(DevReply::json(200, QJsonObject{{"id", "file-1"}})));
        auto task = d.sync.withFileIds(*d.chat(id), *d.sync.api);
        QTRY_COMPARE(svc->heldCount(), 1);
        d.store.updateQuiet(id, [](Chat& c) { (*c.messages[0].attachments)[0].fileId = "already"; });
        svc->release();
        testsupport::await(std::move(task));
        QCOMPARE(d.chat(id)->messages.at(0).attachments->at(0).fileId, std::optional<QString>("already"));
    }

    // An image that went up while the put carrying its id failed: a pulled copy of the message
    // with no content for it keeps the bytes here; one with content of its own wins.
    void aPulledCopyWithoutTheImageKeepsTheBytesHere() {
        Media mine;
        mine.type = "image";
        mine.url = dataUrl("image/png;base64", "img");
        mine.fileId = "f-up";
        ChatMessage local = msg("m1", "assistant", "");
        local.media = mine;
        Media bare;
        bare.type = "image";
        bare.status = "done";
        ChatMessage pulled = msg("m1", "assistant", "");
        pulled.media = bare;
        const Chat localChat{"c1", "T", 1, 1, {local}};
        Chat pulledChat{"c1", "T", 1, 2, {pulled}};
        QVERIFY(ChatSync::keepLocalOnlyFiles(pulledChat, localChat).messages.at(0).media == mine);
        Media remote = bare;
        remote.fileId = "f-other";
        pulledChat.messages[0].media = remote;
        QVERIFY(ChatSync::keepLocalOnlyFiles(pulledChat, localChat).messages.at(0).media == remote);
    }

    // A file whose uploads keep failing while the chat's puts succeed is tried after growing
    // waits (kept in the sync state, so also across a restart), not at every pass; the chat stays
    // unconfirmed meanwhile, a change of the chat ends the wait, and the file goes up once the
    // service takes files again.
    void aFailingUploadIsTriedAtGrowingWaits() {
        Device d(*svc, "acct");
        svc->script("POST", "/api/files", DevReply::json(503, QJsonObject{{"error", "busy"}}), -1);
        const QString id = chatWith(d, {inlineFile("a.png", "bytes")});
        const double start = d.clock.nowMs();
        QList<int> tries; // seconds after the first pass, one for each upload tried
        // A pass every 10 s until `until` seconds after the first.
        const auto passesUntil = [&](int until) {
            for (;;) {
                const int before = requestsTo(*svc, "POST", "/api/files");
                d.pass();
                const int at = int((d.clock.nowMs() - start) / 1000);
                for (int n = before; n < requestsTo(*svc, "POST", "/api/files"); ++n)
                    tries.append(at);
                if (at + 10 > until)
                    return;
                d.clock.advance(10s);
                if (at == 150) { // a restart in the middle of a wait
                    d.signIn(std::nullopt);
                    d.signIn("acct");
                }
            }
        };
        passesUntil(480);
        QCOMPARE(tries, QList<int>({0, 30, 90, 210, 450}));
        QCOMPARE(requestsTo(*svc, "PUT", "/api/chats"), 1); // the service holds that version
        QVERIFY(!d.sync.state().confirmed.contains(id));
        QVERIFY(d.chat(id)->messages.at(0).attachments->at(0).dataUrl);

        // A change of the chat ends the wait: it is put at once, with a new try, and the next
        // wait starts again from 30 s.
        d.clock.advance(10s);
        d.say(id, "and this");
        tries.clear();
        passesUntil(560);
        QCOMPARE(tries, QList<int>({490, 520}));
        QCOMPARE(requestsTo(*svc, "PUT", "/api/chats"), 2);

        // The service takes files again: the file goes up at its next try, and the chat with it.
        svc->clearScripts();
        tries.clear();
        passesUntil(580);
        QCOMPARE(tries, QList<int>({580}));
        const Attachment up = d.chat(id)->messages.at(0).attachments->at(0);
        QVERIFY(up.fileId);
        QCOMPARE(d.uploadedIds, QList<QString>({*up.fileId}));
        QCOMPARE(requestsTo(*svc, "PUT", "/api/chats"), 3);
        QCOMPARE(d.sync.state().confirmed.value(id), d.chat(id)->updatedAt);
        QVERIFY(d.sync.state().uploadBackoff.isEmpty());
        QVERIFY(d.sync.state().retryUploads.isEmpty());
        const auto atService = serviceCopy(*svc, "acct", id);
        QVERIFY(atService);
        QCOMPARE(atService->messages.at(0).attachments->at(0).fileId, up.fileId);
    }

    void theWaitDoublesUpToHalfAnHour_data() {
        QTest::addColumn<double>("previous");
        QTest::addColumn<double>("next");
        QTest::newRow("first failure") << 0.0 << 30'000.0;
        QTest::newRow("second") << 30'000.0 << 60'000.0;
        QTest::newRow("last doubling") << 960'000.0 << 1'800'000.0;
        QTest::newRow("at the cap") << 1'800'000.0 << 1'800'000.0;
    }
    void theWaitDoublesUpToHalfAnHour() {
        QFETCH(double, previous);
        QFETCH(double, next);
        QCOMPARE(ChatSync::nextUploadDelayMs(previous), next);
    }

    void aChatWithoutInlineFilesIsLeftAlone() {
        Device d(*svc, "acct");
        const QString id = chatWith(d, {Attachment{"a.png", "image/png", std::nullopt, "f1", std::nullopt}});
        const Chat before = *d.chat(id);
        const Chat result = testsupport::await(d.sync.withFileIds(before, *d.sync.api));
        QVERIFY(result == before);
        QVERIFY(svc->requests().isEmpty());
        QVERIFY(!d.store.isSavePending());
    }
};

QTEST_GUILESS_MAIN(TestChatSyncUploads)
#include "tst_chatsync_uploads.moc"
