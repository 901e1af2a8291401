#include "support/Utf8.h"

#include <QStringDecoder>

namespace tesmor {

namespace {

bool isContinuation(char c) {
    return (uchar(c) & 0xC0) == 0x80;
}

// Where the decodable part of `bytes` ends: before a trailing lead byte whose sequence has not
// fully arrived yet, else at the end. Cutting UTF-8 before a byte that is not a continuation
// byte decodes exactly as the whole would, so the text can be decoded piece by piece.
qsizetype completeLength(QByteArrayView bytes) {
    const qsizetype size = bytes.size();
    for (qsizetype i = size - 1; i >= 0 && i >= size - 4; --i) {
        const uchar c = uchar(bytes[i]);
        if (isContinuation(char(c)))
            continue;
        const qsizetype needed = c >= 0xF0 && c <= 0xF4   ? 4
                                 : c >= 0xE0 && c <= 0xEF ? 3
                                 : c >= 0xC2 && c <= 0xDF ? 2
                                                          : 1;
        return size - i < needed ? i : size;
    }
    return size;
}

} // namespace

QString textFromUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QString Utf8Stream::decode(QByteArrayView bytes) {
    QByteArray joined;
    if (!m_held.isEmpty()) {
        joined = m_held;
        joined.append(bytes);
        bytes = joined;
    }
    const qsizetype complete = completeLength(bytes);
    QString text = textFromUtf8(bytes.first(complete));
    m_held = bytes.sliced(complete).toByteArray();
    return text;
}

QString Utf8Stream::finish() {
    const QString rest = textFromUtf8(m_held);
    m_held.clear();
    return rest;
}

} // namespace tesmor
