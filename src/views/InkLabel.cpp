/*
 * Shows plain text in one ink and takes the colour again whenever the widget's or the
 * application's palette changes.
 */
#include "views/InkLabel.h"

#include <QEvent>

namespace tesmor {

InkLabel::InkLabel(const QString& text, Ink::Name ink, int pixelSize, QWidget* parent, QFont::Weight weight)
    : QLabel(parent)
    , m_ink(ink) {
    setTextFormat(Qt::PlainText);
    setText(text);
    QFont f = font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    setFont(f);
    // Inside a button a label would otherwise take the button's text colour.
    setForegroundRole(QPalette::WindowText);
    applyInk();
}

void InkLabel::setInk(Ink::Name ink) {
    m_ink = ink;
    applyInk();
}

bool InkLabel::event(QEvent* event) {
    const bool handled = QLabel::event(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyInk();
    return handled;
}

void InkLabel::applyInk() {
    const QColor colour = Ink::color(m_ink);
    // setPalette() sends a palette change that leads back here through event(); stopping when the
    // colour already matches ends that loop.
    if (palette().color(QPalette::WindowText) == colour &&
        palette().color(QPalette::Disabled, QPalette::WindowText) == colour)
        return;
    QPalette p = palette();
    // Setting the role without a group covers all groups, so a disabled label keeps its ink, which
    // is why the check above looks at the disabled group too.
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
}

} // namespace tesmor
