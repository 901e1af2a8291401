/*
 * Turns base64 data URLs into a media type and bytes, and back. Parsing cuts the text at its first
 * comma, checks the header and the payload's length, and only then runs the strict decoder; a
 * failed check yields nullopt.
 */
#include "support/DataURL.h"

namespace tesmor {

std::optional<QByteArray> decodeBase64(QStringView text) {
    // Empty text passes this and the later checks, giving an empty array rather than nullopt.
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'=') {
            ++padding;
            continue;
        }
        const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                              (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
        // After the first "=" only another "=" may follow: "QQ==" passes, "Q=Q=" does not.
        if (!alphabet || padding > 0)
            return std::nullopt;
    }
    if (padding > 2)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::optional<DataURL> DataURL::parse(QStringView text, qsizetype maxPayloadChars) {
    if (!text.startsWith(u"data:"))
        return std::nullopt;
    const qsizetype comma = text.indexOf(u',');
    if (comma < 0)
        return std::nullopt;
    const QStringView header = text.sliced(5, comma - 5);
    if (!header.endsWith(u";base64"))
        return std::nullopt;
    const QStringView payload = text.sliced(comma + 1);
    if (maxPayloadChars >= 0 && payload.size() > maxPayloadChars)
        return std::nullopt;
    auto bytes = decodeBase64(payload);
    if (!bytes)
        return std::nullopt;
    // Always found, since the header ends in ";base64"; "text/plain;charset=utf-8;base64" gives
    // "text/plain".
    const qsizetype semicolon = header.indexOf(u';');
    return DataURL{header.first(semicolon).toString(), std::move(*bytes)};
}

QString DataURL::toString() const {
    return QStringLiteral("data:") + mediaType + QStringLiteral(";base64,") +
           QString::fromLatin1(bytes.toBase64());
}

} // namespace tesmor
