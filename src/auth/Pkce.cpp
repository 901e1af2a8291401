/*
 * Makes the random strings, the code challenge and the authorize URL for an OAuth sign-in with
 * PKCE; both string makers encode through base64URL(), so their output needs no escaping in a
 * query.
 */
#include "auth/Pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <vector>

namespace tesmor::pkce {

QString base64URL(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomURLSafe(int count) {
    // Rounded up to whole 32-bit words, as the generator fills those: a count of 30 takes 8 words,
    // and the last 2 of the 32 bytes go unused.
    std::vector<quint32> words((size_t(count) + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), count);
    return base64URL(bytes);
}

QString challenge(const QString& verifier) {
    // The raw 32-byte digest is encoded, not its hex form, which gives 43 characters.
    return base64URL(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QUrl authorizeURL(const QUrl& endpoint, const QString& clientId, const QString& redirectURI,
                  const QString& state, const QString& nonce, const QString& codeChallenge) {
    QUrlQuery query;
    query.setQueryItems({
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("client_id"), clientId},
        {QStringLiteral("redirect_uri"), redirectURI},
        {QStringLiteral("scope"), QStringLiteral("openid profile email")},
        {QStringLiteral("state"), state},
        {QStringLiteral("nonce"), nonce},
        {QStringLiteral("code_challenge"), codeChallenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
    });
    QUrl url = endpoint;
    // Replaces a query the endpoint already carries.
    url.setQuery(query);
    return url;
}

} // namespace tesmor::pkce
