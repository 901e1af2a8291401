// The "tesmor-app" scheme handler, driven by real requests of the web engine: page files, cached
// files with and without byte ranges, files still downloading, and paths that try to leave the
// page's folder.

#include "WebTestSupport.h"

#include "common/TestSupport.h"
#include "devservice/DevService.h"
#include "devservice/FilesModule.h"
#include "store/FileCache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;

namespace {

QByteArray pattern(int n) {
    QByteArray bytes(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + 3) % 251);
    return bytes;
}

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A request from the page by XMLHttpRequest; resolves to {status, type, body (base64)} or
// {error: true} for a network error.
const char* kXhr = R"JS(
(function (url, range, abortAfterSend) {
  window.__xhr = null;
  const x = new XMLHttpRequest();
  x.open('GET', url);
  if (range !== null) x.setRequestHeader('Range', range);
  x.responseType = 'arraybuffer';
  x.onload = () => {
    const bytes = new Uint8Array(x.response);
    let s = '';
    for (const b of bytes) s += String.fromCharCode(b);
    window.__xhr = { status: x.status, type: x.getResponseHeader('Content-Type'), body: btoa(s) };
  };
  x.onerror = () => { window.__xhr = { error: true }; };
  x.onabort = () => { window.__xhr = { aborted: true }; };
  x.send();
  window.__pending = x;
  return true;
})
)JS";

} // namespace

class TestBundleSchemeHandler : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString oldCwd;
    DevService* service = nullptr;
    FileCache* cache = nullptr;
    FileCache* offered = nullptr; // what the handler is handed for file requests
    std::unique_ptr<webtest::Fixture> f;
    const QByteArray body = pattern(1000);

    QString root() const { return tmp.path() + "/app/renderer"; }

    // Starts a request from the test page and returns its result once it ended.
    QJsonObject xhr(const QString& url, const std::optional<QString>& range = std::nullopt) {
        const QString start = QString::fromUtf8(kXhr) + "(" + webtest::literal(url) + ", " +
                              (range ? webtest::literal(*range) : QStringLiteral("null")) + ")";
        if (!f->run(start).toBool())
            return {};
        if (!QTest::qWaitFor([&] { return f->run("window.__xhr !== null").toBool(); }, 15000))
            return QJsonObject{{"timeout", true}};
        return f->json("window.__xhr").toObject();
    }

    static QJsonObject ok(int status, const QByteArray& bytes,
                          const QString& type = "application/octet-stream") {
        return QJsonObject{
            {"status", status}, {"type", type}, {"body", QString::fromLatin1(bytes.toBase64())}};
    }

