#include "auth/Auth.h"

#include "api/Config.h"
#include "api/Network.h"
#include "auth/BrowserSession.h"
#include "auth/SecretStore.h"
#include "support/Json.h"
#include "support/Log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace tesmor {

namespace {

const QString kTokensKey = QStringLiteral("tokens");
const QString kProfileKey = QStringLiteral("profile");

QUrl endpoint(const QString& component) {
    QUrl url = Config::issuer();
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1Char('/') + component);
    return url;
}

HttpRequest formRequest(const QString& component, const net::Form& form) {
    HttpRequest request;
    request.url = endpoint(component);
    request.method = "POST";
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = net::formEncode(form);
    request.timeoutMs = 60'000;
    return request;
}

// The error of a refresh whose session ended while it ran. It is not signedOut: the session
// that is current now (signed out, or a new sign-in) is not the one that failed.
NetworkError sessionChanged() {
    return NetworkError(NetworkError::Kind::Cancelled, QStringLiteral("session changed"));
}

net::Form refreshForm(const QString& refreshToken) {
    return {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
            {QStringLiteral("refresh_token"), refreshToken},
            {QStringLiteral("client_id"), Config::clientId()}};
}

net::Form codeForm(const QString& code, const QString& redirect, const QString& verifier) {
    return {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
            {QStringLiteral("code"), code},
            {QStringLiteral("redirect_uri"), redirect},
            {QStringLiteral("client_id"), Config::clientId()},
            {QStringLiteral("code_verifier"), verifier}};
}

net::Form revokeForm(const QString& refreshToken) {
    return {{QStringLiteral("token"), refreshToken},
            {QStringLiteral("token_type_hint"), QStringLiteral("refresh_token")},
            {QStringLiteral("client_id"), Config::clientId()}};
}

std::optional<QString> firstItem(const QUrlQuery& query, const QString& name) {
    if (!query.hasQueryItem(name))
        return std::nullopt;
    const QString value = query.queryItemValue(name, QUrl::FullyDecoded);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

} // namespace

