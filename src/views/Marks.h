#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>
#include <optional>

class QPainter;

namespace tesmor {

// The product's glyph and the identity provider's logo, our own artwork in the resources.
namespace Marks {

// The glyph scaled to fit `rect`, centred: as drawn (white), or in one colour (`tint`, its
// opacity included) as the spinner shows it.
void paintGlyph(QPainter* painter, const QRectF& rect, std::optional<QColor> tint = std::nullopt);

// The product mark in the square `square`: a near-black rounded square, the same in light and
// dark, with the glyph inset on every side.
void paintTesmorMark(QPainter* painter, const QRectF& square);
qreal tesmorCornerRadius(qreal size); // 0.3 of the side
qreal tesmorGlyphInset(qreal size);   // 0.22 of the side
QColor tesmorBackground();            // white level 0.05

// The identity provider's logo scaled to fit `square`.
void paintPalvoMark(QPainter* painter, const QRectF& square);

} // namespace Marks

// The product's logo at a fixed size.
class TesmorMark : public QWidget {
    Q_OBJECT
public:
    explicit TesmorMark(int size, QWidget* parent = nullptr);
    int markSize() const { return m_size; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_size;
};

// The identity provider's logo at a fixed size. Decoration only: the button beside it says
// what it is, so assistive technology skips it.
class PalvoMark : public QWidget {
    Q_OBJECT
public:
    explicit PalvoMark(int size, QWidget* parent = nullptr);
    int markSize() const { return m_size; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_size;
};

} // namespace tesmor
