/*
 * Builds outlines and soft shadows for widgets to paint, and marks decorative widgets as invisible
 * to assistive technology. A path goes through shadowImage, which rasterises it into an alpha
 * mask, blurs the mask with boxBlur and colours the result; paintShadow does all of that on each
 * call and draws the image. Hiding rests on a dynamic property that hiddenFactory reads when Qt
 * asks for an interface. Qt keeps the interface it has made for an object, so the property has to
 * be set before the first such request.
 */
#include "views/Shapes.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tesmor {

namespace {

// The corner's curve, from the top edge to the right edge of a top-right corner, in units of
// the radius measured from the corner: each point is (distance left of the right edge,
// distance below the top edge).
struct P {
    qreal x, y;
};
constexpr qreal reach = 1.52866483;
constexpr P curve[] = {
    // cubic 1
    {1.08849323, 0.0},
    {0.86840689, 0.0},
    {0.66993427, 0.06549600},
    // line
    {0.63149399, 0.07491100},
    // cubic 2
    {0.37282392, 0.16905899},
    {0.16905899, 0.37282392},
    {0.07491100, 0.63149399},
    // line
    {0.06549600, 0.66993427},
    // cubic 3
    {0.0, 0.86840689},
    {0.0, 1.08849323},
    {0.0, reach},
};

// Appends one corner; `map` turns corner-local (x, y) into a point of the rectangle.
template <typename Map> void corner(QPainterPath& path, Map map) {
    // The cubic begins at the path's current point, so the caller must already have drawn to the
    // corner's (reach, 0), which the table leaves out.
    path.cubicTo(map(curve[0]), map(curve[1]), map(curve[2]));
    path.lineTo(map(curve[3]));
    path.cubicTo(map(curve[4]), map(curve[5]), map(curve[6]));
    path.lineTo(map(curve[7]));
    path.cubicTo(map(curve[8]), map(curve[9]), map(curve[10]));
}

// Three box blurs in a row approach a Gaussian of deviation `sigma`.
void boxBlur(std::vector<float>& a, int w, int h, int r, bool horizontal) {
    if (r <= 0)
        return;
    std::vector<float> out(a.size());
    const int n = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    const float scale = 1.0f / float(2 * r + 1);
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) -> float& {
            return horizontal ? a[size_t(l * w + i)] : a[size_t(i * w + l)];
        };
        const auto put = [&](int i) -> float& {
            return horizontal ? out[size_t(l * w + i)] : out[size_t(i * w + l)];
        };
        // The window starts centred on cell 0. Cells beyond the ends count as zero, so ink fades
        // out at the borders.
        float sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += (i >= 0 && i < n) ? at(i) : 0.0f;
        for (int i = 0; i < n; ++i) {
            // The window slides by one cell, so the cost does not grow with r. With r = 2 and i =
            // 3 this writes the mean of cells 1 to 5, then adds cell 6 and drops cell 1. Results
            // go to `out` because cells still to be dropped must keep their unblurred values.
            put(i) = sum * scale;
            const int add = i + r + 1;
            const int drop = i - r;
            if (add < n)
                sum += at(add);
            if (drop >= 0)
                sum -= at(drop);
        }
    }
    a.swap(out);
}

class HiddenAccessible : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
};

const char* hiddenProperty = "tesmorAccessibilityHidden";

QAccessibleInterface* hiddenFactory(const QString&, QObject* object) {
    // A null answer leaves the object to the other factories and to Qt's own.
    if (object && object->isWidgetType() && object->property(hiddenProperty).toBool())
        return new HiddenAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    // Two corners share each side, so 2 * reach * r may not exceed the shorter one: a 100 by 40
    // rectangle caps the radius at about 13.08.
    const qreal limit = std::min(rect.width(), rect.height()) / 2 / reach;
    const qreal r = std::max<qreal>(0, std::min(radius, limit));
    // A radius of zero or less, or a rectangle without area, gives a plain rectangle.
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    const qreal l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
    path.moveTo(l + reach * r, t);
    path.lineTo(rt - reach * r, t);
    // The path runs clockwise and each corner must begin on the edge just drawn, so x and y trade
    // places at every second corner.
    corner(path, [&](P p) { return QPointF(rt - p.x * r, t + p.y * r); });
    path.lineTo(rt, b - reach * r);
    corner(path, [&](P p) { return QPointF(rt - p.y * r, b - p.x * r); });
    path.lineTo(l + reach * r, b);
    corner(path, [&](P p) { return QPointF(l + p.x * r, b - p.y * r); });
    path.lineTo(l, t + reach * r);
    corner(path, [&](P p) { return QPointF(l + p.y * r, t + p.x * r); });
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    const qreal r = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, r, r);
    return path;
}

QImage shadowImage(const QPainterPath& shape, const QColor& color, qreal radius, qreal dpr, QPointF* origin) {
    // From here on lengths are in device pixels. Radius 8 at ratio 2 gives a deviation of 8 and a
    // margin of 25.
    const qreal sigma = std::max<qreal>(0.5, radius / 2) * dpr;
    const int margin = int(std::ceil(sigma * 3)) + 1;
    const QRectF bounds = shape.boundingRect();
    const int w = int(std::ceil(bounds.width() * dpr)) + 2 * margin;
    const int h = int(std::ceil(bounds.height() * dpr)) + 2 * margin;
    // Set even when the size check below returns an empty image. The margin is divided by the
    // ratio because the origin is in logical pixels.
    if (origin)
        *origin = bounds.topLeft() - QPointF(margin / dpr, margin / dpr);
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192)
        return {};

    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        // Transforms apply last to first: the shape's corner goes to zero, is scaled to device
        // pixels, then moves in by the margin.
        p.translate(margin, margin);
        p.scale(dpr, dpr);
        p.translate(-bounds.topLeft());
        p.fillPath(shape, Qt::black);
    }
    std::vector<float> a(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < w; ++x)
            a[size_t(y * w + x)] = float(line[x]);
    }
    // Box widths whose three passes match the deviation.
    const int box = std::max(1, int(std::lround(std::sqrt(12.0 * sigma * sigma / 3 + 1))));
    // Deviation 8 gives a box of 16 and r = 7, a true width of 15. Three passes spread ink by 3 *
    // r = 21 pixels, inside the margin of 25.
    const int r = (box - 1) / 2;
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(a, w, h, r, true);
        boxBlur(a, w, h, r, false);
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const QRgb base = color.rgba();
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Running float sums can drift slightly out of range, hence the clamp.
            const float cover = std::clamp(a[size_t(y * w + x)] / 255.0f, 0.0f, 1.0f);
            const int alpha = int(std::lround(cover * float(qAlpha(base))));
            line[x] = qPremultiply(qRgba(qRed(base), qGreen(base), qBlue(base), alpha));
        }
    }
    // With the ratio set, the image draws at its logical size, in the same units as the origin.
    out.setDevicePixelRatio(dpr);
    return out;
}

void paintShadow(QPainter* painter, const QPainterPath& shape, const QColor& color, qreal radius,
                 QPointF offset) {
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPointF origin;
    const QImage img = shadowImage(shape, color, radius, dpr, &origin);
    if (!img.isNull())
        painter->drawImage(origin + offset, img);
}

void hideFromAccessibility(QWidget* widget) {
    static const bool installed = [] {
        QAccessible::installFactory(hiddenFactory);
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(hiddenProperty, true);
}

bool isHiddenFromAccessibility(const QWidget* widget) {
    return widget->property(hiddenProperty).toBool();
}

} // namespace tesmor
