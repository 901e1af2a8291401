/*
 * Drives WindowModals through a real AppModel and a shown parent window, and checks both
 * directions of the link: a value set on the model must produce a dialog, and a dialog that closes
 * must leave the model's value empty. The helpers ask, isAsked and clear translate a Kind into the
 * matching model property, so one data-driven test can cover five dialogs, while the sign-in
 * dialog has tests of its own because it follows the auth state instead. A fresh fixture, model
 * and window surround every test row. Each test builds its WindowModals locally, so that object is
 * gone before cleanup takes the window and model away.
 */
#include "ViewFixture.h"

#include "auth/BrowserSession.h"
#include "store/FolderStore.h"
#include "views/Alerts.h"
#include "views/WindowModals.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace tesmor;
using Kind = WindowModals::Kind;
using Prompt = AppModel::FolderPrompt;

// The model's window state opens, rebuilds and closes the window's dialogs, and every way a
// dialog closes clears the state that opened it.
class TestWindowModals : public QObject {
    Q_OBJECT

    std::unique_ptr<SystemBrowserSession> held; // outlives the model it is given to
    // URLs passed to the opener of the held browser session. The size tells how many times a
    // sign-in really reached the browser.
    QList<QUrl> opened;
    std::unique_ptr<viewtest::ViewFixture> fixture;
    std::unique_ptr<QWidget> window;
    // Borrowed from the fixture. A test that resets fixture->model must take the pointer again
    // from makeModel() before using it, as the old one dangles.
    AppModel* model = nullptr;

    // The id must exist in the store, since the lookup result is dereferenced unchecked.
    Chat chat(const QString& id) { return *model->store()->chat(id); }
    Folder folder(const QString& name) {
        for (const Folder& f : model->folders()->document().folders)
            if (f.name == name)
                return f;
        // Creates the folder on first use, then looks it up again to return the stored record. The
        // recursion ends because the second pass finds the name, so this relies on create()
        // storing it exactly as given.
        const auto id = model->folders()->create(name);
        return folder(name);
    }
    // Delivers pending deleteLater() calls. No event loop runs between a test's statements, so
    // without this a closed dialog would still exist and a QPointer to it would not yet be null.
    void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Sets the model property for `kind`, as a menu or the sidebar would.
    void ask(Kind kind) {
        switch (kind) {
        case Kind::Sheet:
            model->setSheet(AppModel::Sheet::Keys);
            break;
        case Kind::RenameChat:
            model->setRenaming(chat("chatmodal001"));
            break;
        case Kind::DeleteChat:
            model->setConfirmingDelete(chat("chatmodal001"));
            break;
        case Kind::FolderName:
            model->setFolderPrompt(Prompt::rename(folder("Work")));
            break;
        case Kind::DeleteFolder:
            model->setConfirmingFolderDelete(folder("Work"));
            break;
        // No property opens the waiting dialog; it appears when model->signIn() starts.
        case Kind::SignInWaiting:
            break;
        }
    }
    bool isAsked(Kind kind) {
        switch (kind) {
        case Kind::Sheet:
            return model->sheet().has_value();
        case Kind::RenameChat:
            return model->renaming().has_value();
        case Kind::DeleteChat:
            return model->confirmingDelete().has_value();
        case Kind::FolderName:
            return model->folderPrompt().has_value();
        case Kind::DeleteFolder:
            return model->confirmingFolderDelete().has_value();
        case Kind::SignInWaiting:
            break;
        }
        // Reached for SignInWaiting alone, as the other kinds have returned above.
        return model->auth()->isSigningIn();
    }
    void clear(Kind kind) {
        switch (kind) {
        case Kind::Sheet:
            model->setSheet(std::nullopt);
            break;
        case Kind::RenameChat:
            model->setRenaming(std::nullopt);
            break;
        case Kind::DeleteChat:
            model->setConfirmingDelete(std::nullopt);
            break;
        case Kind::FolderName:
            model->setFolderPrompt(std::nullopt);
            break;
        case Kind::DeleteFolder:
            model->setConfirmingFolderDelete(std::nullopt);
            break;
        case Kind::SignInWaiting:
            break;
        }
    }

private slots:
    void init() {
        fixture = std::make_unique<viewtest::ViewFixture>();
        QVERIFY(fixture->start());
        // Session and chats are seeded before makeModel(), so the model starts signed in as alice
        // with both chats present.
        fixture->seedSession("alice", "Alice");
        QVERIFY(
            fixture->seedChats("alice", {fixture->chat("chatmodal001", "<img src=x onerror=alert(1)>", 1000),
                                         fixture->chat("chatmodal002", "R&D", 2000)}));
        model = fixture->makeModel();
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        window->show();
    }
    void cleanup() {
        // The window goes before the fixture, and the held browser session last, because the model
        // may still refer to it while being destroyed.
        window.reset();
        fixture.reset();
        held.reset();
    }

