/*
 * Checks the chat history and file calls of TesmorAPI against a DevService. Some tests let the
 * service answer from its own store, using tokens issued for separate accounts; others script a
 * reply and check how the client reads it. What the client sent is then read back from the
 * service's recorded requests. Failures are told apart by type: APIError for a refused call or
 * unusable answer, DecodingError for a body of the wrong shape, EncodingError for a chat that
 * cannot be written, NetworkError for a broken or cancelled exchange. Download tests also check
 * what is left on disk.
 */
#include "api/TesmorAPI.h"
#include "api/Wire.h"
#include "common/TestSupport.h"
#include "devservice/DevService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tesmor;
using testsupport::await;
using testsupport::expectThrow;
using testsupport::noSession;
using testsupport::provide;
using testsupport::tokenRequests;

namespace {

// Everything but the arguments is fixed, so two chats built with the same arguments compare equal.
// putOutcomes relies on this when it builds the chat a second time to check the body that was
// sent.
WireChat wireChat(const QString& id, double updatedAt, const QString& title = "Title") {
    WireChat c;
    c.id = id;
    c.title = title;
    c.createdAt = 1;
    c.updatedAt = updatedAt;
    WireMessage m;
    m.id = "m1";
    m.role = "user";
    m.content = "hello";
    c.messages = QList<WireMessage>{m};
    return c;
}

// Returns a marker for a file that cannot be opened, so a missing file is not mistaken for an
// empty one and shows up by name in a failed comparison.
QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

// Stops the whole program on failure, because a test macro in here would only return from this
// helper and let the test go on without its file. The file is closed when the function returns, so
// the bytes can be read straight afterwards.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

} // namespace

class TestCallsHistory : public QObject {
    Q_OBJECT
    DevService service;
    // The clients differ only in the token their provider gives. initTestCase fills them in once
    // the service has started and has a base URL.
    TesmorAPI alice;
    TesmorAPI bob;
    TesmorAPI stranger; // a token the service does not know

private slots:
    void initTestCase() {
        QVERIFY(service.start());
        alice = TesmorAPI{provide(service.issueAccessToken("alice")), service.baseURL()};
        bob = TesmorAPI{provide(service.issueAccessToken("bob")), service.baseURL()};
        stranger = TesmorAPI{provide("not-a-token"), service.baseURL()};
    }
    // Runs before each test function and each data row. The exact request counts in
    // withoutAValidToken and the zero token count in putThatCannotBeEncodedSendsNothing depend on
    // this reset.
    void init() {
        QVERIFY(service.waitUntilIdle());
        service.clearScripts();
        service.clearRequests();
        tokenRequests = 0;
    }

    // ---- Against the service's own history ----

    void conflictRules() {
        using K = ChatPutOutcome::Kind;
        // The steps build on one another and cannot be reordered: the stored time goes from 100 to
        // 150, then to a deletion at 200, then to 201.
        const WireChat first = wireChat("trip", 100, "Trip");
        QCOMPARE(await(alice.putChat(first)), ChatPutOutcome::saved());
        QCOMPARE(await(alice.getChat("trip")), std::optional<WireChat>(first));

        const ChatList list = await(alice.listChats());
        QVERIFY(list.enabled);
        QCOMPARE(list.chats, QList<ChatListEntry>({{"trip", "Trip", 100, std::nullopt}}));

        // Older: answered with the stored copy. Same time: saved. Newer: saved.
        const ChatPutOutcome older = await(alice.putChat(wireChat("trip", 99, "Old")));
        QCOMPARE(older.kind, K::Newer);
        // The answer carries the complete stored chat, messages included, not just its id and
        // time.
        QCOMPARE(*older.chat, first);
        QCOMPARE(await(alice.putChat(wireChat("trip", 100, "Same time"))), ChatPutOutcome::saved());
        QCOMPARE(await(alice.getChat("trip"))->title, std::optional<QString>("Same time"));
        QCOMPARE(await(alice.putChat(wireChat("trip", 150, "Newer"))), ChatPutOutcome::saved());

        // A deletion: listed as deleted, no longer fetched.
        await(alice.deleteChat("trip", 200.7));
        // The deletion was asked for at 200.7 but is listed at 200, because the client sends whole
        // numbers. That is why the put at 200 below still counts as late and 201 is the first
        // whole time that is newer.
        QCOMPARE(await(alice.listChats()).chats, QList<ChatListEntry>({{"trip", std::nullopt, 200, true}}));
        QCOMPARE(await(alice.getChat("trip")), std::optional<WireChat>());

        // A put not newer than the deletion is answered deleted; a newer one brings it back.
        QCOMPARE(await(alice.putChat(wireChat("trip", 200, "Late"))), ChatPutOutcome::deleted());
        // 120 is also older than the copy last saved at 150, yet the answer is deleted and not
        // Newer: after a deletion there is no stored chat to hand back.
        QCOMPARE(await(alice.putChat(wireChat("trip", 120, "Later still"))), ChatPutOutcome::deleted());
        QCOMPARE(await(alice.putChat(wireChat("trip", 201, "Back"))), ChatPutOutcome::saved());
        QCOMPARE(await(alice.getChat("trip"))->title, std::optional<QString>("Back"));

        // Every account has its own history.
        QVERIFY(await(bob.listChats()).chats.isEmpty());
        QCOMPARE(await(bob.getChat("trip")), std::optional<WireChat>());
    }

