#include "ViewFixture.h"

#include "store/FolderStore.h"
#include "support/FileWriter.h"
#include "views/AccountFooter.h"
#include "views/MainWindow.h"
#include "views/RootView.h"
#include "views/SettingsView.h"
#include "views/SidebarView.h"
#include "views/TesmorCommands.h"

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

using namespace tesmor;

namespace {

class RecordingLinks : public LinkOpener {
public:
    QList<QUrl> opened;
    void open(const QUrl& url) override { opened.append(url); }
};

// The items whose enabled state depends on the model, in the order of the table's flags.
const QStringList dependent = {"New Chat",      "New Private Chat", "New Folder…",
                               "Stop Answer",   "Ask Again",        "Copy Last Answer",
                               "Attach Files…", "Rename Chat…",     "Delete Chat…"};

DevReply streamedAnswer(const QList<DevChunk>& chunks) {
    DevReply reply;
    reply.chunked = true;
    reply.header("Content-Type", "text/plain; charset=utf-8");
    reply.chunks = chunks;
    return reply;
}

} // namespace

// The menu bar over the real model: which items are enabled in which state, and what each
// item, chosen through its shortcut where it has one, does to the model.
class TestCommands : public QObject {
    Q_OBJECT

    std::unique_ptr<viewtest::ViewFixture> fixture;
    RecordingLinks links;
    std::unique_ptr<MainWindow> window;
    int settingsOpened = 0;
    AppModel* model = nullptr;

