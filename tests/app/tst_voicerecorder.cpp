/*
 * Checks the voice recorder's moves between Idle, Recording and Transcribing against a fake
 * backend and a fake microphone, with one manual clock in place of real time. A test builds a
 * recorder with make(), awaits start(), moves time with record(), then stops and compares the
 * recorder with the state object it shares with the fake backend. That shared state can still be
 * read once the backend is gone, so stops, file paths and destruction can be checked after a
 * release. The clock and the microphone belong to the fixture and are replaced before each test,
 * so a recorder must not outlive the test that made it.
 */
#include "app/VoiceRecorder.h"
#include "common/MediaFakes.h"
#include "common/TestSupport.h"

#include <QFileInfo>
#include <QTest>

using namespace tesmor;
using namespace std::chrono_literals;
using testsupport::await;
using testsupport::FakeMicrophone;
using testsupport::FakeRecorderBackend;
using testsupport::FakeRecorderState;

class TestVoiceRecorder : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    // Built on a raw pointer to the clock. Declared after it, so at the end of the run it is
    // destroyed first.
    std::unique_ptr<FakeMicrophone> microphone;

    // Pairs a recorder with its fake backend's state. The state is shared, so it stays readable
    // after recorder.reset() has destroyed the backend.
    struct Made {
        std::unique_ptr<VoiceRecorder> recorder;
        std::shared_ptr<FakeRecorderState> backend;
    };

    // The recorder owns the backend, and the same state pointer goes to the backend and to the
    // caller: what a test sets on it, such as power or refuse, reaches the backend. Recorders made
    // in one test share the fixture's clock and microphone.
    Made make() {
        auto state = std::make_shared<FakeRecorderState>();
        auto recorder = std::make_unique<VoiceRecorder>(
            std::make_unique<FakeRecorderBackend>(clock.get(), state), microphone.get(), clock.get());
        return {std::move(recorder), state};
    }

    // Lets virtual time pass in meter ticks.
    void record(Milliseconds length) {
        // Whole ticks only: a length that is no multiple of tickInterval is rounded up, so a test
        // that compares elapsed() exactly has to use multiples.
        for (Milliseconds t{0}; t < length; t += VoiceRecorder::tickInterval)
            clock->advance(VoiceRecorder::tickInterval);
    }

    // A start() that succeeds ends in a runtime_error, and an exception of another type passes
    // through, so neither can be taken for the expected failure.
    static VoiceRecorder::Failure::Kind failureOf(VoiceRecorder& recorder) {
        try {
            await(recorder.start());
        } catch (const VoiceRecorder::Failure& failure) {
            return failure.kind();
        }
        throw std::runtime_error("start() did not fail");
    }

