#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace tesmor {

// Reports the end of one playback. Each player gets a delegate of its own, which the model keeps
// beside the player because the player holds it only weakly. Whatever thread the player calls
// from, the actions run later from the main thread's event loop, and not at all once the
// delegate is gone.
class PlayerDelegate : public QObject {
    Q_OBJECT
public:
    explicit PlayerDelegate(std::function<void()> done, std::function<void()> failed = {},
                            QObject* parent = nullptr);

    // Playback reached its end, well or not: `done` runs.
    void audioPlayerDidFinishPlaying(bool successfully);
    // The audio turned out to be unplayable after playback began: `failed` runs.
    void audioPlayerFailed();

    std::function<void()> done;
    std::function<void()> failed;
};

// One playback of a piece of audio.
class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;
    // The delegate told about the end of playback, held weakly; null tells nobody. The model
    // clears it before it stops a player, so a stopped player reports nothing late.
    virtual void setDelegate(PlayerDelegate* delegate) = 0;
    virtual void play() = 0;
    // Ends playback at once; tells the delegate nothing.
    virtual void stop() = 0;
};

// The computer's speakers.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // A player for `bytes`, or none when nothing can play here (no output device, no working
    // media backend). Whether the bytes themselves are playable may only show once playback has
    // begun; the delegate then hears audioPlayerFailed().
    virtual std::unique_ptr<AudioPlayer> makePlayer(const QByteArray& bytes) = 0;
};

// Whether the user lets the application use the microphone.
class MicrophoneAccess {
public:
    enum class Status { NotDetermined, Authorized, Denied };
    virtual ~MicrophoneAccess() = default;
    virtual Status status() const = 0;
    // Asks the user and waits for the answer; true when access was granted.
    virtual QCoro::Task<bool> request() = 0;
};

// Linux desktops ask nothing of an application that opens the microphone, so access counts as
// granted. The interface keeps the refusal path for platforms, and tests, that have one.
class GrantedMicrophone : public MicrophoneAccess {
public:
    Status status() const override { return Status::Authorized; }
    QCoro::Task<bool> request() override;
    static GrantedMicrophone* instance();
};

// Records the default microphone into a file. Asked, never awaited: the voice recorder polls
// the phase, so no wait of its own can outlive the backend.
class RecorderBackend {
public:
    enum class Phase { Idle, Starting, Recording, Stopping };
    virtual ~RecorderBackend() = default;

    // Begins recording into `path`, to which the backend may add an extension (location() has
    // the file's real name). The phase moves to Starting and then Recording, or back to Idle
    // when recording will not start (no microphone, the format not encodable here, an error).
    virtual void start(const QString& path) = 0;
    // Asks the recording to end. The file is complete only once the phase is back at Idle.
    virtual void stop() = 0;
    virtual Phase phase() const = 0;
    // Seconds recorded so far in the current recording.
    virtual double currentTime() const = 0;
    // The input's RMS level since the previous call, in dBFS: a full-scale sine is about −3,
    // silence −160. Without new input it repeats the last value.
    virtual float averagePower() = 0;
    // The file of the last recording; empty before the first.
    virtual QString location() const = 0;
};

} // namespace tesmor