    void withoutAValidToken() {
        // This token does reach the service and is refused there, so the error carries the
        // service's status and code. The signed-out client further down fails earlier, in its
        // provider.
        const auto e = expectThrow<APIError>([&] { await(stranger.listChats()); });
        QCOMPARE(e.status, 401);
        QCOMPARE(e.code, std::optional<QString>("SIGNED_OUT"));
        expectThrow<APIError>([&] { await(stranger.putChat(wireChat("x", 1))); });

        // A failing token provider: its own error, and nothing is sent.
        const TesmorAPI signedOut{noSession, service.baseURL()};
        const auto own = expectThrow<APIError>([&] { await(signedOut.getChat("x")); });
        QCOMPARE(own.message, "signed out");
        expectThrow<APIError>([&] { await(signedOut.uploadFile("x", "text/plain")); });
        expectThrow<APIError>([&] { await(signedOut.downloadFile("x", QDir::temp().filePath("never"))); });
        QCOMPARE(service.requests().size(), 2); // the stranger's two; none of the signed-out calls
    }

    // ---- Replies the client must read ----

    void listReplies_data() {
        // Missing parts have defaults: no "enabled" means on, and absent or null "chats" means no
        // rows. A part that is present with the wrong type is an error instead. When "fails" is
        // true the test returns early, so the enabled and rows values of that row are not looked
        // at.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("fails");
        QTest::newRow("empty object") << QByteArray("{}") << true << 0 << false;
        QTest::newRow("switched off") << QByteArray(R"({"enabled":false})") << false << 0 << false;
        QTest::newRow("null chats") << QByteArray(R"({"chats":null})") << true << 0 << false;
        QTest::newRow("row without title or deleted")
            << QByteArray(R"({"chats":[{"id":"a","updatedAt":3,"title":null}]})") << true << 1 << false;
        // One unreadable row fails the whole list; it is not skipped.
        QTest::newRow("row without updatedAt")
            << QByteArray(R"({"chats":[{"id":"a"}]})") << true << 0 << true;
        QTest::newRow("row with text time")
            << QByteArray(R"({"chats":[{"id":"a","updatedAt":"3"}]})") << true << 0 << true;
        QTest::newRow("enabled as text") << QByteArray(R"({"enabled":"no"})") << true << 0 << true;
        QTest::newRow("array") << QByteArray("[]") << true << 0 << true;
        QTest::newRow("not JSON") << QByteArray("<html>") << true << 0 << true;
    }
    void listReplies() {
        QFETCH(QByteArray, body);
        QFETCH(bool, enabled);
        QFETCH(int, rows);
        QFETCH(bool, fails);
        service.script("GET", "/api/chats", DevReply::text(200, body, "application/json"));
        if (fails) {
            expectThrow<DecodingError>([&] { await(alice.listChats()); });
            return;
        }
        const ChatList list = await(alice.listChats());
        QCOMPARE(list.enabled, enabled);
        QCOMPARE(list.chats.size(), rows);
        // The extra parentheses are needed because the preprocessor would split the braced list at
        // its commas. The scripted null title is expected as an unset one.
        if (rows)
            QCOMPARE(list.chats[0], (ChatListEntry{"a", std::nullopt, 3, std::nullopt}));
    }

