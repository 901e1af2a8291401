/*
 * Signs the current account in and hands out tokens in two linked steps. authorize() records a
 * Grant under a new one-time code and redirects with that code; token() spends it, checks the
 * client, redirect URI and PKCE verifier against the Grant, and answers through tokenReply().
 * Access tokens are registered with DevService, while refresh tokens live in m_refresh here.
 * install() must run first, because it sets the service pointer that tokenReply() uses.
 */
#include "IdentityModule.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The URL-safe alphabet without padding lets a token stand in a query or form unescaped; 24 bytes
// give 32 characters.
QString randomToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    for (auto& b : raw)
        b = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// An application/x-www-form-urlencoded body, "+" read as a space.
QUrlQuery formOf(const DevRequest& request) {
    QByteArray body = request.body;
    // This must come before parsing, because QUrlQuery leaves "+" as it is. A literal plus arrives
    // as %2B and is not affected.
    body.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(body));
}

DevReply oauthError(int status, const QString& error, const QString& description) {
    return DevReply::json(status, QJsonObject{{"error", error}, {"error_description", description}});
}

} // namespace

void IdentityModule::install(DevService& service) {
    m_service = &service;
    // Installing sets the default account, so a different one has to be set afterwards.
    setAccount(QJsonObject{{"sub", "dev-user"}, {"name", "Dev User"}, {"email", "dev@tesmor.test"}});
    const QString issuer = QString::fromLatin1(issuerPath);
    service.route("GET", QString::fromLatin1(authorizePath),
                  [this](const DevRequest& r) { return authorize(r); });
    service.route("POST", issuer + "/token", [this](const DevRequest& r) { return token(r); });
    service.route("GET", issuer + "/userinfo", [this](const DevRequest& r) { return userinfo(r); });
    service.route("POST", issuer + "/revoke", [this](const DevRequest& r) { return revoke(r); });
}

// The profile is also registered under its sub, because userinfo() answers from m_profiles and not
// from the current account. Profiles of earlier accounts stay, so their access tokens still get a
// userinfo reply.
void IdentityModule::setAccount(const QJsonObject& profile) {
    m_account = profile;
    setProfile(profile);
}

void IdentityModule::setProfile(const QJsonObject& profile) {
    m_profiles.insert(profile.value("sub").toString(), profile);
}

QString IdentityModule::issueRefreshToken(const QString& sub) {
    const QString token = QStringLiteral("rt-") + randomToken(24);
    m_refresh.insert(token, sub);
    return token;
}

// Each call issues a fresh pair of tokens. The lifetime is only announced in expires_in;
// issueAccessToken() is not told about it.
QJsonObject IdentityModule::tokenReply(const QString& sub) {
    return QJsonObject{{"access_token", m_service->issueAccessToken(sub)},
                       {"token_type", "Bearer"},
                       {"expires_in", m_lifetime},
                       {"refresh_token", issueRefreshToken(sub)},
                       {"scope", "openid profile email"}};
}

DevReply IdentityModule::authorize(const DevRequest& request) {
    const QUrlQuery& q = request.query;
    const QUrl redirect(q.queryItemValue("redirect_uri", QUrl::FullyDecoded), QUrl::StrictMode);
    // Without a usable redirect URI there is nowhere to send an error, so this case is answered
    // directly. The failures below travel back in the redirect.
    if (!redirect.isValid() || redirect.scheme().isEmpty() || q.queryItemValue("client_id").isEmpty())
        return DevReply::text(400, "The sign-in request has no valid redirect_uri or client_id.\n");

    QUrlQuery back;
    const QString state = q.queryItemValue("state", QUrl::FullyDecoded);
    const QString challenge = q.queryItemValue("code_challenge", QUrl::FullyDecoded);
    if (q.queryItemValue("response_type") != "code" || q.queryItemValue("code_challenge_method") != "S256" ||
        challenge.isEmpty()) {
        back.addQueryItem("error", "invalid_request");
        back.addQueryItem("error_description", "PKCE with S256 is required.");
    } else {
        const QString code = randomToken(24);
        // The Grant fixes the account now, so a setAccount() between the redirect and the exchange
        // doesn't change who this code signs in.
        m_codes.insert(code, Grant{m_account.value("sub").toString(),
                                   q.queryItemValue("client_id", QUrl::FullyDecoded), redirect.toString(),
                                   challenge});
        back.addQueryItem("code", code);
    }
    // The state goes back on success and on error alike, so the client can match the answer to its
    // request.
    if (q.hasQueryItem("state"))
        back.addQueryItem("state", state);
    QUrl location = redirect;
    location.setQuery(back);
    return DevReply::redirect(302, location.toString(QUrl::FullyEncoded).toUtf8());
}

