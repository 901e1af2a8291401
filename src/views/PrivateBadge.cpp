/*
 * Paints a small capsule that holds a symbol and a word. The constructor sets the font first,
 * because sizeHint() measures the word with it and the fixed size comes from that one measurement.
 * paintEvent() repeats the same horizontal offsets, so a change to either must be made in both.
 */
#include "views/PrivateBadge.h"

#include "views/IconButton.h"
#include "views/Ink.h"
#include "views/Shapes.h"
#include "views/Symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace tesmor {

namespace {
const QString label = QStringLiteral("Private");
constexpr int symbolSize = 12;
} // namespace

const QString PrivateBadge::help =
    QStringLiteral("Private chat. It isn’t saved, and disappears when you leave it.");

PrivateBadge::PrivateBadge(QWidget* parent)
    : QWidget(parent) {
    m_font = font();
    m_font.setPixelSize(12);
    m_font.setWeight(QFont::Medium);
    setToolTip(plainToolTip(help));
    setAccessibleName(QStringLiteral("Private chat"));
    setAccessibleDescription(help);
    setFixedSize(sizeHint());
}

QSize PrivateBadge::sizeHint() const {
    const int text = QFontMetrics(m_font).horizontalAdvance(label);
    // Padding, symbol, gap, text, padding: a 40 pixel text gives 9 + 12 + 5 + 40 + 9 = 75.
    return QSize(9 + symbolSize + 5 + text + 9, 24);
}

void PrivateBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(capsule(QRectF(rect())), Ink::fill());
    const QPixmap symbol =
        Symbols::pixmap(QStringLiteral("eye.slash"), symbolSize, Ink::muted(), devicePixelRatioF());
    // Without a symbol the word still starts at 26, so the layout does not shift.
    if (!symbol.isNull())
        p.drawPixmap(QPointF(9, (height() - symbol.deviceIndependentSize().height()) / 2), symbol);
    p.setFont(m_font);
    p.setPen(Ink::muted());
    p.drawText(QRect(9 + symbolSize + 5, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, label);
}

} // namespace tesmor
