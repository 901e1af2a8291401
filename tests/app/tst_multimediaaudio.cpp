// The speakers and the microphone through Qt Multimedia, on the private sound server that
// scripts/test starts: its null sink is the only output, and the sink's monitor, remapped as a
// source, the only microphone, so whatever is played is what gets recorded.

#include "app/MultimediaAudio.h"
#include "app/VoiceRecorder.h"
#include "app/appmodel_fixture.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QFileInfo>
#include <QMediaDevices>
#include <QProcess>
#include <QtEndian>
#include <cmath>

using namespace tesmor;
using namespace std::chrono_literals;
using testsupport::await;

namespace {

// An endless half-scale 440 Hz sine, 16-bit mono at 44.1 kHz: −9.0 dBFS.
class Tone : public QIODevice {
public:
    static QAudioFormat format() {
        QAudioFormat f;
        f.setSampleRate(44100);
        f.setChannelCount(1);
        f.setSampleFormat(QAudioFormat::Int16);
        return f;
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 1 << 16; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 samples = maxSize / 2;
        for (qint64 i = 0; i < samples; ++i, ++m_at) {
            const double v = 0.5 * std::sin(2 * M_PI * 440.0 * double(m_at) / 44100.0);
            qToLittleEndian(qint16(std::lround(v * 32767)), data + 2 * i);
        }
        return samples * 2;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 m_at = 0;
};

// The length field of an MPEG-4 descriptor: up to four bytes of seven bits each.
int descriptorLength(const QByteArray& bytes, qsizetype& at) {
    int length = 0;
    for (int i = 0; i < 4 && at < bytes.size(); ++i) {
        const auto b = quint8(bytes[at++]);
        length = (length << 7) | (b & 0x7f);
        if (!(b & 0x80))
            break;
    }
    return length;
}

struct AudioTrack {
    int objectType = -1; // 0x40: MPEG-4 audio
    int streamType = -1; // 0x15: an audio stream
};

// The elementary stream descriptor of the first "mp4a" entry of an MPEG-4 file.
AudioTrack audioTrackOf(const QByteArray& file) {
    AudioTrack track;
    const auto byte = [&file](qsizetype at) { return at < file.size() ? int(quint8(file[at])) : -1; };
    const qsizetype entry = file.indexOf("mp4a");
    qsizetype at = entry < 0 ? -1 : file.indexOf("esds", entry);
    if (at < 0)
        return track;
    at += 8; // the type, then the version and flags
    if (byte(at++) != 0x03)
        return track;
    descriptorLength(file, at);
    at += 2; // ES_ID
    const int flags = byte(at++);
    if (flags < 0)
        return track;
    if (flags & 0x80)
        at += 2;
    if (flags & 0x40)
        at += 1 + byte(at);
    if (flags & 0x20)
        at += 2;
    if (byte(at++) != 0x04)
        return track;
    descriptorLength(file, at);
    track.objectType = byte(at);
    track.streamType = byte(at + 1);
    return track;
}

} // namespace

class TestMultimediaAudio : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> service;
    std::unique_ptr<apptest::ModelRig> rig;

    // A signed-in model that reads aloud through the real speakers.
    AppModel* makeModel() {
        rig = std::make_unique<apptest::ModelRig>(*service);
        return rig->model.get();
    }

    // The tests play into and record from the private server only, never a real desktop's
    // speakers and microphone.
    static bool onPrivateServer() {
        return QMediaDevices::defaultAudioOutput().id() == "tesmor_speakers" &&
               QMediaDevices::defaultAudioInput().id() == "tesmor_microphone";
    }

    // The test function now running, once more in a process of its own with `environment` added,
    // which must pass within a minute: a process that hangs or aborts fails the test.
    static void runInChild(const QList<std::pair<QString, QString>>& environment) {
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("TESMOR_MEDIA_CHILD", "1");
        for (const auto& [name, value] : environment)
            env.insert(name, value);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const QString test = QTest::currentTestFunction();
        child.start(QCoreApplication::applicationFilePath(), {test});
        const bool ended = child.waitForFinished(60000);
        if (!ended)
            child.kill();
        const QByteArray output = child.readAll();
        QVERIFY2(ended, "the child process did not end");
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : TestMultimediaAudio::" + test.toLatin1() + "()"),
                 output.constData());
    }
    static bool inChild() { return qEnvironmentVariableIsSet("TESMOR_MEDIA_CHILD"); }

