#include "auth/Pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <vector>

namespace tesmor::pkce {

QString base64Url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomURLSafe(int count) {
    std::vector<quint32> words((size_t(count) + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), count);
    return base64Url(bytes);
}

QString challenge(const QString& verifier) {
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

namespace {

bool keepsAsIs(char32_t c) {
    if (c == U'-' || c == U'.' || c == U'_' || c == U'~')
        return true;
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// Empty when the text holds a lone surrogate, which has no UTF-8 form.
QByteArray encodeValue(const QString& value) {
    QByteArray out;
    static const char hex[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < value.size(); ++i) {
        char32_t c = value.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(value.at(i), value.at(i + 1));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            return {};
        }
        const QByteArray utf8 = QString::fromUcs4(&c, 1).toUtf8();
        if (keepsAsIs(c)) {
            out += utf8;
            continue;
        }
        for (char b : utf8) {
            out += '%';
            out += hex[(uchar(b) >> 4) & 0xF];
            out += hex[uchar(b) & 0xF];
        }
    }
    return out;
}

} // namespace

QByteArray formEncode(const Form& form) {
    QByteArray out;
    for (const auto& [key, value] : form) {
        if (!out.isEmpty())
            out += '&';
        out += key.toUtf8() + '=' + encodeValue(value);
    }
    return out;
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
    url.setQuery(query);
    return url;
}

} // namespace tesmor::pkce
