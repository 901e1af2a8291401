#include "app/MultimediaAudio.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioOutput>
#include <QAudioSource>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QMediaRecorder>
#include <QPointer>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <cmath>

namespace tesmor {

namespace {

class MediaPlayerAdapter : public AudioPlayer {
public:
    explicit MediaPlayerAdapter(QMediaPlayer* player)
        : m_player(player) {
        QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player,
                         [this](QMediaPlayer::MediaStatus s) {
                             if (s == QMediaPlayer::EndOfMedia)
                                 report(true);
                             else if (s == QMediaPlayer::InvalidMedia)
                                 report(false);
                         });
        QObject::connect(player, &QMediaPlayer::errorOccurred, player, [this](QMediaPlayer::Error error) {
            if (error != QMediaPlayer::NoError)
                report(false);
        });
    }

    ~MediaPlayerAdapter() override {
        if (!m_player)
            return;
        m_player->disconnect();
        m_player->stop();
        // The player may be inside one of its own signals; it goes from the event loop, and
        // its output and temporary file with it.
        m_player->deleteLater();
    }

    void setDelegate(PlayerDelegate* delegate) override { m_delegate = delegate; }
    void play() override { m_player->play(); }
    void stop() override {
        m_reported = true;
        m_player->stop();
    }

private:
    // The end counts once: an error after the end, or a second error, says nothing more.
    void report(bool ended) {
        if (m_reported)
            return;
        m_reported = true;
        if (!m_delegate)
            return;
        if (ended)
            m_delegate->audioPlayerDidFinishPlaying(true);
        else
            m_delegate->audioPlayerFailed();
    }

    QPointer<QMediaPlayer> m_player;
    QPointer<PlayerDelegate> m_delegate;
    bool m_reported = false;
};

// Qt 6.4's FFmpeg recorder finishes every recording on a thread of its own, which hands itself
// to deleteLater() from inside its run(). When the main loop gets to that deletion before the
// thread has quite ended, the process aborts ("QThread: Destroyed while thread is still
// running"); here about one recording in fifty did. This filter sees such a deletion coming and
// first lets the thread end, which takes it microseconds.
class ThreadDeletionGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::DeferredDelete) {
            auto* thread = qobject_cast<QThread*>(watched);
            if (thread && thread != QThread::currentThread() && !thread->isFinished())
                thread->wait(QDeadlineTimer(5000));
        }
        return false;
    }
};

} // namespace

void guardThreadDeletions() {
    static bool installed = false;
    QCoreApplication* app = QCoreApplication::instance();
    if (installed || !app)
        return;
    installed = true;
    app->installEventFilter(new ThreadDeletionGuard(app));
}

namespace {

// Qt 6.4's FFmpeg recorder sizes its audio buffers from the input device's format, which its
// input thread learns only some time after the device is set. A recording that begins before
// then spins forever on empty buffers. So the input, made at the first recording and kept for
// the next ones, has time to settle before a recording begins.
constexpr int inputSettleMs = 250;

// Nothing of Qt Multimedia is made before the first recording, and nothing at all where AAC in
// MPEG-4 cannot be encoded: each composer has a recorder, and under the GStreamer backend merely
// making an audio input can block the main thread for good.
class MultimediaRecorder : public RecorderBackend {
public:
    MultimediaRecorder() {
        guardThreadDeletions();
        m_settle.setSingleShot(true);
        QObject::connect(&m_settle, &QTimer::timeout, &m_settle, [this] { record(); });
    }

    ~MultimediaRecorder() override {
        m_settle.stop();
        stopMeter();
        if (!m_recorder)
            return;
        m_recorder->disconnect();
        if (m_recorder->recorderState() != QMediaRecorder::StoppedState)
            m_recorder->stop();
    }

    void start(const QString& path) override {
        if (m_phase != Phase::Idle)
            return;
        m_failed = false;
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        QMediaFormat format(QMediaFormat::MPEG4);
        format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
        if (device.isNull() || !format.isSupported(QMediaFormat::Encode))
            return;
        if (!m_recorder)
            makeRecorder();
        if (!m_input || device != m_input->device())
            useDevice(device);

        m_recorder->setMediaFormat(format);
        m_recorder->setAudioSampleRate(44100);
        m_recorder->setAudioChannelCount(1);
        m_recorder->setQuality(QMediaRecorder::HighQuality);
        m_recorder->setOutputLocation(QUrl::fromLocalFile(path));
        m_phase = Phase::Starting;
        m_settle.start(int(std::max<qint64>(0, inputSettleMs - m_inputAge.elapsed())));
    }

    void stop() override {
        if (m_phase == Phase::Idle)
            return;
        m_settle.stop();
        stopMeter();
        if (m_recorder->recorderState() == QMediaRecorder::StoppedState) {
            m_phase = Phase::Idle;
            return;
        }
        m_phase = Phase::Stopping;
        m_recorder->stop();
        follow();
    }

    Phase phase() const override { return m_phase; }
    double currentTime() const override { return m_recorder ? double(m_recorder->duration()) / 1000.0 : 0.0; }
    QString location() const override {
        return m_recorder ? m_recorder->actualLocation().toLocalFile() : QString();
    }

