/*
 * Checks the job status, transcription and speech calls of TesmorAPI, with file downloads along
 * the way, over real requests to a DevService that runs inside the test. A test either lets the
 * service answer through its own routes, after registering a job or setting a balance, or scripts
 * the next reply to a path to see how the client reads unusual bodies. The client's result is then
 * compared with plain values, and the requests the service recorded show what was sent. All tests
 * share one service, so init() clears scripts, requests and the balance before each of them.
 */
#include "api/TesmorAPI.h"
#include "common/TestSupport.h"
#include "devservice/AccountModule.h"
#include "devservice/DevJobs.h"
#include "devservice/DevService.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;
using testsupport::await;
using testsupport::expectThrow;
using testsupport::noSession;
using testsupport::provide;
using testsupport::tokenRequests;

namespace {} // namespace

// One service runs for the whole class. The two clients hold tokens of different accounts, which
// lets a test check that one account cannot see what belongs to the other.
class TestCallsMedia : public QObject {
    Q_OBJECT
    DevService service;
    TesmorAPI alice;
    TesmorAPI bob;

private slots:
    void initTestCase() {
        QVERIFY(service.start());
        alice = TesmorAPI{provide(service.issueAccessToken("alice")), service.baseURL()};
        bob = TesmorAPI{provide(service.issueAccessToken("bob")), service.baseURL()};
    }
    // The wait comes first, because a request still running from the last test could otherwise be
    // recorded after the lists are cleared. The balance is set again each time since
    // speechWithoutCredits() leaves it at zero.
    void init() {
        QVERIFY(service.waitUntilIdle());
        service.clearScripts();
        service.clearRequests();
        service.module<AccountModule>()->account("alice").balance = 5000;
    }

    // ---- Media jobs ----