DevReply IdentityModule::token(const DevRequest& request) {
    const QUrlQuery form = formOf(request);
    const QString grant = form.queryItemValue("grant_type", QUrl::FullyDecoded);
    if (grant == "authorization_code") {
        const QString code = form.queryItemValue("code", QUrl::FullyDecoded);
        // A code is good for one exchange, whatever its outcome.
        const auto it = m_codes.constFind(code);
        if (it == m_codes.constEnd())
            return oauthError(400, "invalid_grant", "The sign-in code is invalid or was already used.");
        // Copied because the removal below invalidates the iterator, and the checks after it still
        // need the Grant.
        const Grant g = it.value();
        m_codes.remove(code);
        if (form.queryItemValue("client_id", QUrl::FullyDecoded) != g.clientId)
            return oauthError(401, "invalid_client", "Unknown client.");
        if (form.queryItemValue("redirect_uri", QUrl::FullyDecoded) != g.redirectURI)
            return oauthError(400, "invalid_grant", "The redirect URI does not match the sign-in request.");
        const QByteArray verifier = form.queryItemValue("code_verifier", QUrl::FullyDecoded).toUtf8();
        // S256 compares the challenge with the unpadded base64url form of the verifier's SHA-256.
        // The 32 hash bytes give 43 characters, so a challenge sent with padding doesn't match.
        const QString computed = QString::fromLatin1(
            QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        if (verifier.isEmpty() || computed != g.challenge)
            return oauthError(400, "invalid_grant", "The code verifier does not match the challenge.");
        return DevReply::json(200, tokenReply(g.sub));
    }
    if (grant == "refresh_token") {
        const QString presented = form.queryItemValue("refresh_token", QUrl::FullyDecoded);
        const auto it = m_refresh.constFind(presented);
        if (it == m_refresh.constEnd())
            return oauthError(400, "invalid_grant", "The refresh token is invalid or was revoked.");
        const QString sub = it.value();
        // Rotation: the presented token is spent, whatever happens next.
        m_refresh.remove(presented);
        // The reply carries the successor of the spent token; a client that presents the old one
        // again gets invalid_grant.
        return DevReply::json(200, tokenReply(sub));
    }
    return oauthError(400, "unsupported_grant_type",
                      "Only authorization_code and refresh_token are supported.");
}

DevReply IdentityModule::userinfo(const DevRequest& request) {
    // A valid access token is not enough, its account needs a profile too. A token issued directly
    // through DevService for an account without one gets this same 401.
    if (!request.account || !m_profiles.contains(*request.account))
        return DevReply::json(401, QJsonObject{{"error", "invalid_token"}})
            .header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    return DevReply::json(200, m_profiles.value(*request.account));
}

DevReply IdentityModule::revoke(const DevRequest& request) {
    const QString token = formOf(request).queryItemValue("token", QUrl::FullyDecoded);
    // Only a live refresh token is recorded, so revoking the same one twice lists it once. An
    // access token sent here counts as unknown.
    if (m_refresh.remove(token) > 0)
        m_revoked.append(token);
    // RFC 7009: an unknown token is no error.
    return DevReply::json(200, QJsonObject{});
}