    float averagePower() override {
        if (m_samples > 0) {
            const double rms = std::sqrt(m_sumOfSquares / double(m_samples));
            m_power = rms > 0 ? float(std::max(-160.0, 20.0 * std::log10(rms))) : -160.0f;
            m_sumOfSquares = 0;
            m_samples = 0;
        }
        return m_power;
    }

private:
    void makeRecorder() {
        m_session = std::make_unique<QMediaCaptureSession>();
        m_recorder = std::make_unique<QMediaRecorder>();
        m_session->setRecorder(m_recorder.get());
        QMediaRecorder* recorder = m_recorder.get();
        QObject::connect(recorder, &QMediaRecorder::recorderStateChanged, recorder,
                         [this](QMediaRecorder::RecorderState) { follow(); });
        QObject::connect(recorder, &QMediaRecorder::errorOccurred, recorder,
                         [this](QMediaRecorder::Error, const QString&) {
                             m_failed = true;
                             follow();
                         });
    }

    void useDevice(const QAudioDevice& device) {
        m_input = std::make_unique<QAudioInput>(device);
        m_session->setAudioInput(m_input.get());
        m_inputAge.start();
    }

    void record() {
        if (m_phase != Phase::Starting)
            return;
        m_recorder->record();
        follow();
        if (m_phase != Phase::Idle)
            startMeter(m_input->device());
    }

    // Brings the phase in line with the recorder's state.
    void follow() {
        const auto state = m_recorder->recorderState();
        if (m_phase == Phase::Starting && m_settle.isActive())
            return;
        if (state == QMediaRecorder::RecordingState && m_phase == Phase::Starting && !m_failed)
            m_phase = Phase::Recording;
        else if (state == QMediaRecorder::StoppedState) {
            if (m_phase != Phase::Idle)
                stopMeter();
            m_phase = Phase::Idle;
        } else if (m_failed && m_phase != Phase::Idle) {
            // An error while recording: whatever was written is finished off.
            m_phase = Phase::Stopping;
            m_recorder->stop();
        }
    }

    void startMeter(const QAudioDevice& device) {
        QAudioFormat format;
        format.setSampleRate(44100);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(format))
            format = device.preferredFormat();
        m_meter = std::make_unique<QAudioSource>(device, format);
        // A tenth of a second per delivery, to match the meter's tick.
        m_meter->setBufferSize(format.bytesForDuration(100'000));
        m_power = -160.0f;
        m_sumOfSquares = 0;
        m_samples = 0;
        QIODevice* input = m_meter->start();
        if (!input)
            return;
        QObject::connect(input, &QIODevice::readyRead, input, [this, input] { take(input->readAll()); });
    }

    void stopMeter() {
        if (m_meter)
            m_meter->stop();
        m_meter.reset();
    }

    void take(const QByteArray& bytes) {
        const QAudioFormat format = m_meter->format();
        const int bytesPerSample = format.bytesPerSample();
        if (bytesPerSample <= 0)
            return;
        const qsizetype count = bytes.size() / bytesPerSample;
        for (qsizetype i = 0; i < count; ++i) {
            const char* at = bytes.constData() + i * bytesPerSample;
            const double value = format.normalizedSampleValue(at);
            m_sumOfSquares += value * value;
        }
        m_samples += count;
    }

    // Destroyed from the bottom up: the meter, the timer and the input before the recorder and
    // its session.
    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QMediaRecorder> m_recorder;
    std::unique_ptr<QAudioInput> m_input;
    QElapsedTimer m_inputAge;
    QTimer m_settle;
    std::unique_ptr<QAudioSource> m_meter;
    Phase m_phase = Phase::Idle;
    bool m_failed = false;
    double m_sumOfSquares = 0;
    qint64 m_samples = 0;
    float m_power = -160.0f;
};

} // namespace

std::unique_ptr<AudioPlayer> MultimediaAudioOutput::makePlayer(const QByteArray& bytes) {
    if (QMediaDevices::audioOutputs().isEmpty())
        return nullptr;
    auto* player = new QMediaPlayer;
    if (!player->isAvailable()) {
        delete player;
        return nullptr;
    }
    // The file lives as long as the player: a private name (mode 0600), never one another user
    // could have prepared.
    auto* file = new QTemporaryFile(QDir::tempPath() + QStringLiteral("/tesmor-speech-XXXXXX"), player);
    if (!file->open() || file->write(bytes) != bytes.size() || !file->flush()) {
        delete player;
        return nullptr;
    }
    file->close();
    player->setAudioOutput(new QAudioOutput(player));
    // Listening before the source is set: the backend may judge the bytes at once.
    auto adapter = std::make_unique<MediaPlayerAdapter>(player);
    player->setSource(QUrl::fromLocalFile(file->fileName()));
    if (player->error() != QMediaPlayer::NoError || player->mediaStatus() == QMediaPlayer::InvalidMedia)
        return nullptr;
    return adapter;
}

std::unique_ptr<RecorderBackend> makeSystemRecorder() {
    return std::make_unique<MultimediaRecorder>();
}

} // namespace tesmor
