/*
 * Checks the alerts for deleting and renaming chats and for creating, renaming and deleting
 * folders. Each test builds a dialog directly, drives its field and buttons, and then reads the
 * model's stores to see what really happened. Every test function and data row gets a new fixture,
 * model and window, with one signed-in account and one chat, so folder counts start from zero. The
 * dialogs are held by local pointers and go away before the window that is their parent.
 */
#include "ViewFixture.h"

#include "store/FolderStore.h"
#include "views/Alerts.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace tesmor;
using Prompt = AppModel::FolderPrompt;

namespace {

QString repeated(const QString& piece, int times) {
    QString s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

} // namespace

// The alerts' contents: the rename and folder-name fields, the confirmations' texts, the
// buttons and what they do.
class TestAlerts : public QObject {
    Q_OBJECT

    std::unique_ptr<viewtest::ViewFixture> fixture;
    // Declared after the fixture, so it is also destroyed first if cleanup() has not run.
    std::unique_ptr<QWidget> window;
    // Valid from init() to cleanup(). The tests never delete it.
    AppModel* model = nullptr;

    // Reads the store anew on each call, so a test sees the title as it is now. The chat must
    // still exist; after a delete the tests ask the store directly.
    Chat storedChat() { return *model->store()->chat(QStringLiteral("chatalerts01")); }

    // Returns a copy, which stays as it was when the folder in the store is renamed or deleted
    // later.
    Folder makeFolder(const QString& name) {
        const auto id = model->folders()->create(name);
        return *std::find_if(model->folders()->document().folders.cbegin(),
                             model->folders()->document().folders.cend(),
                             [&](const Folder& f) { return f.id == *id; });
    }

private slots:
    void init() {
        fixture = std::make_unique<viewtest::ViewFixture>();
        QVERIFY(fixture->start());
        // The session and the chat are seeded before the model is made, so the model finds them
        // when it starts.
        fixture->seedSession("alice", "Alice");
        QVERIFY(fixture->seedChats("alice", {fixture->chat("chatalerts01", "Trip plans", 1000, {"q", "a"})}));
        model = fixture->makeModel();
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        window->show();
    }
    void cleanup() {
        // The window and any dialog still attached to it go before the fixture whose model they
        // use.
        window.reset();
        fixture.reset();
    }