Auth::Auth(SecretStore* store, BrowserSession* browser, Clock* clock, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_browser(browser)
    , m_clock(clock ? clock : Clock::system()) {
    restore();
}

// Requests still on their way belong to nobody now: they are aborted, so that none of them
// lands after the model is gone (a profile fetch of a session that no longer exists, say).
Auth::~Auth() {
    m_session.bump();
    m_requests.cancel();
}

void Auth::restore() {
    if (const auto bytes = m_store->read(kTokensKey))
        m_tokens = Tokens::fromJson(*bytes);
    if (const auto bytes = m_store->read(kProfileKey))
        m_profile = Profile::fromJson(*bytes);
    if (!m_tokens)
        m_profile.reset();
    m_isLoading = false;
    if (m_tokens) {
        // Deferred: a coroutine started here would run inside the constructor.
        QMetaObject::invokeMethod(
            this, [this] { runRestoreProfile(QPointer<Auth>(this)); }, Qt::QueuedConnection);
    }
}

QCoro::Task<> Auth::runRestoreProfile(QPointer<Auth> self) {
    try {
        if (self)
            co_await self->refreshProfile();
    } catch (...) {
    }
}

// ---- State ----

void Auth::setProfile(std::optional<Profile> profile) {
    if (m_profile == profile)
        return;
    const bool wasSignedIn = isSignedIn();
    m_profile = std::move(profile);
    emit profileChanged();
    if (wasSignedIn != isSignedIn())
        emit isSignedInChanged();
}

void Auth::setTokens(std::optional<Tokens> tokens) {
    const bool wasSignedIn = isSignedIn();
    m_tokens = std::move(tokens);
    emit tokensChanged();
    if (wasSignedIn != isSignedIn())
        emit isSignedInChanged();
}

void Auth::setSigningIn(bool value) {
    if (m_isSigningIn == value)
        return;
    m_isSigningIn = value;
    emit isSigningInChanged();
}

void Auth::setLastError(std::optional<QString> text) {
    if (m_lastError == text)
        return;
    m_lastError = std::move(text);
    emit lastErrorChanged();
}

void Auth::storeTokens(const Tokens& tokens) {
    setTokens(tokens);
    try {
        m_store->write(kTokensKey, encodeJson(tokens.toJson()));
    } catch (const EncodingError&) {
        // A lifetime too large for JSON: the session lives in memory only. The stored tokens it
        // could not replace go, or the next start would restore them (perhaps another account's)
        // beside this session's profile.
        m_store->remove(kTokensKey);
    }
}

void Auth::storeProfile(const Profile& profile) {
    setProfile(profile);
    try {
        m_store->write(kProfileKey, encodeJson(profile.toJson()));
    } catch (const EncodingError&) {
    }
}

void Auth::clear() {
    m_session.bump();
    // The refresh in flight is dropped, not cancelled; it sees the new generation when it ends.
    m_refreshing.reset();
    const bool wasSignedIn = isSignedIn();
    const bool hadProfile = m_profile.has_value();
    m_tokens.reset();
    m_profile.reset();
    emit tokensChanged();
    if (hadProfile)
        emit profileChanged();
    if (wasSignedIn)
        emit isSignedInChanged();
    m_store->remove(kTokensKey);
    m_store->remove(kProfileKey);
}

// ---- Tokens ----

QCoro::Task<QString> Auth::accessToken() {
    if (!m_tokens)
        throw AuthError::signedOut();
    if (m_tokens->expiresAt > m_clock->nowMs() + refreshMarginMs)
        co_return QString(m_tokens->accessToken); // a copy: QCoro 0.8 moves from an lvalue it returns
    if (m_refreshing || m_tokens->refreshToken)
        co_return co_await refreshAccessToken();
    clear();
    throw AuthError::signedOut();
}

QCoro::Task<QString> Auth::refreshAccessToken() {
    if (auto flight = m_refreshing)
        co_return co_await Flight::wait(flight);
    if (!m_tokens || !m_tokens->refreshToken)
        throw AuthError::signedOut();
    // No suspension between the test above and this store: at most one refresh runs.
    auto flight = std::make_shared<Flight>();
    m_refreshing = flight;
    runRefresh(QPointer<Auth>(this), flight, *m_tokens->refreshToken, m_session.stamp(), m_clock, m_requests);
    co_return co_await Flight::wait(flight);
}

QCoro::Task<> Auth::runRefresh(QPointer<Auth> self, std::shared_ptr<Flight> flight, QString refreshToken,
                               Generation::Stamp session, Clock* clock, CancellationToken cancel) {
    std::exception_ptr error;
    QString token;
    try {
        const Tokens tokens = co_await exchange(refreshForm(refreshToken), refreshToken, clock, cancel);
        if (!self)
            throw AuthError::signedOut();
        if (!session.isCurrent())
            throw sessionChanged();
        self->storeTokens(tokens);
        token = tokens.accessToken;
    } catch (const AuthError& e) {
        if (e.kind() == AuthError::Kind::Rejected) {
            if (self && session.isCurrent()) {
                self->clear();
                error = std::make_exception_ptr(AuthError::signedOut());
            } else if (self) {
                error = std::make_exception_ptr(sessionChanged());
            } else {
                error = std::make_exception_ptr(AuthError::signedOut());
            }
        } else {
            error = std::current_exception();
        }
    } catch (...) {
        error = std::current_exception();
    }
    // Only this refresh's own slot is cleared: a newer refresh may hold it by now.
    if (self && self->m_refreshing == flight)
        self->m_refreshing.reset();
    if (error)
        flight->fail(error);
    else
        flight->resolve(token);
}

QCoro::Task<Tokens> Auth::exchange(net::Form form, std::optional<QString> keepRefresh, Clock* clock,
                                   CancellationToken cancel) {
    // The lifetime counts from the request, so the token is never thought valid longer than it is.
    const double sentAt = clock->nowMs();
    const HttpReply reply = co_await net::send(formRequest(QStringLiteral("token"), form), cancel);
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
    const QJsonObject body = doc.isObject() ? doc.object() : QJsonObject();

    const QJsonValue access = body.value(QStringLiteral("access_token"));
    if (reply.status == 200 && access.isString()) {
        const QJsonValue expiresIn = body.value(QStringLiteral("expires_in"));
        const QJsonValue refresh = body.value(QStringLiteral("refresh_token"));
        const double lifetimeS = expiresIn.isDouble() ? expiresIn.toDouble() : 3600.0;
        Tokens tokens;
        tokens.accessToken = access.toString();
        tokens.refreshToken = refresh.isString() ? std::optional<QString>(refresh.toString()) : keepRefresh;
        tokens.expiresAt = sentAt + lifetimeS * 1000.0;
        co_return tokens;
    }

    const QJsonValue description = body.value(QStringLiteral("error_description"));
    const QJsonValue code = body.value(QStringLiteral("error"));
    const QString message = description.isString() ? description.toString()
                            : code.isString()      ? code.toString()
                                                   : notAcceptedText();
    const QString codeText = code.toString();
    if (reply.status == 401 || codeText == QLatin1String("invalid_grant") ||
        codeText == QLatin1String("invalid_client") || codeText == QLatin1String("unauthorized_client"))
        throw AuthError::rejected(message);
    throw AuthError::server(message);
}

// ---- Profile ----

QCoro::Task<HttpReply> Auth::userinfo(QString token, CancellationToken cancel) {
    HttpRequest request;
    request.url = endpoint(QStringLiteral("userinfo"));
    request.setHeader("Authorization", "Bearer " + token.toUtf8());
    request.timeoutMs = 60'000;
    co_return co_await net::send(request, cancel);
}

QCoro::Task<> Auth::refreshProfile() {
    co_await fetchProfile();
}

QCoro::Task<bool> Auth::fetchProfile() {
    QPointer<Auth> self(this);
    const Generation::Stamp session = m_session.stamp();
    const CancellationToken cancel = m_requests;
    // The fetch belongs to the session it started in; one that ended meanwhile gets nothing.
    auto current = [&self, &session] { return self && session.isCurrent(); };
    try {
        QString token = co_await accessToken();
        if (!current())
            co_return false;
        HttpReply reply = co_await userinfo(token, cancel);
        if (!current())
            co_return false;
        if (reply.status == 401) {
            token = co_await self->refreshAccessToken();
            if (!current())
                co_return false;
            reply = co_await userinfo(token, cancel);
            if (!current())
                co_return false;
        }
        if (reply.status == 200) {
            const auto profile = Profile::fromJson(reply.body);
            if (!profile)
                co_return false;
            self->storeProfile(*profile);
            co_return true;
        }
        if (reply.status == 401)
            self->clear();
    } catch (const AuthError& e) {
        if (e.isSignedOut() && current())
            self->clear();
    } catch (...) {
    }
    co_return false;
}

// ---- Sign-in and sign-out ----

QCoro::Task<> Auth::signIn() {
    if (m_isSigningIn)
        co_return;
    QPointer<Auth> self(this);
    setSigningIn(true);
    setLastError(std::nullopt);
    try {
        const QString verifier = pkce::randomURLSafe(32);
        const QString state = pkce::randomURLSafe(16);
        const QString redirect = Config::callbackURL();
        const QUrl url = pkce::authorizeURL(Config::authorizeURL(), Config::clientId(), redirect, state,
                                            pkce::randomURLSafe(16), pkce::challenge(verifier));

        const QUrl callback = co_await m_browser->authenticate(url, Config::appId());
        if (!self)
            co_return;

        const QUrlQuery query(callback);
        // The provider said no, even when it gave no words for it: the code beside an "error"
        // is never exchanged. Empty words fall back on our own.
        if (query.hasQueryItem(QStringLiteral("error")))
            throw AuthError::server(
                firstItem(query, QStringLiteral("error_description"))
                    .value_or(firstItem(query, QStringLiteral("error")).value_or(notAcceptedText())));
        if (firstItem(query, QStringLiteral("state")) != state)
            throw AuthError::stateMismatch();
        const auto code = firstItem(query, QStringLiteral("code"));
        if (!code)
            throw AuthError::server(noCodeText());

        const Tokens tokens =
            co_await exchange(codeForm(*code, redirect, verifier), std::nullopt, m_clock, m_requests);
        if (!self)
            co_return;
        // A new session: work still running for the previous one must not write into it.
        self->m_session.bump();
        self->m_refreshing.reset();
        // The previous profile must not sit beside the new tokens, in memory or in the
        // keychain: until this session's profile arrives, nobody is signed in, so no store of the
        // previous account gets the new account's token, not even after a restart. The stored
        // item goes even when none was restored: one left without tokens would otherwise be
        // restored beside the new ones.
        self->setProfile(std::nullopt);
        self->m_store->remove(kProfileKey);
        self->storeTokens(tokens);

        const bool fetched = co_await self->fetchProfile();
        if (!self)
            co_return;
        if (!fetched)
            throw AuthError::server(noProfileText());
    } catch (const AuthError& e) {
        if (self && e.kind() != AuthError::Kind::Cancelled)
            self->setLastError(e.description());
    } catch (const Error& e) {
        if (self)
            self->setLastError(e.description());
    } catch (const std::exception& e) {
        if (self)
            self->setLastError(QString::fromUtf8(e.what()));
    } catch (...) {
        if (self)
            self->setLastError(notAcceptedText());
    }
    if (self)
        self->setSigningIn(false);
}

void Auth::cancelSignIn() {
    if (m_browser)
        m_browser->cancel();
}

QCoro::Task<> Auth::sendRevoke(QString refreshToken, CancellationToken cancel) {
    // The outcome is never reported; the session is already gone on this side.
    try {
        co_await net::send(formRequest(QStringLiteral("revoke"), revokeForm(refreshToken)), cancel);
    } catch (...) {
    }
}

void Auth::signOut() {
    if (m_tokens && m_tokens->refreshToken)
        sendRevoke(*m_tokens->refreshToken, m_requests);
    clear();
}

} // namespace tesmor
