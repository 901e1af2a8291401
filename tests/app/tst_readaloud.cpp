/*
 * Drives reading aloud in the model against a development service and a fake audio output, so that
 * loading, playing and ending happen when a test says so. speak() posts the text to /api/speech,
 * the answer is played on the fake speakers, and the state changes land in the page's audio list,
 * which the tests compare as an exact sequence. A held reply keeps a request loading until
 * release(). The rig uses both the service and the speakers, so init() builds it last and
 * cleanup() destroys it first.
 */
#include "app/appmodel_fixture.h"
#include "common/MediaFakes.h"

#include <QSignalSpy>

using namespace tesmor;
using namespace std::chrono_literals;
using testsupport::FakeAudioOutput;

class TestReadAloud : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> service;
    // The rig keeps a bare pointer to this, so it is declared before the rig and replaced only in
    // init(), when no rig is left.
    std::unique_ptr<FakeAudioOutput> speakers;
    std::unique_ptr<apptest::ModelRig> rig;
    // Borrowed from the rig: it dangles once the rig is reset, until makeRig() sets it again.
    AppModel* model = nullptr;

    // A reference to the page's own list, so clearing it in a test makes later comparisons start
    // from that point.
    QStringList& calls() { return rig->page.audio; }

    // An empty name gives a model that is not signed in. Called again within a test, it replaces
    // the rig and with it the model, so pointers taken from the old one are no longer valid.
    void makeRig(const QString& sub) {
        rig = std::make_unique<apptest::ModelRig>(
            *service, sub, [this](apptest::ModelRig& r) { r.audioOutput = speakers.get(); });
        model = rig->model.get();
    }
    // A message with no entry counts as idle too, so only calls() tells one that ended from one
    // that was never asked for.
    QString stateOf(const QString& id) const { return model->audio().value(id, "idle"); }

    // The script serves one request only; a second request made meanwhile gets the service's usual
    // answer. That is how a newer request can overtake a held one.
    void holdNextSpeech(DevReply reply = DevReply::text(200, "spoken bytes", "audio/wav")) {
        reply.hold = true;
        service->script("POST", "/api/speech", reply);
    }
    // Once the service holds the request, it has surely been sent, so a following speak() or
    // release() meets it in flight.
    void waitForHeld(int count) { QTRY_COMPARE(service->heldCount(), count); }

