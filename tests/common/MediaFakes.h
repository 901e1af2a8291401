#pragma once

// Stand-ins for the microphone, the speakers, the save dialog and the permission question, for
// tests that cannot use real devices. Each fake keeps what happened to it in a shared state, so a
// test can still read it after the object under test has released the fake.

#include "app/FilePlatform.h"
#include "app/MediaPlatform.h"
#include "support/Clock.h"

#include <QFile>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>

namespace testsupport {

// A microphone on the manual clock: it records from start() to stop(); the file holds a header
// from the start and the rest of its bytes only once stopped, as a real encoder's does.
struct FakeRecorderState {
    int starts = 0;
    int stops = 0;
    bool destroyed = false;
    bool refuse = false;      // start() goes straight back to idle
    bool settleLater = false; // start() stays starting until settle()
    bool emptyFile = false;   // the finished file has no bytes
    float power = -160.0f;    // dBFS reported by averagePower()
    QStringList locations;    // every file recorded into
};

class FakeRecorderBackend : public tesmor::RecorderBackend {
public:
    FakeRecorderBackend(tesmor::Clock* clock, std::shared_ptr<FakeRecorderState> state)
        : m_clock(clock)
        , m_state(std::move(state)) {}
    ~FakeRecorderBackend() override { m_state->destroyed = true; }

    void start(const QString& path) override {
        ++m_state->starts;
        if (m_state->refuse)
            return;
        m_location = path + QStringLiteral(".mp4");
        m_state->locations.append(m_location);
        QFile file(m_location);
        if (file.open(QIODevice::WriteOnly))
            file.write(m_state->emptyFile ? QByteArray() : QByteArray("ftyp"));
        m_phase = m_state->settleLater ? Phase::Starting : Phase::Recording;
        m_startedAt = m_clock->monotonicMs();
    }
    // Ends a start held by settleLater.
    void settle() {
        if (m_phase == Phase::Starting)
            m_phase = Phase::Recording;
    }
    void stop() override {
        if (m_phase == Phase::Idle)
            return;
        ++m_state->stops;
        if (m_phase == Phase::Recording && !m_state->emptyFile) {
            QFile file(m_location);
            if (file.open(QIODevice::Append))
                file.write(QByteArray(" aac of ") + QByteArray::number(currentTime()));
        }
        m_phase = Phase::Idle;
    }
    Phase phase() const override { return m_phase; }
    // Like a real recorder, a stopped one reports no time.
    double currentTime() const override {
        return m_phase == Phase::Recording ? double(m_clock->monotonicMs() - m_startedAt) / 1000.0 : 0.0;
    }
    float averagePower() override { return m_state->power; }
    QString location() const override { return m_location; }

private:
    tesmor::Clock* m_clock;
    std::shared_ptr<FakeRecorderState> m_state;
    Phase m_phase = Phase::Idle;
    qint64 m_startedAt = 0;
    QString m_location;
};

// The permission question: a fixed status, and an answer that comes after `answerAfter` on the
// clock, so a test can look while the question is open.
class FakeMicrophone : public tesmor::MicrophoneAccess {
public:
    explicit FakeMicrophone(tesmor::Clock* clock)
        : m_clock(clock) {}
    Status status() const override { return current; }
    QCoro::Task<bool> request() override {
        ++asked;
        tesmor::Clock* clock = m_clock;
        const bool slept = co_await clock->sleep(answerAfter);
        if (slept && answer)
            current = Status::Authorized;
        else if (slept)
            current = Status::Denied;
        co_return slept&& answer;
    }

    Status current = Status::Authorized;
    bool answer = true;
    tesmor::Milliseconds answerAfter{1000};
    int asked = 0;

private:
    tesmor::Clock* m_clock;
};

// The speakers: every player made is kept track of, and the test decides when one ends or fails.
struct FakePlayerRecord {
    QByteArray bytes;
    QPointer<tesmor::PlayerDelegate> delegate;
    bool playing = false;
    int stops = 0;
    bool destroyed = false;
};

class FakeAudioPlayer : public tesmor::AudioPlayer {
public:
    explicit FakeAudioPlayer(std::shared_ptr<FakePlayerRecord> record)
        : m_record(std::move(record)) {}
    ~FakeAudioPlayer() override { m_record->destroyed = true; }
    void setDelegate(tesmor::PlayerDelegate* delegate) override { m_record->delegate = delegate; }
    void play() override { m_record->playing = true; }
    void stop() override {
        m_record->playing = false;
        ++m_record->stops;
    }

private:
    std::shared_ptr<FakePlayerRecord> m_record;
};

class FakeAudioOutput : public tesmor::AudioOutput {
public:
    std::unique_ptr<tesmor::AudioPlayer> makePlayer(const QByteArray& bytes) override {
        if (!available)
            return nullptr;
        auto record = std::make_shared<FakePlayerRecord>();
        record->bytes = bytes;
        players.append(record);
        return std::make_unique<FakeAudioPlayer>(record);
    }
    // The newest player plays to its end, or turns out to be unplayable.
    void finishNewest() const {
        if (auto d = players.last()->delegate)
            d->audioPlayerDidFinishPlaying(true);
    }
    void failNewest() const {
        if (auto d = players.last()->delegate)
            d->audioPlayerFailed();
    }

    bool available = true;
    QList<std::shared_ptr<FakePlayerRecord>> players;
};

// The save dialog: answers every question with `answer` (nothing: cancelled) and notes the
// names it was offered.
class FakeSaveDialog : public tesmor::SaveDialog {
public:
    QCoro::Task<std::optional<QString>> chooseLocation(QString defaultName) override {
        offered.append(defaultName);
        co_return answer;
    }
    std::optional<QString> answer;
    QStringList offered;
};

} // namespace testsupport
