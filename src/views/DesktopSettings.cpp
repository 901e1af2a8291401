/*
 * Tracks two desktop preferences and signals when either really changes, from values set by hand
 * or read from the portal over D-Bus. On the portal side, the two initial reads and the change
 * signal all end in take(), which alone interprets values and updates the fields. A failed read
 * leaves its field empty until a change signal brings a usable value.
 */
#include "views/DesktopSettings.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tesmor {

namespace {

const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

// The portal's Read wraps the value in a second variant; later versions and SettingChanged do
// not. Unwrap as often as it takes.
QVariant unwrap(QVariant v) {
    while (v.metaType() == QMetaType::fromType<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    return v;
}

QDBusMessage readMessage(const QString& group, const QString& key) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        QLatin1String(PortalDesktopSettings::service), QLatin1String(PortalDesktopSettings::path),
        QLatin1String(PortalDesktopSettings::interface), QStringLiteral("Read"));
    m << group << key;
    return m;
}

} // namespace

void FixedDesktopSettings::setColorScheme(std::optional<Scheme> scheme) {
    if (m_scheme == scheme)
        return;
    m_scheme = scheme;
    emit colorSchemeChanged();
}

void FixedDesktopSettings::setAnimationsEnabled(std::optional<bool> enabled) {
    if (m_animations == enabled)
        return;
    m_animations = enabled;
    emit animationsEnabledChanged();
}

PortalDesktopSettings::PortalDesktopSettings(QDBusConnection bus, int timeoutMs, QObject* parent)
    : DesktopSettings(parent)
    , m_bus(bus) {
    if (!m_bus.isConnected())
        return;
    // Subscribed before the first read, so a change made between the two is not lost.
    m_bus.connect(QLatin1String(service), QLatin1String(path), QLatin1String(interface),
                  QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));

    // An error reply, which is also what a timeout produces, fails the type check and leaves the
    // scheme empty.
    const QDBusMessage reply = m_bus.call(readMessage(appearanceGroup, schemeKey), QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        take(appearanceGroup, schemeKey, reply.arguments().constFirst());

    // The watcher is a child of this object and the connection uses it as context, so the callback
    // cannot run after destruction.
    auto* watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(readMessage(interfaceGroup, animationsKey)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            take(interfaceGroup, animationsKey, reply.arguments().constFirst());
        w->deleteLater();
    });
}

void PortalDesktopSettings::onSettingChanged(const QString& group, const QString& key,
                                             const QDBusVariant& value) {
    take(group, key, value.variant());
}

// Shared by replies and signals, so a repeated value emits nothing. Settings other than the two
// known pairs are ignored.
void PortalDesktopSettings::take(const QString& group, const QString& key, const QVariant& raw) {
    const QVariant value = unwrap(raw);
    if (group == appearanceGroup && key == schemeKey) {
        bool ok = false;
        const uint n = value.toUInt(&ok);
        // Stays empty for a failed conversion or an unknown number: a 3 arriving after Dark keeps
        // Dark and emits nothing.
        std::optional<Scheme> scheme;
        if (ok && n == 1)
            scheme = Scheme::Dark;
        else if (ok && n == 2)
            scheme = Scheme::Light;
        else if (ok && n == 0)
            scheme = Scheme::NoPreference;
        if (scheme && scheme != m_scheme) {
            m_scheme = scheme;
            emit colorSchemeChanged();
        }
    } else if (group == interfaceGroup && key == animationsKey) {
        // Demands a real bool, since toBool() would also convert other types, such as the string
        // "no" to true.
        if (value.metaType() != QMetaType::fromType<bool>())
            return;
        // An empty optional differs from both true and false, so a first value of false is stored
        // and announced too.
        if (m_animations != value.toBool()) {
            m_animations = value.toBool();
            emit animationsEnabledChanged();
        }
    }
}

} // namespace tesmor
