#include "support/Log.h"

#include "support/Errors.h"

Q_LOGGING_CATEGORY(lcTesmor, "tesmor")

namespace tesmor {

void logLine(const QString& text) {
    qCInfo(lcTesmor).noquote() << QStringLiteral("[Tesmor] ") + text;
}

void logLine(const QString& event, const std::exception& error) {
    QString description;
    if (auto e = dynamic_cast<const Error*>(&error))
        description = e->description();
    else
        description = QString::fromUtf8(error.what());
    logLine(event + QStringLiteral(": ") + description);
}

} // namespace tesmor
