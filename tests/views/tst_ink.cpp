/*
 * Checks that each named ink has its fixed value in the light and the dark tone, that calls
 * without a tone answer for the one in force, and that palettes are put together from the same
 * inks. The tone in force is process-wide state, so the tests share it and rely on the reset
 * between them. Enum values travel through the data tables as int and are cast back inside the
 * tests.
 */
#include "views/Ink.h"

#include <QTest>

using namespace tesmor;

class TestInk : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each row, also after one that failed and returned early.
    void cleanup() { Ink::setTone(Tone::Light); }

    // The values are written as lower-case #rrggbb, the form QColor::name() gives, so they can be
    // compared as text.
    void eachInkHasItsLightAndDarkValue_data() {
        QTest::addColumn<int>("name");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("dark");
        QTest::newRow("page") << int(Ink::Page) << "#f7f6f4"
                              << "#09090b";
        QTest::newRow("card") << int(Ink::Card) << "#ffffff"
                              << "#131316";
        QTest::newRow("fill") << int(Ink::Fill) << "#f2f1ef"
                              << "#1c1c20";
        QTest::newRow("line") << int(Ink::Line) << "#e7e5e4"
                              << "#26262b";
        QTest::newRow("fg") << int(Ink::Fg) << "#0c0a09"
                            << "#fafafa";
        QTest::newRow("muted") << int(Ink::Muted) << "#78716c"
                               << "#a1a1aa";
        QTest::newRow("subtle") << int(Ink::Subtle) << "#a8a29e"
                                << "#85858f";
    }
    void eachInkHasItsLightAndDarkValue() {
        QFETCH(int, name);
        QFETCH(QString, light);
        QFETCH(QString, dark);
        const auto n = Ink::Name(name);
        QCOMPARE(Ink::color(n, Tone::Light).name(), light);
        QCOMPARE(Ink::color(n, Tone::Dark).name(), dark);
        // name() leaves the alpha out, so opacity needs a check of its own.
        QCOMPARE(Ink::color(n, Tone::Dark).alpha(), 255);
        // The accessors answer for the tone in force, and follow it when it changes.
        Ink::setTone(Tone::Light);
        // The two ways of asking without a tone must agree, here and again after the switch to
        // Dark.
        QCOMPARE(Ink::color(n).name(), light);
        QCOMPARE(InkColor(n).resolve().name(), light);
        Ink::setTone(Tone::Dark);
        QCOMPARE(Ink::color(n).name(), dark);
        QCOMPARE(InkColor(n).resolve().name(), dark);
    }

    void autoIsOneGreenInBothTones() {
        // QColor keeps more than 8 bits for each channel and compares them all, so the expected
        // colour is made from fractions and not from a rounded #rrggbb.
        const QColor expected = QColor::fromRgbF(0.06f, 0.73f, 0.51f);
        QCOMPARE(Ink::color(Ink::Auto, Tone::Light), expected);
        QCOMPARE(Ink::color(Ink::Auto, Tone::Dark), expected);
        QCOMPARE(expected.alpha(), 255);
    }

    void inkColorsCarryTheirOpacity() {
        Ink::setTone(Tone::Dark);
        // 0.18 × 255 is 45.9, which rounds to an alpha of 46. rgb() leaves the alpha out, so the
        // next line shows that the ink itself is unchanged.
        const QColor c = InkColor(Ink::Fg).withOpacity(0.18).resolve();
        QCOMPARE(c.rgb(), Ink::color(Ink::Fg, Tone::Dark).rgb());
        QCOMPARE(c.alpha(), qRound(0.18 * 255));
        // A fixed colour stays what it is whatever the tone.
        QCOMPARE(InkColor(QColor(Qt::red)).resolve(Tone::Dark), QColor(Qt::red));
    }

    // Highlighted text is the normal pair turned round: Page on Fg. In the disabled group the text
    // roles fall back to Subtle while the window keeps its colour.
    void palettesAreMadeOfTheInks_data() {
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("ink");
        const int active = QPalette::Active, disabled = QPalette::Disabled;
        QTest::newRow("window") << active << int(QPalette::Window) << int(Ink::Page);
        QTest::newRow("window text") << active << int(QPalette::WindowText) << int(Ink::Fg);
        QTest::newRow("base") << active << int(QPalette::Base) << int(Ink::Card);
        QTest::newRow("text") << active << int(QPalette::Text) << int(Ink::Fg);
        QTest::newRow("placeholder") << active << int(QPalette::PlaceholderText) << int(Ink::Subtle);
        QTest::newRow("button") << active << int(QPalette::Button) << int(Ink::Card);
        QTest::newRow("button text") << active << int(QPalette::ButtonText) << int(Ink::Fg);
        QTest::newRow("highlight") << active << int(QPalette::Highlight) << int(Ink::Fg);
        QTest::newRow("highlighted text") << active << int(QPalette::HighlightedText) << int(Ink::Page);
        QTest::newRow("mid") << active << int(QPalette::Mid) << int(Ink::Line);
        QTest::newRow("inactive window")
            << int(QPalette::Inactive) << int(QPalette::Window) << int(Ink::Page);
        QTest::newRow("disabled text") << disabled << int(QPalette::Text) << int(Ink::Subtle);
        QTest::newRow("disabled button text") << disabled << int(QPalette::ButtonText) << int(Ink::Subtle);
        QTest::newRow("disabled window") << disabled << int(QPalette::Window) << int(Ink::Page);
    }
    void palettesAreMadeOfTheInks() {
        QFETCH(int, group);
        QFETCH(int, role);
        QFETCH(int, ink);
        // The tone is passed in, so the result must not depend on the one in force.
        for (Tone tone : {Tone::Light, Tone::Dark}) {
            const QPalette p = Ink::palette(tone);
            QCOMPARE(p.color(QPalette::ColorGroup(group), QPalette::ColorRole(role)),
                     Ink::color(Ink::Name(ink), tone));
        }
    }
};

QTEST_MAIN(TestInk)
#include "tst_ink.moc"
