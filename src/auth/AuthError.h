#pragma once

#include "support/Errors.h"

namespace tesmor {

// The sign-in model's error. `signedOut` is the signal that crosses subsystems: requests that
// meet it stop, and the service client gives a 401 reply its text.
class AuthError : public Error {
public:
    enum class Kind { Server, Rejected, Cancelled, StateMismatch, SignedOut };

    static AuthError server(QString text) { return AuthError(Kind::Server, std::move(text)); }
    static AuthError rejected(QString text) { return AuthError(Kind::Rejected, std::move(text)); }
    static AuthError cancelled() { return AuthError(Kind::Cancelled, textFor(Kind::Cancelled)); }
    static AuthError stateMismatch() { return AuthError(Kind::StateMismatch, textFor(Kind::StateMismatch)); }
    static AuthError signedOut() { return AuthError(Kind::SignedOut, textFor(Kind::SignedOut)); }

    Kind kind() const { return m_kind; }
    bool isSignedOut() const override { return m_kind == Kind::SignedOut; }

    // The fixed texts of the cases that carry none of their own.
    static QString textFor(Kind kind);

private:
    AuthError(Kind kind, QString text)
        : Error(std::move(text))
        , m_kind(kind) {}
    Kind m_kind;
};

} // namespace tesmor
