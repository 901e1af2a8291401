#pragma once

// What the view tests share: a real application model over temporary folders, and chats to
// show in it.
#include "app/AppModel.h"
#include "auth/Auth.h"
#include "auth/AuthError.h"
#include "auth/BrowserSession.h"
#include "auth/SecretStore.h"
#include "store/ChatStore.h"

#include "api/Config.h"
#include "auth/Outcome.h"
#include "common/TestSupport.h"
#include "devservice/DevService.h"
#include "devservice/IdentityModule.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace viewtests {

// The browser. Held (the default), a sign-in waits until the test releases it and then ends as
// cancelled; following, it loads the provider's authorize page and stops at the redirect to
// the callback, as a user signing in at once would.
class HeldBrowser : public tesmor::BrowserSession {
public:
    using Outcome = tesmor::SharedOutcome<QUrl>;
    int opened = 0;
    bool follow = false;
    QCoro::Task<QUrl> authenticate(QUrl url, QString) override {
        ++opened;
        if (follow) {
            static QNetworkAccessManager* nam = new QNetworkAccessManager;
            QNetworkRequest request(url);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::ManualRedirectPolicy);
            QNetworkReply* reply = nam->get(request);
            co_await qCoro(reply).waitForFinished();
            const QUrl location(QString::fromUtf8(reply->rawHeader("Location")));
            reply->deleteLater();
            co_return location;
        }
        m_pending = std::make_shared<Outcome>();
        const std::shared_ptr<Outcome> pending = m_pending;
        const QUrl callback = co_await Outcome::wait(pending);
        co_return callback;
    }
    void cancel() override { release(); }
    bool isPending() const override { return m_pending && !m_pending->isSettled(); }
    void release(std::exception_ptr error = std::make_exception_ptr(tesmor::AuthError::cancelled())) {
        if (m_pending)
            m_pending->fail(error);
    }

private:
    std::shared_ptr<Outcome> m_pending;
};

inline tesmor::ChatMessage message(const QString& role, const QString& content,
                                   std::optional<QJsonValue> route = std::nullopt) {
    tesmor::ChatMessage m;
    m.id = tesmor::IDs::make();
    m.role = role;
    m.content = content;
    m.route = route;
    return m;
}

inline tesmor::Chat chat(const QString& title, QList<tesmor::ChatMessage> messages = {}) {
    tesmor::Chat c;
    c.id = tesmor::IDs::make();
    c.title = title;
    c.createdAt = c.updatedAt = 1'700'000'000'000.0;
    c.messages = std::move(messages);
    return c;
}

inline QByteArray pngBytes(QSize size = QSize(24, 16)) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A model signed out, with its folders in a temporary directory.
struct Models {
    QTemporaryDir dir;
    tesmor::MemorySecretStore secrets;
    HeldBrowser browser;

    std::unique_ptr<tesmor::AppModel> make() {
        tesmor::AppServices services;
        services.secrets = &secrets;
        services.browser = &browser;
        services.chatsDirectory = dir.filePath("Chats");
        services.filesDirectory = dir.filePath("Files");
        return std::make_unique<tesmor::AppModel>(services);
    }

    // Models against the development service: the model's addresses are the service's.
    DevService* service = nullptr;
    void useService(DevService* s) {
        service = s;
        tesmor::Config::setAddresses(s->baseUrl(), s->url("/functions/v1/oauth"), s->url("/oauth/authorize"));
        browser.follow = true;
    }
    std::unique_ptr<tesmor::AppModel> makeWithService() {
        tesmor::AppServices services;
        services.secrets = &secrets;
        services.browser = &browser;
        services.chatsDirectory = dir.filePath("Chats");
        services.filesDirectory = dir.filePath("Files");
        services.base = service->baseUrl();
        return std::make_unique<tesmor::AppModel>(services);
    }
    // Signs `sub` in through the provider and aligns the stores, as the sign-in sequence does.
    bool signIn(tesmor::AppModel& model, const QString& sub) {
        service->module<IdentityModule>()->setAccount(
            QJsonObject{{"sub", sub}, {"name", sub}, {"email", sub + "@tesmor.test"}});
        testsupport::await(model.auth()->signIn());
        model.syncAccount();
        return model.store()->owner() == std::optional<QString>(sub);
    }

    // A file with `bytes` in the temporary directory.
    QUrl file(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return QUrl::fromLocalFile(f.fileName());
    }
};

} // namespace viewtests

#include "views/FilePicker.h"

namespace viewtests {

// The file dialog as a test drives it: each request waits until the test answers it.
class FakePicker : public tesmor::FilePicker {
public:
    struct Request {
        QString message;
        QStringList mediaTypes;
        std::function<void(QList<QUrl>)> done;
    };
    QList<Request> requests;

    void pickFiles(QWidget*, const QString& message, const QStringList& mediaTypes,
                   std::function<void(QList<QUrl>)> done) override {
        requests.append({message, mediaTypes, std::move(done)});
    }
    // Closes the oldest open request with `files` (none: cancelled).
    void answer(QList<QUrl> files = {}) {
        Request r = requests.takeFirst();
        r.done(std::move(files));
    }
};

} // namespace viewtests
