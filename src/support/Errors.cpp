#include "support/Errors.h"

namespace tesmor {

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

QString describeFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Something went wrong.");
    }
}

} // namespace tesmor
