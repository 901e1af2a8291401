/*
 * Checks how a stored preference, the desktop's settings and a fallback palette together decide
 * the tone, and how that tone reaches the application. Tests change the preference or the fake
 * desktop and then look at the theme, at Ink and at the application palette, which must agree. A
 * theme takes up the tone with its first apply() and from then on follows changes by itself, with
 * one signal for each real change. Reduced motion is separate: it comes from the desktop alone and
 * needs no apply().
 */
#include "views/Appearance.h"
#include "views/DesktopSettings.h"
#include "views/Preferences.h"
#include "views/Theme.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace tesmor;
using Scheme = DesktopSettings::Scheme;

// Test data columns need a type known to Qt's meta-object system. These optionals are declared
// here so that a row can also hold "the desktop says nothing".
Q_DECLARE_METATYPE(std::optional<tesmor::DesktopSettings::Scheme>)
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {
// The fallback palettes, built from one light and one dark button colour. They decide the tone
// only where neither the preference nor the desktop does.
const QPalette lightDesktop(QColor(0xEFEFEF));
const QPalette darkDesktop(QColor(0x202020));
} // namespace

class TestTheme : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<FixedDesktopSettings> desktop;

    // Reads the application's palette rather than a widget's, so it shows what has been applied
    // without waiting for events.
    QColor windowColour() const { return QApplication::palette().color(QPalette::Window); }

