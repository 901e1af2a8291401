#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;
class QWidget;

namespace tesmor {

// A rounded rectangle with continuous corners: the curve eases into the straight edges instead
// of meeting them at a circle's tangent, so a corner of radius r starts about 1.53 r from the
// corner. The radius is limited so the corners never overlap.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);

// A capsule: a rectangle whose short sides are half circles.
QPainterPath capsule(const QRectF& rect);

// A soft shadow of `shape` drawn with `painter`: the shape in `color`, blurred by `radius`
// (as a designer's shadow radius: the Gaussian's deviation is half of it) and moved by
// `offset`. Painted by hand: a graphics effect would render the widget offscreen.
void paintShadow(QPainter* painter, const QPainterPath& shape, const QColor& color, qreal radius,
                 QPointF offset);
// The same shadow as an image to keep and draw again: drawn at `*origin` (logical pixels, before
// the offset) it lies under `shape`.
QImage shadowImage(const QPainterPath& shape, const QColor& color, qreal radius, qreal dpr, QPointF* origin);

// Keeps `widget` out of the accessibility tree: it is decoration, its neighbours say what it
// means.
void hideFromAccessibility(QWidget* widget);
bool isHiddenFromAccessibility(const QWidget* widget);

} // namespace tesmor
