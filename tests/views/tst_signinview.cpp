#include "ComposerFixture.h"
#include "auth/Auth.h"
#include "views/SignInView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace tesmor;
using namespace viewtests;

namespace {

// A signed-out model whose browser holds every sign-in until the test releases it.
struct SignedOut {
    viewtest::ViewFixture f;
    bool started = f.start();
    HeldBrowser browser;
    AppModel* model = makeModel(f, &browser);
};

} // namespace

class TestSignInView : public QObject {
    Q_OBJECT

private slots:
    // Return and Enter on the pane run the sign-in sequence once; while it runs neither they nor
    // the button start another.
    void returnAndEnterSignIn() {
        SignedOut out;
        QVERIFY(out.started);
        AppModel* model = out.model;
        HeldBrowser& browser = out.browser;
        SignInView view(model);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTRY_VERIFY(view.signInButton()->hasFocus());

        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(browser.opened, 1);
        QVERIFY(model->auth()->isSigningIn());
        QVERIFY(!view.signInButton()->isEnabled());
        QCOMPARE(view.signInButton()->accessibleName(), QStringLiteral("Waiting for Palvo…"));

        QTest::keyClick(&view, Qt::Key_Return);
        QTest::keyClick(&view, Qt::Key_Enter, Qt::KeypadModifier);
        view.signInButton()->click();
        view.signIn();
        QCOMPARE(browser.opened, 1);

        browser.release();
        QTRY_VERIFY(!model->auth()->isSigningIn());
        QVERIFY(view.signInButton()->isEnabled());
        QCOMPARE(view.signInButton()->accessibleName(), QStringLiteral("Sign in with Palvo"));
        QVERIFY(!view.showsError()); // a cancelled sign-in leaves no error
        QCOMPARE(model->toast(), std::nullopt);

        QTest::keyClick(&view, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(browser.opened, 2);
        browser.release();
        QTRY_VERIFY(!model->auth()->isSigningIn());

        view.signInButton()->click();
        QCOMPARE(browser.opened, 3);
        browser.release();
        QTRY_VERIFY(!model->auth()->isSigningIn());
    }

    // A failure is shown once as a toast and stays under the button, as plain text.
    void aFailureStaysUnderTheButton() {
        SignedOut out;
        QVERIFY(out.started);
        AppModel* model = out.model;
        HeldBrowser& browser = out.browser;
        SignInView view(model);
        view.show();
        view.signIn();
        const QString text = QStringLiteral("<b>Denied</b> & gone");
        browser.release(std::make_exception_ptr(AuthError::rejected(text)));
        QTRY_VERIFY(!model->auth()->isSigningIn());
        QCOMPARE(model->auth()->lastError(), text);
        QCOMPARE(model->toast(), text);
        QVERIFY(view.showsError());
        QCOMPARE(view.errorLabel()->text(), text);
        QCOMPARE(view.errorLabel()->textFormat(), Qt::PlainText);
        QVERIFY(view.errorLabel()->height() >= view.errorLabel()->fontMetrics().height());
    }

    // Return belongs to the pane only: a field elsewhere in the window keeps it.
    void returnStaysWithTheFieldsOfOtherPanes() {
        SignedOut out;
        QVERIFY(out.started);
        AppModel* model = out.model;
        HeldBrowser& browser = out.browser;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* field = new QLineEdit(&window);
        layout->addWidget(field);
        auto* view = new SignInView(model, &window);
        layout->addWidget(view);
        window.show();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(browser.opened, 0);
    }
};

QTEST_MAIN(TestSignInView)
#include "tst_signinview.moc"