    void videoJobCompletesAfterAFewPolls() {
        DevJob job;
        job.kind = "video";
        job.pollsUntilDone = 2;
        job.fileBytes = "tiny video";
        job.mediaType = "video/mp4";
        job.account = "alice";
        const QString token = registerDevJob(service, job);

        // With pollsUntilDone at 2, the first two polls are pending and the third is completed.
        // The first poll is compared as a whole, so a pending job must equal a default JobStatus
        // and carry no file, media type or message.
        QCOMPARE(await(alice.jobStatus("video", token)), JobStatus{});
        QCOMPARE(await(alice.jobStatus("video", token)).status, "pending");
        const JobStatus done = await(alice.jobStatus("video", token));
        QCOMPARE(done.status, "completed");
        QCOMPARE(done.mediaType, std::optional<QString>("video/mp4"));
        QVERIFY(done.fileId);
        // The finished file is one of the account's files.
        QTemporaryDir dir;
        QCOMPARE(await(alice.downloadFile(*done.fileId, dir.filePath("v"))), "video/mp4");
        QFile file(dir.filePath("v"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("tiny video"));
        // Asking again gives the same file.
        QCOMPARE(await(alice.jobStatus("video", token)).fileId, done.fileId);

        // Another account's job, or the job under another kind, is gone.
        QCOMPARE(expectThrow<APIError>([&] { await(bob.jobStatus("video", token)); }).status, 404);
        QCOMPARE(expectThrow<APIError>([&] { await(alice.jobStatus("music", token)); }).status, 404);
    }

    void songJobsReportLyricsOrFailure() {
        DevJob song;
        song.kind = "music";
        song.pollsUntilDone = 0;
        song.fileBytes = "tiny song";
        song.mediaType = "audio/mpeg";
        song.lyrics = "la la la";
        const JobStatus done = await(alice.jobStatus("music", registerDevJob(service, song)));
        QCOMPARE(done.status, "completed");
        QCOMPARE(done.lyrics, std::optional<QString>("la la la"));

        // A job started without a file of its own still ends with a small one of its kind.
        DevJob bare;
        bare.kind = "music";
        bare.pollsUntilDone = 0;
        const JobStatus standIn = await(alice.jobStatus("music", registerDevJob(service, bare)));
        QCOMPARE(standIn.mediaType, std::optional<QString>("audio/wav"));
        QTemporaryDir dir;
        QCOMPARE(await(alice.downloadFile(*standIn.fileId, dir.filePath("s"))), "audio/wav");
        QVERIFY(QFileInfo(dir.filePath("s")).size() > 44);

        // The copy keeps the song's bytes and lyrics, so this also shows that a failure wins over
        // a file the job already has: the status is "error" and no file id is given.
        DevJob failing = song;
        failing.failWith = "The model refused.";
        const JobStatus failed = await(alice.jobStatus("music", registerDevJob(service, failing)));
        QCOMPARE(failed.status, "error");
        QCOMPARE(failed.message, std::optional<QString>("The model refused."));
        QVERIFY(!failed.fileId);
    }

    void jobReplies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<JobStatus>("expected");
        QTest::newRow("empty") << QByteArray("{}") << JobStatus{};
        // A field of the wrong JSON type counts as absent and does not spoil the others. Status 3
        // falls back to "pending" while the file id "f" is kept. The values of JobStatus are given
        // by position: status, file id, url, media type, lyrics, message.
        QTest::newRow("numeric status")
            << QByteArray(R"({"status":3,"fileId":"f"})") << JobStatus{"pending", "f", {}, {}, {}, {}};
        QTest::newRow("numeric url") << QByteArray(R"({"status":"completed","fileId":"f","url":5})")
                                     << JobStatus{"completed", "f", {}, {}, {}, {}};
        QTest::newRow("everything")
            << QByteArray(R"({"status":"completed","fileId":"f","url":"https://x/v",)"
                          R"("mediaType":"video/mp4","lyrics":"l","message":"m","extra":true})")
            << JobStatus{"completed", "f", "https://x/v", "video/mp4", "l", "m"};
        // A list is valid JSON without the expected fields, so it reads as the default status. A
        // body that is not JSON at all is an error instead, as jobFailures() shows.
        QTest::newRow("a list") << QByteArray(R"([{"status":"completed"}])") << JobStatus{};
    }
    void jobReplies() {
        QFETCH(QByteArray, body);
        QFETCH(JobStatus, expected);
        // The scripted reply answers in place of the service's own route, so the job "j" does not
        // have to exist.
        service.script("GET", "/api/video", DevReply::text(200, body, "application/json"));
        QCOMPARE(await(alice.jobStatus("video", "j")), expected);
    }

    void jobFailures() {
        service.script("GET", "/api/video", DevReply::text(200, "pending", "text/plain"));
        expectThrow<DecodingError>([&] { await(alice.jobStatus("video", "j")); });
        service.script("GET", "/api/video", DevReply::json(404, QJsonObject{{"error", "No such job"}}));
        const auto gone = expectThrow<APIError>([&] { await(alice.jobStatus("video", "j")); });
        QCOMPARE(gone.status, 404);
        QCOMPARE(gone.message, "No such job");
    }

    void jobTokenIsEscapedAndKindIsNot() {
        service.script("GET", "/api/music", DevReply::json(200, QJsonObject{}));
        await(alice.jobStatus("music", "a/b&c=d e+f-._~"));
        const DevRequest r = service.requests().last();
        QCOMPARE(r.method, QByteArray("GET"));
        // Each reserved character of the token must be escaped, or "&" and "=" would start a new
        // query item and "+" could be read as a space. A space becomes %20, and the unreserved
        // characters "-._~" stay as they are.
        QCOMPARE(r.target, QByteArray("/api/music?job=a%2Fb%26c%3Dd%20e%2Bf-._~"));
        QVERIFY(!r.hasHeader("Content-Type"));
    }

    // ---- Transcription ----

