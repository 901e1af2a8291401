/*
 * Tests DevService, a scriptable HTTP server, over real sockets on the loopback address. Each test
 * gets a fresh service on a free port with three overlapping routes from init(), adds its own
 * scripts, then sends requests and compares the answers with the service's request log and
 * counters. RawClient serves where framing, timing or a cut connection matters,
 * QNetworkAccessManager where an ordinary client will do. One test instead starts the stand-alone
 * program and checks how it treats its port argument.
 */
#include "devservice/DevService.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

namespace {

// One parsed answer. Headers stay in wire order with repeats kept; header() ignores case and
// returns the first match, or an empty array when there is none.
struct Response {
    int status = 0;
    DevHeaders headers;
    QByteArray body;
    QByteArray header(QByteArrayView name) const {
        for (const auto& [n, v] : headers)
            if (qstrnicmp(n.data(), n.size(), name.data(), name.size()) == 0)
                return v;
        return {};
    }
};

// A raw client, so that tests see exactly what went over the wire: framing, timing and cuts.
class RawClient {
public:
    // Blocks for up to 5 s and does not fail by itself: the outcome is left in `connected`. From
    // then on `received` grows only while an event loop runs or a socket wait is under way.
    explicit RawClient(const DevService& service) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, service.port());
        connected = socket.waitForConnected(5000);
    }

    // Sends `bytes` in pieces of `step`, each in its own turn of the event loop so that the
    // service reads them separately.
    void send(const QByteArray& bytes, qsizetype step = 0) {
        // A step of 0 means one single write. The pause falls between pieces only, so nothing is
        // waited for after the last one.
        if (step <= 0)
            step = bytes.size();
        for (qsizetype i = 0; i < bytes.size(); i += step) {
            socket.write(bytes.mid(i, step));
            socket.flush();
            if (i + step < bytes.size())
                QTest::qWait(2);
        }
    }

    // Turns the event loop while it polls `done`, which lets readyRead deliver bytes; a blocking
    // sleep here would leave `received` unchanged.
    bool waitFor(const std::function<bool()>& done, int ms = 5000) { return QTest::qWaitFor(done, ms); }
    bool waitForBytes(QByteArrayView needle, int ms = 5000) {
        return waitFor([&] { return received.contains(needle); }, ms);
    }
    bool waitForClose(int ms = 5000) {
        return waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, ms);
    }

    // Takes one complete response off the front of `received`, if there is one.
    std::optional<Response> take() {
        // Nothing is removed from `received` until the whole answer is there, so an early return
        // costs nothing and the next call parses again from the start.
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        Response r;
        const QList<QByteArray> lines = received.left(end).split('\n');
        // "HTTP/1.1 200 OK" split at spaces has "200" at index 1; value() yields an empty array if
        // that part is missing, which becomes status 0.
        r.status = lines.first().split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            // Splits at the first colon, so a value may contain colons of its own.
            const qsizetype colon = line.indexOf(':');
            r.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        qsizetype pos = end + 4;
        if (r.header("Transfer-Encoding") == "chunked") {
            for (;;) {
                const qsizetype nl = received.indexOf("\r\n", pos);
                if (nl < 0)
                    return std::nullopt;
                // Chunk sizes are hexadecimal. For "5\r\nfirst\r\n" the data starts 2 past the
                // line end and the next chunk 5 + 2 after that, 10 bytes on in all.
                const qsizetype size = received.mid(pos, nl - pos).toLongLong(nullptr, 16);
                if (received.size() < nl + 2 + size + 2)
                    return std::nullopt;
                r.body += received.mid(nl + 2, size);
                pos = nl + 2 + size + 2;
                // The closing chunk of size 0 also passes through the step above, which takes the
                // blank line after it, so `pos` ends at the next answer.
                if (size == 0)
                    break;
            }
        } else {
            // Without the header this is 0 and the body is empty.
            const qsizetype length = r.header("Content-Length").toLongLong();
            if (received.size() < pos + length)
                return std::nullopt;
            r.body = received.mid(pos, length);
            pos += length;
        }
        // Only this answer goes; a pipelined one behind it stays for the next call.
        received.remove(0, pos);
        return r;
    }

    // Retries take() as bytes arrive; an empty result means that no complete answer came in time.
    std::optional<Response> next(int ms = 5000) {
        std::optional<Response> r;
        waitFor([&] { return (r = take()).has_value(); }, ms);
        return r;
    }

    QTcpSocket socket;
    QByteArray received;
    bool connected = false;
};

