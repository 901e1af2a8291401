#include "api/TesmorAPI.h"
#include "common/TestSupport.h"
#include "devservice/DevService.h"

#include <QJsonObject>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace tesmor;
using testsupport::await;
using testsupport::expectThrow;
using testsupport::noSession;
using testsupport::provide;
using testsupport::tokenRequests;

namespace {

QCoro::Task<QString> fixedToken() {
    co_return QStringLiteral("tok-123");
}

QCoro::Task<QString> failingToken() {
    throw APIError(499, QStringLiteral("NO_TOKEN"), QStringLiteral("no token for you"));
    co_return QString();
}

QCoro::Task<HttpReply> get(TesmorAPI api, QString path, CancellationToken cancel = {}) {
    HttpRequest request = co_await api.request(path, "GET");
    co_return co_await TesmorAPI::data(request, cancel);
}

} // namespace

class TestFrame : public QObject {
    Q_OBJECT
    DevService service;
    TesmorAPI api;

private slots:
    void initTestCase() {
        QVERIFY(service.start());
        api = TesmorAPI{fixedToken, service.baseURL()};
    }
    void init() {
        QVERIFY(service.waitUntilIdle());
        service.clearScripts();
        service.clearRequests();
        net::timeouts() = net::Timeouts{};
    }

    void requestFrame() {
        // Resolution keeps the path and query; GET carries no body and no Content-Type.
        HttpRequest r = await(api.request("/api/chats?id=a%20b&x=1", "GET"));
        QCOMPARE(r.url.toString(QUrl::FullyEncoded),
                 service.baseURL().toString() + "/api/chats?id=a%20b&x=1");
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-123"));
        QCOMPARE(r.header("X-Tesmor-Client"), QByteArray("Tesmor-macOS/1"));
        QVERIFY(!r.body);
        QVERIFY(!r.hasHeader("Content-Type"));
        QCOMPARE(r.timeoutMs, 60000);

        r = await(api.request("/api/keys", "POST", QJsonObject{{"name", "ci"}}));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(*r.body, QByteArray(R"({"name":"ci"})"));

        r = await(
            api.request("/api/transcribe", "POST", std::nullopt, QByteArray("\x01\x02", 2), "audio/mp4"));
        QCOMPARE(r.header("Content-Type"), QByteArray("audio/mp4"));
        QCOMPARE(r.body->size(), 2);

        // A number JSON cannot hold fails the frame instead of going out as null.
        expectThrow<EncodingError>([&] { await(api.request("/api/x", "POST", QJsonObject{{"n", qInf()}})); });
    }

