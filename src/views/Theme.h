#pragma once

#include "views/Appearance.h"
#include "views/DesktopSettings.h"
#include "views/Ink.h"

#include <QObject>
#include <QPalette>
#include <QPointer>
#include <optional>

namespace tesmor {

class Preferences;

// The application's look: the tone the stored appearance asks for, the palette made from it,
// and whether the desktop wants motion kept still. "light" and "dark" are what they say;
// "system", and any other stored text, follows the desktop: its colour scheme when it states
// one, else the lightness of the palette the application started with, else light. Every
// change of the tone in force is signalled once, after the new palette is in place.
class Theme : public QObject {
    Q_OBJECT
public:
    // `startup` is the application's palette before any of ours was applied.
    Theme(Preferences* preferences, DesktopSettings* desktop, QPalette startup, QObject* parent = nullptr);
    ~Theme() override;

    // The theme views read (the spinner's Reduce Motion, for one). Nothing until one is set.
    static Theme* current();
    static void setCurrent(Theme* theme);

    static Tone toneFor(Appearance appearance, std::optional<DesktopSettings::Scheme> desktop,
                        const QPalette& startup);

    Appearance appearance() const;
    // The tone the preference and the desktop ask for now.
    Tone tone() const;
    // The desktop asked for no animations.
    bool reduceMotion() const;

    // Puts the palette of tone() on the application; the window calls this each time it is
    // shown, so the stored value is restored. Changes of the preference or the desktop apply
    // themselves.
    void apply();

signals:
    // The tone in force changed; the application's palette already shows it.
    void changed(Tone tone);
    void reduceMotionChanged();

private:
    QPointer<Preferences> m_preferences;
    QPointer<DesktopSettings> m_desktop;
    QPalette m_startup;
    std::optional<Tone> m_applied;
};

} // namespace tesmor