// `extra` holds whole header lines, each with its own line end, because the blank line that closes
// the head is added straight after it.
QByteArray get(const QByteArray& path, const QByteArray& extra = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

} // namespace

class TestDevService : public QObject {
    Q_OBJECT
private slots:
    void init() {
        service = std::make_unique<DevService>();
        // Port 0 lets the system pick a free port, so the real one has to be read back from
        // port().
        QVERIFY(service->start(0));
        QVERIFY(service->port() != 0);
        QCOMPARE(service->baseURL(), QUrl(QStringLiteral("http://127.0.0.1:%1").arg(service->port())));
        // The three patterns overlap on purpose: "/api/items/7" fits the first two and
        // "/api/items" fits the first and third, so a test can see which one wins.
        service->route("GET", "/api/*", [](const DevRequest&) { return DevReply::text(200, "prefix"); });
        service->route("GET", "/api/items/*",
                       [](const DevRequest&) { return DevReply::text(200, "longer"); });
        service->route("GET", "/api/items", [](const DevRequest&) { return DevReply::text(200, "exact"); });
    }
    void cleanup() { service.reset(); }

    // Scripts answer first (FIFO, then for ever with times < 0); then the most specific route;
    // else 404. All on one kept-alive connection, the requests dribbling in a few bytes at a time.
    void scriptsThenRoutesOnOneConnection() {
        service->script("GET", "/api/items", DevReply::text(503, "busy"), 2);
        service->script("GET", "/api/items", DevReply::text(201, "third"));
        service->script("GET", "/api/other/*", DevReply::text(202, "always"), -1);
        // The same method and pattern as a route from init(): the later registration takes its
        // place.
        service->route("GET", "/api/items/*",
                       [](const DevRequest&) { return DevReply::text(200, "replaced"); });

        RawClient client(*service);
        QVERIFY(client.connected);
        const QList<std::tuple<QByteArray, int, QByteArray>> expected = {
            {"/api/items", 503, "busy"},
            {"/api/items", 503, "busy"},
            {"/api/items", 201, "third"},
            {"/api/items", 200, "exact"},
            {"/api/items/7", 200, "replaced"},
            {"/api/x", 200, "prefix"},
            {"/api/other/a", 202, "always"},
            {"/api/other/b", 202, "always"},
            {"/nothing", 404, R"({"error":"Not found"})"},
        };
        for (const auto& [path, status, body] : expected) {
            client.send(get(path), 7);
            const auto r = client.next();
            QVERIFY2(r.has_value(), path.constData());
            QCOMPARE(r->status, status);
            QCOMPARE(r->body, body);
        }
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
        // Nine requests less "/nothing": scripted answers count as well as routed ones.
        QCOMPARE(service->countOf("GET", "/api/*"), 8);

        // Two requests in one write (pipelined), the second with a chunked body.
        client.send(get("/api/items") + "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                        "3\r\nabc\r\n4;ext=1\r\ndefg\r\n0\r\nX-Trailer: 1\r\n\r\n");
        // Answers come back in the order of the requests. "/echo" has no route, yet its body is
        // logged, with the chunk extension and the trailer left out.
        QCOMPARE(client.next()->body, QByteArray("exact"));
        QCOMPARE(client.next()->status, 404);
        QCOMPARE(service->requests().last().body, QByteArray("abcdefg"));
    }

    void scriptNthCountsFromTheCall() {
        QNetworkAccessManager nam;
        // Returns -1 when no answer comes within 5 s, which matches no expected status.
        auto status = [&](const QString& path) {
            std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(service->url(path))));
            if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 5000))
                return -1;
            return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        };
        QCOMPARE(status("/api/items"), 200); // before the call: not counted
        service->script("GET", "/api/items", DevReply::empty(201));
        // Counting starts here: the 201 is the first match, "/api/x" is skipped, the next 200 is
        // the second and the 500 the third. After that the route answers again.
        service->scriptNth("GET", "/api/items", 3, DevReply::empty(500));
        QCOMPARE(status("/api/items"), 201); // counted by the n-th script although another answered
        QCOMPARE(status("/api/x"), 200);     // not matching: not counted
        QCOMPARE(status("/api/items"), 200);
        QCOMPARE(status("/api/items"), 500);
        QCOMPARE(status("/api/items"), 200);
    }

    void chunkDelaysAndHeldChunk() {
        DevReply reply;
        reply.chunked = true;
        // Each chunk is its bytes, a delay in milliseconds before it, and whether it is parked
        // until release().
        reply.chunks = {{"first", 0, false}, {"second", 300, false}, {"third", 0, true}};
        service->script("GET", "/stream", reply);
        QSignalSpy heldSpy(service.get(), &DevService::held);

        RawClient client(*service);
        QElapsedTimer timer;
        timer.start();
        client.send(get("/stream"));
        QVERIFY(client.waitForBytes("5\r\nfirst\r\n"));
        QVERIFY(!client.received.contains("second"));
        const qint64 firstAt = timer.elapsed();
        QVERIFY(client.waitForBytes("6\r\nsecond\r\n"));
        // Timed from when the client noticed the first chunk, which may be a little after it was
        // sent, so 250 is asked for and not the full 300.
        QVERIFY2(timer.elapsed() - firstAt >= 250, QByteArray::number(timer.elapsed() - firstAt).constData());
        QTRY_COMPARE(heldSpy.count(), 1);
        QCOMPARE(service->heldCount(), 1);
        // Gives a chunk that was wrongly let go time to arrive before its absence is checked.
        QTest::qWait(100);
        QVERIFY(!client.received.contains("third"));
        service->release();
        QCOMPARE(service->heldCount(), 0);
        // The waits above only looked at `received`, so the complete answer is still there to be
        // parsed.
        const auto r = client.next();
        QVERIFY(r.has_value());
        QCOMPARE(r->status, 200);
        QCOMPARE(r->body, QByteArray("firstsecondthird"));
        QVERIFY(r->header("Content-Length").isEmpty());
    }

    void heldReplySendsNothingUntilReleasedAndSurvivesADisconnect() {
        DevReply held = DevReply::text(200, "late");
        held.hold = true;
        // Scripted twice: once for the client that goes away and once for the one that stays.
        service->script("GET", "/held", held, 2);

        {
            RawClient gone(*service);
            gone.send(get("/held"));
            QTRY_COMPARE(service->heldCount(), 1);
            gone.socket.abort();
            QTRY_COMPARE(service->heldCount(), 0);
        }
        service->release(); // nothing left to release; must not touch the dropped connection

        RawClient client(*service);
        client.send(get("/held"));
        QTRY_COMPARE(service->heldCount(), 1);
        QTest::qWait(100);
        // Not even the status line is sent while the reply is held.
        QVERIFY(client.received.isEmpty());
        service->release();
        const auto r = client.next();
        QVERIFY(r.has_value());
        QCOMPARE(r->body, QByteArray("late"));
    }

    void cutAfterKeepsTheDeclaredLength() {
        DevReply plain = DevReply::text(200, QByteArray(1000, 'x'));
        // The cut counts body bytes: the head still promises 1000, then 300 follow and the
        // connection closes.
        plain.cutAfter = 300;
        service->script("GET", "/plain", plain);
        DevReply chunked;
        chunked.chunked = true;
        chunked.chunks = {{"aaaa", 0, false}, {"bbbbbbbb", 0, false}};
        // Counts data across chunks without their framing: 4 from the first and 2 from the second,
        // which still announces 8.
        chunked.cutAfter = 6;
        service->script("GET", "/chunked", chunked);

        RawClient a(*service);
        a.send(get("/plain"));
        QVERIFY(a.waitForClose());
        const qsizetype headEnd = a.received.indexOf("\r\n\r\n");
        QVERIFY(a.received.left(headEnd).contains("Content-Length: 1000"));
        QCOMPARE(a.received.size() - headEnd - 4, 300);

        RawClient b(*service);
        b.send(get("/chunked"));
        QVERIFY(b.waitForClose());
        QVERIFY(b.received.endsWith("\r\n\r\n4\r\naaaa\r\n8\r\nbb"));
    }

    void requestLog() {
        const QString token = service->issueAccessToken("ada");
        QVERIFY(token.size() >= 32);
        // A further token for the same account differs from the first and does not end it: the
        // request below is still logged under "ada" with the first one.
        QVERIFY(service->issueAccessToken("ada") != token);
        QSignalSpy received(service.get(), &DevService::requestReceived);

        QNetworkAccessManager nam;
        QNetworkRequest request(service->url("/files/a%20b%2Fc?q=x%20y&n=1"));
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        request.setRawHeader("X-First", "1");
        request.setRawHeader("X-Second", "2");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> reply(nam.post(request, QByteArray(R"({"k":"v"})")));
        QTRY_VERIFY(reply->isFinished());

        // The account is settled when a request arrives: the one already logged keeps "ada", while
        // the next, with the same header, has none.
        service->revokeAccessTokens("ada");
        QVERIFY(!service->accountForToken(token));
        std::unique_ptr<QNetworkReply> again(nam.post(request, QByteArray("x")));
        QTRY_VERIFY(again->isFinished());

        const QList<DevRequest> log = service->requestsTo("POST", "/files/*");
        QCOMPARE(log.size(), 2);
        const DevRequest& first = log[0];
        QCOMPARE(first.method, QByteArray("POST"));
        QCOMPARE(first.target, QByteArray("/files/a%20b%2Fc?q=x%20y&n=1"));
        // `path` is decoded, so the escaped slash turns into a real one; `target` keeps the text
        // as it was sent.
        QCOMPARE(first.path, QString("/files/a b/c"));
        QCOMPARE(first.query.queryItemValue("q", QUrl::FullyDecoded), QString("x y"));
        QCOMPARE(first.body, QByteArray(R"({"k":"v"})"));
        QCOMPARE(first.json().toObject().value("k").toString(), QString("v"));
        QCOMPARE(first.header("x-second"), QByteArray("2"));
        QVERIFY(!first.hasHeader("X-Absent"));
        QCOMPARE(first.account, std::optional<QString>("ada"));
        QCOMPARE(log[1].account, std::nullopt);
        QCOMPARE(log[1].sequence, first.sequence + 1);
        QCOMPARE(received.count(), 2);
        QCOMPARE(received.at(0).at(0).toInt(), first.sequence);
        QVERIFY(first.headers.indexOf({"X-First", "1"}) < first.headers.indexOf({"X-Second", "2"}));
        // indexOf() gives -1 for a missing header, which would pass the order check above, so
        // presence is checked too.
        QVERIFY(first.headers.indexOf({"X-First", "1"}) >= 0);
    }

    // A large streamed answer must go out in time linear in its size.
    // A test class that shares one service waits in init() until the previous test's requests
    // are done with: one being answered keeps the service busy.
    void waitUntilIdleWaitsForRequestsInFlight() {
        DevReply slow = DevReply::text(200, QByteArray());
        slow.chunks = {DevChunk{"late", 150, false}};
        service->script("GET", "/slow", slow);
        RawClient client(*service);
        QVERIFY(client.connected);
        client.send(get("/slow"));
        // The request must have reached the service first; otherwise waitUntilIdle() could return
        // before there was anything to wait for.
        QTRY_COMPARE(service->inFlight(), 1);
        QVERIFY(service->waitUntilIdle());
        QCOMPARE(service->inFlight(), 0);
        QVERIFY(client.waitForBytes("late"));

        // A reply parked until release() waits for the test, not the network.
        DevReply held = DevReply::text(200, "held");
        held.hold = true;
        service->script("GET", "/held", held);
        client.send(get("/held"));
        QTRY_COMPARE(service->heldCount(), 1);
        // A held reply is left out of the count. If it were in it, the wait below could not end
        // before release(), which comes after it.
        QCOMPARE(service->inFlight(), 0);
        QVERIFY(service->waitUntilIdle());
        service->release();
        QVERIFY(client.waitForBytes("held"));
    }

    // The program refuses a port that is not one, instead of listening somewhere else.
    void programChecksItsPort_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("exitCode"); // -1: it listens (and is stopped)
        // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464, a usable port that nobody asked
        // for.
        QTest::newRow("beyond 65535") << "70000" << 2;
        QTest::newRow("a word") << "abc" << 2;
        QTest::newRow("negative") << "-1" << 2;
        QTest::newRow("empty") << "" << 2;
        // 80 alone is in range, and QString's number parsing ignores outer spaces, so the space
        // itself has to be refused.
        QTest::newRow("with a space") << " 80" << 2;
        QTest::newRow("any free port") << "0" << -1;
    }
    void programChecksItsPort() {
        QFETCH(QString, port);
        QFETCH(int, exitCode);
        const QString program = qEnvironmentVariable("TESMOR_DEVSERVICE");
        QVERIFY2(!program.isEmpty(), "TESMOR_DEVSERVICE names the program");
        QProcess process;
        process.start(program, {"--port", port});
        QVERIFY(process.waitForStarted());
        if (exitCode < 0) {
            // The address line on standard output shows that the program is listening; it then
            // runs until it is killed.
            QVERIFY(QTest::qWaitFor([&] { return process.canReadLine(); }, 5000));
            QVERIFY(process.readAllStandardOutput().startsWith("http://127.0.0.1:"));
            process.kill();
            QVERIFY(process.waitForFinished());
            return;
        }
        QVERIFY(process.waitForFinished(5000));
        // Tells a deliberate exit from a crash, for which the exit code has no meaning.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        QVERIFY(process.readAllStandardError().contains("--port takes a number from 0 to 65535"));
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }

    void largeChunkedAnswerStreamsQuickly() {
        DevReply reply;
        reply.chunked = true;
        QByteArray expected;
        // 8192 pieces of 1024 bytes make 8 MiB. The letter changes from piece to piece, so a lost
        // or swapped chunk shows in the comparison.
        for (int i = 0; i < 8192; ++i) {
            QByteArray piece(1024, char('a' + i % 26));
            expected += piece;
            reply.chunks.append({piece, 0, false});
        }
        service->script("GET", "/big", reply);
        QNetworkAccessManager nam;
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QNetworkReply> r(nam.get(QNetworkRequest(service->url("/big"))));
        QByteArray got;
        QObject::connect(r.get(), &QNetworkReply::readyRead, [&] { got += r->readAll(); });
        QTRY_VERIFY_WITH_TIMEOUT(r->isFinished(), 10000);
        // Picks up what arrived after the last readyRead, before the sizes are compared.
        got += r->readAll();
        QCOMPARE(r->error(), QNetworkReply::NoError);
        QCOMPARE(got.size(), expected.size());
        QVERIFY(got == expected);
        // Tighter than the 10 s wait above, so an answer that arrives whole but slowly still
        // fails.
        QVERIFY2(timer.elapsed() < 3000, QByteArray::number(timer.elapsed()).constData());
    }

private:
    // Replaced in init() and destroyed in cleanup(). Clients and spies are locals of the tests, so
    // they are gone before it is.
    std::unique_ptr<DevService> service;
};

QTEST_GUILESS_MAIN(TestDevService)
#include "tst_devservice.moc"
