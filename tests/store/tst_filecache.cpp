/*
 * Runs a FileCache against a scripted DevService and a fresh temporary folder, checking what
 * callers receive, what lies on disk and how many requests were made. A typical test scripts a
 * reply, calls local(), and awaits the task through a helper that returns either the result or the
 * thrown exception. Tests about overlapping callers hold the reply first, so that both calls meet
 * while one download is still open, and release it afterwards. Service, folder and cache are
 * rebuilt for each test, so request counts start from zero.
 */
#include "api/APIError.h"
#include "auth/AuthError.h"
#include "common/TestSupport.h"
#include "devservice/DevService.h"
#include "store/FileCache.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;

namespace {

// Takes the token by value so that the coroutine frame owns its copy; a reference could dangle
// once the calling lambda has returned.
QCoro::Task<QString> fixedToken(QString token) {
    co_return token;
}

// A file that cannot be opened reads as empty, so comparing with non-empty bytes also proves that
// the file exists.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file and folder below `root`, relative to it.
QStringList entriesBelow(const QString& root) {
    QStringList out;
    // Hidden and System are included so that a stray temporary file cannot escape the listing. A
    // root that does not exist gives an empty list.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(root).relativeFilePath(it.next()));
    // The iterator promises no order, while the tests compare whole lists, so the names are sorted
    // first.
    out.sort();
    return out;
}

// Runs `task` to its end and hands back what it threw (null when it succeeded).
std::exception_ptr failureOf(QCoro::Task<FileCache::Local>&& task) {
    try {
        testsupport::await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Rethrows to find the dynamic type, then copies the exception into the caller's storage. The copy
// lets the caller read its fields after the temporary exception_ptr is gone. Another exception
// type gives null, which the QVERIFY around the call reports.
template <typename E> const E* as(const std::exception_ptr& failure, E& storage) {
    try {
        std::rethrow_exception(failure);
    } catch (const E& e) {
        storage = e;
        return &storage;
    } catch (...) {
    }
    return nullptr;
}

DevReply fileReply(const QByteArray& bytes, const QByteArray& type) {
    DevReply r;
    r.body = bytes;
    r.header("Content-Type", type);
    return r;
}

} // namespace

class TestFileCache : public QObject {
    Q_OBJECT

    DevService* service = nullptr;
    QTemporaryDir* root = nullptr;
    FileCache* cache = nullptr;

    // Two levels below the temporary root and not created here, so a test can see whether the
    // cache made the folder itself.
    QString dir() const { return root->path() + "/Tesmor/Files"; }

private slots:
    void init() {
        service = new DevService(this);
        QVERIFY(service->start());
        root = new QTemporaryDir;
        QVERIFY(root->isValid());
        cache = new FileCache(dir(), this);
        const QString token = service->issueAccessToken("acct-1");
        cache->api = TesmorAPI{[token] { return fixedToken(token); }, service->baseURL()};
    }

    // The cache goes first, while the folder it writes to and the service it talks to still exist.
    // Deleting a QObject child also detaches it from its parent, so the test object does not
    // delete it again.
    void cleanup() {
        delete cache;
        delete root;
        delete service;
    }

    // Accepted ids have 4 to 64 characters, with rows on both sides of each limit: 3 and 4, 64 and
    // 65. Dots and slashes are refused because the id becomes a file name directly below the cache
    // folder.
    void fileIdRule_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("3 chars") << "abc" << false;
        QTest::newRow("65 chars") << QString(65, 'a') << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "/" << false;
        QTest::newRow("climbs out") << "../escape" << false;
        QTest::newRow("inner slash") << "ab/cd" << false;
        QTest::newRow("inner dot") << "file.png" << false;
        QTest::newRow("space") << "ab cd" << false;
        // This letter and the full-width digit below pass Unicode-aware checks such as
        // QChar::isLetterOrNumber, so the rule has to compare against ASCII.
        QTest::newRow("non-ASCII letter") << QString::fromUtf8("fil\u00e9123") << false;
        QTest::newRow("full-width digit") << QString::fromUtf8("abc\uff11") << false;
        QTest::newRow("4 chars") << "a-_9" << true;
        QTest::newRow("64 chars") << QString(63, 'Z') + "0" << true;
    }

    void fileIdRule() {
        QFETCH(QString, id);
        QFETCH(bool, accepted);

        // For a refused id this call must write nothing and throw nothing; only local() reports
        // the bad id.
        cache->store("bytes", "text/plain", id);
        if (!accepted) {
            // Nothing at all under the temporary root: not even the cache folder.
            QCOMPARE(entriesBelow(root->path()), QStringList());
            BadFileIdError bad;
            const auto failure = failureOf(cache->local(id));
            QVERIFY(as<BadFileIdError>(failure, bad));
            QCOMPARE(entriesBelow(root->path()), QStringList());
            // No request means the id is checked before the network is touched.
            QCOMPARE(service->requests().size(), 0);
            return;
        }
        QCOMPARE(entriesBelow(dir()), QStringList({id, id + ".type"}));
        const auto local = testsupport::await(cache->local(id));
        QCOMPARE(local.path, dir() + "/" + id);
        QCOMPARE(local.type, QString("text/plain"));
        QCOMPARE(readAll(local.path), QByteArray("bytes"));
        QCOMPARE(service->requests().size(), 0);
    }

    void concurrentCallersShareOneDownload() {
        // The parameter after the semicolon is dropped: "image/png; charset=binary" is returned
        // and stored as "image/png".
        DevReply reply = fileReply(QByteArray(5000, 'x'), "image/png; charset=binary");
        reply.hold = true;
        service->script("GET", "/api/files", reply);

        auto first = cache->local("file-1");
        auto second = cache->local("file-1");
        // Spins the event loop until the request has arrived and its reply is held. Both callers
        // are then waiting on an open download.
        QTRY_COMPARE(service->heldCount(), 1);
        QCOMPARE(service->countOf("GET", "/api/files"), 1);
        QCOMPARE(service->requests().first().query.queryItemValue("id"), QString("file-1"));
        QCOMPARE(cache->downloadsInFlight(), 1);

        service->release();
        const auto a = testsupport::await(std::move(first));
        const auto b = testsupport::await(std::move(second));
        QCOMPARE(a.path, b.path);
        QCOMPARE(a.type, b.type);
        QCOMPARE(a.path, dir() + "/file-1");
        QCOMPARE(a.type, QString("image/png"));
        QCOMPARE(readAll(a.path), QByteArray(5000, 'x'));
        // The type file holds exactly what a later hit reads back; no part file is left.
        QCOMPARE(readAll(a.path + ".type"), QByteArray("image/png"));
        QCOMPARE(entriesBelow(dir()), QStringList({"file-1", "file-1.type"}));
        QCOMPARE(cache->downloadsInFlight(), 0);

        // Now cached: served from disk.
        QCOMPARE(testsupport::await(cache->local("file-1")), a);
        QCOMPARE(service->countOf("GET", "/api/files"), 1);
    }

    void failedDownloadFailsEveryCallerAndTheNextCallTriesAgain() {
        DevReply refused = DevReply::json(500, QJsonObject{{"error", "Storage is resting"}});
        refused.hold = true;
        service->script("GET", "/api/files", refused);

        auto first = cache->local("file-2");
        auto second = cache->local("file-2");
        QTRY_COMPARE(service->heldCount(), 1);
        service->release();
        // Each task is moved out and awaited on its own, so the one failure must reach both
        // callers. The error starts with status 0, so 500 can only come from the thrown one.
        for (auto* task : {&first, &second}) {
            APIError error(0, {}, {});
            QVERIFY(as<APIError>(failureOf(std::move(*task)), error));
            QCOMPARE(error.status, 500);
            QCOMPARE(error.message, QString("Storage is resting"));
        }
        QCOMPARE(service->countOf("GET", "/api/files"), 1);
        // The failed download must clear its entry, or the third call below would join it instead
        // of sending a second request.
        QCOMPARE(cache->downloadsInFlight(), 0);
        QVERIFY(!QFile::exists(dir() + "/file-2"));
        QVERIFY(!QFile::exists(dir() + "/file-2.part"));

        service->script("GET", "/api/files", fileReply("ok", "text/plain"));
        const auto third = testsupport::await(cache->local("file-2"));
        QCOMPARE(readAll(third.path), QByteArray("ok"));
        QCOMPARE(service->countOf("GET", "/api/files"), 2);
    }

    // With a Content-Length the loss shows as too few bytes. A chunked body announces no total, so
    // only the missing final chunk reveals it.
    void cutOffDownloadLeavesNoFile_data() {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("short of Content-Length") << false;
        QTest::newRow("chunked, closed mid-body") << true;
    }

    void cutOffDownloadLeavesNoFile() {
        QFETCH(bool, chunked);
        DevReply reply = fileReply({}, "video/mp4");
        // The pieces add up to 4000 + 4000 = 8000 bytes, and the cut at 6000 comes before the body
        // is complete.
        reply.chunks = {{QByteArray(4000, 'a')}, {QByteArray(4000, 'b'), 30}};
        reply.chunked = chunked;
        reply.cutAfter = 6000;
        service->script("GET", "/api/files", reply);

        // Starts as Other, so finding ConnectionLost below proves that the kind came from the
        // thrown error.
        NetworkError lost(NetworkError::Kind::Other);
        QVERIFY(as<NetworkError>(failureOf(cache->local("video-1")), lost));
        QCOMPARE(lost.kind(), NetworkError::Kind::ConnectionLost);
        QCOMPARE(entriesBelow(dir()), QStringList());
        QCOMPARE(cache->downloadsInFlight(), 0);
    }

    void missingOrStrayTypeFile() {
        // Bytes without a type file: a hit, typed as raw bytes.
        cache->store("img", "image/gif", "pic-1");
        // Removed behind the cache's back, so the next call has to judge by what is on disk.
        QVERIFY(QFile::remove(dir() + "/pic-1.type"));
        QCOMPARE(testsupport::await(cache->local("pic-1")).type, QString("application/octet-stream"));
        // A type file without its bytes file is no hit: it downloads, and the new type replaces it.
        cache->store("img", "image/gif", "pic-2");
        QVERIFY(QFile::remove(dir() + "/pic-2"));
        QCOMPARE(service->requests().size(), 0);
        service->script("GET", "/api/files", fileReply("new", "image/webp"));
        const auto local = testsupport::await(cache->local("pic-2"));
        QCOMPARE(local.type, QString("image/webp"));
        QCOMPARE(readAll(dir() + "/pic-2.type"), QByteArray("image/webp"));
        QCOMPARE(service->countOf("GET", "/api/files"), 1);
    }

    void withoutClientOnlyCachedFilesAreServed() {
        // Storing and reading cached files must work without a client; only a miss needs one, and
        // it fails as signed out.
        cache->api.reset();
        cache->store("held", "text/plain", "kept");
        QCOMPARE(testsupport::await(cache->local("kept")).type, QString("text/plain"));
        AuthError signedOut = AuthError::server("");
        QVERIFY(as<AuthError>(failureOf(cache->local("absent")), signedOut));
        QVERIFY(signedOut.isSignedOut());
        QCOMPARE(service->requests().size(), 0);
    }

    void aCallerThatStopsWaitingLeavesTheDownloadToTheOthers() {
        DevReply reply = fileReply("shared", "text/plain");
        reply.hold = true;
        service->script("GET", "/api/files", reply);

        CancellationToken firstGivesUp;
        auto first = cache->local("doc-1", firstGivesUp);
        auto second = cache->local("doc-1");
        QTRY_COMPARE(service->heldCount(), 1);
        // Cancelled only once the request is held, so the download is certainly running when its
        // first caller leaves.
        firstGivesUp.cancel();
        NetworkError cancelled(NetworkError::Kind::Other);
        QVERIFY(as<NetworkError>(failureOf(std::move(first)), cancelled));
        QVERIFY(cancelled.isCancelled());
        // Still one in flight: cancelling ended that caller's wait, not the shared transfer.
        QCOMPARE(cache->downloadsInFlight(), 1);

        service->release();
        QCOMPARE(readAll(testsupport::await(std::move(second)).path), QByteArray("shared"));
        // The download cleared its own entry although its starter had gone.
        QCOMPARE(cache->downloadsInFlight(), 0);
        QCOMPARE(service->countOf("GET", "/api/files"), 1);
    }
};

QTEST_GUILESS_MAIN(TestFileCache)
#include "tst_filecache.moc"
