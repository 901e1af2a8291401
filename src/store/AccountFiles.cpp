/*
 * Builds the paths of per-account files from the data folder, the escaped account id and a suffix,
 * and sets an unreadable file aside under a free name.
 */
#include "store/AccountFiles.h"

#include "support/Text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tesmor {

QString chatsDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Tesmor/Chats");
}

QString accountFileName(const QString& account, const QString& suffix) {
    // The suffix is added after the encoding, so its dots stay literal: "a.b" with ".json" gives
    // "a%2Eb.json".
    return percentEncodeOutsideLettersMarksNumbers(account).value_or(QStringLiteral("account")) + suffix;
}

QString accountFile(const QString& directory, const QString& account, const QString& suffix) {
    return QDir(directory).filePath(accountFileName(account, suffix));
}

std::optional<QString> keepUnreadableAside(const QString& path, double nowMs) {
    const QString stamp = QDateTime::fromMSecsSinceEpoch(qint64(nowMs), Qt::UTC)
                              .toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    // Neither QFile::rename nor QFile::copy overwrites an existing target, so a taken name gets
    // "-2", then "-3".
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    // After a copy the original still stands at `path`.
    if (QFile::rename(path, aside) || QFile::copy(path, aside))
        return QFileInfo(aside).fileName();
    return std::nullopt;
}

} // namespace tesmor
