#pragma once

#include "app/MediaPlatform.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/Errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace tesmor {

// Records one spoken message for dictation: the microphone into a file of its own, the input
// level metered every 0.1 s, the bytes handed to the owner, which transcribes them and then
// calls finished(). Each composer owns one. Main thread only.
//
// Every recorder keeps its file in a private temporary folder (mode 0700) of its own, so no two
// recorders, and no other user, ever touch the same file. Releasing a recorder that is still
// recording stops the microphone and throws the recording away.
class VoiceRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(float level READ level NOTIFY levelChanged)

public:
    enum class State { Idle, Recording, Transcribing };
    Q_ENUM(State)

    // The two ways start() fails; the description is the text the user sees.
    class Failure : public Error {
    public:
        enum class Kind { Denied, CouldNotStart };
        explicit Failure(Kind kind);
        Kind kind() const { return m_kind; }
        static QString textFor(Kind kind);

    private:
        Kind m_kind;
    };

    // Defaults: the system's microphone through Qt Multimedia, access as the desktop grants it,
    // the system clock.
    explicit VoiceRecorder(std::unique_ptr<RecorderBackend> backend = {},
                           MicrophoneAccess* microphone = nullptr, Clock* clock = Clock::system(),
                           QObject* parent = nullptr);
    ~VoiceRecorder() override;

    State state() const { return m_state; }
    // Seconds recorded at the last meter tick.
    double elapsed() const { return m_elapsed; }
    // Input level at the last meter tick, 0 to 1: −50 dBFS and below give 0, 0 dBFS gives 1.
    float level() const { return m_level; }

    // Begins a recording. Does nothing unless idle. Throws Failure (Denied, CouldNotStart).
    QCoro::Task<> start();
    // Ends the recording. With `keep`, a recording longer than 0.3 s comes back as its bytes
    // (the recorder is then transcribing until finished()); otherwise nothing comes back and the
    // recorder is idle. Waits until the recorder has written the whole file.
    QCoro::Task<std::optional<QByteArray>> stop(bool keep);
    // The owner is done with the bytes handed out: idle again, the file removed.
    void finished();

    // Where this recorder's file is asked to go (the backend may add an extension); empty until
    // the first start.
    QString requestedPath() const;

    static constexpr Milliseconds tickInterval{100};
    static constexpr double limitSeconds = 300;
    static constexpr double shortestSeconds = 0.3;
    // The level of an input power in dBFS.
    static float levelFor(float decibels);

signals:
    void stateChanged();
    void elapsedChanged();
    void levelChanged();

private:
    static QCoro::Task<> startIn(QPointer<VoiceRecorder> self, CancellationToken token);
    static QCoro::Task<std::optional<QByteArray>> stopIn(QPointer<VoiceRecorder> self, bool keep,
                                                         CancellationToken alive);
    static QCoro::Task<> meter(QPointer<VoiceRecorder> self, Clock* clock, CancellationToken token);
    // Waits until a start has come to an end, or a stop has brought the backend back to idle, for
    // at most `limit`; false when `token` was cancelled meanwhile (the backend may be gone).
    enum class Awaiting { Start, Stop };
    static QCoro::Task<bool> settle(RecorderBackend* backend, Awaiting awaiting, Clock* clock,
                                    CancellationToken token, Milliseconds limit);
    bool tick();
    void removeFile();
    void setState(State state);
    void setElapsed(double seconds);
    void setLevel(float level);

    Clock* m_clock;
    MicrophoneAccess* m_microphone;
    // The folder goes after the backend, which may still be closing the file inside it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RecorderBackend> m_backend;
    State m_state = State::Idle;
    double m_elapsed = 0;
    float m_level = 0;
    bool m_starting = false;
    CancellationToken m_startToken;
    CancellationToken m_meterToken;
    // Cancelled when the recorder goes: waits in flight end without touching it.
    CancellationToken m_alive;
};

} // namespace tesmor
