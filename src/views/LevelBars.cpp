/*
 * Draws the input meter and animates it: setLevel() stores the target and starts a slide, whose
 * ticks write m_shown and ask for a repaint. Bars are lit by m_shown, so level() can be ahead of
 * the picture.
 */
#include "views/LevelBars.h"

#include "views/Ink.h"
#include "views/Shapes.h"

#include <QPainter>
#include <QPainterPath>

namespace tesmor {

LevelBars::LevelBars(QWidget* parent)
    : QWidget(parent) {
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("Input level"));
    m_slide.setDuration(100);
    m_slide.setEasingCurve(QEasingCurve::Linear);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_shown = v.toFloat();
        update();
    });
}

int LevelBars::litCount(float level) {
    int n = 0;
    // At level 0.5 bars 0 to 6 are lit, seven in all, since 7 / 14 is not below 0.5.
    for (int i = 0; i < bars; ++i)
        if (isLit(i, level))
            ++n;
    return n;
}

void LevelBars::setLevel(float level) {
    if (level == m_level)
        return;
    m_level = level;
    m_slide.stop();
    // Starting from the value on screen keeps a level that arrives mid-slide from making the bars
    // jump.
    m_slide.setStartValue(m_shown);
    m_slide.setEndValue(level);
    m_slide.start();
}

QSize LevelBars::sizeHint() const {
    return QSize(bars * 3 + (bars - 1) * 2, 15);
}

void LevelBars::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor lit = Ink::fg();
    lit.setAlphaF(0.7f);
    QColor unlit = Ink::fg();
    unlit.setAlphaF(0.12f);
    for (int i = 0; i < bars; ++i) {
        const int h = barHeight(i);
        const QRectF bar(i * 5, (height() - h) / 2.0, 3, h);
        p.fillPath(capsule(bar), isLit(i, m_shown) ? lit : unlit);
    }
}

} // namespace tesmor
