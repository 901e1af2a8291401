/*
 * Decides between light and dark and puts the matching palette on the application. tone() is
 * worked out afresh from the preference, the desktop and the startup palette, while m_applied
 * holds what the last apply() put in force; comparing the two decides whether changed() is
 * emitted. The theme registered with setCurrent() is held weakly and is not owned here.
 */
#include "views/Theme.h"

#include "views/Preferences.h"

#include <QApplication>

namespace tesmor {

namespace {
QPointer<Theme> currentTheme;
}

Theme::Theme(Preferences* preferences, DesktopSettings* desktop, QPalette startup, QObject* parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_desktop(desktop)
    , m_startup(std::move(startup)) {
    // Until the first apply() nothing is on screen to follow a change; that call reads both.
    const auto follow = [this] {
        if (m_applied)
            apply();
    };
    if (m_preferences)
        connect(m_preferences, &Preferences::appearanceChanged, this, follow);
    if (m_desktop) {
        connect(m_desktop, &DesktopSettings::colorSchemeChanged, this, follow);
        connect(m_desktop, &DesktopSettings::animationsEnabledChanged, this, &Theme::reduceMotionChanged);
    }
}

Theme::~Theme() {
    // Another theme may have been made current since, so only this one's own registration is
    // cleared.
    if (currentTheme == this)
        currentTheme = nullptr;
}

Theme* Theme::current() {
    return currentTheme;
}

void Theme::setCurrent(Theme* theme) {
    currentTheme = theme;
}

Tone Theme::toneFor(Appearance appearance, std::optional<DesktopSettings::Scheme> desktop,
                    const QPalette& startup) {
    switch (appearance) {
    case Appearance::Light:
        return Tone::Light;
    case Appearance::Dark:
        return Tone::Dark;
    case Appearance::System:
        break;
    }
    // An empty optional equals neither scheme, so a desktop that states nothing falls through to
    // the startup palette, where a window lightness of 127 gives dark and 128 gives light.
    if (desktop == DesktopSettings::Scheme::Dark)
        return Tone::Dark;
    if (desktop == DesktopSettings::Scheme::Light)
        return Tone::Light;
    return startup.color(QPalette::Active, QPalette::Window).lightness() < 128 ? Tone::Dark : Tone::Light;
}

Appearance Theme::appearance() const {
    return m_preferences ? storedAppearance(m_preferences->appearance()) : Appearance::System;
}

Tone Theme::tone() const {
    return toneFor(appearance(), m_desktop ? m_desktop->colorScheme() : std::nullopt, m_startup);
}

bool Theme::reduceMotion() const {
    return m_desktop && m_desktop->animationsEnabled() == false;
}

void Theme::apply() {
    const Tone next = tone();
    // Before the first call m_applied is empty and differs from either tone, so that call emits
    // changed() too.
    const bool changedTone = m_applied != next;
    m_applied = next;
    Ink::setTone(next);
    // A palette equal to the one in place sends no change events, so restoring the stored value
    // on every show costs nothing.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setPalette(Ink::palette(next));
    else
        QGuiApplication::setPalette(Ink::palette(next));
    if (changedTone)
        emit changed(next);
}

} // namespace tesmor
