#pragma once

// A signed-in application model against the development service, with a page that notes what
// it is told, for the model's read-aloud, saving and attachment tests.

#include "api/Config.h"
#include "app/AppModel.h"
#include "auth/Auth.h"
#include "auth/BrowserSession.h"
#include "auth/SecretStore.h"
#include "auth/Tokens.h"
#include "common/TestSupport.h"
#include "devservice/DevService.h"
#include "devservice/IdentityModule.h"
#include "store/ChatStore.h"
#include "support/Json.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace testsupport {

// The sessions come from the keychain; nobody signs in through a browser here.
class NoBrowser : public tesmor::BrowserSession {
public:
    QCoro::Task<QUrl> authenticate(QUrl, QString) override {
        throw tesmor::NetworkError(tesmor::NetworkError::Kind::Cancelled);
        co_return QUrl();
    }
    void cancel() override {}
    bool isPending() const override { return false; }
};

// The transcript page: every read-aloud state it is told, in order, as "id=state".
class NotingPage : public tesmor::TranscriptPage {
public:
    void setAudio(const QString& messageId, const QString& state) override {
        calls.append(messageId + u'=' + state);
    }
    void scrollToBottom() override {}
    QStringList calls;
};

struct AppModelFixture {
    DevService service;
    std::unique_ptr<QTemporaryDir> dir;
    tesmor::MemorySecretStore secrets;
    NoBrowser browser;
    NotingPage page;
    tesmor::ManualClock clock{double(QDateTime::currentMSecsSinceEpoch())};

    // Once per test case: the service, and the client's addresses pointing at it.
    bool start() {
        if (!service.start())
            return false;
        tesmor::Config::setAddresses(service.baseUrl(), service.url("/functions/v1/oauth"),
                                     service.url("/oauth/authorize"));
        return true;
    }

    // Before each test: fresh folders, no session, no scripts, no requests.
    void reset() {
        dir = std::make_unique<QTemporaryDir>();
        secrets.items.clear();
        service.clearScripts();
        service.clearRequests();
        page.calls.clear();
    }

    // Leaves the session of `sub` in the keychain as a previous run would.
    void seedSession(const QString& sub) {
        auto* identity = service.module<IdentityModule>();
        identity->setProfile(QJsonObject{{"sub", sub}, {"name", sub}, {"email", sub + "@tesmor.test"}});
        tesmor::Tokens tokens;
        tokens.accessToken = service.issueAccessToken(sub);
        tokens.refreshToken = identity->issueRefreshToken(sub);
        tokens.expiresAt = clock.nowMs() + 3600'000;
        secrets.items.insert("tokens", tesmor::encodeJson(tokens.toJson()));
        secrets.items.insert("profile", tesmor::encodeJson(QJsonObject{{"sub", sub}, {"name", sub}}));
    }

    // A model signed in as "alice" (or signed out with `signedIn` false); `services` carries the
    // test's stand-ins for devices and dialogs.
    std::unique_ptr<tesmor::AppModel> makeModel(tesmor::AppServices services = {}, bool signedIn = true) {
        if (signedIn)
            seedSession("alice");
        services.secrets = &secrets;
        services.browser = &browser;
        services.clock = &clock;
        services.transcript = &page;
        services.chatsDirectory = dir->filePath("Chats");
        services.filesDirectory = dir->filePath("Files");
        return std::make_unique<tesmor::AppModel>(services);
    }

    // A stored chat made of `messages`, selected.
    static QString selectChat(tesmor::AppModel& model, const QList<tesmor::ChatMessage>& messages) {
        const QString id = model.store()->create(QStringLiteral("A chat"));
        model.store()->update(id, false, [&messages](tesmor::Chat& chat) { chat.messages = messages; });
        model.setSelection(id);
        return id;
    }

    static tesmor::ChatMessage message(const QString& id, const QString& role, const QString& content,
                                       std::optional<tesmor::Media> media = std::nullopt) {
        tesmor::ChatMessage m;
        m.id = id;
        m.role = role;
        m.content = content;
        m.media = std::move(media);
        return m;
    }
};

} // namespace testsupport
