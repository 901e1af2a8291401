#pragma once

#include <QByteArray>
#include <QString>

namespace tesmor {

// Replaces the file at `path` with `data` in one step: the bytes go to a temporary file beside
// it, which is flushed and renamed over the old one, so a crash leaves either the old or the
// new file, never a mix. Creates the parent folder when needed. On failure the old file is
// untouched and `error` (when given) says why.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

} // namespace tesmor
