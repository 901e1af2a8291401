#pragma once

// Shared by the sign-in tests: a stand-in for the browser and the seeding of stored sessions.

#include "auth/AuthError.h"
#include "auth/BrowserSession.h"
#include "auth/SecretStore.h"
#include "auth/Tokens.h"
#include "devservice/DevService.h"
#include "devservice/IdentityModule.h"
#include "support/Clock.h"
#include "support/Json.h"

#include <QCoroNetworkReply>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <functional>

namespace authtest {

inline const QString tokenPath = QStringLiteral("/functions/v1/oauth/token");
inline const QString userinfoPath = QStringLiteral("/functions/v1/oauth/userinfo");
inline const QString revokePath = QStringLiteral("/functions/v1/oauth/revoke");

// What a browser does with the authorize URL of the development service: loads it and stops at
// the redirect to the callback, whose URL it returns.
inline QCoro::Task<QUrl> followAuthorize(QUrl url) {
    static QNetworkAccessManager* browser = new QNetworkAccessManager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = browser->get(request);
    co_await qCoro(reply).waitForFinished();
    const QUrl location(QString::fromUtf8(reply->rawHeader("Location")));
    reply->deleteLater();
    co_return location;
}

// The browser, for tests of the model: follows the provider's redirect, or answers with a
// callback of the test's own making, or is closed by the user.
class StandInBrowser : public tesmor::BrowserSession {
public:
    std::function<QUrl(const QUrl& authorizeURL)> respond; // replaces the provider when set
    std::function<QUrl(const QUrl& callback)> edit;        // changes the provider's callback
    bool userCancels = false;
    QList<QUrl> opened;

    QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme) override {
        Q_UNUSED(callbackScheme);
        opened.append(url);
        if (userCancels)
            throw tesmor::AuthError::cancelled();
        if (respond)
            co_return respond(url);
        QUrl callback = co_await followAuthorize(url);
        if (edit)
            callback = edit(callback);
        co_return callback;
    }
    void cancel() override {}
    bool isPending() const override { return false; }
};

// Stores a session of `sub` as a previous run left it: an access token the service accepts,
// expiring `expiresInMs` after the clock's now, and a live refresh token (returned) when asked.
inline QString seedSession(tesmor::MemorySecretStore& store, DevService& service, tesmor::Clock& clock,
                           const QString& sub, double expiresInMs, bool withRefresh = true,
                           std::optional<QJsonObject> profile = std::nullopt) {
    tesmor::Tokens tokens;
    tokens.accessToken = service.issueAccessToken(sub);
    QString refresh;
    if (withRefresh) {
        refresh = service.module<IdentityModule>()->issueRefreshToken(sub);
        tokens.refreshToken = refresh;
    }
    tokens.expiresAt = clock.nowMs() + expiresInMs;
    store.items.insert("tokens", tesmor::encodeJson(tokens.toJson()));
    if (profile)
        store.items.insert("profile", tesmor::encodeJson(*profile));
    return refresh;
}

inline std::optional<tesmor::Tokens> storedTokens(const tesmor::MemorySecretStore& store) {
    if (!store.items.contains("tokens"))
        return std::nullopt;
    return tesmor::Tokens::fromJson(store.items.value("tokens"));
}

inline QUrlQuery formOf(const DevRequest& request) {
    return QUrlQuery(QString::fromUtf8(request.body));
}

inline int grantsSent(const DevService& service, const QString& grant) {
    int n = 0;
    for (const auto& r : service.requestsTo("POST", tokenPath))
        if (formOf(r).queryItemValue("grant_type") == grant)
            ++n;
    return n;
}

// A token reply of the identity provider, for scripted answers.
inline QByteArray tokenReplyBody(DevService& service, const QString& sub, bool withRefresh = true) {
    QJsonObject o{
        {"access_token", service.issueAccessToken(sub)}, {"token_type", "Bearer"}, {"expires_in", 3600}};
    if (withRefresh)
        o.insert("refresh_token", service.module<IdentityModule>()->issueRefreshToken(sub));
    return tesmor::encodeJson(o);
}

} // namespace authtest
