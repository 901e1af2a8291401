#pragma once

// Shared by the view tests and the screenshot program: the application model over the
// development service with a stand-in browser, in-memory secrets, a manual clock, files in a
// temporary folder, preferences in a temporary settings file and a theme whose desktop says
// what the test tells it.

#include "api/Config.h"
#include "api/Models.h"
#include "app/AppModel.h"
#include "auth/Auth.h"
#include "auth/AuthTestSupport.h"
#include "common/TestSupport.h"
#include "devservice/DevService.h"
#include "devservice/IdentityModule.h"
#include "store/ChatStore.h"
#include "support/Clock.h"
#include "views/DesktopSettings.h"
#include "views/Preferences.h"
#include "views/Theme.h"
#include "views/TranscriptBridge.h"

#include <QDateTime>
#include <QJsonObject>
#include <QPalette>
#include <QTemporaryDir>
#include <memory>

namespace viewtest {

class ViewFixture {
public:
    DevService service;
    QTemporaryDir dir;
    tesmor::MemorySecretStore secrets;
    authtest::StandInBrowser browser;
    tesmor::BrowserSession* heldBrowser = nullptr; // used in place of `browser` when set
    tesmor::ManualClock clock{double(QDateTime::currentMSecsSinceEpoch())};
    tesmor::FixedDesktopSettings desktop;
    std::unique_ptr<tesmor::Preferences> preferences;
    std::unique_ptr<tesmor::Theme> theme;
    std::unique_ptr<tesmor::AppModel> model;
    tesmor::LinkOpener* links = nullptr; // none: the desktop's handler
    // Stand-ins for the speakers, the save dialog and the clipboard; none: the model's own.
    tesmor::AudioOutput* audioOutput = nullptr;
    tesmor::SaveDialog* saveDialog = nullptr;
    tesmor::Clipboard* clipboard = nullptr;
    // The transcript page in the real web engine, when set before makeModel() (the program's
    // main must have registered the renderer scheme); none: the model has no page.
    bool withTranscript = false;
    std::unique_ptr<tesmor::TranscriptBridge> transcript;

    ~ViewFixture() {
        model.reset();
        transcript.reset();
        if (tesmor::Theme::current() == theme.get())
            tesmor::Theme::setCurrent(nullptr);
    }

    // Starts the service, points the client at it, and makes the preferences and the theme
    // (the current one), on a light desktop palette.
    bool start() {
        if (!dir.isValid() || !service.start())
            return false;
        tesmor::Config::setAddresses(service.baseURL(), service.url("/functions/v1/oauth"),
                                     service.url("/oauth/authorize"));
        preferences = std::make_unique<tesmor::Preferences>(dir.filePath("settings.ini"));
        theme = std::make_unique<tesmor::Theme>(preferences.get(), &desktop, QPalette(QColor(0xEFEFEF)));
        tesmor::Theme::setCurrent(theme.get());
        return true;
    }

    IdentityModule* identity() { return service.module<IdentityModule>(); }
    QString chatsDir() const { return dir.filePath("Chats"); }

    static QJsonObject profileOf(const QString& sub, const QString& name) {
        return QJsonObject{{"sub", sub}, {"name", name}, {"email", sub + "@tesmor.test"}};
    }

    // A session of `sub` stored as a previous run left it, so the model starts signed in.
    void seedSession(const QString& sub, const QString& name) {
        identity()->setProfile(profileOf(sub, name));
        authtest::seedSession(secrets, service, clock, sub, 3600.0 * 1000, true, profileOf(sub, name));
    }

    // The browser's sign-in signs in `sub` next.
    void nextSignIn(const QString& sub, const QString& name) { identity()->setAccount(profileOf(sub, name)); }

    // Chats of `sub` on disk, as a previous run saved them.
    bool seedChats(const QString& sub, const QList<tesmor::Chat>& chats) {
        QString error;
        return tesmor::writeChatsFile(tesmor::ChatStore::accountFile(chatsDir(), sub, ".json"), chats,
                                      &error);
    }

    // A chat of alternating user and assistant messages, changed `agoMs` before now.
    tesmor::Chat chat(const QString& id, const QString& title, double agoMs, const QStringList& texts = {}) {
        tesmor::Chat c;
        c.id = id;
        c.title = title;
        c.createdAt = clock.nowMs() - agoMs;
        c.updatedAt = c.createdAt;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            tesmor::ChatMessage m;
            m.id = tesmor::IDs::make();
            m.role = i % 2 == 0 ? "user" : "assistant";
            m.content = texts.at(i);
            c.messages.append(m);
        }
        return c;
    }

    tesmor::AppModel* makeModel() {
        tesmor::AppServices services;
        services.secrets = &secrets;
        services.browser = heldBrowser ? heldBrowser : &browser;
        services.clock = &clock;
        services.chatsDirectory = chatsDir();
        services.filesDirectory = dir.filePath("Files");
        services.links = links;
        services.audioOutput = audioOutput;
        services.saveDialog = saveDialog;
        services.clipboard = clipboard;
        if (withTranscript) {
            transcript = std::make_unique<tesmor::TranscriptBridge>(&clock);
            services.transcript = transcript.get();
        }
        model = std::make_unique<tesmor::AppModel>(services);
        if (transcript)
            transcript->setModel(model.get());
        return model.get();
    }

    // Signs `sub` in through the stand-in browser and aligns the stores.
    void signIn(const QString& sub, const QString& name) {
        nextSignIn(sub, name);
        testsupport::await(model->auth()->signIn());
        model->syncAccount();
    }
};

} // namespace viewtest
