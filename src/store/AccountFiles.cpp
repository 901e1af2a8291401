#include "store/AccountFiles.h"

#include "support/Text.h"

#include <QDir>
#include <QStandardPaths>

namespace tesmor {


QString chatsDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Tesmor/Chats");
}

QString accountFileName(const QString& account, const QString& suffix) {
    return percentEncodeOutsideLettersMarksNumbers(account).value_or(QStringLiteral("account")) + suffix;
}

QString accountFilePath(const QString& directory, const QString& account, const QString& suffix) {
    return QDir(directory).filePath(accountFileName(account, suffix));
}

} // namespace tesmor
