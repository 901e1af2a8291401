#include "store/AccountFiles.h"

#include <QDir>
#include <QStandardPaths>

namespace tesmor {

namespace {

bool isLetterMarkOrNumber(char32_t scalar) {
    switch (QChar::category(scalar)) {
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

bool hasUnpairedSurrogate(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return true;
    }
    return false;
}

} // namespace

QString chatsDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Tesmor/Chats");
}

QString accountFileName(const QString& account, const QString& suffix) {
    if (hasUnpairedSurrogate(account))
        return QStringLiteral("account") + suffix;
    QString out;
    for (char32_t scalar : account.toUcs4()) {
        // Not QString::fromUcs4: it would drop a U+FEFF as a byte-order mark.
        QString text;
        if (QChar::requiresSurrogates(scalar)) {
            text.append(QChar(QChar::highSurrogate(scalar)));
            text.append(QChar(QChar::lowSurrogate(scalar)));
        } else {
            text.append(QChar(char16_t(scalar)));
        }
        if (isLetterMarkOrNumber(scalar)) {
            out += text;
            continue;
        }
        for (const char byte : text.toUtf8())
            out += QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out + suffix;
}

QString accountFilePath(const QString& directory, const QString& account, const QString& suffix) {
    return QDir(directory).filePath(accountFileName(account, suffix));
}

} // namespace tesmor
