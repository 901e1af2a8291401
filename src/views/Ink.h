#pragma once

#include <QColor>
#include <QPalette>
#include <variant>

namespace tesmor {

// Which of the two palettes is in force.
enum class Tone { Light, Dark };

// The colours every view paints with: seven that differ between light and dark, and one fixed
// green. The unqualified accessors answer for the tone the application shows now, so a view that
// reads them while painting follows a change of appearance on its next repaint (the palette
// change that comes with it asks every widget for one).
class Ink {
public:
    enum Name { Page, Card, Fill, Line, Fg, Muted, Subtle, Auto };

    static QColor color(Name name, Tone tone);
    static QColor color(Name name) { return color(name, tone()); }

    static QColor page() { return color(Page); }
    static QColor card() { return color(Card); }
    static QColor fill() { return color(Fill); }
    static QColor line() { return color(Line); }
    static QColor fg() { return color(Fg); }
    static QColor muted() { return color(Muted); }
    static QColor subtle() { return color(Subtle); }
    static QColor autoGreen() { return color(Auto); }

    // The tone the application shows; set by the theme when it applies a palette.
    static Tone tone();
    static void setTone(Tone tone);

    // The Fusion palette built from the colours of `tone`.
    static QPalette palette(Tone tone);
};

// A colour a view was given: an ink, which follows the tone, or a fixed colour. Optionally at a
// reduced opacity (ink at 18 %, for example).
class InkColor {
public:
    InkColor(Ink::Name name)
        : m_value(name) {}
    InkColor(QColor color)
        : m_value(color) {}
    InkColor(Qt::GlobalColor color)
        : m_value(QColor(color)) {}

    InkColor withOpacity(qreal opacity) const {
        InkColor c = *this;
        c.m_opacity = opacity;
        return c;
    }
    QColor resolve(Tone tone) const;
    QColor resolve() const { return resolve(Ink::tone()); }

    bool operator==(const InkColor& other) const = default;

private:
    std::variant<Ink::Name, QColor> m_value;
    qreal m_opacity = 1.0;
};

} // namespace tesmor