    void namesAreShownAsTheyAre_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("markup") << "<img src=x onerror=alert(1)>";
        QTest::newRow("ampersand") << "R&D";
        QTest::newRow("bold") << "<b>loud</b>";
    }
    void namesAreShownAsTheyAre() {
        QFETCH(QString, name);
        // A changed copy: the store still says "Trip plans", so the alert has to take its text
        // from the chat it is given.
        Chat chat = storedChat();
        chat.title = name;
        Folder folder{"folderhost01", name, 0, 1000, 1000};

        // The dialog has both a parent and a unique_ptr. That works because the pointer deletes it
        // first, and a deleted child takes itself off its parent's list.
        std::unique_ptr<AlertDialog> deleteChat(makeDeleteChatConfirmation(model, chat, window.get()));
        // A QLabel left at its default guesses the format from the text, and a name containing
        // tags would then be drawn as rich text.
        QCOMPARE(deleteChat->messageLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(deleteChat->titleLabel()->textFormat(), Qt::PlainText);
        QVERIFY(deleteChat->messageLabel()->text().contains(name));

        std::unique_ptr<AlertDialog> deleteFolder(makeDeleteFolderConfirmation(model, folder, window.get()));
        QCOMPARE(deleteFolder->messageLabel()->textFormat(), Qt::PlainText);
        QVERIFY(deleteFolder->messageLabel()->text().contains(name));

        std::unique_ptr<AlertDialog> rename(makeRenameChatAlert(model, chat, window.get()));
        QCOMPARE(rename->findChild<QLineEdit*>()->text(), name);

        std::unique_ptr<AlertDialog> folderName(
            makeFolderNameAlert(model, Prompt::rename(folder), window.get()));
        QCOMPARE(folderName->findChild<QLineEdit*>()->text(), name);
        // Covers the labels that have no accessor too, so a label added later is held to the same
        // rule.
        for (QLabel* label : deleteChat->findChildren<QLabel*>() + folderName->findChildren<QLabel*>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void confirmationTexts() {
        QCOMPARE(
            alerts::deleteChatMessage("abc"),
            QString(
                "“abc” will be removed from this computer and your other devices. This can’t be undone."));
        QCOMPARE(
            alerts::deleteFolderMessage("Work"),
            QString("“Work” will be deleted on all your devices. The chats in it stay and move back to your "
                    "chat list."));
        Chat chat = storedChat();
        std::unique_ptr<AlertDialog> alert(makeDeleteChatConfirmation(model, chat, window.get()));
        QCOMPARE(alert->titleLabel()->text(), QString("Delete this chat?"));
        QCOMPARE(alert->messageLabel()->text(), alerts::deleteChatMessage("Trip plans"));
        QCOMPARE(alert->actionButton()->text(), QString("Delete"));
        std::unique_ptr<AlertDialog> folder(
            makeDeleteFolderConfirmation(model, makeFolder("Work"), window.get()));
        QCOMPARE(folder->titleLabel()->text(), QString("Delete this folder?"));
        QCOMPARE(folder->actionButton()->text(), QString("Delete Folder"));
        QCOMPARE(alerts::folderPromptTitle(Prompt::create(std::nullopt)), QString("New folder"));
        QCOMPARE(alerts::folderPromptTitle(Prompt::rename(makeFolder("Home"))), QString("Rename folder"));
    }

    // No button is ever pressed by Return on its own, and a confirmation's Return is its Cancel.
    void returnNeverDeletes() {
        const Chat chat = storedChat();
        std::unique_ptr<AlertDialog> alert(makeDeleteChatConfirmation(model, chat, window.get()));
        // Push buttons in a QDialog have autoDefault on unless told otherwise, and one with the
        // focus would then answer Return, whichever button is the default.
        for (QPushButton* b : alert->findChildren<QPushButton*>())
            QVERIFY2(!b->autoDefault(), qPrintable(b->text()));
        QVERIFY(alert->cancelButton()->isDefault());
        QVERIFY(!alert->actionButton()->isDefault());
        QSignalSpy finished(alert.get(), &QDialog::finished);
        alert->open();
        // The key is sent once the dialog is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(alert.get()));
        QTest::keyClick(alert.get(), Qt::Key_Return);
        QCOMPARE(finished.count(), 1);
        // The result code shows that Return went to Cancel; a count of 1 alone would also fit a
        // confirmed delete.
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
        QVERIFY(model->store()->chat(chat.id)); // still there

        // The name prompt has no default button at all. Return is handled by its text field, so a
        // default button would make a second path to the same action.
        std::unique_ptr<AlertDialog> name(
            makeFolderNameAlert(model, Prompt::create(std::nullopt), window.get()));
        for (QPushButton* b : name->findChildren<QPushButton*>())
            QVERIFY2(!b->autoDefault() && !b->isDefault(), qPrintable(b->text()));
    }

    void renamingTakesTheTextAsTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("title");
        QTest::newRow("new title") << "Lisbon in May"
                                   << "Lisbon in May";
        // The store does the trimming; the alert hands over the text as it was typed.
        QTest::newRow("trimmed by the store") << "  Lisbon  "
                                              << "Lisbon";
        // Not an error: the alert is accepted and closes, and the old title stays.
        QTest::newRow("empty keeps the title") << ""
                                               << "Trip plans";
        QTest::newRow("white space keeps the title") << " \t "
                                                     << "Trip plans";
    }
    void renamingTakesTheTextAsTyped() {
        QFETCH(QString, typed);
        QFETCH(QString, title);
        std::unique_ptr<AlertDialog> alert(makeRenameChatAlert(model, storedChat(), window.get()));
        auto* field = alert->findChild<QLineEdit*>();
        QCOMPARE(field->text(), QString("Trip plans")); // filled with the current title
        QCOMPARE(field->accessibleName(), QString("Title"));
        // Enabled although nothing has changed yet, unlike the folder rename, whose button waits
        // for a different name.
        QVERIFY(alert->actionButton()->isEnabled());
        QSignalSpy accepted(alert.get(), &QDialog::accepted);
        // Opened without blocking, so the test can go on typing while the dialog is up.
        alert->open();
        field->setText(typed);
        // Return in the field renames, as the button does.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(storedChat().title, title);
    }

    void folderNamesAreHeldTo60Scalars_data() {
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("kept");
        const QString sixty = repeated("abcdefghij", 6);
        QTest::newRow("100 letters") << repeated("abcdefghij", 10) << sixty;
        QTest::newRow("exactly 60") << sixty << sixty;
        // The limit counts Unicode scalars, not UTF-16 units. 61 of these take 122 units, and the
        // 60 that are kept take 120. A limit of 60 units would leave just 30.
        QTest::newRow("61 astral scalars") << repeated("😀", 61) << repeated("😀", 60);
        // 40 pairs are 80 scalars, and the cut after 60 leaves 30 whole pairs.
        QTest::newRow("pairs and letters") << repeated("a😀", 40) << repeated("a😀", 30);
        // The mark counts as a scalar and is neither dropped nor skipped: 1 + 59 = 60.
        QTest::newRow("byte-order mark first")
            << QString(QChar(0xFEFF)) + repeated("x", 70) << QString(QChar(0xFEFF)) + repeated("x", 59);
    }
    void folderNamesAreHeldTo60Scalars() {
        QFETCH(QString, entered);
        QFETCH(QString, kept);
        std::unique_ptr<AlertDialog> alert(
            makeFolderNameAlert(model, Prompt::create(std::nullopt), window.get()));
        auto* field = alert->findChild<QLineEdit*>();
        QCOMPARE(field->accessibleName(), QString("Name"));
        QVERIFY(field->text().isEmpty());
        field->insert(entered); // as a paste
        QCOMPARE(field->text(), kept);
        // toUcs4() gives one entry per scalar, so this checks the limit apart from the expected
        // text. With 100 letters it is min(100, 60) = 60.
        QCOMPARE(field->text().toUcs4().size(), std::min<qsizetype>(entered.toUcs4().size(), 60));
        // Typing on at the cap changes nothing.
        field->end(false);
        // The cursor is at the end here, so these letters would be the 61st and 62nd of a full
        // field.
        QTest::keyClicks(field, "zz");
        QCOMPARE(field->text(), kept);
    }

    void createNeedsAVisibleCharacter_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("spaces") << "   " << false;
        QTest::newRow("tab and line feed") << "\t\n" << false;
        // White space beyond ASCII counts as empty as well.
        QTest::newRow("ideographic space") << "\u3000" << false;
        QTest::newRow("a letter") << "a" << true;
        QTest::newRow("letter among spaces") << "  a " << true;
    }
    void createNeedsAVisibleCharacter() {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        std::unique_ptr<AlertDialog> alert(
            makeFolderNameAlert(model, Prompt::create(std::nullopt), window.get()));
        QCOMPARE(alert->actionButton()->text(), QString("Create"));
        // A new prompt starts with an empty field, so the button has to be off before anything is
        // typed.
        QVERIFY(!alert->actionButton()->isEnabled());
        // setText() does not go through the keyboard, so the button has to follow every change of
        // the text and not just typing.
        alert->findChild<QLineEdit*>()->setText(text);
        QCOMPARE(alert->actionButton()->isEnabled(), enabled);
    }

    void renameNeedsAnotherName_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("unchanged") << "Work" << false;
        // The names are compared after trimming, so added spaces do not make a new name.
        QTest::newRow("spaces around") << "  Work " << false;
        // The comparison respects case, so a change of capitals alone can be saved.
        QTest::newRow("other case") << "work" << true;
        QTest::newRow("longer") << "Work 2" << true;
        QTest::newRow("emptied") << "" << false;
    }
    void renameNeedsAnotherName() {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        const Folder folder = makeFolder("Work");
        std::unique_ptr<AlertDialog> alert(makeFolderNameAlert(model, Prompt::rename(folder), window.get()));
        QCOMPARE(alert->actionButton()->text(), QString("Rename"));
        auto* field = alert->findChild<QLineEdit*>();
        QCOMPARE(field->text(), QString("Work"));
        QVERIFY(!alert->actionButton()->isEnabled());
        field->setText(text);
        QCOMPARE(alert->actionButton()->isEnabled(), enabled);
        // The rows with a disabled button end here; the rest have a name that cleanName() accepts,
        // so value() below has something to return.
        if (!enabled)
            return;
        // Return in the field submits the enabled button.
        QTest::keyClick(field, Qt::Key_Return);
        // value(0) gives an empty folder if the list is empty, so a lost folder fails the
        // comparison instead of stopping the program.
        QCOMPARE(model->folders()->document().folders.value(0).name, FolderDocument::cleanName(text).value());
    }

