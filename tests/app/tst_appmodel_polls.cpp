/*
 * Checks how pending video and song jobs are polled: when a check goes out, when the job is given
 * up, what a reply makes of the stored media and what ends a poll early. A test scripts replies in
 * the service, then builds a rig whose chat already holds a pending job, so polling starts with
 * the rig itself. From there it moves the rig's manual clock to bring on the checks, counts the
 * requests the service received and reads the media back from the chat's last message. The service
 * has to exist before the rig, and replies are scripted before the clock is moved.
 */
#include "appmodel_fixture.h"

#include "devservice/DevJobs.h"

using namespace apptest;

Q_DECLARE_METATYPE(QJsonObject)

namespace {

// Fixed ids let the tests find the seeded chat again and ask videoPolls(), which is keyed by
// message id, about its answer.
const QString kChat = QStringLiteral("chatpolled01");
const QString kAnswer = QStringLiteral("answerpoll01");

// A chat whose answer is a media job still running.
Chat chatWith(const QJsonObject& media) {
    ChatMessage question = messageOf("user", "make something");
    ChatMessage answer;
    answer.id = kAnswer;
    answer.role = "assistant";
    // The message itself is finished; only the media inside it is pending. The two states are
    // separate, and it is the media's that keeps a poll going.
    answer.pending = false;
    answer.media = Media::fromJson(media);
    return Chat{kChat, "polled", 1000, 2000, {question, answer}};
}

// An empty job or a missing start time leaves the key out altogether instead of writing an empty
// value. That gives media with nothing to check with, and lets timeLimits() add the start time
// later.
QJsonObject pendingVideo(const QString& job, std::optional<double> startedAt) {
    QJsonObject media{{"type", "video"}, {"status", "pending"}, {"prompt", "waves"}};
    if (!job.isEmpty())
        media.insert("job", job);
    if (startedAt)
        media.insert("startedAt", *startedAt);
    return media;
}

DevReply running() {
    return DevReply::json(200, QJsonObject{{"status", "pending"}});
}

} // namespace

class TestAppModelPolls : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> svc;

    // Counts the requests since init() made the service. Videos and songs have separate paths, so
    // a song test has to pass its kind or it would count nothing.
    int checks(const QString& kind = "video") { return svc->countOf("GET", "/api/" + kind); }

    std::unique_ptr<ModelRig> rigWith(const QJsonObject& media) {
        return std::make_unique<ModelRig>(*svc, "alice",
                                          [&](ModelRig& rig) { rig.seedChats("alice", {chatWith(media)}); });
    }

    // Reads the media of the chat's last message, which is the seeded answer. The callers
    // dereference the result directly, so it suits only chats whose last message has media.
    std::optional<Media> mediaOf(ModelRig& rig) { return rig.lastMessage(kChat).media; }

    // The poll sleeps `waitMs` (no check a millisecond before, one at the end of it).
    void expectCheckAfter(ModelRig& rig, qint64 waitMs, int& done) {
        // The wait has to be registered with the clock before the clock moves. Moved earlier, the
        // time would pass unnoticed and the wait would begin from the later moment.
        QTRY_VERIFY2(rig.clock.pendingDurations().contains(waitMs), qPrintable(QString::number(waitMs)));
        rig.clock.advance(Milliseconds(waitMs - 1));
        // A request that must not happen cannot be waited for, so a little real time passes to let
        // a premature one reach the service. For a wait of 4000 this is the state at 3999 ms.
        QTest::qWait(30);
        QCOMPARE(checks(), done);
        rig.clock.advance(1ms);
        // The count belongs to the caller, so a row of calls adds up and each one expects exactly
        // one more request than the last.
        ++done;
        QTRY_COMPARE(checks(), done);
    }

