#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <optional>

namespace tesmor {

// What the desktop says about the look it wants: its colour scheme and whether it animates.
// Behind an interface so tests and the screenshot program can say it themselves.
class DesktopSettings : public QObject {
    Q_OBJECT
public:
    enum class Scheme { NoPreference, Dark, Light };

    using QObject::QObject;

    // Nothing when the desktop cannot be asked.
    virtual std::optional<Scheme> colorScheme() const = 0;
    virtual std::optional<bool> animationsEnabled() const = 0;

signals:
    void colorSchemeChanged();
    void animationsEnabledChanged();
};

// Settings given by whoever makes it, changed by hand.
class FixedDesktopSettings : public DesktopSettings {
    Q_OBJECT
public:
    explicit FixedDesktopSettings(std::optional<Scheme> scheme = std::nullopt,
                                  std::optional<bool> animations = std::nullopt, QObject* parent = nullptr)
        : DesktopSettings(parent)
        , m_scheme(scheme)
        , m_animations(animations) {}

    std::optional<Scheme> colorScheme() const override { return m_scheme; }
    std::optional<bool> animationsEnabled() const override { return m_animations; }

    void setColorScheme(std::optional<Scheme> scheme);
    void setAnimationsEnabled(std::optional<bool> enabled);

private:
    std::optional<Scheme> m_scheme;
    std::optional<bool> m_animations;
};

// The desktop portal's settings over D-Bus: "color-scheme" of "org.freedesktop.appearance"
// (1 dark, 2 light, 0 no preference) and GNOME's "enable-animations", both followed through
// the portal's SettingChanged signal. Without a bus or a portal both answer nothing.
class PortalDesktopSettings : public DesktopSettings {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* path = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface = "org.freedesktop.portal.Settings";

    // The colour scheme is read before this returns (waiting at most `timeoutMs`), so the first
    // window already has the right palette; the animation setting arrives on its own.
    explicit PortalDesktopSettings(QDBusConnection bus = QDBusConnection::sessionBus(), int timeoutMs = 250,
                                   QObject* parent = nullptr);

    std::optional<Scheme> colorScheme() const override { return m_scheme; }
    std::optional<bool> animationsEnabled() const override { return m_animations; }

private slots:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void take(const QString& group, const QString& key, const QVariant& value);

    QDBusConnection m_bus;
    std::optional<Scheme> m_scheme;
    std::optional<bool> m_animations;
};

} // namespace tesmor