    void getChatReplies() {
        // Two answers mean that there is no such chat: a 200 without "chat", and a 404. Another
        // failing status such as 500 is thrown, so that a broken service is not taken for a
        // missing chat.
        service.script("GET", "/api/chats", DevReply::json(200, QJsonObject{}));
        QCOMPARE(await(alice.getChat("a")), std::optional<WireChat>());
        service.script("GET", "/api/chats", DevReply::json(404, QJsonObject{{"error", "gone"}}));
        QCOMPARE(await(alice.getChat("a")), std::optional<WireChat>());
        service.script("GET", "/api/chats", DevReply::json(500, QJsonObject{{"error", "broken"}}));
        QCOMPARE(expectThrow<APIError>([&] { await(alice.getChat("a")); }).status, 500);
        // This chat has no updatedAt. putOutcomes shows that an id and updatedAt together are
        // enough for a chat to be read.
        service.script("GET", "/api/chats",
                       DevReply::json(200, QJsonObject{{"chat", QJsonObject{{"id", "a"}}}}));
        expectThrow<DecodingError>([&] { await(alice.getChat("a")); });

        // The id reaches the service escaped.
        service.script("GET", "/api/chats", DevReply::json(200, QJsonObject{}));
        // Unescaped, the "&" would end the id at "a b" and start a second parameter named "c". The
        // "é" goes out as its two UTF-8 bytes, C3 and A9, and the last check decodes the query
        // back to the same text.
        await(alice.getChat("a b&c=d/é"));
        QCOMPARE(service.requests().last().target, QByteArray("/api/chats?id=a%20b%26c%3Dd%2F%C3%A9"));
        QCOMPARE(service.requests().last().query.queryItemValue("id", QUrl::FullyDecoded), "a b&c=d/é");
    }

    void putOutcomes_data() {
        // A true "saved" or "deleted" decides the outcome even if a chat comes with it. Without
        // either, a chat means that the service holds a newer copy, and no chat means saved. So
        // {"saved":false} alone is read as Saved, but with a chat as Newer.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind"); // -1: decoding fails
        const QByteArray chat = R"({"id":"c","updatedAt":9})";
        QTest::newRow("saved with chat")
            << QByteArray(R"({"saved":true,"chat":)" + chat + "}") << int(ChatPutOutcome::Kind::Saved);
        QTest::newRow("deleted with chat")
            << QByteArray(R"({"deleted":true,"chat":)" + chat + "}") << int(ChatPutOutcome::Kind::Deleted);
        QTest::newRow("chat alone") << QByteArray(R"({"chat":)" + chat + "}")
                                    << int(ChatPutOutcome::Kind::Newer);
        QTest::newRow("saved false, chat")
            << QByteArray(R"({"saved":false,"chat":)" + chat + "}") << int(ChatPutOutcome::Kind::Newer);
        QTest::newRow("empty") << QByteArray("{}") << int(ChatPutOutcome::Kind::Saved);
        QTest::newRow("saved false") << QByteArray(R"({"saved":false})") << int(ChatPutOutcome::Kind::Saved);
        QTest::newRow("saved as text") << QByteArray(R"({"saved":"yes"})") << -1;
        // The id is a number where text is required, which fails the whole reply although
        // updatedAt is valid.
        QTest::newRow("invalid chat") << QByteArray(R"({"chat":{"id":1,"updatedAt":2}})") << -1;
    }
    void putOutcomes() {
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        service.script("PUT", "/api/chats", DevReply::text(200, body, "application/json"));
        if (kind < 0) {
            expectThrow<DecodingError>([&] { await(alice.putChat(wireChat("c", 5))); });
            return;
        }
        const ChatPutOutcome outcome = await(alice.putChat(wireChat("c", 5)));
        QCOMPARE(int(outcome.kind), kind);
        // 9 is the time in the scripted chat, while the chat sent has 5, so the outcome must hold
        // the service's copy and not echo the caller's.
        if (outcome.kind == ChatPutOutcome::Kind::Newer)
            QCOMPARE(outcome.chat->updatedAt, 9.0);
        // The body is {"chat": <wire chat>} as JSON.
        const DevRequest sent = service.requests().last();
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        // Compares parsed values, so the order of keys in the body does not matter.
        QCOMPARE(sent.json(), QJsonValue(QJsonObject{{"chat", wireChat("c", 5).toJson()}}));
    }

    void putThatCannotBeEncodedSendsNothing() {
        // JSON has no way to write NaN, so this chat cannot be encoded.
        WireChat bad = wireChat("c", qQNaN());
        expectThrow<EncodingError>([&] { await(alice.putChat(bad)); });
        // Zero token requests fixes the order of work: the chat is encoded before the provider is
        // asked, so a bad chat costs neither a token nor a request.
        QCOMPARE(tokenRequests, 0);
        QVERIFY(service.requests().isEmpty());
    }

