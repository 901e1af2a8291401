#pragma once

// The application model against the development service, with the platform services that
// cannot run here (the transcript page, the attention request, the link opener) replaced by
// recording stand-ins, and the model's clock a manual one.

#include "api/Config.h"
#include "app/AppModel.h"
#include "auth/Auth.h"
#include "auth/AuthTestSupport.h"
#include "common/TestSupport.h"
#include "devservice/DevService.h"
#include "devservice/IdentityModule.h"
#include "store/ChatStore.h"
#include "store/ChatSync.h"
#include "support/Json.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace apptest {

using namespace tesmor;
using namespace std::chrono_literals;

class RecordingTranscript : public TranscriptPage {
public:
    int scrolls = 0;
    QStringList audio; // every read-aloud state the page was told, in order, as "id=state"
    void setAudio(const QString& messageId, const QString& state) override {
        audio.append(messageId + u'=' + state);
    }
    void scrollToBottom() override { ++scrolls; }
};

class CountingAttention : public Attention {
public:
    int requests = 0;
    void request() override { ++requests; }
};

class RecordingLinks : public LinkOpener {
public:
    QList<QUrl> opened;
    void open(const QUrl& url) override { opened.append(url); }
};

// A service of its own for every test, listening and named in the configuration: the chats one
// test leaves at the service would otherwise come back with the next test's first pull. Null
// when it could not listen.
inline std::unique_ptr<DevService> startService() {
    auto service = std::make_unique<DevService>();
    if (!service->start())
        return nullptr;
    Config::setAddresses(service->baseURL(), service->url("/functions/v1/oauth"),
                         service->url("/oauth/authorize"));
    return service;
}

inline QJsonObject profileOf(const QString& sub) {
    return QJsonObject{{"sub", sub}, {"name", sub}, {"email", sub + "@tesmor.test"}};
}

// One model, its folders, its keychain and its fakes. The model goes first when the rig does,
// before the clock its sleeps wait on.
class ModelRig {
public:
    DevService& service;
    QTemporaryDir dir;
    MemorySecretStore secrets;
    authtest::StandInBrowser browser;
    ManualClock clock{double(QDateTime::currentMSecsSinceEpoch())};
    RecordingTranscript page;
    CountingAttention attention;
    RecordingLinks links;
    // Stand-ins for the speakers, the save dialog and the clipboard, when `beforeStart` sets
    // them; none gives the model's own.
    AudioOutput* audioOutput = nullptr;
    SaveDialog* saveDialog = nullptr;
    Clipboard* clipboard = nullptr;
    std::unique_ptr<AppModel> model;

    // Signed in as `sub` from a stored session (none: signed out). `beforeStart` may leave files
    // in the chats folder for the model to load.
    explicit ModelRig(DevService& s, const QString& sub = QStringLiteral("alice"),
                      const std::function<void(ModelRig&)>& beforeStart = {})
        : service(s) {
        if (!sub.isEmpty())
            seedSession(sub);
        if (beforeStart)
            beforeStart(*this);
        AppServices services;
        services.secrets = &secrets;
        services.browser = &browser;
        services.clock = &clock;
        services.chatsDirectory = chatsDir();
        services.filesDirectory = dir.filePath("Files");
        services.transcript = &page;
        services.attention = &attention;
        services.links = &links;
        services.audioOutput = audioOutput;
        services.saveDialog = saveDialog;
        services.clipboard = clipboard;
        model = std::make_unique<AppModel>(services);
    }
    ~ModelRig() { model.reset(); }

    QString chatsDir() const { return dir.filePath("Chats"); }
    QString chatsFile(const QString& sub) const { return ChatStore::accountFile(chatsDir(), sub, ".json"); }

    void seedSession(const QString& sub, double expiresInMs = 3600'000) {
        service.module<IdentityModule>()->setProfile(profileOf(sub));
        authtest::seedSession(secrets, service, clock, sub, expiresInMs, true, profileOf(sub));
    }

    // Leaves `chats` in the chats file of `sub`, as an earlier run would have.
    void seedChats(const QString& sub, const QList<Chat>& chats) {
        QString error;
        if (!writeChatsFile(chatsFile(sub), chats, &error))
            qFatal("could not seed the chats file");
    }

    // A sign-in through the provider, followed by the account alignment the window would run.
    void signIn(const QString& sub) {
        service.module<IdentityModule>()->setAccount(profileOf(sub));
        testsupport::await(model->auth()->signIn());
        model->syncAccount();
    }

    Chat chat(const QString& id) const {
        const auto c = model->store()->chat(id);
        return c ? *c : Chat{};
    }
    ChatMessage lastMessage(const QString& chatId) const {
        const Chat c = chat(chatId);
        return c.messages.isEmpty() ? ChatMessage{} : c.messages.last();
    }
    QString selected() const { return model->selection().value_or(QString()); }

    // The chats file of `sub` as it is on disk now, not as the store holds it.
    QByteArray fileOnDisk(const QString& sub) const {
        QFile file(chatsFile(sub));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// The messages of a chat request as the service received them.
inline QJsonArray sentMessages(const DevRequest& request) {
    return request.json().toObject().value("messages").toArray();
}

inline QJsonObject userMessage(const QString& content) {
    return QJsonObject{{"role", "user"}, {"content", content}};
}

inline QJsonObject assistantMessage(const QString& content) {
    return QJsonObject{{"role", "assistant"}, {"content", content}};
}

// A streamed answer from the given pieces; a piece marked `hold` waits for release().
inline DevReply streamed(const QList<DevChunk>& chunks, const DevHeaders& headers = {}) {
    DevReply reply;
    reply.chunked = true;
    reply.header("Content-Type", "text/plain; charset=utf-8");
    for (const auto& [name, value] : headers)
        reply.header(name, value);
    reply.chunks = chunks;
    return reply;
}

inline ChatMessage messageOf(const QString& role, const QString& content) {
    ChatMessage m;
    m.id = IDs::make();
    m.role = role;
    m.content = content;
    return m;
}

// A stored chat of `messages`, selected.
inline QString selectChat(AppModel& model, const QList<ChatMessage>& messages) {
    const QString id = model.store()->create(QStringLiteral("A chat"));
    model.store()->update(id, false, [&messages](Chat& chat) { chat.messages = messages; });
    model.setSelection(id);
    return id;
}

inline ChatMessage messageOf(const QString& id, const QString& role, const QString& content,
                             std::optional<Media> media = std::nullopt) {
    ChatMessage m;
    m.id = id;
    m.role = role;
    m.content = content;
    m.media = std::move(media);
    return m;
}

} // namespace apptest
