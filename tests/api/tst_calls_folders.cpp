/*
 * Runs TesmorAPI::syncFolders against a DevService over HTTP and checks both the request sent and
 * the way each reply is read. The HTTP tests script an answer for PUT /api/folders, await the
 * call, then look at the returned FolderSyncReply, the error thrown or the requests the service
 * recorded. HTTP statuses come back as values, while a dropped or cancelled exchange is thrown.
 * Service, client and token counter are shared, so init() resets them between tests. The header
 * number test calls parseHeaderNumber directly.
 */
#include "api/TesmorAPI.h"
#include "common/TestSupport.h"
#include "devservice/DevService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tesmor;
using testsupport::await;
using testsupport::expectThrow;
using testsupport::noSession;
using testsupport::provide;
using testsupport::tokenRequests;

namespace {

// The "version" key comes first on purpose for the byte comparison in sendsTheDocument: a client
// that parsed and rewrote the JSON through QJsonObject would sort the keys, put "folders" first
// and fail.
const QByteArray document = R"({"version":1,"folders":[],"placements":{}})";

} // namespace

class TestCallsFolders : public QObject {
    Q_OBJECT
    DevService service;
    // Left default-constructed until initTestCase, because the real client needs the base URL of a
    // started service.
    TesmorAPI api;

private slots:
    void initTestCase() {
        QVERIFY(service.start());
        api = TesmorAPI{provide("provider-token"), service.baseURL()};
    }
    // Qt Test calls this before each test function and again before each data row, so request and
    // token counts start from zero there. Waiting comes first, so that an exchange still running
    // from the previous row does not end up in the cleared state.
    void init() {
        QVERIFY(service.waitUntilIdle());
        service.clearScripts();
        service.clearRequests();
        tokenRequests = 0;
    }

    void sendsTheDocument() {
        service.script("PUT", "/api/folders", DevReply::json(200, QJsonObject{{"version", 1}}));
        await(api.syncFolders(document, std::nullopt));
        const DevRequest sent = service.requests().last();
        QCOMPARE(sent.method, QByteArray("PUT"));
        QCOMPARE(sent.target, QByteArray("/api/folders"));
        QCOMPARE(sent.body, document);
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer provider-token"));

        // A given token replaces the provider's, which is still asked for.
        await(api.syncFolders(document, QStringLiteral("fresh-token")));
        QCOMPARE(service.requests().last().header("Authorization"), QByteArray("Bearer fresh-token"));
        // One provider request for each of the two calls; a client that skipped the provider when
        // given a token would leave this at 1.
        QCOMPARE(tokenRequests, 2);

        // When the provider fails, a given token does not save the call.
        const TesmorAPI signedOut{noSession, service.baseURL()};
        expectThrow<APIError>([&] { await(signedOut.syncFolders(document, QStringLiteral("fresh-token"))); });
        // Still the two requests from above, so the signed-out call failed before anything was
        // sent.
        QCOMPARE(service.requests().size(), 2);
    }

