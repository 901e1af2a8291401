/*
 * Runs one microphone recording at a time through a RecorderBackend and hands its bytes to the
 * caller. start() settles the microphone permission, prepares a temporary folder and polls the
 * backend until it records; meter() then publishes time and level until its token is cancelled or
 * tick() sees the end. stop() waits for the backend, then either returns the file's bytes and
 * leaves the state at Transcribing until finished(), or deletes the file and goes back to Idle. A
 * wait can outlast the object, so the coroutines check a token and the guarded pointer before they
 * touch it again.
 */
#include "app/VoiceRecorder.h"

#include "app/MultimediaAudio.h"

#include <QFile>
#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace tesmor {

namespace {

// How often a start or a stop in progress is looked at, and how long each may take.
constexpr Milliseconds pollInterval{20};
constexpr Milliseconds startLimit{5000};
constexpr Milliseconds stopLimit{10000};

} // namespace

VoiceRecorder::Failure::Failure(Kind kind)
    : Error(textFor(kind))
    , m_kind(kind) {}

QString VoiceRecorder::Failure::textFor(Kind kind) {
    if (kind == Kind::Denied)
        return QStringLiteral(
            "Tesmor needs microphone access. Turn it on in Settings → Privacy → Microphone.");
    return QStringLiteral("Couldn’t start recording.");
}

// Null arguments select the system clock, the always granted microphone and the Qt Multimedia
// recorder. The backend is taken over; clock and microphone stay with the caller and must outlive
// the recorder.
VoiceRecorder::VoiceRecorder(std::unique_ptr<RecorderBackend> backend, MicrophoneAccess* microphone,
                             Clock* clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock ? clock : Clock::system())
    , m_microphone(microphone ? microphone : GrantedMicrophone::instance())
    , m_backend(backend ? std::move(backend) : makeSystemRecorder()) {}

VoiceRecorder::~VoiceRecorder() {
    // Waits in flight see this first and leave the recorder alone.
    m_alive.cancel();
    m_meterToken.cancel();
    m_startToken.cancel();
    // A recording nobody will ever stop: the microphone goes off now and the recording is
    // thrown away with the folder, once the backend has closed the file.
    if (m_backend->phase() != RecorderBackend::Phase::Idle)
        m_backend->stop();
    // Explicit, because the destructor's body runs before any member goes, so m_dir and its folder
    // are still there while the backend shuts down.
    m_backend.reset();
}

// Linear from −50 dBFS at 0 to 0 dBFS at 1: −25 gives (−25 + 50) / 50 = 0.5, and silence at −160
// gives −2.2, clamped to 0. NaN is caught first because the clamp would not turn it into a number.
float VoiceRecorder::levelFor(float decibels) {
    if (std::isnan(decibels))
        return 0.0f;
    return std::clamp((decibels + 50.0f) / 50.0f, 0.0f, 1.0f);
}

// Has no extension; the backend may add one, so the file that really exists is the one location()
// names.
QString VoiceRecorder::requestedPath() const {
    return m_dir ? m_dir->filePath(QStringLiteral("tesmor-voice")) : QString();
}

QCoro::Task<> VoiceRecorder::start() {
    return startIn(QPointer<VoiceRecorder>(this), m_alive);
}

QCoro::Task<> VoiceRecorder::startIn(QPointer<VoiceRecorder> self, CancellationToken alive) {
    // The state stays Idle until the backend really records, so m_starting is what keeps out a
    // second start during the waits below.
    if (self->m_state != State::Idle || self->m_starting)
        co_return;
    self->m_starting = true;
    // A fresh token for each start: stopIn() cancels the one stored in m_startToken, and the local
    // copy shows it here.
    const CancellationToken started;
    self->m_startToken = started;
    const auto refuse = [&self](Failure::Kind kind) {
        self->m_starting = false;
        return Failure(kind);
    };

    MicrophoneAccess* microphone = self->m_microphone;
    switch (microphone->status()) {
    case MicrophoneAccess::Status::NotDetermined: {
        const bool granted = co_await microphone->request();
        if (alive.isCancelled() || !self)
            co_return;
        if (!granted)
            throw refuse(Failure::Kind::Denied);
        break;
    }
    case MicrophoneAccess::Status::Authorized:
        break;
    case MicrophoneAccess::Status::Denied:
        throw refuse(Failure::Kind::Denied);
    }
    if (started.isCancelled()) {
        // Stopped while the question was open.
        self->m_starting = false;
        co_return;
    }

    if (!self->m_dir)
        self->m_dir = std::make_unique<QTemporaryDir>();
    if (!self->m_dir->isValid())
        throw refuse(Failure::Kind::CouldNotStart);
    self->removeFile();

    RecorderBackend* backend = self->m_backend.get();
    backend->start(self->requestedPath());
    const bool settled = co_await settle(backend, Awaiting::Start, self->m_clock, started, startLimit);
    // Comes before any use of `backend`: the destructor cancels the start token too, which ends
    // settle() early, and the backend is then already gone.
    if (alive.isCancelled() || !self)
        co_return;
    if (!settled || backend->phase() != RecorderBackend::Phase::Recording) {
        backend->stop();
        if (started.isCancelled()) {
            self->m_starting = false;
            co_return;
        }
        throw refuse(Failure::Kind::CouldNotStart);
    }

    self->m_starting = false;
    self->setState(State::Recording);
    self->setElapsed(0);
    const CancellationToken meterToken;
    self->m_meterToken = meterToken;
    // Not awaited: start() resolves now, while the meter keeps ticking by itself.
    meter(self, self->m_clock, meterToken);
}