    void whatTheServiceSees() {
        service.script("GET", "/api/chats", DevReply::json(200, QJsonObject{{"ok", true}}));
        service.script("POST", "/api/keys", DevReply::json(200, QJsonObject{}));
        await(get(api, "/api/chats?id=x%2Fy"));
        HttpRequest post = await(api.request("/api/keys", "POST", QJsonObject{{"name", "n"}}));
        await(TesmorAPI::data(post));

        const auto gets = service.requestsTo("GET", "/api/chats");
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets[0].target, QByteArray("/api/chats?id=x%2Fy"));
        QCOMPARE(gets[0].header("Authorization"), QByteArray("Bearer tok-123"));
        QCOMPARE(gets[0].header("X-Tesmor-Client"), QByteArray("Tesmor-macOS/1"));
        QVERIFY(!gets[0].hasHeader("Content-Type"));
        QVERIFY(gets[0].body.isEmpty());
        const auto posts = service.requestsTo("POST", "/api/keys");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(posts[0].body, QByteArray(R"({"name":"n"})"));
    }

    void failingTokenProviderSendsNothing() {
        const TesmorAPI broken{failingToken, service.baseURL()};
        const auto error = expectThrow<APIError>([&] { await(get(broken, "/api/billing")); });
        QCOMPARE(error.status, 499);
        QCOMPARE(error.code.value_or(""), QString("NO_TOKEN"));
        QCOMPARE(service.requests().size(), 0);
    }

    void statusRange_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("204") << 204 << true;
        QTest::newRow("299") << 299 << true;
        QTest::newRow("300") << 300 << false;
        QTest::newRow("400") << 400 << false;
        QTest::newRow("503") << 503 << false;
    }
    void statusRange() {
        QFETCH(int, status);
        QFETCH(bool, ok);
        DevReply reply =
            status == 204 ? DevReply::empty(204) : DevReply::json(status, QJsonObject{{"error", "nope"}});
        service.script("GET", "/api/status", reply);
        if (ok) {
            const HttpReply r = await(get(api, "/api/status"));
            QCOMPARE(r.status, status);
            if (status == 204)
                QVERIFY(r.body.isEmpty());
        } else {
            const auto error = expectThrow<APIError>([&] { await(get(api, "/api/status")); });
            QCOMPARE(error.status, status);
            QCOMPARE(error.message, QString("nope"));
        }
    }

    // Qt turns some statuses into errors of its own: a 407 into a proxy error, a redirect it
    // does not follow into a protocol or redirect error. The status is still the service's.
    void statusesQtTakesForFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location"); // empty: none
        QTest::newRow("407") << 407 << QByteArray();
        for (int status : {301, 302, 303, 305, 307, 308})
            QTest::addRow("%d without Location", status) << status << QByteArray();
        QTest::newRow("308 to another scheme") << 308 << QByteArray("ftp://127.0.0.1/api/status");
        QTest::newRow("302 to itself") << 302 << QByteArray("/api/status");
    }
    void statusesQtTakesForFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        DevReply reply = DevReply::json(status, QJsonObject{{"error", "nope"}});
        if (!location.isEmpty())
            reply.header("Location", location);
        service.script("GET", "/api/status", reply, -1);
        const auto error = expectThrow<APIError>([&] { await(get(api, "/api/status")); });
        QCOMPARE(error.status, status);
        if (status == 407) // Qt keeps no body of a redirect it does not follow
            QCOMPARE(error.message, QString("nope"));
    }

    void undecodableBodyIsNotAReply() {
        // A compressed body that does not decode: Qt keeps the 200 but has no bytes to give.
        DevReply reply = DevReply::text(200, "not gzip at all", "application/json");
        reply.header("Content-Encoding", "gzip");
        service.script("GET", "/api/chats", reply);
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(get(api, "/api/chats")));
    }

    void unauthorizedWithChallengeIsStillTheServicesReply() {
        service.script(
            "GET", "/api/billing",
            DevReply::json(401, QJsonObject{}).header("WWW-Authenticate", "Bearer realm=\"tesmor\""));
        const auto error = expectThrow<APIError>([&] { await(get(api, "/api/billing")); });
        QCOMPARE(error.status, 401);
        QCOMPARE(error.code.value_or(""), QString("SIGNED_OUT"));
    }

    void cutOffBodyIsALostConnection() {
        // The declared length is the only thing that tells a cut-off body from a whole one when
        // Qt reports the early close as a normal end; a body that stops short of it is lost.
        // (For a chunked body Qt notices the missing end itself, except in a race of its own
        // when the last bytes and the close arrive together; nothing above it can tell.)
        DevReply reply;
        reply.headers = {{"Content-Type", "application/octet-stream"}};
        reply.chunks = {DevChunk{QByteArray(4000, 'a')}, DevChunk{QByteArray(4000, 'b')}};
        reply.cutAfter = 5000;
        service.script("GET", "/api/files", reply, -1); // Qt may send the GET once more
        const auto error = expectThrow<NetworkError>([&] { await(get(api, "/api/files?id=abcd")); });
        QCOMPARE(error.kind(), NetworkError::Kind::ConnectionLost);
    }

    void redirectToAnotherOriginIsNotFollowed() {
        DevService other;
        QVERIFY(other.start());
        service.script("GET", "/api/chats", DevReply::redirect(302, other.url("/api/chats").toEncoded()));
        QCOMPARE(expectThrow<APIError>([&] { await(get(api, "/api/chats")); }).status, 302);
        QCOMPARE(other.requests().size(), 0);

        // Within the origin the redirect is followed and keeps the token.
        service.script("GET", "/api/old", DevReply::redirect(307, service.url("/api/new").toEncoded()));
        service.script("GET", "/api/new", DevReply::json(200, QJsonObject{{"moved", true}}));
        const HttpReply r = await(get(api, "/api/old"));
        QCOMPARE(r.status, 200);
        QCOMPARE(service.requestsTo("GET", "/api/new").value(0).header("Authorization"),
                 QByteArray("Bearer tok-123"));
    }

    void cancellationIsToldApartFromATimeOut() {
        DevReply held = DevReply::json(200, QJsonObject{});
        held.hold = true;
        service.script("GET", "/api/slow", held, 2);

        CancellationToken cancel;
        QTimer::singleShot(100, [cancel] { cancel.cancel(); });
        auto cancelled = expectThrow<NetworkError>([&] { await(get(api, "/api/slow", cancel)); });
        QCOMPARE(cancelled.kind(), NetworkError::Kind::Cancelled);

        net::timeouts().request = 300;
        auto timedOut = expectThrow<NetworkError>([&] { await(get(api, "/api/slow")); });
        QCOMPARE(timedOut.kind(), NetworkError::Kind::TimedOut);
        service.release();
    }

    void idleTimeOutIsNotATotal() {
        // Bytes keep arriving for longer than the time-out; the reply completes.
        net::timeouts().request = 400;
        DevReply slow;
        for (int i = 0; i < 6; ++i)
            slow.chunks.append(DevChunk{QByteArray(10, 'x'), 150});
        service.script("GET", "/api/trickle", slow);
        const HttpReply r = await(get(api, "/api/trickle"));
        QCOMPARE(r.body.size(), 60);
    }

    void offlineIsNotConnected() {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close(); // nothing listens there now
        const TesmorAPI nowhere{fixedToken, QUrl(QString("http://127.0.0.1:%1").arg(port))};
        const auto error = expectThrow<NetworkError>([&] { await(get(nowhere, "/api/billing")); });
        QCOMPARE(error.kind(), NetworkError::Kind::NotConnected);
    }

    void methodsThatAreNotTokensAreRefused() {
        QVERIFY(net::isMethodToken("PATCH"));
        QVERIFY(!net::isMethodToken("GET /x HTTP/1.1\r\n\r\nGET"));
        QVERIFY(!net::isMethodToken(""));
        QVERIFY(!net::isMethodToken("GE T"));
        HttpRequest r = await(api.request("/api/unfurl", "GET"));
        r.method = "GET\r\nX: y";
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(net::send(r)));
        QCOMPARE(service.requests().size(), 0);
    }

    void headerValuesCannotStartAnotherField() {
        // Qt writes header values as they are: a line break in a token from the identity
        // provider would add headers of its own, or a second request, to a call with our token.
        const TesmorAPI injected{provide("tok\r\nX-Injected: 1"), service.baseURL()};
        service.script("GET", "/api/billing", DevReply::json(200, QJsonObject{}));
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(get(injected, "/api/billing")));
        HttpRequest r = await(api.request("/api/files", "POST", std::nullopt, QByteArray("x"), "text/plain"));
        r.setHeader("Content-Type", QByteArray("text/plain\0x", 12));
        QVERIFY_THROWS_EXCEPTION(NetworkError, await(net::send(r)));
        QCOMPARE(service.requests().size(), 0);
        // A tab is white space a value may hold.
        r.setHeader("Content-Type", "text/plain;\tcharset=utf-8");
        service.script("POST", "/api/files", DevReply::json(200, QJsonObject{}));
        QCOMPARE(await(net::send(r)).status, 200);
    }
};

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
