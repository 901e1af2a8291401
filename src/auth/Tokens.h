#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace tesmor {

// The OAuth tokens of one session, kept in the keychain item "tokens".
struct Tokens {
    QString accessToken;
    std::optional<QString> refreshToken;
    // When the access token expires, in ms since 1970. In JSON ("expiresAt") it is written as
    // seconds since 1 January 2001 UTC, with fraction, the form earlier builds stored.
    double expiresAt = 0;

    QJsonObject toJson() const;
    static std::optional<Tokens> fromJson(const QJsonObject& object);
    static std::optional<Tokens> fromJson(const QByteArray& bytes);

    bool operator==(const Tokens&) const = default;

    // Seconds from 1970 to 2001-01-01T00:00:00Z.
    static constexpr double referenceEpochSeconds = 978307200.0;
};

} // namespace tesmor
