/*
 * Checks the painted marks by drawing them into transparent images and reading single pixels, and
 * checks the rounded-corner path by asking which points it contains. The marks are also made as
 * widgets to test their sizes and what they tell assistive technology. The ink tone is global, so
 * a test that changes it has to put it back.
 */
#include "views/Ink.h"
#include "views/Marks.h"
#include "views/Shapes.h"

#include <QAccessible>
#include <QPainter>
#include <QTest>

using namespace tesmor;

namespace {

// The image is cleared first because a new QImage holds undefined pixels. Whatever the paint
// function leaves alone therefore keeps alpha 0, which the tests read as "not drawn".
QImage drawn(std::function<void(QPainter&)> paint, int side = 100) {
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    paint(p);
    return img;
}

bool isWhite(QRgb p) {
    return qAlpha(p) == 255 && qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240;
}

} // namespace

class TestMarks : public QObject {
    Q_OBJECT

private slots:
    void theProductMarkIsARoundedSquareWithTheGlyphInset() {
        const QImage img = drawn([](QPainter& p) { Marks::paintTesmorMark(&p, QRectF(0, 0, 100, 100)); });
        const QRgb background = Marks::tesmorBackground().rgb();
        // 0.05 of 255 is 12.75, which rounds to 13.
        QCOMPARE(qRed(background), 13); // white level 0.05

        // The corners are cut round; the edges between them are the background.
        for (QPoint corner : {QPoint(2, 2), QPoint(97, 2), QPoint(2, 97), QPoint(97, 97)})
            QCOMPARE(qAlpha(img.pixel(corner)), 0);
        // The last point is not on an edge: it lies on the diagonal, just inside the corner's
        // curve. With the transparent point at (2, 2), it brackets where the corner is cut.
        for (QPoint edge : {QPoint(50, 0), QPoint(0, 50), QPoint(99, 50), QPoint(50, 99), QPoint(12, 12)})
            QCOMPARE(img.pixel(edge), background);

        // The glyph stays inside the 22-point inset and reaches out to it.
        int left = 100, right = -1, top = 100, bottom = -1;
        // Only opaque pixels with red above 60 count as glyph. The background's red is 13, so
        // faint blends at the glyph's edge do not widen the box.
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                if (qAlpha(img.pixel(x, y)) == 255 && qRed(img.pixel(x, y)) > 60) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        QVERIFY(left >= 22 && top >= 22 && right < 78 && bottom < 78);
        // Both margins are counted in pixels: left 22 and right 77 give 22 and 99 - 77 = 22. One
        // pixel of difference is allowed for rounding.
        QVERIFY(std::abs(left - (99 - right)) <= 1); // centred
        // This also catches a missing glyph, since the untouched start values 100 and -1 would
        // pass both checks above.
        QVERIFY(isWhite(img.pixel(50, 50)));
    }

    void theProductMarkIsTheSameInBothTones() {
        Ink::setTone(Tone::Light);
        const QImage light = drawn([](QPainter& p) { Marks::paintTesmorMark(&p, QRectF(0, 0, 100, 100)); });
        Ink::setTone(Tone::Dark);
        const QImage dark = drawn([](QPainter& p) { Marks::paintTesmorMark(&p, QRectF(0, 0, 100, 100)); });
        // The tone is restored before the comparison, because a failing QCOMPARE returns at once
        // and would leave later tests in the dark tone.
        Ink::setTone(Tone::Light);
        QCOMPARE(light, dark);
    }

    void continuousCornersAreNoWiderThanTheirRadius() {
        const QPainterPath path = continuousRoundedRect(QRectF(0, 0, 100, 100), 30);
        QCOMPARE(path.boundingRect(), QRectF(0, 0, 100, 100));
        // The corner circle is centred on (30, 30): (3, 3) is about 38 away, beyond the radius of
        // 30, and (14, 14) about 23.
        QVERIFY(!path.contains(QPointF(3, 3)));   // outside a 30-point circle too
        QVERIFY(path.contains(QPointF(14, 14)));  // well inside it
        QVERIFY(path.contains(QPointF(50, 0.5))); // the straight edges
        QVERIFY(path.contains(QPointF(99.5, 50)));
        // Too large a radius is limited so the corners meet, never cross.
        const QPainterPath tight = continuousRoundedRect(QRectF(0, 0, 40, 20), 100);
        QCOMPARE(tight.boundingRect(), QRectF(0, 0, 40, 20));
        QVERIFY(tight.contains(QPointF(20, 10)));
    }

    void theGlyphCanBeDrawnInOneColour() {
        const QColor tint(0x20, 0x80, 0xF0, 178);
        const QImage img = drawn([&](QPainter& p) { Marks::paintGlyph(&p, QRectF(0, 0, 64, 64), tint); }, 64);
        int inked = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const QRgb px = img.pixel(x, y);
                if (qAlpha(px) == 0)
                    continue;
                ++inked;
                // Overlapping strokes must not add up: two layers of alpha 178 would give about
                // 232. Softened edges may be fainter, so only the upper limit applies to each
                // pixel.
                QVERIFY(qAlpha(px) <= tint.alpha() + 1);
                // Colour is compared only at full tint strength, as rounding distorts the colour
                // of faint edge pixels.
                if (qAlpha(px) >= tint.alpha() - 1) {
                    const QColor c(px);
                    QVERIFY(std::abs(c.red() - tint.red()) <= 2 && std::abs(c.green() - tint.green()) <= 2 &&
                            std::abs(c.blue() - tint.blue()) <= 2);
                }
            }
        // Without this count, an empty image would pass the loop.
        QVERIFY(inked > 200);
    }

    void marksHaveTheirSizeAndOnlyTheProductMarkIsNamed() {
        QWidget window;
        auto& tesmor = *new TesmorMark(56, &window);
        auto& palvo = *new PalvoMark(18, &window);
        // Widgets not yet shown report themselves as invisible to accessibility, so the window
        // must be shown before the two states can differ by mark.
        window.show();
        QCOMPARE(tesmor.size(), QSize(56, 56));
        QCOMPARE(palvo.size(), QSize(18, 18));
        QVERIFY(!QAccessible::queryAccessibleInterface(&tesmor)->state().invisible);
        QCOMPARE(QAccessible::queryAccessibleInterface(&tesmor)->text(QAccessible::Name), QString("Tesmor"));
        QVERIFY(QAccessible::queryAccessibleInterface(&palvo)->state().invisible);

        const QImage logo = drawn([](QPainter& p) { Marks::paintPalvoMark(&p, QRectF(0, 0, 100, 100)); });
        QCOMPARE(qAlpha(logo.pixel(50, 50)), 255);
        QCOMPARE(qAlpha(logo.pixel(1, 1)), 0);
    }
};

QTEST_MAIN(TestMarks)
#include "tst_marks.moc"