    void deleteSendsAWholeNumberTime_data() {
        QTest::addColumn<double>("at");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("fraction cut off") << 12.9 << QByteArray("12");
        // Rounding down would give -4; cutting off the fraction gives -3.
        QTest::newRow("toward zero when negative") << -3.5 << QByteArray("-3");
        // Large enough that default number formatting could switch to an exponent; the query must
        // hold the plain digits.
        QTest::newRow("a real time") << 1'700'000'000'123.75 << QByteArray("1700000000123");
    }
    void deleteSendsAWholeNumberTime() {
        QFETCH(double, at);
        QFETCH(QByteArray, sent);
        // A 204 has no body, so success must not depend on decoding one.
        service.script("DELETE", "/api/chats", DevReply::empty(204));
        await(alice.deleteChat("a/b", at));
        const DevRequest r = service.requests().last();
        QCOMPARE(r.method, QByteArray("DELETE"));
        QCOMPARE(r.target, "/api/chats?id=a%2Fb&at=" + sent);
        QVERIFY(r.body.isEmpty());
        // For a refused deletion, the text in "error" becomes the message of the exception.
        service.script("DELETE", "/api/chats", DevReply::json(403, QJsonObject{{"error", "no"}}));
        QCOMPARE(expectThrow<APIError>([&] { await(alice.deleteChat("a", at)); }).message, "no");
    }

    // ---- Files ----

    void uploadAndDownloadRoundTrip() {
        QTemporaryDir dir;
        // The length is passed because the data contains zero bytes: without it the array would
        // end at the first one, after 8 of the 16 bytes. The round trip thus also shows that zero
        // bytes and line ends survive.
        const QByteArray bytes("\x89PNG\r\n\x1a\n\0\0binary", 16);
        const QString id = await(alice.uploadFile(bytes, "image/png"));
        QVERIFY(!id.isEmpty());
        const DevRequest sent = service.requests().last();
        QCOMPARE(sent.body, bytes);
        QCOMPARE(sent.header("Content-Type"), QByteArray("image/png"));

        const QString path = dir.filePath("copy");
        // 42 bytes against the 16 being downloaded, so writing over the old file without
        // shortening it would leave a tail and fail the comparison.
        writeFile(path, "an older copy that is longer than the file");
        QCOMPARE(await(alice.downloadFile(id, path)), "image/png");
        QCOMPARE(readFile(path), bytes);
        // Nothing may remain under the ".part" name beside the destination, neither after this
        // success nor after the refused download below.
        QVERIFY(!QFile::exists(path + ".part"));

        // Another account's file is not found, and the destination stays as it was.
        const auto e = expectThrow<APIError>([&] { await(bob.downloadFile(id, path)); });
        QCOMPARE(e.status, 404);
        QCOMPARE(e.message, "File not found");
        QCOMPARE(readFile(path), bytes);
        QVERIFY(!QFile::exists(path + ".part"));
    }