    void oneCreatePerPrompt() {
        const QString chatId = storedChat().id;
        std::unique_ptr<AlertDialog> alert(makeFolderNameAlert(model, Prompt::create(chatId), window.get()));
        // The field object is used directly because it owns the guard against a second submission.
        auto* field = alert->findChild<FolderNameField*>();
        field->field()->setText("  Travel  ");
        // Two submits and a click make three attempts from one prompt. The first creates the
        // folder and the others must do nothing, or the count below would exceed 1.
        field->submit();
        field->submit();
        QVERIFY(field->submitted());
        QTest::mouseClick(alert->actionButton(), Qt::LeftButton);
        const auto& folders = model->folders()->document().folders;
        QCOMPARE(folders.size(), 1);
        QCOMPARE(folders.first().name, QString("Travel"));
        // The chat the prompt was for is filed into the new folder.
        QCOMPARE(model->folders()->filed().value(chatId), folders.first().id);
    }

    void confirmedDeletesDelete() {
        const Chat chat = storedChat();
        std::unique_ptr<AlertDialog> alert(makeDeleteChatConfirmation(model, chat, window.get()));
        // The alert is never opened; the click goes straight to the button, and the chat is gone
        // by the time it returns.
        QTest::mouseClick(alert->actionButton(), Qt::LeftButton);
        QVERIFY(!model->store()->chat(chat.id));

        const Folder folder = makeFolder("Old");
        std::unique_ptr<AlertDialog> confirm(makeDeleteFolderConfirmation(model, folder, window.get()));
        // Cancel comes first on the same dialog to show that it leaves the folder in place. The
        // click on the action button after it then deletes the folder.
        QTest::mouseClick(confirm->cancelButton(), Qt::LeftButton);
        QCOMPARE(model->folders()->document().folders.size(), 1);
        QTest::mouseClick(confirm->actionButton(), Qt::LeftButton);
        QVERIFY(model->folders()->document().folders.isEmpty());
    }
};

QTEST_MAIN(TestAlerts)
#include "tst_alerts.moc"
