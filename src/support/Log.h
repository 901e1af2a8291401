#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcTesmor)

namespace tesmor {

// Writes one line "[Tesmor] " + text to the system log. The text is written as it stands,
// never used as a format, so a "%" in an id or an error passes unchanged. Never pass a token,
// a secret or a message body.
void logLine(const QString& text);

// "[Tesmor] " + event + ": " + the error's description.
void logLine(const QString& event, const std::exception& error);

} // namespace tesmor
