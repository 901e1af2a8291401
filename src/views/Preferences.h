#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>
#include <memory>

namespace tesmor {

// The user's preferences that the windows keep: the colour scheme ("appearance"), the settings
// window's tab ("settings.tab") and the collapsed sidebar folders ("sidebar.collapsedFolders"),
// plus the main window's saved frame. One instance serves every view, so a change made in one
// place reaches all others through the key's signal. Each setter writes through at once and
// signals only when the value changed.
class Preferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(QString settingsTab READ settingsTab WRITE setSettingsTab NOTIFY settingsTabChanged)
    Q_PROPERTY(QString collapsedFolders READ collapsedFolders WRITE setCollapsedFolders NOTIFY
                   collapsedFoldersChanged)

public:
    // The user's settings file; or `file` (an INI file), which tests use.
    explicit Preferences(const QString& file = {}, QObject* parent = nullptr);
    ~Preferences() override;

    static constexpr const char* appearanceKey = "appearance";
    static constexpr const char* settingsTabKey = "settings.tab";
    static constexpr const char* collapsedFoldersKey = "sidebar.collapsedFolders";

    // The stored raw text, "system" when nothing is stored. Unknown texts are kept as they are;
    // the theme reads them as "system".
    QString appearance() const;
    void setAppearance(const QString& raw);

    // "general" when nothing is stored.
    QString settingsTab() const;
    void setSettingsTab(const QString& tab);

    // The stored text: folder ids sorted ascending and joined by ",", "" when none.
    QString collapsedFolders() const;
    void setCollapsedFolders(const QString& text);
    // The same as a set: split at every ",", empty pieces dropped.
    QSet<QString> collapsedFolderIds() const;
    // Stores `ids` sorted ascending by their text (UTF-16 order) and joined by ",".
    void setCollapsedFolderIds(const QSet<QString>& ids);

    // The main window's saved geometry; empty until one was saved.
    QByteArray windowGeometry() const;
    void setWindowGeometry(const QByteArray& geometry);

    QString fileName() const { return m_settings->fileName(); }

signals:
    void appearanceChanged();
    void settingsTabChanged();
    void collapsedFoldersChanged();

private:
    QString text(const char* key, const QString& fallback) const;
    bool store(const char* key, const QString& value, const QString& fallback);

    std::unique_ptr<QSettings> m_settings;
};

} // namespace tesmor
