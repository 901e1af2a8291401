#include "ViewFixture.h"

#include "views/RootView.h"
#include "views/ToastView.h"

#include <QLabel>
#include <QSplitter>
#include <QTest>

using namespace tesmor;

class TestRootView : public QObject {
    Q_OBJECT

    std::unique_ptr<viewtest::ViewFixture> fixture;

private slots:
    void init() {
        fixture = std::make_unique<viewtest::ViewFixture>();
        QVERIFY(fixture->start());
    }
    void cleanup() { fixture.reset(); }

    void signedOutShowsTheSignInPane() {
        fixture->makeModel();
        RootView root(fixture->model.get());
        // The sign-in model has finished loading before the first frame.
        QCOMPARE(root.content(), RootView::Content::SignIn);
        QCOMPARE(root.currentWidget(), root.signIn());
    }

    void signingInAndOutSwitchesThePanesAtOnce() {
        fixture->seedSession("alice", "Alice");
        fixture->makeModel();
        RootView root(fixture->model.get());
        QCOMPARE(root.content(), RootView::Content::Split);
        fixture->model->signOut();
        QCOMPARE(root.content(), RootView::Content::SignIn);
        fixture->signIn("bob", "Bob");
        QCOMPARE(root.content(), RootView::Content::Split);
    }

    void theSidebarColumnKeepsItsWidthLimits() {
        fixture->seedSession("alice", "Alice");
        fixture->makeModel();
        RootView root(fixture->model.get());
        root.resize(1100, 760);
        root.show();
        QCOMPARE(root.sidebar()->width(), RootView::sidebarIdealWidth);
        QCOMPARE(root.sidebar()->minimumWidth(), RootView::sidebarMinWidth);
        QCOMPARE(root.sidebar()->maximumWidth(), RootView::sidebarMaxWidth);
        root.splitter()->setSizes({1000, 100});
        QCOMPARE(root.sidebar()->width(), RootView::sidebarMaxWidth);

        // A real sidebar takes the placeholder's place under the same limits, and the column
        // stays hidden when the user hid it.
        root.setSidebarVisible(false);
        auto* sidebar = new QLabel("chats");
        root.setSidebar(sidebar);
        QCOMPARE(root.sidebar(), sidebar);
        QCOMPARE(root.splitter()->indexOf(sidebar), 0);
        QCOMPARE(sidebar->maximumWidth(), RootView::sidebarMaxWidth);
        QVERIFY(!root.isSidebarVisible());
        root.setSidebarVisible(true);
        QVERIFY(root.isSidebarVisible());

        auto* detail = new QLabel("transcript");
        root.setDetail(detail);
        QCOMPARE(root.splitter()->indexOf(detail), 1);
    }

    void aSignInPaneSetLaterIsShownInPlace() {
        fixture->makeModel();
        RootView root(fixture->model.get());
        auto* pane = new QLabel("sign in");
        root.setSignIn(pane);
        QCOMPARE(root.currentWidget(), pane);
        QCOMPARE(root.content(), RootView::Content::SignIn);
    }

    void theToastStaysOnTopOfEveryPane() {
        fixture->seedSession("alice", "Alice");
        fixture->makeModel();
        RootView root(fixture->model.get());
        root.resize(900, 600);
        root.show();
        fixture->model->show("Copied");
        QCOMPARE(root.children().last(), root.toast());
        fixture->model->signOut(); // another pane comes forward
        QCOMPARE(root.children().last(), root.toast());
        QVERIFY(root.toast()->isVisible());
        // The page ink behind everything.
        QVERIFY(root.autoFillBackground());
        QCOMPARE(root.palette().color(root.backgroundRole()),
                 QApplication::palette().color(QPalette::Window));
    }
};

QTEST_MAIN(TestRootView)
#include "tst_rootview.moc"
