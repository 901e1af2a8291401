/*
 * Keeps the preferences in one QSettings object. The text values share two helpers: text() reads
 * with a fallback, and store() writes, syncs and reports whether the value changed, which decides
 * whether the setter signals. The folder set is a layer over its comma-joined text. The window
 * geometry is stored as raw bytes and has no signal.
 */
#include "views/Preferences.h"

#include <QStringList>
#include <algorithm>

namespace tesmor {

namespace {
const char* windowKey = "window.main";
}

Preferences::Preferences(const QString& file, QObject* parent)
    : QObject(parent)
    , m_settings(file.isEmpty()
                     ? std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                   QStringLiteral("Tesmor"), QStringLiteral("Tesmor"))
                     : std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

Preferences::~Preferences() = default;

QString Preferences::text(const char* key, const QString& fallback) const {
    const QVariant v = m_settings->value(QLatin1String(key));
    // Only a missing key yields the fallback; a stored empty text is returned as it is.
    return v.isValid() ? v.toString() : fallback;
}

bool Preferences::store(const char* key, const QString& value, const QString& fallback) {
    // Must be read before the write. The comparison uses the fallback too: storing "system" as the
    // appearance when nothing is stored writes the key but returns false, so no signal follows.
    const bool changed = text(key, fallback) != value;
    m_settings->setValue(QLatin1String(key), value);
    m_settings->sync();
    return changed;
}

QString Preferences::appearance() const {
    return text(appearanceKey, QStringLiteral("system"));
}

void Preferences::setAppearance(const QString& raw) {
    if (store(appearanceKey, raw, QStringLiteral("system")))
        emit appearanceChanged();
}

QString Preferences::settingsTab() const {
    return text(settingsTabKey, QStringLiteral("general"));
}

void Preferences::setSettingsTab(const QString& tab) {
    if (store(settingsTabKey, tab, QStringLiteral("general")))
        emit settingsTabChanged();
}

QString Preferences::collapsedFolders() const {
    return text(collapsedFoldersKey, QString());
}

void Preferences::setCollapsedFolders(const QString& text) {
    if (store(collapsedFoldersKey, text, QString()))
        emit collapsedFoldersChanged();
}

QSet<QString> Preferences::collapsedFolderIds() const {
    // The comma is the separator, so an id must not contain one.
    const QStringList pieces = collapsedFolders().split(QLatin1Char(','), Qt::SkipEmptyParts);
    return QSet<QString>(pieces.begin(), pieces.end());
}

void Preferences::setCollapsedFolderIds(const QSet<QString>& ids) {
    // A set has no fixed order; sorting gives equal sets the same text, and so no needless signal.
    // The ids "b", "a" and "" are stored as "a,b".
    QStringList sorted(ids.begin(), ids.end());
    sorted.removeAll(QString());
    // QString's operator< orders by UTF-16 code unit, the order the stored text is kept in.
    std::sort(sorted.begin(), sorted.end());
    setCollapsedFolders(sorted.join(QLatin1Char(',')));
}

QByteArray Preferences::windowGeometry() const {
    return m_settings->value(QLatin1String(windowKey)).toByteArray();
}

void Preferences::setWindowGeometry(const QByteArray& geometry) {
    m_settings->setValue(QLatin1String(windowKey), geometry);
    m_settings->sync();
}

} // namespace tesmor
