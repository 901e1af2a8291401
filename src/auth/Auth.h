#pragma once

#include "api/Network.h"
#include "auth/AuthError.h"
#include "auth/Outcome.h"
#include "auth/Pkce.h"
#include "auth/Profile.h"
#include "auth/Tokens.h"
#include "support/Clock.h"
#include "support/Generation.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

namespace tesmor {

class BrowserSession;
class SecretStore;
struct HttpReply;

// The sign-in model: the signed-in user's profile and the OAuth tokens, restored from the secret
// store while it is constructed, a valid access token for every request (one refresh shared by
// all callers), the profile refresh, the browser sign-in with PKCE and the sign-out. Main thread
// only; it lives as long as the program.
//
// Every session has a generation, bumped when a session ends and when a sign-in brings a new
// one. Work that outlives its session (a token refresh, a profile fetch) checks its stamp when it
// ends and then stores nothing, so a sign-out is never undone and one account's tokens never
// land in another's session. The model's own requests are aborted when it is destroyed.
class Auth : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isSigningIn READ isSigningIn NOTIFY isSigningInChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY profileChanged)
    Q_PROPERTY(QString sub READ sub NOTIFY profileChanged)
public:
    // The store, the browser session and the clock must outlive the model.
    Auth(SecretStore* store, BrowserSession* browser, Clock* clock = Clock::system(),
         QObject* parent = nullptr);
    ~Auth() override;

    const std::optional<Profile>& profile() const { return m_profile; }
    bool isLoading() const { return m_isLoading; }
    bool isSigningIn() const { return m_isSigningIn; }
    bool isSignedIn() const { return m_profile && m_tokens; }
    // The text of the last failed sign-in. It may carry the identity provider's own words, so
    // it is shown as plain text only.
    const std::optional<QString>& lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    QString displayName() const { return m_profile ? m_profile->displayName() : QString(); }
    QString sub() const { return m_profile ? m_profile->sub : QString(); }

    // A valid access token: the held one while it expires more than 60 s from now, else the
    // outcome of one refresh shared by every caller. Throws AuthError::signedOut() when no
    // session can be kept.
    QCoro::Task<QString> accessToken();
    // A freshly refreshed access token. A refresh the identity provider rejects ends the
    // session (signedOut); other failures pass through and keep it. A refresh that ends after
    // its session did fails with NetworkError(Cancelled).
    QCoro::Task<QString> refreshAccessToken();
    // Fetches and stores the profile; never throws.
    QCoro::Task<> refreshProfile();
    // The browser sign-in; never throws. Failures go to lastError(), a cancel is silent.
    QCoro::Task<> signIn();
    // Ends the sign-in attempt waiting for the browser, as cancelled.
    void cancelSignIn();
    // Clears the session at once and revokes its refresh token in the background.
    void signOut();

    static constexpr double refreshMarginMs = 60000;
    static QString noProfileText() {
        return QStringLiteral("Signed in, but Palvo didn’t say who you are. Try again.");
    }
    static QString noCodeText() { return QStringLiteral("Palvo didn’t return a sign-in code."); }
    static QString notAcceptedText() { return QStringLiteral("Palvo didn’t accept the sign-in."); }

signals:
    void profileChanged();
    void isLoadingChanged();
    void isSigningInChanged();
    void isSignedInChanged();
    void lastErrorChanged();
    void tokensChanged();

private:
    using Flight = SharedOutcome<QString>;

    // The token exchange: POSTs `form` to the token endpoint and reads the new tokens. The
    // refresh grant passes the refresh token it spent as `keepRefresh`, kept when the reply has
    // none; a code exchange passes none, so no earlier session's refresh token survives it.
    // Stores nothing. Throws AuthError::rejected / server, or the NetworkError of the transport.
    static QCoro::Task<Tokens> exchange(net::Form form, std::optional<QString> keepRefresh, Clock* clock,
                                        CancellationToken cancel);

    void restore();
    void clear();
    void setProfile(std::optional<Profile> profile);
    void setTokens(std::optional<Tokens> tokens);
    void setSigningIn(bool value);
    void setLastError(std::optional<QString> text);
    void storeTokens(const Tokens& tokens);
    void storeProfile(const Profile& profile);
    // True when this call fetched and stored the profile.
    QCoro::Task<bool> fetchProfile();

    static QCoro::Task<> runRefresh(QPointer<Auth> self, std::shared_ptr<Flight> flight, QString refreshToken,
                                    Generation::Stamp session, Clock* clock, CancellationToken cancel);
    static QCoro::Task<> runRestoreProfile(QPointer<Auth> self);
    static QCoro::Task<> sendRevoke(QString refreshToken, CancellationToken cancel);
    static QCoro::Task<HttpReply> userinfo(QString token, CancellationToken cancel);

    SecretStore* m_store;
    BrowserSession* m_browser;
    Clock* m_clock;

    std::optional<Profile> m_profile;
    bool m_isLoading = true;
    bool m_isSigningIn = false;
    std::optional<QString> m_lastError;
    std::optional<Tokens> m_tokens;
    std::shared_ptr<Flight> m_refreshing;
    Generation m_session;
    // Every request of the model carries it; cancelled when the model goes.
    CancellationToken m_requests;
};

} // namespace tesmor