private slots:
    // A new directory for each test means that an appearance stored by one is not read by the
    // next. The tone in Ink and the application palette do carry over.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        prefs = std::make_unique<Preferences>(dir->filePath("settings.ini"));
        desktop = std::make_unique<FixedDesktopSettings>();
    }

    void appearanceIsMadeOnlyFromItsExactRawValues_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("parsed"); // -1: nothing
        QTest::newRow("system") << "system" << int(Appearance::System);
        QTest::newRow("light") << "light" << int(Appearance::Light);
        QTest::newRow("dark") << "dark" << int(Appearance::Dark);
        QTest::newRow("capitalised") << "Dark" << -1;
        QTest::newRow("upper case") << "LIGHT" << -1;
        QTest::newRow("padded") << " light" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("other") << "auto" << -1;
    }
    void appearanceIsMadeOnlyFromItsExactRawValues() {
        QFETCH(QString, raw);
        QFETCH(int, parsed);
        const std::optional<Appearance> a = appearanceFrom(raw);
        // Parsing is strict: differences in case or a leading space give nothing, so "Dark" and "
        // light" are both refused.
        QCOMPARE(a.has_value(), parsed >= 0);
        if (a)
            QCOMPARE(rawValue(*a), raw);
        // What is stored but unknown follows the desktop.
        QCOMPARE(int(storedAppearance(raw)), parsed >= 0 ? parsed : int(Appearance::System));
    }

    void appearancesListInPickerOrder() {
        QCOMPARE(allAppearances(),
                 (QList<Appearance>{Appearance::System, Appearance::Light, Appearance::Dark}));
    }

    // In the rows that test precedence the lower sources say the opposite of the expected tone, so
    // a wrong order shows. In "system, desktop dark", for instance, the palette is light and the
    // answer must still be dark.
    void toneComesFromThePreferenceThenTheDesktopThenThePalette_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<std::optional<Scheme>>("desktopScheme");
        QTest::addColumn<bool>("darkPalette");
        QTest::addColumn<bool>("dark");
        const std::optional<Scheme> none;
        QTest::newRow("light over a dark desktop") << "light" << std::optional(Scheme::Dark) << true << false;
        QTest::newRow("dark over a light desktop") << "dark" << std::optional(Scheme::Light) << false << true;
        QTest::newRow("system, desktop dark") << "system" << std::optional(Scheme::Dark) << false << true;
        QTest::newRow("system, desktop light") << "system" << std::optional(Scheme::Light) << true << false;
        // A desktop that answers "no preference" counts the same as one that doesn't answer: both
        // leave the choice to the palette.
        QTest::newRow("system, no preference, dark palette")
            << "system" << std::optional(Scheme::NoPreference) << true << true;
        QTest::newRow("system, no desktop, dark palette") << "system" << none << true << true;
        QTest::newRow("system, no desktop, light palette") << "system" << none << false << false;
        // The refused spelling would mean dark if it were accepted, so the light desktop makes the
        // difference visible.
        QTest::newRow("capitalised Dark follows the desktop")
            << "Dark" << std::optional(Scheme::Light) << false << false;
        QTest::newRow("unknown text follows the desktop")
            << "midnight" << std::optional(Scheme::Dark) << false << true;
    }
    void toneComesFromThePreferenceThenTheDesktopThenThePalette() {
        QFETCH(QString, stored);
        QFETCH(std::optional<Scheme>, desktopScheme);
        QFETCH(bool, darkPalette);
        QFETCH(bool, dark);
        prefs->setAppearance(stored);
        desktop->setColorScheme(desktopScheme);
        Theme theme(prefs.get(), desktop.get(), darkPalette ? darkDesktop : lightDesktop);
        theme.apply();
        const Tone expected = dark ? Tone::Dark : Tone::Light;
        QCOMPARE(theme.tone(), expected);
        QCOMPARE(Ink::tone(), expected);
        // The window colour is Ink's page colour for the tone, not that of the palette handed in.
        QCOMPARE(windowColour(), Ink::color(Ink::Page, expected));
    }

    void everyChangeOfToneIsAppliedAndSignalledOnce() {
        prefs->setAppearance("system");
        desktop->setColorScheme(Scheme::Light);
        Theme theme(prefs.get(), desktop.get(), lightDesktop);
        theme.apply();
        // Watches from after the first apply(), so the counts below hold later changes only.
        QSignalSpy changed(&theme, &Theme::changed);
        QWidget widget;

        // The desktop turns dark: the palette is in place when the signal arrives.
        Tone seen = Tone::Light;
        QColor seenWindow;
        // Records the state while the signal is being sent; reading the palette after
        // setColorScheme() returned couldn't tell whether it was set before or after the signal.
        connect(&theme, &Theme::changed, this, [&](Tone t) {
            seen = t;
            seenWindow = windowColour();
        });
        desktop->setColorScheme(Scheme::Dark);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(seen, Tone::Dark);
        QCOMPARE(seenWindow, Ink::color(Ink::Page, Tone::Dark));
        // Widgets take the new palette as the change reaches them.
        QTRY_COMPARE(widget.palette().color(QPalette::Window), Ink::color(Ink::Page, Tone::Dark));

        // "light" wins over the dark desktop; a desktop change under it changes nothing.
        prefs->setAppearance("light");
        QCOMPARE(changed.count(), 2);
        QCOMPARE(Ink::tone(), Tone::Light);
        desktop->setColorScheme(Scheme::Light);
        // Ends on dark, so that going back to "system" below is a real change from light and must
        // be signalled.
        desktop->setColorScheme(Scheme::Dark);
        QCOMPARE(changed.count(), 2);

        // Back to following the desktop, which is dark now; "Dark" is read as "system", so
        // changing to it from "system" is no change of tone.
        prefs->setAppearance("system");
        QCOMPARE(changed.count(), 3);
        QCOMPARE(Ink::tone(), Tone::Dark);
        prefs->setAppearance("Dark");
        QCOMPARE(changed.count(), 3);

        // Restoring the stored value on every show is silent.
        theme.apply();
        theme.apply();
        QCOMPARE(changed.count(), 3);
    }

    void nothingIsFollowedBeforeTheFirstApply() {
        Theme theme(prefs.get(), desktop.get(), lightDesktop);
        QSignalSpy changed(&theme, &Theme::changed);
        prefs->setAppearance("dark");
        desktop->setColorScheme(Scheme::Dark);
        // Neither the preference nor the desktop is acted on yet.
        QCOMPARE(changed.count(), 0);
        theme.apply();
        // The first apply() picks up what was set in the meantime, and the two changes together
        // give one signal.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(Ink::tone(), Tone::Dark);
    }

    void reduceMotionIsTheDesktopTurningAnimationsOff_data() {
        QTest::addColumn<std::optional<bool>>("animations");
        QTest::addColumn<bool>("reduce");
        QTest::newRow("desktop silent") << std::optional<bool>() << false;
        QTest::newRow("animations on") << std::optional<bool>(true) << false;
        QTest::newRow("animations off") << std::optional<bool>(false) << true;
    }
    void reduceMotionIsTheDesktopTurningAnimationsOff() {
        QFETCH(std::optional<bool>, animations);
        QFETCH(bool, reduce);
        Theme theme(prefs.get(), desktop.get(), lightDesktop);
        QSignalSpy changed(&theme, &Theme::reduceMotionChanged);
        // apply() is not called here: this setting is followed as soon as the theme exists.
        desktop->setAnimationsEnabled(animations);
        QCOMPARE(theme.reduceMotion(), reduce);
        // The signal follows the desktop's setting, not the answer. Going from silent to "on" is
        // signalled although reduceMotion() stays false, while setting silent again changes
        // nothing and sends none.
        QCOMPARE(changed.count(), animations ? 1 : 0);
    }
};

// Makes a QApplication, which the palette checks need, and runs the slots. The moc output is
// included below because the test class is defined in a .cpp file.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
