/*
 * Puts text on the lcTesmor category at info level; noquote() keeps QDebug from adding quotation
 * marks and escapes.
 */
#include "support/Log.h"

#include "support/Errors.h"

Q_LOGGING_CATEGORY(lcTesmor, "tesmor")

namespace tesmor {

void logLine(const QString& text) {
    qCInfo(lcTesmor).noquote() << QStringLiteral("[Tesmor] ") + text;
}

void logLine(const QString& event, const std::exception& error) {
    logLine(event + QStringLiteral(": ") + describe(error));
}

} // namespace tesmor