    void uploadReplies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("id"); // empty: "The file wasn’t stored."
        // The id is opaque, so its spaces must come back untrimmed.
        QTest::newRow("text id") << QByteArray(R"({"id":" f 1 "})") << " f 1 ";
        QTest::newRow("numeric id") << QByteArray(R"({"id":7})") << "";
        QTest::newRow("no id") << QByteArray(R"({"ok":true})") << "";
        // Valid JSON but not an object, so it counts as a reply without an id. Text that is not
        // JSON at all is a DecodingError instead, as uploadReplyThatIsNotJson checks.
        QTest::newRow("array") << QByteArray(R"([{"id":"f"}])") << "";
    }
    void uploadReplies() {
        QFETCH(QByteArray, body);
        QFETCH(QString, id);
        service.script("POST", "/api/files", DevReply::text(200, body, "application/json"));
        if (!id.isEmpty()) {
            QCOMPARE(await(alice.uploadFile("x", "text/plain")), id);
            return;
        }
        const auto e = expectThrow<APIError>([&] { await(alice.uploadFile("x", "text/plain")); });
        // The service answered 200 here; the 502 is the client's own status for a reply that names
        // no stored file.
        QCOMPARE(e.status, 502);
        QCOMPARE(e.code, std::optional<QString>());
        QCOMPARE(e.message, QString::fromUtf8("The file wasn\u2019t stored."));
    }

    void uploadReplyThatIsNotJson() {
        service.script("POST", "/api/files", DevReply::text(200, "stored!", "text/plain"));
        expectThrow<DecodingError>([&] { await(alice.uploadFile("x", "text/plain")); });
    }

    void downloadMediaType_data() {
        // The type is the first non-empty piece between semicolons, with white space trimmed. In
        // ";;audio/mpeg;x=1" the empty pieces are passed over and "audio/mpeg" is taken. If
        // nothing is left, the result is application/octet-stream.
        QTest::addColumn<QByteArray>("header"); // "-": no Content-Type at all
        QTest::addColumn<QString>("type");
        QTest::newRow("none") << QByteArray("-") << "application/octet-stream";
        QTest::newRow("parameters") << QByteArray("video/mp4; codecs=avc1") << "video/mp4";
        QTest::newRow("leading empty pieces") << QByteArray(";;audio/mpeg;x=1") << "audio/mpeg";
        QTest::newRow("tabs and spaces") << QByteArray("\t image/gif \t") << "image/gif";
        // A first piece of blanks alone names no type; an empty media type must not come back.
        QTest::newRow("blank first piece") << QByteArray(";  ;image/png") << "application/octet-stream";
        // These two bytes are a no-break space in UTF-8, which has to count as white space, so the
        // value is blank.
        QTest::newRow("no-break space") << QByteArray("\xc2\xa0") << "application/octet-stream";
        QTest::newRow("only separators") << QByteArray(";;") << "application/octet-stream";
    }
    void downloadMediaType() {
        QFETCH(QByteArray, header);
        QFETCH(QString, type);
        // Put together by hand because DevReply::text takes a content type, and the first row
        // needs a reply without one.
        DevReply reply;
        reply.body = "bytes";
        if (header != "-")
            reply.header("Content-Type", header);
        service.script("GET", "/api/files", reply);
        QTemporaryDir dir;
        QCOMPARE(await(alice.downloadFile("f", dir.filePath("out"))), type);
        QCOMPARE(readFile(dir.filePath("out")), QByteArray("bytes"));
    }

    void failedDownloadsLeaveNothing_data() {
        QTest::addColumn<int>("how"); // 0: 404 with error text, 1: cut off, 2: dropped connection
        QTest::newRow("error reply") << 0;
        QTest::newRow("cut off") << 1;
        QTest::newRow("no reply") << 2;
    }
    void failedDownloadsLeaveNothing() {
        QFETCH(int, how);
        QTemporaryDir dir;
        const QString path = dir.filePath("kept");
        writeFile(path, "previous");
        // Large enough for the cut at 1000 bytes to fall inside the body, so the client has a good
        // status and perhaps some data before the failure.
        DevReply reply = DevReply::text(200, QByteArray(4096, 'v'), "video/mp4");
        if (how == 0)
            reply = DevReply::json(404, QJsonObject{{"error", "That file is gone."}});
        if (how == 1)
            reply.cutAfter = 1000;
        reply.closeWithoutReply = how == 2;
        // Qt sends a request again once when a kept-alive connection closes without a reply.
        service.script("GET", "/api/files", reply, -1);
        // A 404 is a complete HTTP reply and gives an APIError. The other two cases never deliver
        // a whole reply, so they are network errors, and must not look like a cancellation by the
        // caller.
        if (how == 0) {
            const auto e = expectThrow<APIError>([&] { await(alice.downloadFile("f", path)); });
            QCOMPARE(e.status, 404);
            QCOMPARE(e.message, "That file is gone.");
        } else {
            const auto e = expectThrow<NetworkError>([&] { await(alice.downloadFile("f", path)); });
            QVERIFY(!e.isCancelled());
        }
        QCOMPARE(readFile(path), QByteArray("previous"));
        // Listing the folder catches a leftover under whatever name, not only one ending in
        // ".part".
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"kept"}));
    }

    void cancelledDownloadLeavesNothing() {
        QTemporaryDir dir;
        DevReply reply;
        reply.header("Content-Type", "video/mp4");
        // Counts both chunks, 4 + 4 bytes. The second one is held, so the cancellation arrives
        // while the client is still waiting for the rest of the body.
        reply.header("Content-Length", "8");
        reply.chunks = {{"abcd", 0, false}, {"efgh", 0, true}};
        service.script("GET", "/api/files", reply);
        CancellationToken cancel;
        QObject::connect(
            &service, &DevService::held, &service, [cancel] { cancel.cancel(); }, Qt::SingleShotConnection);
        const auto e =
            expectThrow<NetworkError>([&] { await(alice.downloadFile("f", dir.filePath("out"), cancel)); });
        QVERIFY(e.isCancelled());
        // There was no earlier file, so neither the destination nor a partial file may exist now.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
        service.release();
    }

    void downloadToAMissingFolderFails() {
        service.script("GET", "/api/files", DevReply::text(200, "x", "text/plain"));
        QTemporaryDir dir;
        // The temporary folder exists but the path below it does not. A client that created the
        // missing folders would succeed and fail this test. Only the general Error is asked for,
        // so the exact kind is left open.
        expectThrow<Error>([&] { await(alice.downloadFile("f", dir.filePath("no/such/folder/out"))); });
    }
};

QTEST_GUILESS_MAIN(TestCallsHistory)
#include "tst_calls_history.moc"
