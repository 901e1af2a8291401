#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace tesmor::pkce {

// Base64URL without padding (RFC 4648 section 5): letters, digits, "-" and "_".
QString base64URL(const QByteArray& bytes);

// `count` bytes from the system's secure random source, as unpadded Base64URL.
QString randomURLSafe(int count);

// The S256 code challenge: unpadded Base64URL of the SHA-256 of the verifier's UTF-8 bytes.
QString challenge(const QString& verifier);

// The identity provider's authorize URL for one attempt, with its eight query items in order.
QUrl authorizeURL(const QUrl& endpoint, const QString& clientId, const QString& redirectURI,
                  const QString& state, const QString& nonce, const QString& codeChallenge);

} // namespace tesmor::pkce
