/*
 * Draws widgets and icons through the application's style into images and measures the colours
 * that come out, in the light and the dark tone. The style is installed once, before the first
 * test; each test then sets the tone and its palette before it makes a widget or asks for an icon.
 * Colours are compared by distance() against thresholds rather than for equality, which leaves
 * room for blended edges.
 */
#include "views/Ink.h"
#include "views/Style.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

using namespace tesmor;

namespace {

// Adds up the differences of the three channels: 0 for equal colours, 765 between black and white.
// Alpha doesn't count.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

QImage rendered(QWidget& w) {
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Ink::page());
    // The window background is left out, so whatever the widget doesn't paint keeps the page
    // colour and measures as distance 0 from it.
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

} // namespace

class TestStyle : public QObject {
    Q_OBJECT

private slots:
    // QApplication takes ownership of the style.
    void initTestCase() { QApplication::setStyle(new Style); }

    void fieldsHaveAVisibleFrameInBothTones_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void fieldsHaveAVisibleFrameInBothTones() {
        QFETCH(bool, dark);
        const Tone tone = dark ? Tone::Dark : Tone::Light;
        Ink::setTone(tone);
        // The tone sets what Ink returns and the palette what widgets draw with; both must change
        // together, and before the field is made.
        QApplication::setPalette(Ink::palette(tone));
        QLineEdit field;
        field.resize(200, 28);
        const QImage img = rendered(field);
        // Across the left edge at mid-height the frame shows, clearly apart from the page; in
        // the dark it is the line ink (Fusion's own outline there is all but black).
        int fromPage = 0, fromLine = 1000;
        // Three columns are searched because the frame needn't lie on the very first one. fromLine
        // starts at 1000, above the largest possible distance, so the first pixel replaces it.
        for (int x = 0; x < 3; ++x) {
            fromPage = std::max(fromPage, distance(img.pixelColor(x, 14), Ink::page()));
            fromLine = std::min(fromLine, distance(img.pixelColor(x, 14), Ink::line()));
        }
        QVERIFY2(fromPage > 40, qPrintable(QString::number(fromPage)));
        if (dark)
            QVERIFY2(fromLine < 40, qPrintable(QString::number(fromLine)));

        QCheckBox box("Check");
        box.resize(120, 24);
        const QImage check = rendered(box);
        // The largest distance is kept, so a single clearly visible pixel in the first 24 columns
        // is enough.
        int edge = 0;
        for (int y = 0; y < check.height(); ++y)
            for (int x = 0; x < 24; ++x)
                if (distance(check.pixelColor(x, y), Ink::fg()) > 60) // not the check mark
                    edge = std::max(edge, distance(check.pixelColor(x, y), Ink::page()));
        QVERIFY2(edge > 40, qPrintable(QString::number(edge)));
    }

    // A field's clear button and a toolbar's overflow buttons are drawn in the muted ink of the
    // tone in use, in both tones.
    void buttonIconsAreInTheMutedInk_data() {
        QTest::addColumn<int>("icon");
        QTest::newRow("clear") << int(QStyle::SP_LineEditClearButton);
        QTest::newRow("overflow") << int(QStyle::SP_ToolBarHorizontalExtensionButton);
        QTest::newRow("overflow, vertical") << int(QStyle::SP_ToolBarVerticalExtensionButton);
    }
    void buttonIconsAreInTheMutedInk() {
        QFETCH(int, icon);
        for (const Tone tone : {Tone::Light, Tone::Dark}) {
            Ink::setTone(tone);
            QApplication::setPalette(Ink::palette(tone));
            const QIcon drawn = QApplication::style()->standardIcon(QStyle::StandardPixmap(icon));
            const QImage img = drawn.pixmap(48).toImage();
            QVERIFY(!img.isNull());
            int inked = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    QColor c = img.pixelColor(x, y);
                    // Faint pixels at blended edges are skipped, as their colour is less exact at
                    // low alpha.
                    if (c.alpha() < 200)
                        continue;
                    c.setAlpha(255);
                    ++inked;
                    QVERIFY2(distance(c, Ink::muted()) < 16, qPrintable(c.name()));
                }
            // Without this an empty picture would pass, since the loop would have compared
            // nothing.
            QVERIFY(inked > 8);
        }
    }
};

QTEST_MAIN(TestStyle)
#include "tst_style.moc"
