#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <utility>

namespace tesmor::pkce {

using Form = QList<std::pair<QString, QString>>;

// Base64URL without padding (RFC 4648 section 5): letters, digits, "-" and "_".
QString base64Url(const QByteArray& bytes);

// `count` bytes from the system's secure random source, as unpadded Base64URL.
QString randomURLSafe(int count);

// The S256 code challenge: unpadded Base64URL of the SHA-256 of the verifier's UTF-8 bytes.
QString challenge(const QString& verifier);

// application/x-www-form-urlencoded: "key=value" pairs joined by "&". In values, letters,
// marks, numbers and "-._~" stay; everything else becomes upper-case %XX of its UTF-8 bytes.
// Keys are written as they are. A value that is not valid Unicode is written empty.
QByteArray formEncode(const Form& form);

// The identity provider's authorize URL for one attempt, with its eight query items in order.
QUrl authorizeURL(const QUrl& endpoint, const QString& clientId, const QString& redirectURI,
                  const QString& state, const QString& nonce, const QString& codeChallenge);

} // namespace tesmor::pkce
