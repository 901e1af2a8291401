/*
 * Supplies the user's text for network failures and sorts exceptions held as exception_ptr. The
 * classifiers rethrow the stored exception inside their own try block, because its type shows only
 * in a catch clause, and let nothing escape.
 */
#include "support/Errors.h"

namespace tesmor {

// The base gets only the kind's fixed text, so description() and what() never carry the detail.
NetworkError::NetworkError(Kind kind, QString detail)
    : Error(textFor(kind))
    , m_kind(kind)
    , m_detail(std::move(detail)) {}

QString NetworkError::textFor(Kind kind) {
    switch (kind) {
    case Kind::NotConnected:
        return QStringLiteral("You’re offline. Check your connection and try again.");
    case Kind::ConnectionLost:
        return QStringLiteral("The connection was lost. Try again.");
    case Kind::TimedOut:
        return QStringLiteral("The request timed out. Try again.");
    case Kind::Cancelled:
        return QStringLiteral("Cancelled.");
    case Kind::Other:
        break;
    }
    return QStringLiteral("The request couldn’t be completed. Try again.");
}

bool isSignedOut(const std::exception_ptr& failure) {
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return e.isSignedOut();
    } catch (...) {
    }
    // Anything thrown that isn't an Error ends here and counts as not signed out.
    return false;
}

bool isCancellation(const std::exception_ptr& failure) {
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkError& e) {
        return e.isCancelled();
    } catch (...) {
    }
    return false;
}

QString describe(const std::exception& failure) {
    if (const auto* e = dynamic_cast<const Error*>(&failure))
        return e->description();
    return QString::fromUtf8(failure.what());
}

QString describe(const std::exception_ptr& failure) {
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return describe(e);
        } catch (...) {
        }
    }
    // Reached for a null pointer and for a thrown value that doesn't derive from std::exception.
    return QStringLiteral("Something went wrong.");
}

} // namespace tesmor