private slots:
    // Qt Test calls this before each test function and each data row, so time and permission
    // answers never carry over.
    void init() {
        clock = std::make_unique<ManualClock>();
        microphone = std::make_unique<FakeMicrophone>(clock.get());
    }

    void keptRecordingMustOutlastAThirdOfASecond_data() {
        QTest::addColumn<int>("ms");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<bool>("emptyFile");
        QTest::addColumn<bool>("handedOut");
        // 300 ms yields nothing and 400 ms yields the bytes, so the rows bracket the limit from
        // both sides. The last two rows are long enough and are withheld for another reason: the
        // user discards the recording, or the file is empty.
        QTest::newRow("0.2 s kept") << 200 << true << false << false;
        QTest::newRow("0.3 s kept") << 300 << true << false << false;
        QTest::newRow("0.4 s kept") << 400 << true << false << true;
        QTest::newRow("0.4 s discarded") << 400 << false << false << false;
        QTest::newRow("0.4 s, empty file") << 400 << true << true << false;
    }
    void keptRecordingMustOutlastAThirdOfASecond() {
        QFETCH(int, ms);
        QFETCH(bool, keep);
        QFETCH(bool, emptyFile);
        QFETCH(bool, handedOut);
        auto [recorder, backend] = make();
        backend->emptyFile = emptyFile;
        await(recorder->start());
        QCOMPARE(recorder->state(), VoiceRecorder::State::Recording);
        record(Milliseconds(ms));
        QCOMPARE(recorder->elapsed(), ms / 1000.0);

        const auto bytes = await(recorder->stop(keep));
        // The backend is stopped once in each row, also when nothing is handed out.
        QCOMPARE(backend->stops, 1);
        QCOMPARE(bytes.has_value(), handedOut);
        const QString file = backend->locations.value(0);
        if (handedOut) {
            // The whole file, as the backend finished it.
            QCOMPARE(*bytes, QByteArray("ftyp aac of 0.4"));
            // With bytes handed out the file stays on disk until finished(). Without them stop()
            // itself deletes the file and returns to Idle, which is why the checks after this
            // block hold for both paths.
            QCOMPARE(recorder->state(), VoiceRecorder::State::Transcribing);
            QVERIFY(QFile::exists(file));
            recorder->finished();
        }
        QCOMPARE(recorder->state(), VoiceRecorder::State::Idle);
        QCOMPARE(recorder->level(), 0.0f);
        QVERIFY(!QFile::exists(file));
    }

    void theLimitStopsTheMicrophoneButKeepsTheRecording() {
        auto [recorder, backend] = make();
        backend->power = -25;
        await(recorder->start());
        // 300,000 ms are the 300 s at which the recorder stops the backend by itself, before
        // anyone calls stop().
        record(Milliseconds(300'000));
        QCOMPARE(backend->stops, 1);
        // The row keeps showing the last time and level; the meter has stopped.
        QCOMPARE(recorder->state(), VoiceRecorder::State::Recording);
        QCOMPARE(recorder->elapsed(), 300.0);
        QCOMPARE(recorder->level(), 0.5f);
        // No sleeper on the clock means the meter's loop has ended, so the five seconds that
        // follow cannot push elapsed() past 300.
        QCOMPARE(clock->sleepers(), 0);
        record(5s);
        QCOMPARE(recorder->elapsed(), 300.0);

        // The stopped backend reports no time; the last tick's time still counts.
        const auto bytes = await(recorder->stop(true));
        QVERIFY(bytes.has_value());
        QCOMPARE(*bytes, QByteArray("ftyp aac of 300"));
        QCOMPARE(recorder->state(), VoiceRecorder::State::Transcribing);
    }

    // The state guards start(): while Recording and while Transcribing it returns without an error
    // and without touching the backend. Only after finished() does the start count go from 1 to 2.
    void startDoesNothingUntilTheRecordingIsFinished() {
        auto [recorder, backend] = make();
        await(recorder->start());
        await(recorder->start());
        QCOMPARE(backend->starts, 1);
        record(1s);
        QVERIFY(await(recorder->stop(true)).has_value());

        await(recorder->start());
        QCOMPARE(backend->starts, 1);
        QCOMPARE(recorder->state(), VoiceRecorder::State::Transcribing);

        recorder->finished();
        // stop() has already handed the bytes over, so finished() can delete the file.
        QVERIFY(!QFile::exists(backend->locations.value(0)));
        await(recorder->start());
        QCOMPARE(backend->starts, 2);
        QCOMPARE(recorder->state(), VoiceRecorder::State::Recording);
        // The second of the first recording is not carried over.
        QCOMPARE(recorder->elapsed(), 0.0);
    }

    void failuresLeaveTheRecorderIdle_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("asked");
        using Status = MicrophoneAccess::Status;
        using Kind = VoiceRecorder::Failure::Kind;
        // `asked` counts permission requests. A stored denial fails without a new question, an
        // undetermined status asks once, and the last row passes the permission check and fails in
        // the backend.
        QTest::newRow("denied before") << int(Status::Denied) << true << false << int(Kind::Denied) << 0;
        QTest::newRow("asked, answered no")
            << int(Status::NotDetermined) << false << false << int(Kind::Denied) << 1;
        QTest::newRow("the microphone will not start")
            << int(Status::Authorized) << true << true << int(Kind::CouldNotStart) << 0;
    }
    void failuresLeaveTheRecorderIdle() {
        QFETCH(int, status);
        QFETCH(bool, answer);
        QFETCH(bool, refuse);
        QFETCH(int, kind);
        QFETCH(int, asked);
        microphone->current = MicrophoneAccess::Status(status);
        microphone->answer = answer;
        // Nothing in this test advances the clock, so a start() waiting for a delayed answer would
        // not finish.
        microphone->answerAfter = 0ms;
        auto [recorder, backend] = make();
        backend->refuse = refuse;
        QCOMPARE(int(failureOf(*recorder)), kind);
        QCOMPARE(microphone->asked, asked);
        // Without permission the backend is not tried at all; a refusing backend is tried exactly
        // once.
        QCOMPARE(backend->starts, kind == int(VoiceRecorder::Failure::Kind::Denied) ? 0 : 1);
        QCOMPARE(recorder->state(), VoiceRecorder::State::Idle);
        QCOMPARE(clock->sleepers(), 0);
    }

    void theFailureTextsNameWhatToDo() {
        // Pins the wording character by character, arrows and curly apostrophe included, so a
        // changed text has to be changed here too.
        QCOMPARE(VoiceRecorder::Failure(VoiceRecorder::Failure::Kind::Denied).description(),
                 QString("Tesmor needs microphone access. Turn it on in Settings → Privacy → Microphone."));
        QCOMPARE(VoiceRecorder::Failure(VoiceRecorder::Failure::Kind::CouldNotStart).description(),
                 QString("Couldn’t start recording."));
    }

    // Here the microphone keeps its default delay before answering, so start() is suspended
    // between the question and the answer, and the backend must stay untouched until then.
    void theFirstStartWaitsForTheAnswer() {
        microphone->current = MicrophoneAccess::Status::NotDetermined;
        auto [recorder, backend] = make();
        bool done = false;
        // Pointers are passed as parameters because a coroutine copies those into its frame, while
        // captures would stay in the lambda object. The body runs at once up to its first
        // suspension, so the question has been asked when run() returns.
        auto run = [](VoiceRecorder* r, bool* flag) -> QCoro::Task<> {
            co_await r->start();
            *flag = true;
        };
        auto task = run(recorder.get(), &done);
        QCOMPARE(microphone->asked, 1);
        QVERIFY(!done);
        QCOMPARE(backend->starts, 0);
        // Advancing the clock resumes the coroutine inside this call, so `done` can be checked
        // without an event loop.
        clock->advance(1s);
        QVERIFY(done);
        QCOMPARE(recorder->state(), VoiceRecorder::State::Recording);
    }

    void levelFollowsTheInputPower_data() {
        QTest::addColumn<float>("decibels");
        QTest::addColumn<float>("level");
        // The rows fit a straight line from -50 dB to 0 dB, cut off at both ends: level = (dB +
        // 50) / 50. So -25 gives 0.5, +3 would give 1.06 and is held at 1, and -60 would give -0.2
        // and is held at 0.
        QTest::newRow("-25 dB") << -25.0f << 0.5f;
        QTest::newRow("+3 dB") << 3.0f << 1.0f;
        QTest::newRow("0 dB") << 0.0f << 1.0f;
        QTest::newRow("-50 dB") << -50.0f << 0.0f;
        QTest::newRow("-60 dB") << -60.0f << 0.0f;
        QTest::newRow("silence") << -160.0f << 0.0f;
    }
    void levelFollowsTheInputPower() {
        QFETCH(float, decibels);
        QFETCH(float, level);
        auto [recorder, backend] = make();
        backend->power = -10; // something else first, so that each row shows a change
        await(recorder->start());
        record(100ms);
        // (-10 + 50) / 50 = 0.8.
        QCOMPARE(recorder->level(), 0.8f);
        backend->power = decibels;
        record(100ms);
        QCOMPARE(recorder->level(), level);
    }

    void recordersNeverShareAFile() {
        auto [first, firstBackend] = make();
        auto [second, secondBackend] = make();
        await(first->start());
        await(second->start());
        record(1s);
        const QString firstFile = firstBackend->locations.value(0);
        const QString secondFile = secondBackend->locations.value(0);
        QVERIFY(firstFile != secondFile);
        for (const QString& file : {firstFile, secondFile}) {
            // A folder of its own that only this user can enter.
            const QFileInfo folder(QFileInfo(file).path());
            const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                QFile::WriteOther | QFile::ExeOther;
            QVERIFY(folder.isDir());
            // The mask holds the read, write and execute bits of the group and of others; none of
            // them may be set.
            QCOMPARE(folder.permissions() & others, QFile::Permissions());
        }

        // The first one's transcription ends while the second still records.
        QVERIFY(await(first->stop(true)).has_value());
        first->finished();
        QVERIFY(!QFile::exists(firstFile));
        QVERIFY(QFile::exists(secondFile));
        record(1s);
        // One second before the first recorder finished and one after it make the 2 in the bytes,
        // so the second recording ran on undisturbed.
        const auto bytes = await(second->stop(true));
        QVERIFY(bytes.has_value());
        QCOMPARE(*bytes, QByteArray("ftyp aac of 2"));
    }

    // Destruction in the middle of a recording has to do the work of stop() and finished()
    // together: stop the backend, delete the file and its folder, and end the meter.
    void aReleasedRecorderStopsAndLeavesNothing() {
        auto [recorder, backend] = make();
        await(recorder->start());
        record(2s);
        const QString file = backend->locations.value(0);
        const QString folder = QFileInfo(file).path();
        QVERIFY(QFile::exists(file));
        recorder.reset();
        QCOMPARE(backend->stops, 1);
        QVERIFY(backend->destroyed);
        QVERIFY(!QFile::exists(file));
        QVERIFY(!QFileInfo::exists(folder));
        // The meter died with it.
        QCOMPARE(clock->sleepers(), 0);
    }

    void stopDuringAStartEndsItQuietly() {
        auto [recorder, backend] = make();
        // Keeps the backend's start pending, so that stop(false) arrives while start() is
        // suspended. That start() then has to return normally instead of throwing a Failure.
        backend->settleLater = true;
        bool failed = false;
        bool done = false;
        auto run = [](VoiceRecorder* r, bool* error, bool* flag) -> QCoro::Task<> {
            try {
                co_await r->start();
            } catch (const VoiceRecorder::Failure&) {
                *error = true;
            }
            *flag = true;
        };
        auto task = run(recorder.get(), &failed, &done);
        QVERIFY(!done);
        QCOMPARE(await(recorder->stop(false)), std::nullopt);
        QVERIFY(done);
        QVERIFY(!failed);
        QCOMPARE(backend->stops, 1);
        QCOMPARE(recorder->state(), VoiceRecorder::State::Idle);

        // Released during a start: nothing runs on afterwards.
        auto [other, otherBackend] = make();
        otherBackend->settleLater = true;
        bool otherDone = false;
        auto otherTask = run(other.get(), &failed, &otherDone);
        // The suspended start() must be resumed and end during this call. After its co_await,
        // run() touches the flags and no longer the recorder, so the recorder may be gone by then.
        other.reset();
        QVERIFY(otherBackend->destroyed);
        QVERIFY(otherDone);
        QVERIFY(!failed);
        QCOMPARE(clock->sleepers(), 0);
    }
};

// Runs on a QCoreApplication, without a display. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestVoiceRecorder)
#include "tst_voicerecorder.moc"
