/*
 * Draws symbols by name into images and checks them pixel by pixel: that there is ink, that it has
 * the right colour and opacity, and that it lies in the right places. coverage() answers how much
 * was drawn, alphaAt() what is at one spot of the shape. Images are given a fixed colour when they
 * are made, while icons are given an ink and look up its colour for the current tone each time
 * they are drawn. That tone is shared by the whole program, so it is put back after each test.
 */
#include "views/Symbols.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

using namespace tesmor;

namespace {

// Opaque-enough pixels of an image.
int coverage(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128)
                ++n;
    return n;
}

// Takes a position on a 24 by 24 grid, whatever the image's size: in a 48 pixel image (12, 13) is
// pixel (24, 26). Both coordinates must be at least 0 and below 24 to stay inside the image.
int alphaAt(const QImage& image, qreal x24, qreal y24) {
    return qAlpha(image.pixel(int(x24 * image.width() / 24), int(y24 * image.height() / 24)));
}

} // namespace

class TestSymbols : public QObject {
    Q_OBJECT

private slots:
    // A test that ends in the dark tone would otherwise pass it on to the next one.
    void cleanup() { Ink::setTone(Tone::Light); }

    // The names the views draw by.
    void everySymbolTheViewsNameIsDrawn_data() {
        QTest::addColumn<QString>("name");
        for (const char* name :
             {"folder.badge.plus", "folder", "folder.fill", "bubble.left", "chevron.up.chevron.down", "plus",
              "xmark", "xmark.circle.fill", "mic", "checkmark", "arrow.up", "doc.richtext", "stop.circle",
              "eye.slash", "square.and.pencil", "gearshape", "hand.raised", "square.stack.3d.up"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void everySymbolTheViewsNameIsDrawn() {
        QFETCH(QString, name);
        QVERIFY(Symbols::has(name));
        const QImage img = Symbols::image(name, 24, Qt::black);
        QCOMPARE(img.size(), QSize(24, 24));
        // has() and the size would also hold for a blank image; counting pixels shows that
        // something was drawn.
        QVERIFY(coverage(img) > 10);
        QVERIFY(!Symbols::icon(name).isNull());
    }

    void everyTableEntryHasItsIcon() {
        QVERIFY(!Symbols::entries().isEmpty());
        for (const Symbols::Entry& e : Symbols::entries()) {
            QVERIFY2(QFile::exists(e.file), qPrintable(e.file));
            // Goes through the table itself, so a new entry is covered without being added to the
            // list of names above.
            QVERIFY2(coverage(Symbols::image(e.name, 32, Qt::black)) > 10, qPrintable(e.name));
        }
    }

    void unknownNamesDrawNothing() {
        QVERIFY(!Symbols::has("folder.badge.questionmark"));
        QVERIFY(Symbols::image("folder.badge.questionmark", 24, Qt::black).isNull());
        QVERIFY(Symbols::icon("folder.badge.questionmark").isNull());
        // A known name with size 0 gives a null image too.
        QVERIFY(Symbols::image("plus", 0, Qt::black).isNull());
    }

    void symbolsAreTintedWithTheirColourAndItsOpacity() {
        const QColor tint = QColor(0x12, 0xA0, 0x5C);
        const QImage img = Symbols::image("eye.slash", 48, tint).convertToFormat(QImage::Format_ARGB32);
        int maxAlpha = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                // Only nearly opaque pixels are compared, because the colour of faint edge pixels
                // suffers from rounding.
                if (qAlpha(p) > 200) {
                    const QColor c(p);
                    QVERIFY(std::abs(c.red() - tint.red()) <= 2 && std::abs(c.green() - tint.green()) <= 2 &&
                            std::abs(c.blue() - tint.blue()) <= 2);
                }
                maxAlpha = std::max(maxAlpha, qAlpha(p));
            }
        // Full opacity has to occur somewhere, which also proves that the colour check above saw
        // some pixels.
        QCOMPARE(maxAlpha, 255);

        // At 18 % the overlapping lines stay at 18 %, nowhere darker.
        QColor faint = tint;
        // 18 % of 255 is about 46. Two strokes blended one over the other would give 0.18 + 0.82 *
        // 0.18 = 0.33 where they cross, about 84, and fail the check below.
        faint.setAlphaF(0.18f);
        const QImage light = Symbols::image("eye.slash", 48, faint).convertToFormat(QImage::Format_ARGB32);
        maxAlpha = 0;
        for (int y = 0; y < light.height(); ++y)
            for (int x = 0; x < light.width(); ++x)
                maxAlpha = std::max(maxAlpha, qAlpha(light.pixel(x, y)));
        QVERIFY(std::abs(maxAlpha - faint.alpha()) <= 1);
    }

    void filledAndKnockoutSymbolsDifferFromTheirOutlines() {
        const QImage outline = Symbols::image("folder", 48, Qt::black);
        const QImage filled = Symbols::image("folder.fill", 48, Qt::black);
        // Fails if the filled name were to draw the outline, as both counts would then be equal.
        QVERIFY(coverage(filled) > 2 * coverage(outline));
        // Inside the folder: empty in the outline, ink in the filled one.
        QCOMPARE(alphaAt(outline, 12, 13), 0);
        QCOMPARE(alphaAt(filled, 12, 13), 255);

        // The circled cross: a solid disc with the cross cut out of it.
        const QImage circled = Symbols::image("xmark.circle.fill", 48, Qt::black);
        QCOMPARE(alphaAt(circled, 12, 12), 0);   // where the two strokes cross
        QCOMPARE(alphaAt(circled, 12, 5), 255);  // disc, away from the cross
        QCOMPARE(alphaAt(circled, 0.5, 0.5), 0); // outside the disc
    }

    void imagesAreSharpOnDenseScreens() {
        const QImage img = Symbols::image("plus", 24, Qt::black, 2.0);
        // The size asked for is in logical pixels: 24 at a ratio of 2 makes 48 real ones.
        QCOMPARE(img.size(), QSize(48, 48));
        QCOMPARE(img.devicePixelRatio(), 2.0);
    }

    void iconsFollowTheToneAndTheirMode() {
        const QIcon icon = Symbols::icon("plus", Ink::Fg);
        // Reads the middle pixel, where the two strokes of the plus cross, so it is sure to hit
        // ink. Alpha is dropped on both sides of the comparisons.
        const auto colourOf = [](const QPixmap& pixmap) {
            const QImage img = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            return QColor(img.pixel(img.width() / 2, img.height() / 2)).rgb();
        };
        Ink::setTone(Tone::Light);
        QCOMPARE(colourOf(icon.pixmap(24)), Ink::color(Ink::Fg, Tone::Light).rgb());
        // A disabled icon changes to the subtle ink, though it was made with another.
        QCOMPARE(colourOf(icon.pixmap(24, QIcon::Disabled)), Ink::color(Ink::Subtle, Tone::Light).rgb());
        // The same icon, drawn again after the tone changed.
        Ink::setTone(Tone::Dark);
        QCOMPARE(colourOf(icon.pixmap(24)), Ink::color(Ink::Fg, Tone::Dark).rgb());

        // Drawn straight onto a painter as a button does.
        QImage canvas(32, 32, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            // The inner block ends the painter before the canvas is read.
            QPainter p(&canvas);
            icon.paint(&p, QRect(4, 4, 24, 24));
        }
        // (16, 16) is the middle of the 24 pixel square that starts at (4, 4), so it lies on the
        // plus again.
        QCOMPARE(QColor(canvas.pixel(16, 16)).rgb(), Ink::color(Ink::Fg, Tone::Dark).rgb());
    }
};

QTEST_MAIN(TestSymbols)
#include "tst_symbols.moc"
