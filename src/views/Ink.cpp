/*
 * Holds the colour table for both tones and answers every colour question from it. One file-wide
 * tone decides what the short accessors return; painting code reads it through Ink::tone(), while
 * palette() and resolve() can be asked for either tone regardless of the current one.
 */
#include "views/Ink.h"

namespace tesmor {

namespace {

struct Pair {
    QRgb light;
    QRgb dark;
};

// By Ink::Name, up to Subtle; Auto is the same green in both tones.
constexpr Pair pairs[] = {
    {0xF7F6F4, 0x09090B}, // page
    {0xFFFFFF, 0x131316}, // card
    {0xF2F1EF, 0x1C1C20}, // fill
    {0xE7E5E4, 0x26262B}, // line
    {0x0C0A09, 0xFAFAFA}, // fg
    {0x78716C, 0xA1A1AA}, // muted
    {0xA8A29E, 0x85858F}, // subtle
};

// Shared by the whole process. Changing it repaints nothing by itself; views pick it up the next
// time they paint.
Tone currentTone = Tone::Light;

} // namespace

QColor Ink::color(Name name, Tone tone) {
    if (name == Auto)
        return QColor::fromRgbF(0.06f, 0.73f, 0.51f);
    // The enum value is the row index, so the enum and the table must keep the same order. Auto
    // comes after the last row and has to return before this line, or the read would run past the
    // end.
    const Pair& p = pairs[name];
    // fromRgb() ignores the alpha bits, so the table's six-digit values come out fully opaque.
    return QColor::fromRgb(tone == Tone::Dark ? p.dark : p.light);
}

Tone Ink::tone() {
    return currentTone;
}

void Ink::setTone(Tone tone) {
    currentTone = tone;
}

QPalette Ink::palette(Tone tone) {
    const auto c = [tone](Name name) { return color(name, tone); };
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // Disabled widgets swap a few roles: text goes from Fg to Subtle, fields and buttons from
        // Card to Fill, and a selection from Page on Fg to Subtle on Line.
        const bool off = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, c(Page));
        p.setColor(group, QPalette::WindowText, c(off ? Subtle : Fg));
        p.setColor(group, QPalette::Base, c(off ? Fill : Card));
        p.setColor(group, QPalette::AlternateBase, c(Fill));
        p.setColor(group, QPalette::Text, c(off ? Subtle : Fg));
        p.setColor(group, QPalette::PlaceholderText, c(Subtle));
        p.setColor(group, QPalette::Button, c(off ? Fill : Card));
        p.setColor(group, QPalette::ButtonText, c(off ? Subtle : Fg));
        p.setColor(group, QPalette::BrightText, c(Page));
        p.setColor(group, QPalette::ToolTipBase, c(Card));
        p.setColor(group, QPalette::ToolTipText, c(Fg));
        p.setColor(group, QPalette::Light, c(Card));
        p.setColor(group, QPalette::Midlight, c(Fill));
        p.setColor(group, QPalette::Mid, c(Line));
        p.setColor(group, QPalette::Dark, c(Subtle));
        p.setColor(group, QPalette::Shadow, Qt::black);
        p.setColor(group, QPalette::Highlight, c(off ? Line : Fg));
        p.setColor(group, QPalette::HighlightedText, c(off ? Subtle : Page));
        p.setColor(group, QPalette::Link, c(Fg));
        p.setColor(group, QPalette::LinkVisited, c(Muted));
    }
    return p;
}

QColor InkColor::resolve(Tone tone) const {
    QColor c = std::holds_alternative<Ink::Name>(m_value) ? Ink::color(std::get<Ink::Name>(m_value), tone)
                                                          : std::get<QColor>(m_value);
    // The opacity multiplies the alpha the colour already has: a fixed colour at alpha 0.5 with
    // opacity 0.5 ends at 0.25.
    if (m_opacity < 1.0)
        c.setAlphaF(float(c.alphaF() * m_opacity));
    return c;
}

} // namespace tesmor