private slots:
    void init() {
        service = apptest::startService();
        QVERIFY(service);
        speakers = std::make_unique<FakeAudioOutput>();
        makeRig("alice");
        QVERIFY(model->auth()->isSignedIn());
    }
    void cleanup() {
        rig.reset();
        service.reset();
    }

    void anotherMessageStopsTheOneReadingNow() {
        model->speak("msgA", "first answer");
        QCOMPARE(stateOf("msgA"), QString("loading"));
        QTRY_COMPARE(stateOf("msgA"), QString("playing"));
        QCOMPARE(speakers->players.size(), 1);
        QVERIFY(speakers->players[0]->playing);
        // The text goes to the service as it is.
        QCOMPARE(service->requestsTo("POST", "/api/speech").value(0).json().toObject().value("text"),
                 QJsonValue("first answer"));

        model->speak("msgB", "second answer");
        // Checked without waiting: speak() must have stopped and destroyed the old player by the
        // time it returns. The record outlives the player it describes, so its flags can still be
        // read.
        const auto first = speakers->players[0];
        QVERIFY(!first->playing);
        QCOMPARE(first->stops, 1);
        QVERIFY(first->destroyed);
        QCOMPARE(stateOf("msgA"), QString("idle"));
        QTRY_COMPARE(stateOf("msgB"), QString("playing"));
        QCOMPARE(model->player() != nullptr, true);
        QCOMPARE(calls(),
                 QStringList({"msgA=loading", "msgA=playing", "msgA=idle", "msgB=loading", "msgB=playing"}));
        QCOMPARE(model->toast(), std::nullopt);
    }

    void askingAgainWhileLoadingDropsTheAudio() {
        holdNextSpeech();
        model->speak("msgA", "text");
        waitForHeld(1);
        // A second request for the message that is loading cancels it and sends nothing, hence the
        // single request counted below.
        model->speak("msgA", "text");
        QCOMPARE(stateOf("msgA"), QString("idle"));
        service->release();
        QTRY_COMPARE(service->requestsTo("POST", "/api/speech").size(), 1);
        // There is no event to wait for when nothing should happen, so the released reply gets 100
        // ms in which it could wrongly make a player.
        QTest::qWait(100);
        QVERIFY(speakers->players.isEmpty());
        QCOMPARE(calls(), QStringList({"msgA=loading", "msgA=idle"}));
    }

    void anotherMessageWhileOneLoadsDropsTheFirstAudio() {
        holdNextSpeech();
        model->speak("msgA", "first");
        waitForHeld(1);
        model->speak("msgB", "second");
        QCOMPARE(stateOf("msgA"), QString("idle"));
        QTRY_COMPARE(stateOf("msgB"), QString("playing"));
        service->release();
        QTest::qWait(100);
        // The one player belongs to msgB; the late audio of msgA must not add a second.
        QCOMPARE(speakers->players.size(), 1);
        QCOMPARE(calls(), QStringList({"msgA=loading", "msgA=idle", "msgB=loading", "msgB=playing"}));
    }

    void playbackToItsEndTouchesOnlyItsMessage() {
        model->speak("msgA", "first");
        QTRY_COMPARE(stateOf("msgA"), QString("playing"));
        model->speak("msgB", "second");
        QTRY_COMPARE(stateOf("msgB"), QString("playing"));
        calls().clear();
        speakers->finishNewest();
        QTRY_COMPARE(stateOf("msgB"), QString("idle"));
        QCOMPARE(calls(), QStringList({"msgB=idle"}));
        // An ended message keeps its entry, set to idle, so both messages are still listed.
        QCOMPARE(model->audio().size(), 2);
        // The finished player stays until something replaces it.
        QVERIFY(model->player());
        model->stopAudio();
        QVERIFY(!model->player());
        // Stopping after the end drops the player but reports idle no second time.
        QCOMPARE(calls(), QStringList({"msgB=idle"}));
    }

    void failuresEndIdleWithTheirToast_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<bool>("speakersThere");
        QTest::addColumn<bool>("failsWhilePlaying");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QStringList>("expectedCalls");
        const QStringList failedWhileLoading{"msgA=loading", "msgA=idle"};
        QTest::newRow("out of credits") << 402 << QByteArray("INSUFFICIENT_CREDITS") << true << false
                                        << "You’re out of credits." << failedWhileLoading;
        // The same status as the row above with another code: 402 alone does not give the credits
        // toast.
        QTest::newRow("another refusal") << 402 << QByteArray("PAYMENT") << true << false
                                         << "Couldn’t read that aloud." << failedWhileLoading;
        QTest::newRow("service error")
            << 500 << QByteArray() << true << false << "Couldn’t read that aloud." << failedWhileLoading;
        // The service answers 200 here, so the failure comes from the output alone, and playing is
        // never reported.
        QTest::newRow("no speakers") << 200 << QByteArray() << false << false << "Couldn’t read that aloud."
                                     << failedWhileLoading;
        QTest::newRow("unplayable audio")
            << 200 << QByteArray() << true << true << "Couldn’t read that aloud."
            << QStringList{"msgA=loading", "msgA=playing", "msgA=idle"};
    }
    void failuresEndIdleWithTheirToast() {
        QFETCH(int, status);
        QFETCH(QByteArray, code);
        QFETCH(bool, speakersThere);
        QFETCH(bool, failsWhilePlaying);
        QFETCH(QString, toast);
        QFETCH(QStringList, expectedCalls);
        // Rows with status 200 script nothing and get the service's usual speech, so their failure
        // has to come from the speakers.
        if (status != 200) {
            QJsonObject body{{"error", "refused"}};
            if (!code.isEmpty())
                body.insert("code", QString::fromLatin1(code));
            service->script("POST", "/api/speech", DevReply::json(status, body));
        }
        speakers->available = speakersThere;
        model->speak("msgA", "text");
        if (failsWhilePlaying) {
            // The failure needs a player to happen to, so the test waits until there is one.
            QTRY_COMPARE(stateOf("msgA"), QString("playing"));
            speakers->failNewest();
        }
        QTRY_COMPARE(model->toast(), std::optional<QString>(toast));
        QCOMPARE(stateOf("msgA"), QString("idle"));
        QCOMPARE(calls(), expectedCalls);
        QVERIFY(!model->player());
    }

    void signedOutTheRequestFailsWithTheToast() {
        makeRig(QString());
        model->speak("msgA", "text");
        QTRY_COMPARE(model->toast(), std::optional<QString>("Couldn’t read that aloud."));
        QCOMPARE(calls(), QStringList({"msgA=loading", "msgA=idle"}));
        // The request fails before it leaves the model: the service sees none.
        QCOMPARE(service->countOf("POST", "/api/speech"), 0);
    }

    void aLateFailureLeavesTheNewerRequestAlone() {
        // The first request fails, but only after the message was stopped and asked for again.
        holdNextSpeech(DevReply::json(500, QJsonObject{{"error", "busy"}}));
        model->speak("msgA", "text");
        waitForHeld(1);
        // The first of these two calls cancels the held request, the second starts a new one,
        // which gets the usual answer because the script is used up.
        model->speak("msgA", "text");
        model->speak("msgA", "text");
        QTRY_COMPARE(stateOf("msgA"), QString("playing"));
        // Made only now, so that it counts just the toast of the late failure. That toast is still
        // shown, while the state stays with the newer request.
        QSignalSpy toasts(model, &AppModel::toastShown);
        service->release();
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(model->toast(), std::optional<QString>("Couldn’t read that aloud."));
        QCOMPARE(stateOf("msgA"), QString("playing"));
        QCOMPARE(calls(), QStringList({"msgA=loading", "msgA=idle", "msgA=loading", "msgA=playing"}));
        QVERIFY(speakers->players.last()->playing);
    }

    void aStoppedPlayerReportsNothingLate() {
        model->speak("msgA", "text");
        QTRY_COMPARE(stateOf("msgA"), QString("playing"));
        const auto record = speakers->players.last();
        // Taken before the stop, because stopping clears the delegate in the record and the test
        // still has to call it afterwards.
        QPointer<PlayerDelegate> delegate = record->delegate;
        QVERIFY(delegate);
        model->stopAudio();
        // Cut off before it was stopped.
        QVERIFY(!record->delegate);
        QCOMPARE(record->stops, 1);
        // Even an end already on its way changes nothing once the player was stopped.
        model->speak("msgA", "text");
        QCOMPARE(stateOf("msgA"), QString("loading"));
        // Arrives while the same message is loading again. If it counted, the list below would
        // hold one more "msgA=idle" after the second loading.
        delegate->audioPlayerDidFinishPlaying(true);
        QTRY_COMPARE(stateOf("msgA"), QString("playing"));
        QCOMPARE(calls(),
                 QStringList({"msgA=loading", "msgA=playing", "msgA=idle", "msgA=loading", "msgA=playing"}));
    }
};

QTEST_GUILESS_MAIN(TestReadAloud)
#include "tst_readaloud.moc"
