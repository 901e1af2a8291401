/*
 * Drives the toast by showing text through the model and moving the fixture's clock by hand, then
 * reads back its geometry, text, visibility and accessible name. Two kinds of time are at work:
 * the clock decides when the model lets a toast go, while fades and width changes run in real time
 * and are waited for with the QTRY macros. Every test gets a new fixture, model, window and toast
 * from init.
 */
#include "ViewFixture.h"

#include "views/ToastView.h"

#include <QAccessible>
#include <QTest>

using namespace tesmor;
using namespace std::chrono_literals;

class TestToastView : public QObject {
    Q_OBJECT

    std::unique_ptr<viewtest::ViewFixture> fixture;
    std::unique_ptr<QWidget> window;
    ToastView* toast = nullptr;

    AppModel* model() { return fixture->model.get(); }

private slots:
    void init() {
        fixture = std::make_unique<viewtest::ViewFixture>();
        QVERIFY(fixture->start());
        fixture->makeModel();
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        // The window owns the toast as its child, so the raw pointer is not deleted here and holds
        // only until cleanup resets the window.
        toast = new ToastView(model(), window.get());
        window->show();
    }
    void cleanup() {
        // The window goes first because the toast inside it was built on the model the fixture
        // holds.
        window.reset();
        fixture.reset();
    }

    void aToastComesInAboveTheBottomEdgeAndLeaves() {
        QVERIFY(toast->isHidden());
        model()->show("Copied");
        QVERIFY(toast->isVisible());
        QCOMPARE(toast->text(), QString("Copied"));
        QTRY_COMPARE(toast->presence(), 1.0);
        // At rest its capsule's bottom is 96 above the window's bottom, centred.
        const QRectF capsule = toast->capsuleRect().translated(toast->pos());
        // With the 600 high window this is 600 - 96 = 504; the rectangle is fractional, so it is
        // rounded before comparing.
        QCOMPARE(qRound(capsule.bottom()), 600 - ToastView::bottomSpace);
        QCOMPARE(qRound(capsule.center().x()), 400);
        QCOMPARE(capsule.size(), toast->capsuleSize("Copied"));
        QVERIFY(toast->testAttribute(Qt::WA_TransparentForMouseEvents));

        // The model lets it go 3.5 s later; it fades out with its text and is gone.
        fixture->clock.advance(AppModel::toastDuration);
        // Checked without waiting: the toast stops counting as showing as soon as the clock
        // reaches its end, though the fade still has to run.
        QVERIFY(!toast->isShowing());
        QCOMPARE(toast->text(), QString("Copied"));
        QTRY_VERIFY(toast->isHidden());
        QCOMPARE(toast->presence(), 0.0);
    }

    void aNewToastReplacesTheTextAtOnce() {
        model()->show("Saved");
        QTRY_COMPARE(toast->presence(), 1.0);
        const qreal shortWidth = toast->capsuleRect().width();
        fixture->clock.advance(2000ms);
        model()->show("You’re out of credits.");
        QCOMPARE(toast->text(), QString("You’re out of credits."));
        // The capsule eases to the longer text's width.
        QTRY_COMPARE(toast->capsuleRect().width(), toast->capsuleSize("You’re out of credits.").width());
        QVERIFY(toast->capsuleRect().width() > shortWidth);

        // Gone 3.5 s after the latest, not the first.
        fixture->clock.advance(1500ms);
        QVERIFY(toast->isShowing());
        fixture->clock.advance(2000ms);
        QVERIFY(!toast->isShowing());
        QTRY_VERIFY(toast->isHidden());
    }

    void aToastShownWhileLeavingComesBack() {
        model()->show("Copied");
        QTRY_COMPARE(toast->presence(), 1.0);
        fixture->clock.advance(AppModel::toastDuration);
        // Real time, not the fixture's clock, so that the fade can get under way before the next
        // toast arrives.
        QTest::qWait(100);
        model()->show("Saved");
        QTRY_COMPARE(toast->presence(), 1.0);
        QVERIFY(toast->isVisible());
        QCOMPARE(toast->text(), QString("Saved"));
    }

    // (The offscreen platform has no active accessibility, so the change events themselves
    // cannot be watched here; what they announce can.)
    void assistiveTechnologyReadsTheCurrentText() {
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(toast);
        QCOMPARE(a11y->role(), QAccessible::Notification);
        QCOMPARE(a11y->text(QAccessible::Name), QString());
        model()->show("Copied");
        QCOMPARE(a11y->text(QAccessible::Name), QString("Copied"));
        model()->show("Saved");
        QCOMPARE(a11y->text(QAccessible::Name), QString("Saved"));
        fixture->clock.advance(AppModel::toastDuration);
        // Leaving, it still shows its text but no longer announces it.
        QCOMPARE(toast->text(), QString("Saved"));
        QCOMPARE(a11y->text(QAccessible::Name), QString());
    }

    void textIsDrawnAsItStands() {
        // Measured as plain text: markup and ampersands are characters like any other.
        const QString markup = "<img src=x onerror=alert(1)> R&D";
        model()->show(markup);
        QCOMPARE(toast->text(), markup);
        const QFontMetricsF fm(toast->font());
        // The text needs padX on both sides; the 1 taken off leaves room for rounding between the
        // two measurements.
        QVERIFY(toast->capsuleSize(markup).width() >= fm.horizontalAdvance(markup) + 2 * ToastView::padX - 1);
        QCOMPARE(toast->font().pixelSize(), ToastView::fontPx);
    }

    void theCapsuleFollowsTheWindow() {
        model()->show("Copied");
        QTRY_COMPARE(toast->presence(), 1.0);
        window->resize(1000, 700);
        QTRY_COMPARE(qRound(toast->capsuleRect().translated(toast->pos()).bottom()),
                     700 - ToastView::bottomSpace);
        QCOMPARE(qRound(toast->capsuleRect().translated(toast->pos()).center().x()), 500);
    }

    void theSpringSettlesWithoutMuchOvershoot() {
        QCOMPARE(ToastView::spring(0), 0.0);
        QCOMPARE(ToastView::spring(1), 1.0);
        // Starting previous at 0, the value of spring(0), makes the first sample count as rising
        // only if it is above zero.
        qreal peak = 0, previous = 0;
        bool rising = true;
        for (int i = 1; i <= 100; ++i) {
            const qreal v = ToastView::spring(i / 100.0);
            peak = std::max(peak, v);
            // Only samples up to 0.39 must rise, since a curve that overshoots has to come back
            // down later.
            if (i < 40)
                rising = rising && v > previous;
            previous = v;
        }
        QVERIFY(rising);
        QVERIFY(peak < 1.01); // a damping of 0.85 barely overshoots
        QVERIFY(ToastView::spring(0.5) > 0.8);
    }
};

QTEST_MAIN(TestToastView)
#include "tst_toastview.moc"