    TesmorCommands* commands() { return window->commands(); }
    QAction* item(const QString& title) {
        QAction* a = commands()->item(title);
        if (!a)
            qWarning() << "no item" << title;
        return a;
    }
    QStringList accountTitles() {
        QStringList titles;
        for (QAction* a : commands()->accountMenu()->actions())
            titles << (a->isSeparator() ? QString("-") : a->text());
        return titles;
    }
    // A key pressed in the main window; a dialog closed just before may still hold the focus.
    void press(QKeyCombination keys) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!window->isActiveWindow()) {
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
        }
        QTest::keyClick(window.get(), keys.key(), keys.keyboardModifiers());
        QCoreApplication::processEvents();
    }

    // Starts the window over a model signed in as Alice (or nobody) with a stored chat of
    // question and answer.
    void open(bool signedIn) {
        if (signedIn) {
            fixture->seedSession("alice", "Alice");
            QVERIFY(fixture->seedChats("alice", {fixture->chat("chatcommand1", "R&D <b>plans</b>", 1000,
                                                               {"question", "the answer"})}));
        }
        model = fixture->makeModel();
        window = std::make_unique<MainWindow>(model, fixture->theme.get(), fixture->preferences.get());
        connect(window.get(), &MainWindow::settingsRequested, this, [this] { ++settingsOpened; });
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

private slots:
    void init() {
        fixture = std::make_unique<viewtest::ViewFixture>();
        QVERIFY(fixture->start());
        fixture->links = &links;
        links.opened.clear();
        settingsOpened = 0;
    }
    void cleanup() {
        window.reset();
        fixture.reset();
    }

    void enablementFollowsTheModel_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("selection"); // none, or stored / private, then the messages' roles
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("enabled"); // one flag per item of `dependent`
        QTest::newRow("signed out") << false << "none" << false << "100000000";
        QTest::newRow("signed in, nothing selected") << true << "none" << false << "111000100";
        QTest::newRow("an answered chat") << true << "stored user assistant" << false << "111011111";
        QTest::newRow("ends with a question") << true << "stored user" << false << "111001111";
        QTest::newRow("an empty chat") << true << "stored" << false << "111001111";
        QTest::newRow("answering") << true << "stored user assistant" << true << "111101111";
        QTest::newRow("private, answered") << true << "private user assistant" << false << "111011100";
        QTest::newRow("private, answering") << true << "private user assistant" << true << "111101100";
        QTest::newRow("private, empty") << true << "private" << false << "111001100";
    }
    void enablementFollowsTheModel() {
        QFETCH(bool, signedIn);
        QFETCH(QString, selection);
        QFETCH(bool, busy);
        QFETCH(QString, enabled);
        open(false);
        // The window is up first: everything below reaches the menu through the model's signals.
        if (signedIn)
            fixture->signIn("alice", "Alice");
        QStringList parts = selection.split(' ');
        const QString kind = parts.takeFirst();
        QString id;
        if (kind == "stored") {
            id = model->store()->create("chat");
        } else if (kind == "private") {
            model->newPrivateChat();
            id = model->store()->privateChat()->id;
        }
        if (!id.isEmpty()) {
            model->setSelection(id);
            const auto edit = [&](Chat& chat) {
                for (const QString& role : parts)
                    chat.messages.append(ChatMessage{IDs::make(), role, "text", {}, {}, {}, {}, {}, {}});
            };
            if (kind == "stored") {
                model->store()->update(id, true, edit);
            } else {
                Chat chat = *model->store()->privateChat();
                edit(chat);
                model->store()->setPrivateChat(chat);
            }
        }
        CancellationToken run;
        if (busy)
            model->addRun(id, run);

        for (qsizetype i = 0; i < dependent.size(); ++i)
            QVERIFY2(item(dependent[i])->isEnabled() == (enabled[i] == '1'), qPrintable(dependent[i]));
        for (const QString always :
             {"Settings…", "Quit", "Hide Sidebar", "Tesmor Help", "API Documentation", "Status"})
            QVERIFY2(item(always)->isEnabled(), qPrintable(always));
        // The Account menu holds one list or the other, never a disabled item.
        const QStringList account =
            signedIn ? QStringList{"Credits…", "API Keys…", "Where Requests Went…", "Privacy and Models…",
                                   "-",        "Sign Out"}
                     : QStringList{"Sign In with Palvo"};
        QCOMPARE(accountTitles(), account);
        for (QAction* a : commands()->accountMenu()->actions())
            QVERIFY(a->isEnabled());
        if (busy)
            model->removeRun(id);
    }

    void theAccountMenuIsBuiltAgainOnEachChange() {
        open(true);
        QCOMPARE(accountTitles().last(), QString("Sign Out"));
        item("Sign Out")->trigger();
        QCOMPARE(accountTitles(), QStringList{"Sign In with Palvo"});
        QVERIFY(!item("New Private Chat")->isEnabled());
        fixture->signIn("bob", "Bob");
        QCOMPARE(accountTitles().first(), QString("Credits…"));
        QVERIFY(item("New Private Chat")->isEnabled());
    }

    void newItemsThroughTheirShortcuts() {
        open(true);
        // New Private Chat opens one and selects it.
        press(Qt::CTRL | Qt::SHIFT | Qt::Key_N);
        const auto privateChat = model->store()->privateChat();
        QVERIFY(privateChat);
        QCOMPARE(model->selection(), std::optional(privateChat->id));
        // New Chat clears the selection, which ends the private chat, and asks for the composer.
        const int focus = model->focusComposer();
        press(Qt::CTRL | Qt::Key_N);
        QCOMPARE(model->selection(), std::nullopt);
        QVERIFY(!model->store()->privateChat());
        QCOMPARE(model->focusComposer(), focus + 1);
        // New Folder… asks for a name, filing nothing.
        press(Qt::CTRL | Qt::ALT | Qt::Key_N);
        QVERIFY(model->folderPrompt());
        QCOMPARE(model->folderPrompt()->kind, AppModel::FolderPrompt::Kind::Create);
        QCOMPARE(model->folderPrompt()->filing, std::nullopt);
        QVERIFY(window->root()->modals()->dialog(WindowModals::Kind::FolderName));
    }

    void chatItemsThroughTheirShortcuts() {
        open(true);
        model->setSelection(QStringLiteral("chatcommand1"));
        QVERIFY(window->isActiveWindow());

        // Copy Last Answer.
        QGuiApplication::clipboard()->setText("before");
        press(Qt::CTRL | Qt::SHIFT | Qt::Key_C);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("the answer"));

        // Attach Files… asks the composer for focus and for its file picker.
        QSignalSpy attach(model, &AppModel::tesmorAttach);
        const int focus = model->focusComposer();
        press(Qt::CTRL | Qt::Key_U);
        QCOMPARE(attach.count(), 1);
        QCOMPARE(model->focusComposer(), focus + 1);
        // The composer on screen answers with the desktop's file dialog.
        QFileDialog* picker = nullptr;
        QTRY_VERIFY((picker = window->findChild<QFileDialog*>()) && picker->isVisible());
        picker->reject();

        // The sidebar column hides and comes back; the item says which it will do.
        press(Qt::CTRL | Qt::META | Qt::Key_S);
        QVERIFY(!window->root()->isSidebarVisible());
        QVERIFY(item("Show Sidebar"));
        press(Qt::CTRL | Qt::META | Qt::Key_S);
        QVERIFY(window->root()->isSidebarVisible());

        // Settings… and Credits….
        press(Qt::CTRL | Qt::Key_Comma);
        QCOMPARE(settingsOpened, 1);
        press(Qt::CTRL | Qt::SHIFT | Qt::Key_B);
        QCOMPARE(model->sheet(), std::optional(AppModel::Sheet::Credits));
        window->root()->modals()->dialog(WindowModals::Kind::Sheet)->reject();
        QCOMPARE(model->sheet(), std::nullopt);

        // Ask Again sends the question again.
        fixture->service.script("POST", "/api/chat", streamedAnswer({DevChunk{"asked again"}}));
        press(Qt::CTRL | Qt::Key_R);
        QTRY_COMPARE(fixture->service.countOf("POST", "/api/chat"), 1);
        QTRY_VERIFY(model->runs().isEmpty());
        QCOMPARE(model->store()->chat(QStringLiteral("chatcommand1"))->messages.last().content,
                 QString("asked again"));

        // Stop Answer cancels the run of the selected chat.
        CancellationToken run;
        model->addRun(QStringLiteral("chatcommand1"), run);
        press(Qt::CTRL | Qt::Key_Period);
        QVERIFY(run.isCancelled());
        model->removeRun(QStringLiteral("chatcommand1"));

        // Delete Chat… (the Delete key is Backspace) asks for confirmation of this chat.
        press(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace);
        QVERIFY(model->confirmingDelete());
        QCOMPARE(model->confirmingDelete()->id, QString("chatcommand1"));
        window->root()->modals()->dialog(WindowModals::Kind::DeleteChat)->reject();
        QVERIFY(!model->confirmingDelete());

        // Rename Chat… has no shortcut.
        item("Rename Chat…")->trigger();
        QCOMPARE(model->renaming()->id, QString("chatcommand1"));
    }

    void disabledShortcutsDoNothing() {
        open(false);
        press(Qt::CTRL | Qt::SHIFT | Qt::Key_N);
        QVERIFY(!model->store()->privateChat());
        press(Qt::CTRL | Qt::ALT | Qt::Key_N);
        QVERIFY(!model->folderPrompt());
        QSignalSpy attach(model, &AppModel::tesmorAttach);
        press(Qt::CTRL | Qt::Key_U);
        QCOMPARE(attach.count(), 0);
        // New Chat is always there.
        const int focus = model->focusComposer();
        press(Qt::CTRL | Qt::Key_N);
        QCOMPARE(model->focusComposer(), focus + 1);
    }

    void accountItems() {
        open(true);
        const QList<std::pair<QString, AppModel::Sheet>> sheets = {
            {"Credits…", AppModel::Sheet::Credits},
            {"API Keys…", AppModel::Sheet::Keys},
            {"Where Requests Went…", AppModel::Sheet::Routes}};
        for (const auto& [title, sheet] : sheets) {
            item(title)->trigger();
            QCOMPARE(model->sheet(), std::optional(sheet));
        }
        model->setSheet(std::nullopt);
        // Privacy and Models… opens the settings on the Privacy tab, wherever they were left.
        fixture->preferences->setSettingsTab("models");
        item("Privacy and Models…")->trigger();
        QCOMPARE(fixture->preferences->settingsTab(), QString("privacy"));
        QCOMPARE(settingsOpened, 1);
    }

    // One settings window, made at the first request, from the menu and from the account
    // footer alike; each opens it on the tab asked for.
    void everySettingsControlPresentsTheOneWindow() {
        open(true);
        QVERIFY(!window->settingsWindow());
        fixture->preferences->setSettingsTab("models");
        press(Qt::CTRL | Qt::Key_Comma);
        QPointer<SettingsView> settings = window->settingsWindow();
        QVERIFY(settings && settings->isVisible());
        QVERIFY(settings->isWindow());
        QCOMPARE(settings->tabs()->currentIndex(), SettingsView::tabIndex("models"));

        settings->close();
        auto* sidebar = qobject_cast<SidebarView*>(window->root()->sidebar());
        QVERIFY(sidebar);
        QMenu* menu = sidebar->footer()->showMenu();
        QAction* privacy = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == "Privacy and Models…")
                privacy = action;
        QVERIFY(privacy);
        privacy->trigger();
        menu->close();
        QCOMPARE(window->settingsWindow(), settings.data());
        QVERIFY(settings->isVisible());
        QCOMPARE(settings->tabs()->currentIndex(), SettingsView::tabIndex("privacy"));
        QCOMPARE(settingsOpened, 2);
    }

    // The settings window can sign another account in while a sheet is open: the sheet, with the
    // previous account's keys on it, closes, and nothing reopens it.
    void theKeysSheetGoesWithItsAccount() {
        open(true);
        item("API Keys…")->trigger();
        QPointer<QDialog> sheet = window->root()->modals()->dialog(WindowModals::Kind::Sheet);
        QVERIFY(sheet && sheet->isVisible());
        QCOMPARE(sheet->metaObject()->className(), "tesmor::KeysSheet");
        fixture->signIn("bob", "Bob");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!sheet);
        QCOMPARE(model->sheet(), std::nullopt);
        QVERIFY(!window->root()->modals()->dialog(WindowModals::Kind::Sheet));
    }

    void helpLinksAreHttpsOnTheServicesSite() {
        open(false);
        for (const QString title : {"Tesmor Help", "API Documentation", "Status"})
            item(title)->trigger();
        const QString host = Config::webURL().host();
        QVERIFY(!host.isEmpty());
        QCOMPARE(links.opened,
                 (QList<QUrl>{QUrl("https://" + host + "/docs"), QUrl("https://" + host + "/docs/api-chat"),
                              QUrl("https://" + host + "/status")}));
    }

    // Signing out while an answer streams: the run is cancelled and the chats file holds the
    // answer finished before the account is cleared.
    void signOutWritesTheStreamingAnswerFirst() {
        open(true);
        model->setSelection(QStringLiteral("chatcommand1"));
        fixture->service.script("POST", "/api/chat",
                                streamedAnswer({DevChunk{"partial "}, DevChunk{"never sent", 0, true}}));
        model->send(QStringLiteral("another question"), {});
        QTRY_COMPARE(fixture->service.heldCount(), 1); // mid-answer
        QVERIFY(model->isBusy());
        const ChatMessage answer = model->store()->chat(QStringLiteral("chatcommand1"))->messages.last();
        QVERIFY(answer.pending.value_or(false));
        // The answer as the account's file holds it when the session ends (read raw: a store
        // loading the file would finish a pending answer itself).
        std::optional<QJsonObject> onDiskAtSignOut;
        // The session's tokens go first when it ends.
        connect(model->auth(), &Auth::tokensChanged, this, [&] {
            if (onDiskAtSignOut)
                return;
            // What the store handed its writer by now reaches the disk.
            FileWriter::shared().waitForIdle();
            QFile file(ChatStore::accountFile(fixture->chatsDir(), "alice", ".json"));
            if (!file.open(QIODevice::ReadOnly))
                return;
            for (const QJsonValue chat : QJsonDocument::fromJson(file.readAll()).array())
                for (const QJsonValue m : chat.toObject().value("messages").toArray())
                    if (m.toObject().value("id").toString() == answer.id)
                        onDiskAtSignOut = m.toObject();
        });
        item("Sign Out")->trigger();
        QVERIFY(!model->auth()->isSignedIn());
        QVERIFY(model->runs().isEmpty());
        QVERIFY(onDiskAtSignOut);
        QVERIFY(!onDiskAtSignOut->value("pending").toBool());
        // Finished with what had arrived, or marked stopped when nothing had.
        QVERIFY(!onDiskAtSignOut->value("content").toString().isEmpty() ||
                onDiskAtSignOut->contains("error"));
        QCOMPARE(model->store()->owner(), std::nullopt);
        fixture->service.release();
    }

    void twoSignInsOpenTheBrowserOnce() {
        open(false);
        fixture->nextSignIn("bob", "Bob");
        item("Sign In with Palvo")->trigger();
        item("Sign In with Palvo")->trigger();
        QTRY_VERIFY(model->auth()->isSignedIn());
        QTRY_VERIFY(!model->auth()->isSigningIn());
        QCOMPARE(fixture->browser.opened.size(), 1);
        QCOMPARE(model->store()->owner(), std::optional<QString>("bob"));
    }

    // Last: it runs the application's own loop, which Quit ends.
    void quitEndsTheApplication() {
        open(false);
        QTimer::singleShot(0, this, [this] { press(Qt::CTRL | Qt::Key_Q); });
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
