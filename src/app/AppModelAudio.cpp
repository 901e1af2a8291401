// Read-aloud: the service speaks a message, one message at a time, and the page hears of every
// change of its state.

#include "app/AppModel.h"
#include "app/MultimediaAudio.h"

namespace tesmor {

namespace {

const QString idle = QStringLiteral("idle");
const QString loading = QStringLiteral("loading");
const QString playing = QStringLiteral("playing");

QString cannotReadAloud() {
    return QStringLiteral("Couldn’t read that aloud.");
}

} // namespace

void AppModel::setUpMedia(const AppServices& services) {
    m_audioOutput = services.audioOutput;
    if (!m_audioOutput) {
        m_ownAudioOutput = std::make_unique<MultimediaAudioOutput>();
        m_audioOutput = m_ownAudioOutput.get();
    }
    m_clipboard = services.clipboard;
    if (!m_clipboard) {
        m_ownClipboard = std::make_unique<SystemClipboard>();
        m_clipboard = m_ownClipboard.get();
    }
    m_saveDialog = services.saveDialog;
}

void AppModel::speak(const QString& messageId, const QString& text) {
    const QString state = m_audio.value(messageId, idle);
    // A second request for the same message stops its playback or abandons its wait.
    if (state == playing || state == loading) {
        stopAudio();
        return;
    }
    stopAudio();
    const quint64 request = ++m_lastSpeechRequest;
    m_speechRequests.insert(messageId, request);
    setAudio(messageId, loading);
    fetchSpeech(QPointer<AppModel>(this), api(), messageId, text, request);
}

QCoro::Task<> AppModel::fetchSpeech(QPointer<AppModel> self, TesmorAPI api, QString messageId, QString text,
                                    quint64 request) {
    QString failure = cannotReadAloud();
    try {
        const QByteArray bytes = co_await api.speech(text);
        if (!self)
            co_return;
        // Stopped meanwhile, or asked for again: these bytes are not wanted any more.
        if (self->m_audio.value(messageId) != loading || self->m_speechRequests.value(messageId) != request)
            co_return;
        if (self->startPlayer(messageId, bytes))
            co_return;
    } catch (const APIError& error) {
        if (error.code == u"INSUFFICIENT_CREDITS")
            failure = QStringLiteral("You’re out of credits.");
    } catch (...) {
    }
    if (!self)
        co_return;
    // A failure that comes after the message was asked for again leaves the newer request's
    // state alone; the user still hears of it.
    if (self->m_speechRequests.value(messageId) == request)
        self->setAudio(messageId, idle);
    self->show(failure);
}

bool AppModel::startPlayer(const QString& messageId, const QByteArray& bytes) {
    std::unique_ptr<AudioPlayer> player = m_audioOutput->makePlayer(bytes);
    if (!player)
        return false;
    const QPointer<AppModel> self(this);
    auto delegate = std::make_unique<PlayerDelegate>(nullptr);
    PlayerDelegate* handle = delegate.get();
    delegate->done = [self, handle, messageId] {
        if (self)
            self->playerEnded(handle, messageId, false);
    };
    delegate->failed = [self, handle, messageId] {
        if (self)
            self->playerEnded(handle, messageId, true);
    };
    player->setDelegate(handle);
    dropPlayer();
    m_player = std::move(player);
    m_playerDelegate = std::move(delegate);
    m_player->play();
    setAudio(messageId, playing);
    return true;
}

void AppModel::playerEnded(PlayerDelegate* delegate, const QString& messageId, bool failed) {
    // Only the current player speaks: a stopped or replaced one has nothing more to say.
    if (!m_player || delegate != m_playerDelegate.get())
        return;
    if (failed)
        dropPlayer();
    setAudio(messageId, idle);
    if (failed)
        show(cannotReadAloud());
}

void AppModel::dropPlayer() {
    if (!m_player)
        return;
    // Told nothing more before it stops, so a late end or error of this player changes nothing.
    m_player->setDelegate(nullptr);
    m_player->stop();
    m_player.reset();
}

void AppModel::stopAudio() {
    dropPlayer();
    for (auto it = m_audio.cbegin(); it != m_audio.cend(); ++it)
        if (it.value() != idle)
            m_transcript->setAudio(it.key(), idle);
    bool changed = false;
    for (auto& state : m_audio)
        if (state != idle) {
            state = idle;
            changed = true;
        }
    if (changed)
        emit audioChanged();
}

} // namespace tesmor
