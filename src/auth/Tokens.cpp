/*
 * Converts tokens to and from JSON, moving the expiry between milliseconds since 1970 and seconds
 * since 2001; reading yields nothing when a required member is missing or mistyped.
 */
#include "auth/Tokens.h"

#include <QJsonDocument>
#include <cmath>

namespace tesmor {

QJsonObject Tokens::toJson() const {
    // An expiry of 978307201500 ms is written as 1.5.
    QJsonObject o{{QStringLiteral("accessToken"), accessToken},
                  {QStringLiteral("expiresAt"), expiresAt / 1000.0 - referenceEpochSeconds}};
    if (refreshToken)
        o.insert(QStringLiteral("refreshToken"), *refreshToken);
    return o;
}

std::optional<Tokens> Tokens::fromJson(const QJsonObject& o) {
    const QJsonValue access = o.value(QStringLiteral("accessToken"));
    const QJsonValue refresh = o.value(QStringLiteral("refreshToken"));
    const QJsonValue expires = o.value(QStringLiteral("expiresAt"));
    if (!access.isString() || !expires.isDouble() || !std::isfinite(expires.toDouble()))
        return std::nullopt;
    Tokens t;
    t.accessToken = access.toString();
    // A missing or null refresh token reads as absent; another type rejects the whole record.
    if (refresh.isString())
        t.refreshToken = refresh.toString();
    else if (!refresh.isUndefined() && !refresh.isNull())
        return std::nullopt;
    // Rounding removes the floating-point error of the shift, so a whole millisecond survives the
    // round trip.
    t.expiresAt = std::round((expires.toDouble() + referenceEpochSeconds) * 1000.0);
    return t;
}

std::optional<Tokens> Tokens::fromJson(const QByteArray& bytes) {
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return std::nullopt;
    return fromJson(doc.object());
}

} // namespace tesmor