QCoro::Task<bool> VoiceRecorder::settle(RecorderBackend* backend, Awaiting awaiting, Clock* clock,
                                        CancellationToken token, Milliseconds limit) {
    // A start is over once the phase leaves Starting, whether for Recording or back to Idle; a
    // stop is over only at Idle.
    const auto busy = [backend, awaiting] {
        const auto phase = backend->phase();
        return awaiting == Awaiting::Start ? phase == RecorderBackend::Phase::Starting
                                           : phase != RecorderBackend::Phase::Idle;
    };
    Milliseconds waited{0};
    while (busy() && waited < limit) {
        const bool slept = co_await clock->sleep(pollInterval, token);
        // Cancelled: the backend may be gone already.
        if (!slept || token.isCancelled())
            co_return false;
        waited += pollInterval;
    }
    // True also when the limit ran out, after 250 polls of 20 ms for a start, so startIn() still
    // looks at the phase itself.
    co_return true;
}

QCoro::Task<> VoiceRecorder::meter(QPointer<VoiceRecorder> self, Clock* clock, CancellationToken token) {
    while (true) {
        const bool slept = co_await clock->sleep(tickInterval, token);
        if (!slept || token.isCancelled() || !self)
            co_return;
        if (!self->tick())
            co_return;
    }
}

bool VoiceRecorder::tick() {
    // A recording the backend ended by itself (the limit, a lost device) keeps its last time and
    // level on show until the owner stops it.
    if (m_backend->phase() != RecorderBackend::Phase::Recording)
        return false;
    setElapsed(m_backend->currentTime());
    setLevel(levelFor(m_backend->averagePower()));
    // The limit stops only the backend and ends the meter. The state stays Recording, and the
    // bytes are fetched when the owner calls stop().
    if (m_elapsed >= limitSeconds) {
        m_backend->stop();
        return false;
    }
    return true;
}

QCoro::Task<std::optional<QByteArray>> VoiceRecorder::stop(bool keep) {
    return stopIn(QPointer<VoiceRecorder>(this), keep, m_alive);
}

QCoro::Task<std::optional<QByteArray>> VoiceRecorder::stopIn(QPointer<VoiceRecorder> self, bool keep,
                                                             CancellationToken alive) {
    self->m_meterToken.cancel();
    // A start still under way ends quietly.
    self->m_startToken.cancel();
    RecorderBackend* backend = self->m_backend.get();
    // Measured before the backend is told to stop, since the phase is no longer Recording
    // afterwards. It also catches time recorded since the last tick, which m_elapsed lacks.
    const bool isLong =
        backend->phase() == RecorderBackend::Phase::Recording && backend->currentTime() > shortestSeconds;
    backend->stop();
    self->setLevel(0);

    // The file is complete only once the backend is idle again.
    co_await settle(backend, Awaiting::Stop, self->m_clock, alive, stopLimit);
    if (alive.isCancelled() || !self)
        co_return std::nullopt;

    // m_elapsed covers a recording the backend had already ended by itself, for which isLong is
    // false.
    if (keep && (isLong || self->m_elapsed > shortestSeconds)) {
        QFile file(backend->location());
        if (!backend->location().isEmpty() && file.open(QIODevice::ReadOnly)) {
            QByteArray bytes = file.readAll();
            if (file.error() == QFileDevice::NoError && !bytes.isEmpty()) {
                // The file stays on disk and start() does nothing until finished() brings the
                // state back to Idle.
                self->setState(State::Transcribing);
                co_return bytes;
            }
        }
    }
    // Nothing is handed out, so nothing of the recording is left on disk.
    self->removeFile();
    self->setState(State::Idle);
    co_return std::nullopt;
}

void VoiceRecorder::finished() {
    setState(State::Idle);
    removeFile();
}

void VoiceRecorder::removeFile() {
    // Only this recorder's own folder is ever touched.
    if (!m_dir)
        return;
    const QString location = m_backend->location();
    // The added slash keeps a sibling folder out: /tmp/ab/x starts with /tmp/a but not with
    // /tmp/a/.
    if (!location.isEmpty() && location.startsWith(m_dir->path() + u'/'))
        QFile::remove(location);
    QFile::remove(requestedPath());
}

// Like the two setters below, stores the value before the signal, so slots read the new one, and
// stays quiet when nothing changed.
void VoiceRecorder::setState(State state) {
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void VoiceRecorder::setElapsed(double seconds) {
    if (m_elapsed == seconds)
        return;
    m_elapsed = seconds;
    emit elapsedChanged();
}

void VoiceRecorder::setLevel(float level) {
    if (m_level == level)
        return;
    m_level = level;
    emit levelChanged();
}

} // namespace tesmor
