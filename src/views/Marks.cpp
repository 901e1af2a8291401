/*
 * Draws two SVG marks from the resources at any size and offers each as a fixed-size widget. The
 * paint functions take a shared renderer for the file, fit the artwork into the caller's rectangle
 * and draw through the caller's painter. The widgets keep nothing but their side length and pass a
 * square starting at 0, 0 to the same functions.
 */
#include "views/Marks.h"

#include "views/Shapes.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace tesmor {

namespace {

QSvgRenderer& renderer(const QString& file) {
    // Each file is parsed once and its renderer kept until the process ends. The hash stores
    // pointers, so a returned reference stays valid when later inserts make the hash grow. There
    // is no lock, so calls must come from one thread.
    static QHash<QString, QSvgRenderer*> renderers;
    auto it = renderers.find(file);
    if (it == renderers.end())
        it = renderers.insert(file, new QSvgRenderer(file));
    return **it;
}

// The largest square-fitting rectangle of the artwork's aspect, centred in `rect`.
QRectF fitted(QSvgRenderer& svg, const QRectF& rect) {
    QSizeF size = svg.defaultSize();
    // Artwork without a usable size counts as square, which gives the scaling an aspect ratio to
    // work with.
    if (size.isEmpty())
        size = QSizeF(1, 1);
    // Artwork of 200 × 100 in a 50 × 50 rectangle becomes 50 × 25, placed 12.5 below the top.
    size.scale(rect.size(), Qt::KeepAspectRatio);
    return QRectF(rect.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

const QString glyphFile = QStringLiteral(":/marks/glyph.svg");
const QString palvoFile = QStringLiteral(":/marks/palvo.svg");

} // namespace

namespace Marks {

void paintGlyph(QPainter* painter, const QRectF& rect, std::optional<QColor> tint) {
    QSvgRenderer& svg = renderer(glyphFile);
    const QRectF target = fitted(svg, rect);
    if (!tint) {
        svg.render(painter, target);
        return;
    }
    // One colour: the artwork's coverage filled with the tint.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Sized in device pixels to stay sharp: a 16 × 16 target at a ratio of 1.5 gets 24 × 24. The
    // lower bound of 1 × 1 avoids a null image, which cannot be painted on.
    const QSize px = (target.size() * dpr).toSize().expandedTo(QSize(1, 1));
    QImage img(px, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the tinting below relies on alpha being zero
    // wherever the artwork draws nothing.
    img.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the image is drawn.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p, QRectF(QPointF(0, 0), QSizeF(px)));
        // SourceIn multiplies the tint by the alpha already there: a half-opaque tint over a fully
        // covered pixel gives 0.5, over an empty one 0.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(img.rect(), *tint);
    }
    img.setDevicePixelRatio(dpr);
    painter->drawImage(target, img);
}

qreal tesmorCornerRadius(qreal size) {
    return 0.3 * size;
}
qreal tesmorGlyphInset(qreal size) {
    return 0.22 * size;
}
QColor tesmorBackground() {
    return QColor::fromRgbF(0.05f, 0.05f, 0.05f);
}

void paintTesmorMark(QPainter* painter, const QRectF& square) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(continuousRoundedRect(square, tesmorCornerRadius(square.width())), tesmorBackground());
    // A side of 100 gives a radius of 30 and an inset of 22, leaving 56 × 56 for the glyph. Both
    // derive from the width, so the rectangle must be square.
    const qreal inset = tesmorGlyphInset(square.width());
    paintGlyph(painter, square.adjusted(inset, inset, -inset, -inset));
    painter->restore();
}

void paintPalvoMark(QPainter* painter, const QRectF& square) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QSvgRenderer& svg = renderer(palvoFile);
    svg.render(painter, fitted(svg, square));
    painter->restore();
}

} // namespace Marks

TesmorMark::TesmorMark(int size, QWidget* parent)
    : QWidget(parent)
    , m_size(size) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Tesmor"));
}

void TesmorMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Marks::paintTesmorMark(&p, QRectF(0, 0, m_size, m_size));
}

PalvoMark::PalvoMark(int size, QWidget* parent)
    : QWidget(parent)
    , m_size(size) {
    setFixedSize(size, size);
    hideFromAccessibility(this);
}

void PalvoMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Marks::paintPalvoMark(&p, QRectF(0, 0, m_size, m_size));
}

} // namespace tesmor