private slots:
    void initTestCase() {
        if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
            qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    }
    void init() {
        service = apptest::startService();
        QVERIFY(service);
        const QString test = QTest::currentTestFunction();
        if (!inChild() && test != u"withoutAnySoundDevice" &&
            test != u"aThreadDeletedFromItsOwnRunEndsFirst" && !onPrivateServer())
            QSKIP("No private PulseAudio server (scripts/test starts one with a null sink and a remapped "
                  "monitor); real audio devices stay untested here.");
    }

    void cleanup() {
        rig.reset();
        service.reset();
    }

    void aToneIsRecordedAsAacWithItsLevel() {
        QAudioSink speakers(QMediaDevices::defaultAudioOutput(), Tone::format());
        Tone tone;
        tone.open(QIODevice::ReadOnly);
        speakers.start(&tone);

        VoiceRecorder recorder;
        await(recorder.start());
        QCOMPARE(recorder.state(), VoiceRecorder::State::Recording);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.elapsed() >= 1.0, 15000);
        // −9.0 dBFS: (−9 + 50) / 50.
        QVERIFY2(std::abs(recorder.level() - 0.82f) < 0.03f, qPrintable(QString::number(recorder.level())));

        const auto bytes = await(recorder.stop(true));
        speakers.stop();
        QVERIFY(bytes.has_value());
        QCOMPARE(recorder.state(), VoiceRecorder::State::Transcribing);
        QCOMPARE(bytes->mid(4, 4), QByteArray("ftyp"));
        const AudioTrack track = audioTrackOf(*bytes);
        QCOMPARE(track.objectType, 0x40);
        QCOMPARE(track.streamType, 0x15);

        const QString folder = QFileInfo(recorder.requestedPath()).path();
        recorder.finished();
        QVERIFY(QDir(folder).isEmpty());
    }

    void aRecorderReleasedWhileRecordingLeavesNothing() {
        QString folder;
        {
            VoiceRecorder recorder;
            await(recorder.start());
            QTRY_VERIFY_WITH_TIMEOUT(recorder.elapsed() > 0.3, 15000);
            folder = QFileInfo(recorder.requestedPath()).path();
            QVERIFY(!QDir(folder).isEmpty());
        }
        QVERIFY(!QFileInfo::exists(folder));
    }

    void theServiceSpeechPlaysToItsEnd() {
        AppModel* model = makeModel();
        model->speak("msgA", "Read this aloud");
        QTRY_COMPARE_WITH_TIMEOUT(model->audio().value("msgA"), QString("playing"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(model->audio().value("msgA"), QString("idle"), 15000);
        QCOMPARE(rig->page.audio, QStringList({"msgA=loading", "msgA=playing", "msgA=idle"}));
        QCOMPARE(model->toast(), std::nullopt);
    }

    void unplayableAudioGivesTheToast() {
        service->script("POST", "/api/speech", DevReply::text(200, QByteArray(4096, 'x'), "audio/wav"));
        AppModel* model = makeModel();
        model->speak("msgA", "Read this aloud");
        QTRY_COMPARE_WITH_TIMEOUT(model->toast(), std::optional<QString>("Couldn’t read that aloud."), 15000);
        QCOMPARE(model->audio().value("msgA"), QString("idle"));
        QCOMPARE(rig->page.audio.last(), QString("msgA=idle"));
        QVERIFY(!model->player());
    }

    // What the recorder's finishing thread does: it hands itself to deleteLater() and then still
    // runs a little. Unguarded, the main loop deletes it first and the process aborts.
    void aThreadDeletedFromItsOwnRunEndsFirst() {
        guardThreadDeletions();
        struct SelfDeleting : QThread {
            void run() override {
                deleteLater();
                QThread::msleep(200);
            }
        };
        QPointer<QThread> thread = new SelfDeleting;
        thread->start();
        QTRY_VERIFY(!thread);
    }

    // Under the GStreamer backend, which cannot write AAC here, a composer's recorder is made
    // without blocking and refuses to start; merely making an audio input there can hang.
    void underGStreamerARecorderNeitherBlocksNorStarts() {
        if (!inChild()) {
            runInChild({{"QT_MEDIA_BACKEND", "gstreamer"}});
            return;
        }
        VoiceRecorder recorder;
        bool refused = false;
        try {
            await(recorder.start());
        } catch (const VoiceRecorder::Failure& failure) {
            refused = failure.kind() == VoiceRecorder::Failure::Kind::CouldNotStart;
        }
        QVERIFY(refused);
        QCOMPARE(recorder.state(), VoiceRecorder::State::Idle);
    }

    // Run again in a process of its own that can reach no sound server at all.
    void withoutAnySoundDevice() {
        if (!inChild()) {
            const QTemporaryDir nowhere;
            runInChild({{"PULSE_SERVER", "unix:" + nowhere.filePath("no-server")}});
            return;
        }
        QVERIFY(QMediaDevices::audioOutputs().isEmpty());
        QVERIFY(QMediaDevices::audioInputs().isEmpty());

        // No speakers: no player, the toast, no crash.
        AppModel* model = makeModel();
        model->speak("msgA", "Read this aloud");
        QTRY_COMPARE(model->toast(), std::optional<QString>("Couldn’t read that aloud."));
        QCOMPARE(rig->page.audio, QStringList({"msgA=loading", "msgA=idle"}));

        // No microphone: recording does not start, no crash.
        VoiceRecorder recorder;
        bool refused = false;
        try {
            await(recorder.start());
        } catch (const VoiceRecorder::Failure& failure) {
            refused = failure.kind() == VoiceRecorder::Failure::Kind::CouldNotStart;
        }
        QVERIFY(refused);
        QCOMPARE(recorder.state(), VoiceRecorder::State::Idle);
    }
};

QTEST_GUILESS_MAIN(TestMultimediaAudio)
#include "tst_multimediaaudio.moc"