    void repliesAreReturnedNotThrown_data() {
        // With status 200 an object body is the document, whatever it holds. In the failing rows
        // an error is reported only when it is text, and an object holding just an error is no
        // document. A body that is not a JSON object gives neither.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hasDocument");
        QTest::addColumn<QString>("error"); // empty: none
        QTest::newRow("200 with a document")
            << 200 << QByteArray(R"({"version":1,"folders":[]})") << true << "";
        QTest::newRow("200 empty") << 200 << QByteArray() << false << "";
        QTest::newRow("200 with error text") << 200 << QByteArray(R"({"error":"ignored"})") << true << "";
        QTest::newRow("413 with document and error")
            << 413 << QByteArray(R"({"version":1,"folders":[],"error":"Too many folders"})") << true
            << "Too many folders";
        QTest::newRow("409 with object error")
            << 409 << QByteArray(R"({"error":{"message":"x"}})") << false << "";
        QTest::newRow("401") << 401 << QByteArray(R"({"error":"Unauthorized"})") << false << "Unauthorized";
        QTest::newRow("503 html") << 503 << QByteArray("<html>busy</html>") << false << "";
        QTest::newRow("500 array") << 500 << QByteArray(R"(["error"])") << false << "";
        QTest::newRow("200 array") << 200 << QByteArray(R"([1])") << false << "";
        // Statuses that Qt reports as a proxy or protocol error are replies all the same.
        QTest::newRow("407") << 407 << QByteArray(R"({"error":"Proxy"})") << false << "Proxy";
        QTest::newRow("308 without Location") << 308 << QByteArray() << false << "";
    }
    void repliesAreReturnedNotThrown() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, hasDocument);
        QFETCH(QString, error);
        service.script("PUT", "/api/folders", DevReply::text(status, body, "application/json"));
        // No status may throw here: 401 and 503 have to come back as a reply just as 200 does.
        const FolderSyncReply reply = await(api.syncFolders(document, std::nullopt));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.document.has_value(), hasDocument);
        // A mismatch in the comparison above has already ended the row, so the optional holds a
        // value. In the 413 row the expected document is the whole object, its "error" member
        // included.
        if (hasDocument)
            QCOMPARE(*reply.document, QJsonDocument::fromJson(body).object());
        QCOMPARE(reply.error, error.isEmpty() ? std::optional<QString>() : std::optional<QString>(error));
    }

    void serverTime_data() {
        // The whole header must be one finite number, with an optional sign, fraction or exponent.
        // Anything else leaves the time unset and does not fail the call.
        QTest::addColumn<QByteArray>("header"); // "-": absent
        QTest::addColumn<std::optional<double>>("time");
        QTest::newRow("absent") << QByteArray("-") << std::optional<double>();
        QTest::newRow("whole") << QByteArray("1700000000123") << std::optional<double>(1700000000123.0);
        QTest::newRow("fraction") << QByteArray("1700000000123.5") << std::optional<double>(1700000000123.5);
        QTest::newRow("exponent") << QByteArray("1.5e3") << std::optional<double>(1500.0);
        QTest::newRow("plus") << QByteArray("+42") << std::optional<double>(42.0);
        QTest::newRow("negative") << QByteArray("-42") << std::optional<double>(-42.0);
        QTest::newRow("word") << QByteArray("soon") << std::optional<double>();
        QTest::newRow("trailing text") << QByteArray("1700000000123ms") << std::optional<double>();
        // Dropping the plus and parsing the rest would read this as -1.
        QTest::newRow("two signs") << QByteArray("+-1") << std::optional<double>();
        QTest::newRow("not a number") << QByteArray("nan") << std::optional<double>();
        QTest::newRow("infinite") << QByteArray("inf") << std::optional<double>();
        // Beyond the largest double, about 1.8e308, so a careless conversion would give infinity.
        QTest::newRow("out of range") << QByteArray("1e999") << std::optional<double>();
        QTest::newRow("comma decimal") << QByteArray("12,5") << std::optional<double>();
    }
    void serverTime() {
        QFETCH(QByteArray, header);
        QFETCH(std::optional<double>, time);
        DevReply reply = DevReply::json(200, QJsonObject{});
        if (header != "-")
            reply.header("X-Tesmor-Time", header);
        service.script("PUT", "/api/folders", reply);
        QCOMPARE(await(api.syncFolders(document, std::nullopt)).serverTime, time);
    }

    // HTTP strips white space around a header's value before the client sees it, so the strict
    // reading of surrounding white space is pinned on the parser itself.
    void headerNumbersRejectWhiteSpace_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<std::optional<double>>("value");
        QTest::newRow("plain") << QByteArray("5") << std::optional<double>(5.0);
        QTest::newRow("leading space") << QByteArray(" 5") << std::optional<double>();
        QTest::newRow("trailing space") << QByteArray("5 ") << std::optional<double>();
        QTest::newRow("leading tab") << QByteArray("\t5") << std::optional<double>();
        QTest::newRow("space after plus") << QByteArray("+ 5") << std::optional<double>();
        QTest::newRow("empty") << QByteArray("") << std::optional<double>();
        QTest::newRow("plus alone") << QByteArray("+") << std::optional<double>();
        // Must become neither 16 nor the 0 before the "x".
        QTest::newRow("hexadecimal") << QByteArray("0x10") << std::optional<double>();
    }
    void headerNumbersRejectWhiteSpace() {
        QFETCH(QByteArray, text);
        QFETCH(std::optional<double>, value);
        QCOMPARE(parseHeaderNumber(text), value);
    }

    void transportFailuresAreThrown() {
        // Scripted with -1 and not for a single request, since Qt may repeat a request when its
        // connection closes without a reply.
        DevReply dropped;
        dropped.closeWithoutReply = true;
        service.script("PUT", "/api/folders", dropped, -1);
        QVERIFY(!expectThrow<NetworkError>([&] {
                     await(api.syncFolders(document, std::nullopt));
                 }).isCancelled());

        // Otherwise the dropped reply could still answer the next PUT in place of the held one.
        service.clearScripts();
        DevReply held = DevReply::json(200, QJsonObject{});
        held.hold = true;
        service.script("PUT", "/api/folders", held);
        CancellationToken cancel;
        // Connected before the call, because await does not return until the call ends. The signal
        // cancels once the service is holding the reply, so the request is already under way. The
        // lambda has its own copy of the token and relies on copies sharing one state.
        QObject::connect(
            &service, &DevService::held, &service, [cancel] { cancel.cancel(); }, Qt::SingleShotConnection);
        QVERIFY(expectThrow<NetworkError>([&] {
                    await(api.syncFolders(document, std::nullopt, cancel));
                }).isCancelled());
        // Ends the held exchange, which init() would otherwise wait for before a following test.
        service.release();
    }
};

QTEST_GUILESS_MAIN(TestCallsFolders)
#include "tst_calls_folders.moc"