private slots:
    void init() {
        svc = startService();
        QVERIFY(svc);
    }
    void cleanup() { svc.reset(); }

    // The first wait is 4 s and a "running" reply makes the next one 6 s. Failures in a row double
    // it: 12, 24, then 48 s. The second "running" brings it back to 6 s, and the failure after
    // that gives 12 s again, not 96 s.
    void waitsBetweenChecks() {
        // Running, three failures, running again, one more failure.
        for (const DevReply& reply : {running(), DevReply::json(500, QJsonObject{{"error", "busy"}}),
                                      DevReply::json(503, QJsonObject{}), DevReply::text(502, "bad gateway"),
                                      running(), DevReply::json(500, QJsonObject{}), running()})
            svc->script("GET", "/api/video", reply);
        auto rig = rigWith(pendingVideo("job-waits", double(QDateTime::currentMSecsSinceEpoch())));
        // Polling has to go on while the app is in the background, so the whole sequence runs
        // inactive.
        rig->model->setActive(false);
        QVERIFY(rig->model->videoPolls().contains(kAnswer));
        int done = 0;
        for (qint64 wait : {4000, 6000, 12000, 24000, 48000, 6000, 12000})
            expectCheckAfter(*rig, wait, done);
        QCOMPARE(svc->requestsTo("GET", "/api/video").last().query.queryItemValue("job"),
                 QString("job-waits"));
        // Four failed checks have gone by, and none of them may turn the media into an error.
        QCOMPARE(mediaOf(*rig)->status, std::optional<QString>("pending"));
    }

    void timeLimits_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("startedAgo");
        QTest::addColumn<int>("checksBeforeGivingUp");
        // The limit is inclusive. A video started exactly 1,500,000 ms (25 minutes) ago still gets
        // its check; one millisecond more and it is given up without a request.
        QTest::newRow("video at its limit: checked once more") << "video" << 1'500'000.0 << 1;
        QTest::newRow("video past its limit") << "video" << 1'500'001.0 << 0;
        // Songs have a shorter limit of their own, 900,000 ms or 15 minutes, with the same
        // inclusive edge.
        QTest::newRow("song at its limit") << "music" << 900'000.0 << 1;
        QTest::newRow("song past its limit") << "music" << 900'001.0 << 0;
    }
    void timeLimits() {
        QFETCH(QString, type);
        QFETCH(double, startedAgo);
        QFETCH(int, checksBeforeGivingUp);
        svc->script("GET", "/api/" + type, running(), -1);
        QJsonObject media = pendingVideo("job-limit", std::nullopt);
        media["type"] = type;
        std::unique_ptr<ModelRig> rig;
        // The age must be right to the millisecond, so the start time is taken from the rig's own
        // clock, which can first be read inside this callback.
        rig = std::make_unique<ModelRig>(*svc, "alice", [&](ModelRig& r) {
            media["startedAt"] = r.clock.nowMs() - startedAgo;
            r.seedChats("alice", {chatWith(media)});
        });
        if (checksBeforeGivingUp > 0) {
            QCOMPARE(mediaOf(*rig)->status, std::optional<QString>("pending"));
            // The request goes out when the job is 4 s over its limit, for a video at 1,504,000
            // ms. So the limit is tested before a wait begins, not between the wait and its check.
            rig->clock.advance(4s);
            // Answered "running"; the next check, before any wait, finds the time is up.
            QTRY_COMPARE(checks(type), 1);
        }
        QTRY_COMPARE(mediaOf(*rig)->status, std::optional<QString>("error"));
        // The stored type is "music", but the message shown to the user says "song".
        const QString what = type == "music" ? "song" : "video";
        QCOMPARE(mediaOf(*rig)->message, "The " + what + " took too long. Ask again to try once more.");
        QCOMPARE(checks(type), checksBeforeGivingUp);
        // The poll's entry may go a moment after the error is written, hence the wait.
        QTRY_VERIFY(rig->model->videoPolls().isEmpty());
    }

    // What one check's reply makes of the media.
    void outcomes_data() {
        QTest::addColumn<QJsonObject>("before");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<QJsonObject>("after");
        QTest::addColumn<int>("attention");
        // The start time of 1.0e13 ms lies in the year 2286, so the time limit cannot interfere.
        // The url, lyrics and requestId are there to show which fields an outcome replaces, drops
        // or keeps.
        const QJsonObject song{{"type", "music"},       {"status", "pending"},
                               {"job", "job-song"},     {"url", "https://old.example/a.mp3"},
                               {"lyrics", "old words"}, {"startedAt", 1.0e13},
                               {"requestId", "req-1"}};
        QJsonObject songDone = song;
        songDone["status"] = "done";
        songDone["fileId"] = "file-song";
        songDone["mediaType"] = "audio/mpeg";
        songDone["lyrics"] = "new words";
        // With a file id in the reply the old url goes and the reply's own url is not taken
        // either.
        songDone.remove("url");
        QTest::newRow("song done: file id, no url, new lyrics, attention")
            << song << 200
            << QJsonValue(QJsonObject{{"status", "completed"},
                                      {"fileId", "file-song"},
                                      {"mediaType", "audio/mpeg"},
                                      {"lyrics", "new words"},
                                      {"url", "https://ignored.example"}})
            << songDone << 1;
        // Without a file id the reply's url replaces the old one. The empty lyrics in the reply
        // leave "old words" in place.
        QJsonObject byUrl = song;
        byUrl["status"] = "done";
        byUrl["url"] = "https://cdn.example/b.mp3";
        QTest::newRow("done by url; empty lyrics keep the old ones")
            << song << 200
            << QJsonValue(
                   QJsonObject{{"status", "completed"}, {"url", "https://cdn.example/b.mp3"}, {"lyrics", ""}})
            << byUrl << 1;
        const QJsonObject video = pendingVideo("job-video", 1.0e13);
        QJsonObject failed = video;
        failed["status"] = "error";
        failed["message"] = "The model refused.";
        QTest::newRow("job failed") << video << 200
                                    << QJsonValue(QJsonObject{{"status", "error"},
                                                              {"message", "The model refused."}})
                                    << failed << 0;
        // No message key is added when the service gave none, so the stored media differs from the
        // earlier one in its status alone.
        QJsonObject failedSilently = video;
        failedSilently["status"] = "error";
        QTest::newRow("job failed without a message")
            << video << 200 << QJsonValue(QJsonObject{{"status", "error"}}) << failedSilently << 0;
        QJsonObject gone = video;
        gone["status"] = "error";
        gone["message"] = "This can’t be found any more. Ask again to make a new one.";
        QTest::newRow("404") << video << 404 << QJsonValue(QJsonObject{{"error", "Job not found"}}) << gone
                             << 0;
        QTest::newRow("401 stops quietly, still pending")
            << video << 401 << QJsonValue(QJsonObject{{"error", "Unauthorized"}}) << video << 0;
        // With no job at the top level the token is taken from inside the operation, and the
        // operation stays in the stored media afterwards.
        QJsonObject byOperation = video;
        byOperation.remove("job");
        byOperation["operation"] = QJsonObject{{"job", "job-video"}};
        QJsonObject operationDone = byOperation;
        operationDone["status"] = "done";
        operationDone["fileId"] = "file-v";
        QTest::newRow("job token from the operation")
            << byOperation << 200 << QJsonValue(QJsonObject{{"status", "completed"}, {"fileId", "file-v"}})
            << operationDone << 1;
    }
    void outcomes() {
        QFETCH(QJsonObject, before);
        QFETCH(int, status);
        QFETCH(QJsonValue, reply);
        QFETCH(QJsonObject, after);
        QFETCH(int, attention);
        const QString kind = before.value("type").toString();
        svc->script("GET", "/api/" + kind, DevReply::json(status, reply));
        svc->script("GET", "/api/" + kind, running(), -1); // a second check would be a fault
        auto rig = rigWith(before);
        // Attention is requested only while the app is in the background, so the expected counts
        // hold for an inactive model.
        rig->model->setActive(false);
        const double updatedBefore = rig->chat(kChat).updatedAt;
        rig->clock.advance(4s);
        QTRY_VERIFY(rig->model->videoPolls().isEmpty());
        QCOMPARE(checks(kind), 1);
        // Comparing the whole JSON also catches fields that were added or lost, not just a wrong
        // status.
        QCOMPARE(mediaOf(*rig)->toJson(), after);
        QCOMPARE(rig->attention.requests, attention);
        // An outcome stamps the chat like any edit; a quiet stop writes nothing.
        QCOMPARE(rig->chat(kChat).updatedAt > updatedBefore, after != before);
        // A minute is longer than the 48 s wait reached in waitsBetweenChecks(), so a poll still
        // alive would show itself with a second request.
        rig->clock.advance(60s);
        QTest::qWait(30);
        QCOMPARE(checks(kind), 1);
    }

    // Without a job or an operation there is nothing to ask about, so the media becomes an error
    // while the rig is being built and no poll is registered. The far-off start time rules out the
    // time limit as the cause.
    void nothingToCheckWith() {
        auto rig = rigWith(pendingVideo(QString(), 1.0e13));
        QCOMPARE(mediaOf(*rig)->status, std::optional<QString>("error"));
        QCOMPARE(mediaOf(*rig)->message,
                 std::optional<QString>("This can’t be checked any more. Ask again to make a new one."));
        QVERIFY(rig->model->videoPolls().isEmpty());
        rig->clock.advance(10s);
        QTest::qWait(30);
        QCOMPARE(checks(), 0);
    }

    void completedWithoutAFileCountsAsRunning() {
        // "Completed" with neither a file id nor a url leads to the 6 s wait of a running job.
        // Counted as a failure it would have led to 12 s.
        svc->script("GET", "/api/video", DevReply::json(200, QJsonObject{{"status", "completed"}}));
        svc->script("GET", "/api/video", DevReply::json(500, QJsonObject{}));
        svc->script("GET", "/api/video", running(), -1);
        auto rig = rigWith(pendingVideo("job-empty", 1.0e13));
        int done = 0;
        expectCheckAfter(*rig, 4000, done);
        expectCheckAfter(*rig, 6000, done);  // running
        expectCheckAfter(*rig, 12000, done); // the failure count started again
        QCOMPARE(mediaOf(*rig)->status, std::optional<QString>("pending"));
    }

    void onePollPerMessage() {
        svc->script("GET", "/api/video", running(), -1);
        auto rig = rigWith(pendingVideo("job-once", 1.0e13));
        QCOMPARE(rig->model->videoPolls().size(), 1);
        // Both calls look for pending jobs again. Polls are keyed by message id, so a doubled poll
        // could hide behind a size of 1; the request count after 4 s is what would reveal it.
        rig->model->resumeVideoJobs();
        rig->model->syncAccount();
        QCOMPARE(rig->model->videoPolls().size(), 1);
        rig->clock.advance(4s);
        QTRY_COMPARE(checks(), 1);
        QTest::qWait(30);
        QCOMPARE(checks(), 1);
    }

    void aDeletedChatEndsItsPoll() {
        svc->script("GET", "/api/video", running(), -1);
        auto rig = rigWith(pendingVideo("job-deleted", 1.0e13));
        rig->model->deleteChat(rig->chat(kChat));
        QVERIFY(rig->model->videoPolls().contains(kAnswer)); // not cancelled by the deletion ...
        rig->clock.advance(4s);
        QTRY_VERIFY(rig->model->videoPolls().isEmpty()); // ... it ends at its next check
        // The poll wakes after its wait, finds the chat gone and ends before it sends a request.
        QCOMPARE(checks(), 0);
        QVERIFY(!rig->model->store()->chat(kChat));
    }

    void resumingSkipsThePrivateChat() {
        svc->script("GET", "/api/video", running(), -1);
        ModelRig rig(*svc);
        rig.model->newPrivateChat();
        const QString id = rig.selected();
        // Just the messages are copied over, so the chat keeps its own id and stays the private
        // one.
        rig.model->store()->update(
            id, false, [&](Chat& chat) { chat.messages = chatWith(pendingVideo("job-p", 1.0e13)).messages; });
        rig.model->resumeVideoJobs();
        rig.model->syncAccount();
        QVERIFY(rig.model->videoPolls().isEmpty());
        rig.clock.advance(10s);
        QTest::qWait(30);
        QCOMPARE(checks(), 0);
    }

    // An account switch cancels the poll: nothing more is asked and nothing written, and the
    // media is polled again when its account comes back.
    void anAccountSwitchStopsThePoll() {
        svc->script("GET", "/api/video", running(), -1);
        auto rig = rigWith(pendingVideo("job-switch", 1.0e13));
        rig->signIn("bob");
        // Looked at without waiting: the switch itself must cancel the poll, not its next check.
        QVERIFY(rig->model->videoPolls().isEmpty());
        rig->clock.advance(60s);
        QTest::qWait(50);
        QCOMPARE(checks(), 0);
        // The model's store belongs to the next account by now, so a second store claims alice's
        // files and shows what was really saved for her.
        ChatStore reader(&rig->clock, rig->chatsDir());
        reader.claim("alice");
        QCOMPARE(reader.chat(kChat)->messages.last().media->status, std::optional<QString>("pending"));
    }
};

// The tests need an event loop for the network and for the queued work, but no windows.
QTEST_GUILESS_MAIN(TestAppModelPolls)
#include "tst_appmodel_polls.moc"
