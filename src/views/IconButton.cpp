/*
 * Draws a small symbol button entirely by itself and tracks the pointer for its highlight. Enter
 * and leave events set the hover flag and ask for a repaint; painting then derives the colours
 * from that flag and the enabled state through lookFor(), so the look is never stored.
 */
#include "views/IconButton.h"

#include "views/Ink.h"
#include "views/Shapes.h"
#include "views/Symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace tesmor {

// Escaping makes "<b>" appear as typed instead of turning text bold, and pre-wrap keeps the line
// breaks and repeated spaces that HTML would collapse.
QString plainToolTip(const QString& text) {
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

IconButton::IconButton(const QString& symbol, const QString& help, QWidget* parent)
    : QToolButton(parent)
    , m_symbol(symbol) {
    setFixedSize(30, 30);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setHelp(help);
}

void IconButton::setSymbol(const QString& symbol) {
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void IconButton::setHelp(const QString& help) {
    m_help = help;
    setToolTip(plainToolTip(help));
    setAccessibleName(help);
}

IconButton::Look IconButton::lookFor(bool hover, bool enabled) {
    if (hover && enabled)
        return {true, 0.05};
    return {false, 0};
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look l = look();
    QColor fg = Ink::fg();
    if (l.backgroundAlpha > 0) {
        QColor bg = fg;
        bg.setAlphaF(float(l.backgroundAlpha));
        p.fillPath(continuousRoundedRect(QRectF(rect()), 8), bg);
    }
    const QColor tint = l.foreground ? fg : Ink::muted();
    const QPixmap symbol = Symbols::pixmap(m_symbol, 14, tint, devicePixelRatioF());
    if (!symbol.isNull()) {
        // The size is in logical pixels, so the centring holds at any screen scale: a symbol 14
        // wide in the 30 wide button starts at (30 - 14) / 2 = 8.
        const QSizeF size = symbol.deviceIndependentSize();
        p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), symbol);
    }
    if (hasFocus()) {
        QPen pen(palette().color(QPalette::Highlight));
        pen.setWidthF(1.5);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The inset of 0.75 is half the pen width, so the whole 1.5 stroke falls inside the widget
        // instead of losing its outer half to clipping.
        p.drawPath(continuousRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8));
    }
}

void IconButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QToolButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QToolButton::leaveEvent(event);
}

} // namespace tesmor