    // Five kinds times four ways gives 20 rows, named like "Rename chat, escape". "button"
    // accepts, "cancel" and "escape" dismiss from the dialog's side, and "model" clears the
    // property from outside.
    void eachDialogClosesEveryWay_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("title");
        const QList<std::pair<Kind, QString>> kinds = {{Kind::Sheet, "API Keys"},
                                                       {Kind::RenameChat, "Rename chat"},
                                                       {Kind::DeleteChat, "Delete this chat?"},
                                                       {Kind::FolderName, "Rename folder"},
                                                       {Kind::DeleteFolder, "Delete this folder?"}};
        for (const auto& [kind, title] : kinds)
            for (const QString way : {"button", "cancel", "escape", "model"})
                QTest::addRow("%s, %s", qPrintable(title), qPrintable(way)) << kind << way << title;
    }
    void eachDialogClosesEveryWay() {
        QFETCH(Kind, kind);
        QFETCH(QString, way);
        QFETCH(QString, title);
        WindowModals modals(model, window.get());
        QVERIFY(!modals.dialog(kind));
        ask(kind);
        // A QPointer, so the check after settle() can tell a destroyed dialog from a hidden one.
        QPointer<QDialog> dialog = modals.dialog(kind);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->parentWidget(), window.get());
        QCOMPARE(dialog->windowTitle(), title);
        // Setting the same value again keeps the dialog.
        if (kind != Kind::FolderName) {
            ask(kind);
            QCOMPARE(modals.dialog(kind), dialog.data());
        }

        const auto* alert = qobject_cast<AlertDialog*>(dialog.data());
        if (way == "button") {
            // A dialog without an action button is closed by its cancel button instead, so the
            // "button" row still has something to click.
            QPushButton* button = alert->actionButton() ? alert->actionButton() : alert->cancelButton();
            if (auto* field = dialog->findChild<QLineEdit*>())
                field->setText("Renamed");
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (way == "cancel") {
            QTest::mouseClick(alert->cancelButton(), Qt::LeftButton);
        } else if (way == "escape") {
            QTest::keyClick(dialog.data(), Qt::Key_Escape);
        } else {
            clear(kind);
        }
        // Both checks come before settle(): the property must be empty and the dialog forgotten as
        // soon as it closes, not only once the object is deleted.
        QVERIFY(!isAsked(kind));
        QVERIFY(!modals.dialog(kind));
        settle();
        QVERIFY(!dialog); // gone, not just hidden

        // Only the dialog's own button acts.
        const bool acted = way == "button";
        // Comparing with acted covers both outcomes in one line: the "button" row requires the
        // change, the other three require that nothing changed. For example, after Escape the
        // title is not "Renamed" and acted is false, so the two sides agree. A sheet changes no
        // data, so it falls to the default.
        switch (kind) {
        case Kind::RenameChat:
            QCOMPARE(chat("chatmodal001").title == "Renamed", acted);
            break;
        case Kind::DeleteChat:
            QCOMPARE(!model->store()->chat(QStringLiteral("chatmodal001")), acted);
            break;
        case Kind::FolderName:
            // "Work" is the only folder, so it sits at index 0. value(0) gives a default Folder on
            // an empty list instead of asserting.
            QCOMPARE(model->folders()->document().folders.value(0).name == "Renamed", acted);
            break;
        case Kind::DeleteFolder:
            QCOMPARE(model->folders()->document().folders.isEmpty(), acted);
            break;
        default:
            break;
        }
    }

    void aNewValueBuildsTheDialogAgain() {
        WindowModals modals(model, window.get());
        model->setRenaming(chat("chatmodal001"));
        QPointer<QDialog> first = modals.dialog(Kind::RenameChat);
        first->findChild<QLineEdit*>()->setText("typed, then abandoned");
        model->setRenaming(chat("chatmodal002"));
        settle();
        QVERIFY(!first);
        QDialog* second = modals.dialog(Kind::RenameChat);
        QVERIFY(second && second->isVisible());
        // Built from the new value, with nothing of the old one's field state.
        QCOMPARE(second->findChild<QLineEdit*>()->text(), QString("R&D"));
        // Closing a dialog clears its property, so replacing the first one must not wipe the value
        // that has just been set for the second.
        QCOMPARE(model->renaming()->id, QString("chatmodal002"));

        // The folder prompt has no equality: each assignment is a new prompt with a fresh field.
        model->setFolderPrompt(Prompt::create(std::nullopt));
        QPointer<QDialog> prompt = modals.dialog(Kind::FolderName);
        prompt->findChild<QLineEdit*>()->setText("half");
        model->setFolderPrompt(Prompt::create(std::nullopt));
        settle();
        QVERIFY(!prompt);
        QVERIFY(modals.dialog(Kind::FolderName)->findChild<QLineEdit*>()->text().isEmpty());
    }

    // Whichever way a dialog closes, the window it was modal to has the keyboard again: here the
    // waiting window, closed by the end of the sign-in.
    void theWindowTakesTheKeyboardBack() {
        // The model goes first, then the stored secrets, so the next model finds no session of
        // alice's and starts signed out. Signing in as bob is then a real sign-in.
        fixture->model.reset();
        fixture->secrets.items.clear();
        model = fixture->makeModel();
        WindowModals modals(model, window.get());
        window->activateWindow();
        // The window must be active beforehand, or the last check could not show that the keyboard
        // came back to it.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        fixture->nextSignIn("bob", "Bob");
        model->signIn();
        QVERIFY(modals.dialog(Kind::SignInWaiting));
        QTRY_VERIFY(model->auth()->isSignedIn());
        QVERIFY(!modals.dialog(Kind::SignInWaiting));
        // Retried because the window system reports activation through later events.
        QTRY_VERIFY(window->isActiveWindow());
    }

    void sheetsAreMadeFreshByTheFactory() {
        WindowModals modals(model, window.get());
        QList<AppModel::Sheet> made;
        modals.setSheetFactory([&made](AppModel::Sheet sheet, AppModel*, QWidget* parent) -> QDialog* {
            made.append(sheet);
            auto* d = new QDialog(parent);
            d->setAttribute(Qt::WA_DeleteOnClose); // as a real sheet may
            return d;
        });
        model->setSheet(AppModel::Sheet::Credits);
        QPointer<QDialog> credits = modals.dialog(Kind::Sheet);
        QVERIFY(credits && credits->isVisible());
        model->setSheet(AppModel::Sheet::Routes); // another sheet replaces it
        settle();
        QVERIFY(!credits);
        QVERIFY(modals.dialog(Kind::Sheet));
        // Rejecting the dialog directly takes the same path as Escape, here on a dialog that also
        // deletes itself on close.
        modals.dialog(Kind::Sheet)->reject();
        QCOMPARE(model->sheet(), std::nullopt);
        model->setSheet(AppModel::Sheet::Credits); // again: a new one
        // Three entries for three requests: the second Credits sheet comes from a new factory
        // call, not from a kept dialog.
        QCOMPARE(made, (QList<AppModel::Sheet>{AppModel::Sheet::Credits, AppModel::Sheet::Routes,
                                               AppModel::Sheet::Credits}));
        QVERIFY(modals.dialog(Kind::Sheet) != credits.data());
    }

    void whatIsAskedBeforehandIsPresented() {
        // Set before WindowModals exists, so no change signal will reach it. Its constructor has
        // to read the model's current state.
        model->setConfirmingDelete(chat("chatmodal002"));
        WindowModals modals(model, window.get());
        auto* alert = qobject_cast<AlertDialog*>(modals.dialog(Kind::DeleteChat));
        QVERIFY(alert && alert->isVisible());
        QCOMPARE(alert->messageLabel()->text(), alerts::deleteChatMessage("R&D"));
    }

    void theWaitingWindowFollowsTheSignIn() {
        // The browser stays open until the test says otherwise; its close is the real cancel.
        opened.clear();
        // The opener records the URL and reports success but never completes the sign-in, which
        // keeps it pending for as long as the test needs.
        held = std::make_unique<SystemBrowserSession>(nullptr, [this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        // Handed to the fixture before makeModel(), so that the new model is built with this
        // session.
        fixture->heldBrowser = held.get();
        fixture->model.reset();
        fixture->secrets.items.clear();
        model = fixture->makeModel();
        WindowModals modals(model, window.get());
        QSignalSpy toasts(model, &AppModel::toastShown);

        model->signIn();
        model->signIn(); // the second waits on the first, no second browser
        QCOMPARE(opened.size(), 1);
        auto* alert = qobject_cast<AlertDialog*>(modals.dialog(Kind::SignInWaiting));
        QVERIFY(alert && alert->isVisible());
        QCOMPARE(alert->titleLabel()->text(), QString("Finish signing in with Palvo in your browser."));
        QCOMPARE(alert->cancelButton()->text(), QString("Cancel"));
        QCOMPARE(alert->windowModality(), Qt::WindowModal);

        QTest::mouseClick(alert->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!model->auth()->isSigningIn());
        QVERIFY(!modals.dialog(Kind::SignInWaiting));
        // Cancelled silently: no error, no toast.
        QTest::qWait(20);
        QVERIFY(!model->auth()->lastError());
        QCOMPARE(toasts.count(), 0);
        // The browser session itself has ended, not just the dialog.
        QVERIFY(!held->isPending());

        // Escape is the same as Cancel.
        model->signIn();
        QVERIFY(modals.dialog(Kind::SignInWaiting));
        QTest::keyClick(modals.dialog(Kind::SignInWaiting), Qt::Key_Escape);
        QTRY_VERIFY(!model->auth()->isSigningIn());
        QVERIFY(!model->auth()->lastError());
        // Three signIn() calls opened two browsers: the first pair shared one, and the call after
        // the cancel got its own, so a cancelled sign-in does not block the next.
        QCOMPARE(opened.size(), 2);
    }

    void theWaitingWindowClosesWhenTheSignInEnds() {
        fixture->model.reset();
        fixture->secrets.items.clear();
        model = fixture->makeModel();
        WindowModals modals(model, window.get());
        bool shownWhileSigningIn = false;
        // Connected after modals is built. Qt runs slots in connection order, so those modals
        // connected to this signal in its constructor have already run when the lambda looks for
        // the dialog. The flag is written only while signing in, so the signal at the end does not
        // overwrite it.
        connect(model->auth(), &Auth::isSigningInChanged, this, [&] {
            if (model->auth()->isSigningIn())
                shownWhileSigningIn = modals.dialog(Kind::SignInWaiting) != nullptr;
        });
        fixture->nextSignIn("bob", "Bob");
        model->signIn();
        // Checked without waiting, so the dialog must be up by the time signIn() returns.
        QVERIFY(shownWhileSigningIn);
        QTRY_VERIFY(model->auth()->isSignedIn());
        QVERIFY(!modals.dialog(Kind::SignInWaiting));
        QVERIFY(!model->auth()->isSigningIn());
    }
};

QTEST_MAIN(TestWindowModals)
#include "tst_windowmodals.moc"
