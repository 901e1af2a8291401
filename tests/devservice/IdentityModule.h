#pragma once

#include "DevService.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

// The identity provider of the development service: the authorize endpoint, which signs the
// current account in at once and redirects straight back to the callback with a code and the
// state, and under the sign-in functions' base the token endpoint (authorization code with
// PKCE S256, refresh grant with rotating refresh tokens), userinfo and revoke. Access tokens
// come from DevService::issueAccessToken, so the service routes accept them.
class IdentityModule : public DevModule {
public:
    static constexpr const char* authorizePath = "/oauth/authorize";
    static constexpr const char* issuerPath = "/functions/v1/oauth";

    void install(DevService& service) override;

    // The account the authorize endpoint signs in; `profile` is its userinfo reply and must
    // carry "sub". By default "dev-user", "Dev User", "dev@tesmor.test".
    void setAccount(const QJsonObject& profile);
    QJsonObject account() const { return m_account; }
    // Changes or adds a known account's userinfo reply without making it the current one.
    void setProfile(const QJsonObject& profile);

    // Lifetime, in seconds, of the access tokens the token endpoint issues.
    void setAccessLifetime(int seconds) { m_lifetime = seconds; }

    // Starts a session without the browser: a live refresh token for `sub`.
    QString issueRefreshToken(const QString& sub);
    bool isRefreshTokenLive(const QString& token) const { return m_refresh.contains(token); }
    // Makes a refresh token unknown, as when it expired on the provider's side.
    void forgetRefreshToken(const QString& token) { m_refresh.remove(token); }
    // Refresh tokens revoked through the revoke endpoint, in order.
    QStringList revoked() const { return m_revoked; }

private:
    struct Grant {
        QString sub;
        QString clientId;
        QString redirectURI;
        QString challenge;
    };

    DevReply authorize(const DevRequest& request);
    DevReply token(const DevRequest& request);
    DevReply userinfo(const DevRequest& request);
    DevReply revoke(const DevRequest& request);
    QJsonObject tokenReply(const QString& sub);

    DevService* m_service = nullptr;
    QJsonObject m_account;
    QHash<QString, QJsonObject> m_profiles; // sub -> userinfo
    QHash<QString, Grant> m_codes;          // one-time codes
    QHash<QString, QString> m_refresh;      // live refresh token -> sub
    QStringList m_revoked;
    int m_lifetime = 3600;
};
