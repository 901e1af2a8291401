/*
 * Checks how the main window behaves when it is shown, activated, brought forward and closed, and
 * what it leaves for the next window. The tests build windows over a fixture that holds the model,
 * theme, preferences and a local service, then read the effects back from the global ink tone, the
 * requests the service recorded or the saved geometry. Persistence is tested by making a second
 * window over the same preferences. Tests that wait for painting or requests let the event loop
 * run, since neither happens inside the call that causes it.
 */
#include "ViewFixture.h"

#include "devservice/AccountModule.h"
#include "views/MainWindow.h"
#include "views/RootView.h"
#include "views/TesmorCommands.h"

#include <QSignalSpy>
#include <QTest>

using namespace tesmor;
using Scheme = DesktopSettings::Scheme;

class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<viewtest::ViewFixture> fixture;

    // The window borrows raw pointers from the fixture, so it must be destroyed first. Each test
    // keeps its windows in local variables, which are gone before cleanup() resets the fixture.
    std::unique_ptr<MainWindow> makeWindow() {
        return std::make_unique<MainWindow>(fixture->model.get(), fixture->theme.get(),
                                            fixture->preferences.get());
    }

private slots:
    void init() {
        fixture = std::make_unique<viewtest::ViewFixture>();
        // A failure here returns from init(), and Qt Test then skips the test itself, so no test
        // runs without a started service and a model.
        QVERIFY(fixture->start());
        fixture->makeModel();
    }
    void cleanup() { fixture.reset(); }

    void opensAtItsDefaultSizeUntilOneIsSaved() {
        auto window = makeWindow();
        QCOMPARE(window->windowTitle(), QString("Tesmor"));
        QCOMPARE(window->centralWidget(), window->root());
        QCOMPARE(window->menuWidget(), window->commands());
        window->show();
        // The content has the default size; the menu bar comes on top.
        QCOMPARE(window->root()->size(), MainWindow::defaultContentSize);
        // This asks for less than the minimum, and the shrinking stops when the content reaches
        // its limit; the menu bar is not counted in that limit.
        window->resize(300, 200);
        QCOMPARE(window->root()->size(), MainWindow::minimumContentSize);

        window->resize(900, 640);
        window->close();
        // The second window is never shown, so construction alone must restore the saved size.
        auto again = makeWindow();
        QCOMPARE(again->size(), QSize(900, 640));
    }

    void showingRestoresTheStoredAppearance_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << "dark" << true;
        QTest::newRow("light") << "light" << false;
        QTest::newRow("system follows the light desktop") << "system" << false;
        // The stored word must match in case: "Dark" does not select the dark tone and ends up
        // light on this light desktop.
        QTest::newRow("Dark is not dark") << "Dark" << false;
    }
    void showingRestoresTheStoredAppearance() {
        QFETCH(QString, stored);
        QFETCH(bool, dark);
        // The desktop scheme is fixed before the window exists, so that the "system" row has a
        // known answer.
        fixture->desktop.setColorScheme(Scheme::Light);
        fixture->preferences->setAppearance(stored);
        auto window = makeWindow();
        window->show();
        const Tone tone = dark ? Tone::Dark : Tone::Light;
        QCOMPARE(Ink::tone(), tone);
        QCOMPARE(QApplication::palette().color(QPalette::Window), Ink::color(Ink::Page, tone));
    }

    void activationAsksForSyncPassesOnlyWhenSignedIn() {
        auto window = makeWindow();
        window->show();
        // Signed out: the balance refresh does nothing, nothing else is asked.
        QTest::qWait(50);
        // The total is taken after the wait, so requests caused by showing the window are not
        // blamed on the activation.
        const int before = int(fixture->service.requests().size());
        window->applicationStateChanged(Qt::ApplicationActive);
        QTest::qWait(100);
        QCOMPARE(int(fixture->service.requests().size()), before);

        fixture->signIn("alice", "Alice");
        // Let the sign-in's own passes settle, then count afresh.
        QTRY_VERIFY(fixture->service.countOf("GET", "/api/billing") >= 1);
        QTest::qWait(100);
        // Starting from zero allows the exact counts below: no balance request on going inactive,
        // one on becoming active again.
        fixture->service.clearRequests();
        window->applicationStateChanged(Qt::ApplicationInactive);
        QTest::qWait(50);
        QCOMPARE(fixture->service.countOf("GET", "/api/billing"), 0);
        window->applicationStateChanged(Qt::ApplicationActive);
        QTRY_COMPARE(fixture->service.countOf("GET", "/api/billing"), 1);
        QTRY_VERIFY(fixture->service.countOf("PUT", "/api/folders") >= 1);
        QTRY_VERIFY(fixture->service.countOf("GET", "/api/chats") >= 1);
    }

    // Work handed to the window waits until its first frame is on screen, and runs once.
    void workWaitsForTheFirstFrame() {
        auto window = makeWindow();
        int ran = 0;
        bool contentPaintedFirst = false;
        bool contentPainted = false;
        // Notes that the content received a paint event. Returning false passes the event on, so
        // the content still paints as usual.
        struct PaintSpy : QObject {
            bool* painted;
            explicit PaintSpy(bool* p)
                : painted(p) {}
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint)
                    *painted = true;
                return false;
            }
        } spy(&contentPainted);
        window->root()->installEventFilter(&spy);
        // The checks are recorded inside the callback because they must hold at the moment the
        // work runs, not merely by the end of the test.
        window->afterFirstFrame([&] {
            ++ran;
            contentPaintedFirst = contentPainted && window->hasPainted();
        });
        window->show();
        QCOMPARE(ran, 0); // never inside show()
        // Attaching the spy after show() is early enough: the signal, like the work, is due only
        // once the event loop runs.
        QSignalSpy painted(window.get(), &MainWindow::firstFramePainted);
        QTRY_COMPARE(ran, 1);
        QVERIFY(contentPaintedFirst);
        QCOMPARE(painted.count(), 1);
        window->root()->removeEventFilter(&spy);
        // Later work runs at once; later frames run nothing again.
        window->afterFirstFrame([&] { ++ran; });
        // No event loop turn lies between the call and this check, so the work must have run
        // inside afterFirstFrame().
        QCOMPARE(ran, 2);
        window->update();
        QTest::qWait(30);
        QCOMPARE(ran, 2);
        QCOMPARE(painted.count(), 1);
    }

    void bringingForwardRestoresAMinimisedWindow() {
        auto window = makeWindow();
        window->showMinimized();
        window->bringForward();
        QVERIFY(window->isVisible());
        QVERIFY(!window->isMinimized());
    }

    // Last: it runs the application's own loop, as the program does.
    void closingSavesTheFrameAndQuits() {
        auto window = makeWindow();
        window->show();
        window->resize(1000, 700);
        QSignalSpy closing(window.get(), &MainWindow::closing);
        bool frameSavedBeforeQuit = false;
        connect(qApp, &QCoreApplication::aboutToQuit, this,
                [&] { frameSavedBeforeQuit = !fixture->preferences->windowGeometry().isEmpty(); });
        // The close is queued so that it happens inside exec(). If it fails to end the loop, the
        // five-second timer exits with 1 and the test fails instead of hanging.
        QTimer::singleShot(0, window.get(), [&] { window->close(); });
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(closing.count(), 1);
        // The geometry must be stored by the time of aboutToQuit; saving it only when the window
        // is destroyed would be too late.
        QVERIFY(frameSavedBeforeQuit);
        auto again = makeWindow();
        QCOMPARE(again->size(), QSize(1000, 700));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