    void transcription() {
        // The length is given because the data starts with a zero byte, at which a constructor
        // without a length would stop. Three control bytes and the nine letters of "recording"
        // make 12.
        const QByteArray audio("\0\1\2recording", 12);
        QCOMPARE(await(alice.transcribe(audio, "audio/mp4")), "Hello from the development service.");
        const DevRequest r = service.requests().last();
        QCOMPARE(r.target, QByteArray("/api/transcribe"));
        QCOMPARE(r.body, audio);
        QCOMPARE(r.header("Content-Type"), QByteArray("audio/mp4"));

        const auto rejected = expectThrow<APIError>([&] { await(alice.transcribe("", "audio/mp4")); });
        QCOMPARE(rejected.status, 400);
    }

    void transcriptionReplies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty object") << QByteArray("{}") << "";
        QTest::newRow("numeric text") << QByteArray(R"({"text":5})") << "";
        // The raw string holds the JSON escape \n, which the JSON reader turns into a line break.
        // The expected text has that break and both runs of spaces, so nothing may be trimmed.
        QTest::newRow("untrimmed") << QByteArray(R"({"text":"  hi there \n"})") << "  hi there \n";
        QTest::newRow("a list") << QByteArray(R"(["text"])") << "";
    }
    void transcriptionReplies() {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        service.script("POST", "/api/transcribe", DevReply::text(200, body, "application/json"));
        QCOMPARE(await(alice.transcribe("a", "audio/mp4")), text);
    }

    void transcriptionThatIsNotJson() {
        service.script("POST", "/api/transcribe", DevReply::text(200, "hello", "text/plain"));
        expectThrow<DecodingError>([&] { await(alice.transcribe("a", "audio/mp4")); });
    }

    // ---- Speech ----

    void speech() {
        const QByteArray audio = await(alice.speech("Read this aloud."));
        QVERIFY(audio.startsWith("RIFF"));
        // A WAV file starts with "RIFF", then a four-byte size, then "WAVE", which is why the
        // second mark is looked for at offset 8.
        QCOMPARE(audio.mid(8, 4), QByteArray("WAVE"));
        QCOMPARE(service.requests().last().json(), QJsonValue(QJsonObject{{"text", "Read this aloud."}}));
        QCOMPARE(service.requests().last().header("Content-Type"), QByteArray("application/json"));

        // An empty text is sent as it is.
        service.script("POST", "/api/speech", DevReply::text(200, "", "audio/mpeg"));
        // The empty body of a successful reply comes back as empty audio and raises no error.
        QCOMPARE(await(alice.speech("")), QByteArray());
        QCOMPARE(service.requests().last().body, QByteArray(R"({"text":""})"));
    }

    void speechWithoutCredits() {
        service.module<AccountModule>()->account("alice").balance = 0;
        const auto e = expectThrow<APIError>([&] { await(alice.speech("hi")); });
        QCOMPARE(e.status, 402);
        QCOMPARE(e.code, std::optional<QString>("INSUFFICIENT_CREDITS"));
        // The same empty balance refuses a second kind of call, so the error code does not depend
        // on which route was asked.
        QCOMPARE(expectThrow<APIError>([&] { await(alice.transcribe("a", "audio/mp4")); }).code,
                 std::optional<QString>("INSUFFICIENT_CREDITS"));
    }

    void signedOutCalls() {
        // The service issued no such token. Each pass of the loop makes a different call, and all
        // three must report the same status and code.
        const TesmorAPI stranger{provide("unknown"), service.baseURL()};
        for (int i = 0; i < 3; ++i) {
            const auto e = expectThrow<APIError>([&] {
                if (i == 0)
                    await(stranger.jobStatus("video", "j"));
                else if (i == 1)
                    await(stranger.transcribe("a", "audio/mp4"));
                else
                    await(stranger.speech("a"));
            });
            QCOMPARE(e.status, 401);
            QCOMPARE(e.code, std::optional<QString>("SIGNED_OUT"));
        }
    }
};

QTEST_GUILESS_MAIN(TestCallsMedia)
#include "tst_calls_media.moc"
