/*
 * Checks the turning glyph against a clock that moves only when a test advances it, so angles are
 * read at exact moments and no test waits in real time. init() gives each test a new clock, window
 * and theme, and the spinners a test makes become children of that window. Showing the window
 * starts the turning, advancing the clock carries it on, and the count of sleepers tells whether a
 * task is still waiting. The desktop's animation setting reaches a spinner through the current
 * theme and counts from the spinner's next start.
 */
#include "support/Clock.h"
#include "views/DesktopSettings.h"
#include "views/Preferences.h"
#include "views/TesmorSpinner.h"
#include "views/Theme.h"

#include <QAccessible>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;
using namespace std::chrono_literals;

class TestSpinner : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<QWidget> window;
    // One directory serves the whole class, so settings.ini would carry over from test to test; no
    // test here stores a preference.
    QTemporaryDir dir;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<FixedDesktopSettings> desktop;
    std::unique_ptr<Theme> theme;

    // The window owns the result, so a test can use the pointer until cleanup() without deleting
    // it.
    TesmorSpinner* spinner(bool spinning, int size = 32) {
        return new TesmorSpinner(spinning, size, Ink::Fg, clock.get(), window.get());
    }

private slots:
    void init() {
        clock = std::make_unique<ManualClock>();
        window = std::make_unique<QWidget>();
        prefs = std::make_unique<Preferences>(dir.filePath("settings.ini"));
        desktop = std::make_unique<FixedDesktopSettings>();
        theme = std::make_unique<Theme>(prefs.get(), desktop.get(), QPalette());
        Theme::setCurrent(theme.get());
    }
    void cleanup() {
        // The window goes first and takes its spinners with it: they were given a raw pointer to
        // the clock, which the next init() replaces.
        window.reset();
        // The next init() destroys this theme, so the static pointer to it is cleared before that.
        Theme::setCurrent(nullptr);
    }

    void aSpinningSpinnerTurnsOncePerTurnDuration() {
        TesmorSpinner* s = spinner(true);
        QVERIFY(!s->isTurning()); // off screen, nothing turns
        window->show();
        QVERIFY(s->isTurning());
        // angle() is where the current turn will end, displayedAngle() how far the glyph has come.
        // A turn takes 1200 ms, so 300 ms later it stands at 360 * 300 / 1200 = 90.
        QCOMPARE(s->angle(), 360.0);
        QCOMPARE(s->displayedAngle(), 0.0);
        QCOMPARE(s->glyphOpacity(), 1.0);
        clock->advance(300ms);
        QCOMPARE(s->displayedAngle(), 90.0); // linear
        clock->advance(900ms);
        // The next turn starts as the last one ends.
        QCOMPARE(s->angle(), 720.0);
        QCOMPARE(s->displayedAngle(), 360.0);
        clock->advance(1200ms * 3);
        // After 4800 ms four turns have ended and the fifth is under way, hence five times 360.
        QCOMPARE(s->angle(), 360.0 * 5);
        QCOMPARE(clock->sleepers(), 1);
    }

    void stoppingFinishesTheTurnAndComesToRestUpright() {
        TesmorSpinner* s = spinner(true);
        window->show();
        clock->advance(500ms);
        s->setSpinning(false);
        QCOMPARE(s->glyphOpacity(), 0.7); // dimmed at once
        QVERIFY(s->isTurning());          // still finishing its turn
        // 500 + 699 = 1199 ms, one short of the full turn.
        clock->advance(699ms);
        QVERIFY(s->isTurning());
        clock->advance(1ms);
        QVERIFY(!s->isTurning());
        QCOMPARE(s->angle(), 360.0);
        QCOMPARE(s->displayedAngle(), 360.0);
        clock->advance(5000ms);
        QCOMPARE(s->angle(), 360.0);
        QCOMPARE(clock->sleepers(), 0);
    }

    void spinningAgainWhileFinishingKeepsTheOneTask() {
        TesmorSpinner* s = spinner(true);
        window->show();
        clock->advance(400ms);
        s->setSpinning(false);
        clock->advance(400ms);
        s->setSpinning(true);
        QCOMPARE(clock->sleepers(), 1);
        // At 800 ms the first turn has 400 ms left, so its end is still 360 and no second sleeper
        // has appeared.
        QCOMPARE(s->angle(), 360.0);
        clock->advance(400ms);
        QVERIFY(s->isTurning());
        QCOMPARE(s->angle(), 720.0); // the same task went on to its next turn
        QCOMPARE(clock->sleepers(), 1);
    }

    void aStillSpinnerStaysStillUntilItSpins() {
        TesmorSpinner* s = spinner(false);
        window->show();
        QVERIFY(!s->isTurning());
        QCOMPARE(s->glyphOpacity(), 0.7);
        clock->advance(3000ms);
        QCOMPARE(s->angle(), 0.0);
        s->setSpinning(true);
        QVERIFY(s->isTurning());
        QCOMPARE(s->angle(), 360.0);
    }

    void leavingTheScreenStopsAtOnce() {
        TesmorSpinner* s = spinner(true);
        window->show();
        clock->advance(300ms);
        s->hide();
        QVERIFY(!s->isTurning());
        QCOMPARE(clock->sleepers(), 0);
        // Back on screen while spinning: a new task.
        s->show();
        QVERIFY(s->isTurning());
        QCOMPARE(clock->sleepers(), 1);

        // Removed from the window altogether.
        delete s;
        QCOMPARE(clock->sleepers(), 0);
        // Time moves on to show that nothing wakes for the deleted widget. Its destructor also
        // took it off the window's list of children, so cleanup() doesn't delete it twice.
        clock->advance(3000ms);
    }

    void reduceMotionKeepsTheGlyphStill() {
        desktop->setAnimationsEnabled(false);
        auto* loading = new TesmorLoading(16, Ink::Page, clock.get(), window.get());
        window->show();
        QVERIFY(loading->spinning());
        // Spinning is what was asked for, turning is the actual motion. Opacity follows the first,
        // so a loading glyph held still is not dimmed to 0.7.
        QVERIFY(!loading->isTurning());
        QCOMPARE(loading->glyphOpacity(), 1.0);
        QCOMPARE(loading->displayedAngle(), 0.0);
        clock->advance(2400ms);
        QCOMPARE(loading->angle(), 0.0);
    }

    void aChangeOfReduceMotionWaitsForTheNextStart() {
        TesmorSpinner* s = spinner(true);
        window->show();
        desktop->setAnimationsEnabled(false);
        clock->advance(2400ms);
        QVERIFY(s->isTurning()); // the running turn goes on
        s->hide();
        s->show();
        QVERIFY(!s->isTurning());
        desktop->setAnimationsEnabled(true);
        // Off and on again makes a new start, which reads the setting afresh.
        s->setSpinning(false);
        s->setSpinning(true);
        QVERIFY(s->isTurning());
    }

    void theGlyphIsDrawnInItsColourAndHiddenFromAccessibility() {
        auto* s = new TesmorSpinner(false, 48, QColor(0x30, 0xA0, 0x60), clock.get(), window.get());
        window->show();
        QVERIFY(QAccessible::queryAccessibleInterface(s)->state().invisible);
        QImage img(48, 48, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, so the image stays transparent
        // behind the glyph and its alpha can be measured.
        s->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        // The glyph's centre, at 0.7 of the colour's opacity.
        const QColor centre = img.pixelColor(24, 24);
        QVERIFY(std::abs(centre.red() - 0x30) <= 2 && std::abs(centre.green() - 0xA0) <= 2 &&
                std::abs(centre.blue() - 0x60) <= 2);
        // 0.7 * 255 is 178.5; the check allows 2 either way.
        QVERIFY(std::abs(centre.alpha() - qRound(0.7 * 255)) <= 2);
    }
};

QTEST_MAIN(TestSpinner)
#include "tst_spinner.moc"
