#pragma once

// Temporary stand-ins until the voice recorder, the theme and the symbol icons land.
#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QPixmap>

namespace tesmor {

struct VoiceRecorder {
    enum class State { Idle, Recording, Transcribing };
};

namespace ink {
inline bool dark() {
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}
inline QColor pick(QRgb light, QRgb darkValue) {
    return QColor::fromRgb(dark() ? darkValue : light);
}
inline QColor page() {
    return pick(0xF7F6F4, 0x09090B);
}
inline QColor card() {
    return pick(0xFFFFFF, 0x131316);
}
inline QColor fill() {
    return pick(0xF2F1EF, 0x1C1C20);
}
inline QColor line() {
    return pick(0xE7E5E4, 0x26262B);
}
inline QColor fg() {
    return pick(0x0C0A09, 0xFAFAFA);
}
inline QColor muted() {
    return pick(0x78716C, 0xA1A1AA);
}
inline QColor subtle() {
    return pick(0xA8A29E, 0x85858F);
}
} // namespace ink

inline QPixmap symbolPixmap(const QString&, int, const QColor&) {
    return {};
}

} // namespace tesmor

#include <QByteArray>
#include <QStringView>
#include <optional>
namespace tesmor {
inline std::optional<QByteArray> strictBase64(QStringView payload) {
    if (payload.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < payload.size(); ++i) {
        const char16_t c = payload[i].unicode();
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '+' || c == '/';
        if (c == '=') {
            ++padding;
            continue;
        }
        if (!letter || padding > 0)
            return std::nullopt;
    }
    if (padding > 2)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}
} // namespace tesmor
