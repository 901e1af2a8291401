/*
 * Maps an error kind to the fixed sentence that the cancelled, stateMismatch and signedOut
 * factories store as the error's text.
 */
#include "auth/AuthError.h"

namespace tesmor {

QString AuthError::textFor(Kind kind) {
    switch (kind) {
    case Kind::Cancelled:
        return QStringLiteral("Sign-in was cancelled.");
    case Kind::StateMismatch:
        return QStringLiteral("Sign-in didn’t match the request. Try again.");
    case Kind::SignedOut:
        return QStringLiteral("Your session ended. Sign in again to keep chatting.");
    // Their text comes from the caller of server() or rejected(), so asking here yields a null
    // string.
    case Kind::Server:
    case Kind::Rejected:
        break;
    }
    return {};
}

} // namespace tesmor