private slots:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        // Files outside the page's folder that a request must never reach: beside it, above it,
        // and in the working directory (where QFile opens a relative path).
        write(tmp.path() + "/app/canary.js", "window.__canary = 'beside';");
        write(tmp.path() + "/canary.js", "window.__canary = 'above';");
        write(tmp.path() + "/cwd/canary.js", "window.__canary = 'cwd';");
        oldCwd = QDir::currentPath();
        QDir::setCurrent(tmp.path() + "/cwd");

        write(root() + "/index.html", "<!DOCTYPE html><title>test page</title>");
        write(root() + "/style.css", "p { color: red }");
        write(root() + "/sub/notes", "plain notes");
        write(root() + "/fine.js", "window.__fine = true;");
        write(root() + "/sub/fine.js", "window.__fine = true;");

        service = new DevService(this);
        QVERIFY(service->start());
        cache = new FileCache(tmp.path() + "/cache", this);
        const QString token = service->issueAccessToken("acct");
        cache->api = TesmorAPI(testsupport::provide(token), service->baseURL());
        cache->store(body, "application/octet-stream", "file1000");
        cache->store(QByteArray(), "text/plain", "empty0");
        offered = cache;

        f = std::make_unique<webtest::Fixture>(root(), [this] { return offered; });
        QVERIFY(f->load());
    }
    void cleanupTestCase() {
        f.reset();
        QDir::setCurrent(oldCwd);
    }
    void init() {
        offered = cache;
        service->clearScripts();
        service->clearRequests();
    }

    void rangeFollowsTheRule_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<qint64>("first"); // -1: no range
        QTest::addColumn<qint64>("last");
        QTest::newRow("from the start") << "bytes=0-" << qint64(0) << qint64(999);
        QTest::newRow("closed") << "bytes=100-199" << qint64(100) << qint64(199);
        QTest::newRow("suffix") << "bytes=-100" << qint64(900) << qint64(999);
        QTest::newRow("suffix past the start") << "bytes=-5000" << qint64(0) << qint64(999);
        QTest::newRow("end past the file") << "bytes=900-5000" << qint64(900) << qint64(999);
        QTest::newRow("end not a number") << "bytes=0-abc" << qint64(0) << qint64(999);
        QTest::newRow("several ranges") << "bytes=0-9,20-29" << qint64(0) << qint64(9);
        QTest::newRow("empty pieces dropped") << "bytes=,,5-6," << qint64(5) << qint64(6);
        QTest::newRow("plus signs") << "bytes=+5-+9" << qint64(5) << qint64(9);
        QTest::newRow("last byte") << "bytes=999-" << qint64(999) << qint64(999);
        QTest::newRow("start at the end") << "bytes=1000-" << qint64(-1) << qint64(0);
        QTest::newRow("end before start") << "bytes=5-2" << qint64(-1) << qint64(0);
        QTest::newRow("zero suffix") << "bytes=-0" << qint64(-1) << qint64(0);
        QTest::newRow("no numbers") << "bytes=-" << qint64(-1) << qint64(0);
        QTest::newRow("start not a number") << "bytes=abc-5" << qint64(-1) << qint64(0);
        QTest::newRow("space") << "bytes= 0-5" << qint64(-1) << qint64(0);
        QTest::newRow("other unit") << "items=0-5" << qint64(-1) << qint64(0);
        QTest::newRow("unit in capitals") << "Bytes=0-5" << qint64(-1) << qint64(0);
        QTest::newRow("three parts") << "bytes=0-5-9" << qint64(-1) << qint64(0);
        QTest::newRow("only commas") << "bytes=,," << qint64(-1) << qint64(0);
        QTest::newRow("start beyond 64 bits") << "bytes=99999999999999999999-" << qint64(-1) << qint64(0);
        QTest::newRow("end beyond 64 bits") << "bytes=0-99999999999999999999" << qint64(0) << qint64(999);
        QTest::newRow("lone plus") << "bytes=+-5" << qint64(-1) << qint64(0);
    }

    void rangeFollowsTheRule() {
        QFETCH(QString, header);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        const auto r = BundleSchemeHandler::range(header, 1000);
        if (first < 0) {
            QVERIFY(!r);
        } else {
            QVERIFY(r);
            QCOMPARE(*r, (BundleSchemeHandler::ByteRange{first, last}));
        }
        // No header, or nothing to send, is never a range.
        QVERIFY(!BundleSchemeHandler::range(std::nullopt, 1000));
        QVERIFY(!BundleSchemeHandler::range(header, 0));
    }

    void contentTypes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("js") << "page.js" << QByteArray("text/javascript");
        QTest::newRow("mjs") << "a/b.mjs" << QByteArray("text/javascript");
        QTest::newRow("html") << "index.html" << QByteArray("text/html");
        QTest::newRow("css") << "page.css" << QByteArray("text/css");
        QTest::newRow("svg") << "icon.svg" << QByteArray("image/svg+xml");
        QTest::newRow("png") << "x.png" << QByteArray("image/png");
        QTest::newRow("woff2") << "fonts/KaTeX_Main-Regular.woff2" << QByteArray("font/woff2");
        QTest::newRow("json") << "data.json" << QByteArray("application/json");
        QTest::newRow("text, from the database") << "notes.txt" << QByteArray("text/plain");
        QTest::newRow("no extension") << "sub/notes" << QByteArray("application/octet-stream");
    }

    void contentTypes() {
        QFETCH(QString, name);
        QFETCH(QByteArray, type);
        QCOMPARE(BundleSchemeHandler::contentType(name), type);
    }

    void servesThePageFiles_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("file"); // empty: not found
        QTest::addColumn<QString>("type");
        QTest::newRow("index") << "tesmor-app://renderer/index.html"
                               << "/index.html"
                               << "text/html";
        QTest::newRow("folder") << "tesmor-app://renderer/"
                                << "/index.html"
                                << "text/html";
        QTest::newRow("no path") << "tesmor-app://renderer"
                                 << "/index.html"
                                 << "text/html";
        QTest::newRow("any host but file") << "tesmor-app://elsewhere/style.css"
                                           << "/style.css"
                                           << "text/css";
        QTest::newRow("no extension") << "tesmor-app://renderer/sub/notes"
                                      << "/sub/notes"
                                      << "application/octet-stream";
        QTest::newRow("encoded name") << "tesmor-app://renderer/%73tyle.css"
                                      << "/style.css"
                                      << "text/css";
        QTest::newRow("dots inside") << "tesmor-app://renderer/sub/../style.css"
                                     << "/style.css"
                                     << "text/css";
        QTest::newRow("missing") << "tesmor-app://renderer/nothing.js"
                                 << ""
                                 << "";
        QTest::newRow("a folder") << "tesmor-app://renderer/sub"
                                  << ""
                                  << "";
    }

    void servesThePageFiles() {
        QFETCH(QString, url);
        QFETCH(QString, file);
        QFETCH(QString, type);
        QFile expected(root() + file);
        if (file.isEmpty()) {
            QCOMPARE(xhr(url), (QJsonObject{{"error", true}}));
            return;
        }
        QVERIFY(expected.open(QIODevice::ReadOnly));
        QCOMPARE(xhr(url), ok(200, expected.readAll(), type));
        // A Range header changes nothing for page files.
        expected.seek(0);
        QCOMPARE(xhr(url, "bytes=1000000-"), ok(200, expected.readAll(), type));
    }

    // What the engine delivers for each Range header against a cached 1,000-byte file. Qt 6.4
    // sends the status and the bytes itself; ranges it would mishandle (or crash on) get the
    // whole file, as do those Chromium itself does not take as one range.
    void servesCachedFilesByRange_data() {
        QTest::addColumn<QString>("range"); // "none": no header
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to"); // exclusive
        QTest::newRow("no Range") << "none" << 200 << 0 << 1000;
        QTest::newRow("bytes=0-") << "bytes=0-" << 206 << 0 << 1000;
        QTest::newRow("bytes=100-199") << "bytes=100-199" << 206 << 100 << 200;
        QTest::newRow("bytes=-100") << "bytes=-100" << 206 << 900 << 1000;
        QTest::newRow("bytes=-5000") << "bytes=-5000" << 206 << 0 << 1000;
        QTest::newRow("bytes=900-5000") << "bytes=900-5000" << 206 << 900 << 1000;
        QTest::newRow("bytes=999-") << "bytes=999-" << 206 << 999 << 1000;
        QTest::newRow("bytes=1000- (crashed Qt)") << "bytes=1000-" << 200 << 0 << 1000;
        QTest::newRow("bytes=5000-6000 (crashed Qt)") << "bytes=5000-6000" << 200 << 0 << 1000;
        QTest::newRow("bytes=5-2") << "bytes=5-2" << 200 << 0 << 1000;
        QTest::newRow("bytes=-0") << "bytes=-0" << 200 << 0 << 1000;
        QTest::newRow("bytes=-") << "bytes=-" << 200 << 0 << 1000;
        QTest::newRow("bytes=abc-5") << "bytes=abc-5" << 200 << 0 << 1000;
        QTest::newRow("bytes= 0-5") << "bytes= 0-5" << 200 << 0 << 1000;
        QTest::newRow("items=0-5") << "items=0-5" << 200 << 0 << 1000;
        QTest::newRow("bytes=0-abc") << "bytes=0-abc" << 200 << 0 << 1000;
        QTest::newRow("bytes=0-9,20-29") << "bytes=0-9,20-29" << 200 << 0 << 1000;
        QTest::newRow("bytes=+5-9") << "bytes=+5-9" << 200 << 0 << 1000;
        QTest::newRow("still serving") << "none" << 200 << 0 << 1000;
    }

    void servesCachedFilesByRange() {
        QFETCH(QString, range);
        QFETCH(int, status);
        QFETCH(int, from);
        QFETCH(int, to);
        const auto header = range == "none" ? std::nullopt : std::optional<QString>(range);
        QCOMPARE(xhr("tesmor-app://file/file1000", header), ok(status, body.mid(from, to - from)));
        QCOMPARE(service->countOf("GET", "/api/files"), 0);
    }

    void emptyFilesAreWholeAndEmpty() {
        for (const auto& range : {std::optional<QString>(), std::optional<QString>("bytes=0-"),
                                  std::optional<QString>("bytes=-5"), std::optional<QString>("bytes=0-0")})
            QCOMPARE(xhr("tesmor-app://file/empty0", range), ok(200, QByteArray(), "text/plain"));
    }

    void unknownOrRefusedFilesAreNotFound_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("withCache");
        QTest::newRow("id too short") << "tesmor-app://file/abc" << true;
        QTest::newRow("no id") << "tesmor-app://file/" << true;
        QTest::newRow("dots and slashes") << "tesmor-app://file/..%2F..%2Fcanary.js" << true;
        QTest::newRow("not at the service") << "tesmor-app://file/missing42" << true;
        QTest::newRow("no file cache") << "tesmor-app://file/file1000" << false;
    }

    void unknownOrRefusedFilesAreNotFound() {
        QFETCH(QString, url);
        QFETCH(bool, withCache);
        if (!withCache)
            offered = nullptr;
        QCOMPARE(xhr(url), (QJsonObject{{"error", true}}));
        QCOMPARE(f->handler->liveRequests(), 0);
    }

    void downloadsOnceAndServesFromTheCache() {
        const QString id = service->module<FilesModule>()->store("acct", "fresh bytes", "text/plain");
        QCOMPARE(xhr("tesmor-app://file/" + id), ok(200, "fresh bytes", "text/plain"));
        QCOMPARE(xhr("tesmor-app://file/" + id, "bytes=6-"), ok(206, "bytes", "text/plain"));
        QCOMPARE(service->countOf("GET", "/api/files"), 1);
    }

    void aRequestStoppedWhileItsFileDownloadsGetsNothing() {
        const QString id = service->module<FilesModule>()->store("acct", pattern(300), "image/png");
        DevReply held;
        held.body = pattern(300);
        held.header("Content-Type", "image/png");
        held.hold = true;
        service->script("GET", "/api/files", held);
        QVERIFY(
            f->run(QString::fromUtf8(kXhr) + "(" + webtest::literal("tesmor-app://file/" + id) + ", null)")
                .toBool());
        QVERIFY(QTest::qWaitFor([&] { return service->heldCount() == 1; }, 10000));
        QCOMPARE(f->handler->liveRequests(), 1);
        // The page gives up; the engine ends the request while the download is still held.
        QVERIFY(f->run("window.__pending.abort(), true").toBool());
        QVERIFY(QTest::qWaitFor([&] { return f->handler->liveRequests() == 0; }, 10000));
        QCOMPARE(f->json("window.__xhr").toObject(), (QJsonObject{{"aborted", true}}));
        service->release();
        QVERIFY(QTest::qWaitFor([&] { return cache->downloadsInFlight() == 0; }, 10000));
        QTest::qWait(100);
        QCOMPARE(f->json("window.__xhr").toObject(), (QJsonObject{{"aborted", true}}));
        // The download went on into the cache; the next request is served from there.
        QCOMPARE(xhr("tesmor-app://file/" + id), ok(200, pattern(300), "image/png"));
        QCOMPARE(service->countOf("GET", "/api/files"), 1);
    }

    // Paths that try to leave the page's folder: with encoded slashes and dots, backslashes,
    // double encoding, NUL and absolute paths. Each is tried as a script, which would run if any
    // canary file were served.
    void traversalServesNothing_data() {
        QTest::addColumn<QString>("path");
        const QString abs =
            QString(QUrl::toPercentEncoding(tmp.path() + "/cwd/canary.js", "", "/")).replace("/", "%2F");
        QTest::newRow("encoded slashes") << "..%2F..%2Fcanary.js";
        QTest::newRow("encoded slashes, deeper") << "..%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2Fcanary.js";
        QTest::newRow("encoded dots and slashes") << "%2e%2e%2f%2e%2e%2fcanary.js";
        QTest::newRow("leading encoded slash") << "%2F..%2F..%2Fcanary.js";
        QTest::newRow("encoded backslashes") << "..%5C..%5Ccanary.js";
        QTest::newRow("backslash") << "..\\..\\canary.js";
        QTest::newRow("double encoding") << "%252e%252e%252f%252e%252e%252fcanary.js";
        QTest::newRow("NUL") << "..%2F..%2Fcanary.js%00.css";
        QTest::newRow("absolute, encoded") << abs;
        QTest::newRow("absolute, climbing") << "..%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2F" + abs;
        QTest::newRow("plain dots") << "../../canary.js";
        QTest::newRow("control: a page file") << "fine.js";
    }

    void traversalServesNothing() {
        QFETCH(QString, path);
        const bool control = path == "fine.js";
        for (const QString& base :
             {QStringLiteral("tesmor-app://renderer/"), QStringLiteral("tesmor-app://other/sub/")}) {
            f->run("delete window.__canary; delete window.__fine; true");
            const QString load =
                "(function (src) { window.__loaded = null; const s = document.createElement('script');"
                "s.onload = () => window.__loaded = 'load'; s.onerror = () => window.__loaded = "
                "'error'; s.src = src; document.head.append(s); return true; })(" +
                webtest::literal(base + path) + ")";
            QVERIFY(f->run(load).toBool());
            QVERIFY(QTest::qWaitFor([&] { return f->run("window.__loaded !== null").toBool(); }, 10000));
            QCOMPARE(f->run("String(window.__canary)").toString(), QStringLiteral("undefined"));
            // The control proves the probe: a page file does load and run.
            QCOMPARE(f->run("window.__loaded").toString(),
                     control ? QStringLiteral("load") : QStringLiteral("error"));
            QCOMPARE(f->run("window.__fine === true").toBool(), control);
        }
    }

    // The page built into the resources is a folder ":/renderer" whose cleaned escapes are
    // relative paths ("canary.js"), which QFile would open from the working directory.
    void traversalOutOfTheResourcesServesNothing() {
        webtest::Fixture page;
        QVERIFY(page.load());
        QVERIFY(page.waitReady());
        for (const QString& path :
             {QStringLiteral("..%2F..%2Fcanary.js"), QStringLiteral("%2e%2e%2fcanary.js"),
              QStringLiteral("%2F..%2F..%2F..%2Fcanary.js"), QStringLiteral("..%5Ccanary.js"),
              QStringLiteral("page.js")}) {
            const QString load =
                "(function (src) { window.__loaded = null; const s = document.createElement('script');"
                "s.onload = () => window.__loaded = 'load'; s.onerror = () => window.__loaded = "
                "'error'; s.src = src; document.head.append(s); return true; })(" +
                webtest::literal("tesmor-app://renderer/" + path) + ")";
            QVERIFY(page.run(load).toBool());
            QVERIFY(QTest::qWaitFor([&] { return page.run("window.__loaded !== null").toBool(); }, 10000));
            QCOMPARE(page.run("String(window.__canary)").toString(), QStringLiteral("undefined"));
            QCOMPARE(page.run("window.__loaded").toString(),
                     path == "page.js" ? QStringLiteral("load") : QStringLiteral("error"));
        }
    }
};

TESMOR_WEB_TEST_MAIN(TestBundleSchemeHandler)
#include "tst_bundleschemehandler.moc"
