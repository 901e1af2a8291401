/*
 * Drives a root view over a model built by the fixture and checks which pane, stores and dialogs
 * it shows as accounts come, go and change. The order inside a test matters: profile, tokens and
 * stored chats are seeded first, makeModel() then builds the model on them, and the view is
 * constructed last, on that model. From there the tests act through the model or the dev service
 * and read the outcome from the view, the stores and the modal dialogs.
 */
#include "ViewFixture.h"

#include "store/ChatStore.h"
#include "store/FolderStore.h"
#include "views/RootView.h"
#include "views/ToastView.h"

#include <QDialog>
#include <QLabel>
#include <QSignalSpy>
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
    // Each test's RootView is a local and is gone by now, so the model it points to can go with
    // the fixture.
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
        // Compared without waiting: the pane must have changed by the time signOut() returns, with
        // no turn of the event loop to help it.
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
        // Asks for far more than the column may have; the splitter holds the widget to its maximum
        // width, so the surplus goes to the detail side.
        root.splitter()->setSizes({1000, 100});
        QCOMPARE(root.sidebar()->width(), RootView::sidebarMaxWidth);

        // A real sidebar takes the placeholder's place under the same limits, and the column
        // stays hidden when the user hid it.
        root.setSidebarVisible(false);
        // The label was never hidden itself, so the view has to carry the column's hidden state
        // over to it. The splitter becomes its parent, which is why the test never deletes it.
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
        // Replaces the pane that is on show at this moment, so the new one has to become current
        // as well as take the old one's place.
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
        // Qt keeps child widgets in stacking order, so the last child is the one drawn on top.
        QCOMPARE(root.children().last(), root.toast());
        fixture->model->signOut(); // another pane comes forward
        QCOMPARE(root.children().last(), root.toast());
        QVERIFY(root.toast()->isVisible());
        // The page ink behind everything.
        QVERIFY(root.autoFillBackground());
        QCOMPARE(root.palette().color(root.backgroundRole()),
                 QApplication::palette().color(QPalette::Window));
    }

    // Tokens stored without their profile: the session is restored signed out and the profile
    // arrives after start. Until then the stores serve nobody; when it comes, they take up
    // that account without a restart.
    void aProfileArrivingAfterStartAlignsTheStores() {
        const auto profile = viewtest::ViewFixture::profileOf("alice", "Alice");
        // The provider must know the profile before the model is made, because nothing later in
        // the test supplies it.
        fixture->identity()->setProfile(profile);
        authtest::seedSession(fixture->secrets, fixture->service, fixture->clock, "alice", 3600.0 * 1000,
                              true);
        QVERIFY(fixture->seedChats("alice", {fixture->chat("chatlate0001", "Kept on disk", 1000)}));
        fixture->makeModel();
        RootView root(fixture->model.get());
        QCOMPARE(fixture->model->store()->owner(), std::nullopt);
        // Attached after the model is built, so it counts only the changes of owner that follow
        // the start.
        QSignalSpy owners(fixture->model->store(), &ChatStore::ownerChanged);

        QTRY_VERIFY(fixture->model->auth()->isSignedIn());
        QCOMPARE(fixture->model->store()->owner(), std::optional<QString>("alice"));
        QCOMPARE(fixture->model->folders()->owner(), std::optional<QString>("alice"));
        // value(0) gives an empty chat when the list is empty, so a missing chat fails the
        // comparison instead of asserting inside QList.
        QCOMPARE(fixture->model->store()->chats().value(0).id, QString("chatlate0001"));
        QCOMPARE(root.content(), RootView::Content::Split);
        QTRY_VERIFY(fixture->service.countOf("GET", "/api/chats") >= 1);
        // One change, from nobody to alice. Aligning a second time to the same account must not
        // announce the owner again.
        QCOMPARE(owners.count(), 1);
    }

    // A refresh the identity provider refuses, in the background, ends the session: the stores
    // leave the account and whatever the account had open closes.
    void aRefusedRefreshAlignsTheStoresToNobody() {
        fixture->seedSession("alice", "Alice");
        QVERIFY(fixture->seedChats("alice", {fixture->chat("chatrefused1", "Alice's", 1000)}));
        fixture->makeModel();
        RootView root(fixture->model.get());
        root.show();
        AppModel* model = fixture->model.get();
        model->setSheet(AppModel::Sheet::Keys);
        QPointer<QDialog> sheet = root.modals()->dialog(WindowModals::Kind::Sheet);
        QVERIFY(sheet && sheet->isVisible());

        // invalid_grant is OAuth's answer for a refresh token that is no longer good, so this is a
        // refusal and not an outage. With -1 the reply stays in force for later requests too.
        fixture->service.script("POST", "/functions/v1/oauth/token",
                                DevReply::json(400, QJsonObject{{"error", "invalid_grant"}}), -1);
        fixture->clock.advance(std::chrono::hours(2)); // the access token has run out
        // Any request that needs a token would do; with the old one expired, this one has to try
        // the refresh first.
        model->refreshBalance(true);
        QTRY_VERIFY(!model->auth()->isSignedIn());
        QCOMPARE(model->store()->owner(), std::nullopt);
        QCOMPARE(model->folders()->owner(), std::nullopt);
        QVERIFY(model->store()->chats().isEmpty());
        QCOMPARE(model->sheet(), std::nullopt);
        QVERIFY(!root.modals()->dialog(WindowModals::Kind::Sheet));
        QCOMPARE(root.content(), RootView::Content::SignIn);
    }

    // Another account signing in (from the settings window, say) closes what the previous one had
    // open; a profile refresh that keeps the subject changes nothing.
    void onlyANewSubjectClosesTheAccountsDialogs() {
        fixture->seedSession("alice", "Alice");
        QVERIFY(fixture->seedChats("alice", {fixture->chat("chatsubject1", "Alice's", 1000)}));
        fixture->makeModel();
        RootView root(fixture->model.get());
        root.show();
        AppModel* model = fixture->model.get();
        model->setRenaming(model->store()->chat(QStringLiteral("chatsubject1")));
        model->setConfirmingFolderDelete(Folder{"folderalice1", "Alice's folder", 0, 1, 1});
        QVERIFY(root.modals()->dialog(WindowModals::Kind::RenameChat));

        // A changed name makes the refresh emit profileChanged once, so the dialogs are shown to
        // survive a real change of profile and not just a refresh that found nothing new.
        fixture->identity()->setProfile(viewtest::ViewFixture::profileOf("alice", "Alice Renamed"));
        QSignalSpy profiles(model->auth(), &Auth::profileChanged);
        testsupport::await(model->auth()->refreshProfile());
        QCOMPARE(profiles.count(), 1);
        QCOMPARE(model->auth()->displayName(), QString("Alice Renamed"));
        QVERIFY(root.modals()->dialog(WindowModals::Kind::RenameChat));
        QVERIFY(model->renaming());

        model->setSheet(AppModel::Sheet::Keys);
        fixture->nextSignIn("bob", "Bob");
        // Nobody calls signOut() first, so the step from alice to bob alone has to close what
        // alice had open.
        testsupport::await(model->auth()->signIn()); // no explicit alignment: the watch does it
        QVERIFY(model->auth()->isSignedIn());
        QCOMPARE(model->store()->owner(), std::optional<QString>("bob"));
        QVERIFY(model->store()->chats().isEmpty());
        // The dialogs and the model's state behind them are checked separately, since either could
        // be cleared without the other.
        for (auto kind :
             {WindowModals::Kind::Sheet, WindowModals::Kind::RenameChat, WindowModals::Kind::DeleteFolder})
            QVERIFY(!root.modals()->dialog(kind));
        QCOMPARE(model->sheet(), std::nullopt);
        QCOMPARE(model->renaming(), std::nullopt);
        QCOMPARE(model->confirmingFolderDelete(), std::nullopt);
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included below it;
// otherwise the meta-object is missing at link time.
QTEST_MAIN(TestRootView)
#include "tst_rootview.moc"
