/*
 * Checks the actions a user starts on an AppModel: opening and dropping private chats, deleting
 * chats, naming folders, copying the last answer and opening links. Each test builds a ModelRig on
 * a DevService of its own, signed in by default and signed out when given an empty account. The
 * actions take effect synchronously, so results are checked straight after the call, and only the
 * checks on the sync wait. The clipboard is shared by the whole process, so tests that must notice
 * an untouched one set it first.
 */
#include "appmodel_fixture.h"

#include "devservice/HistoryModule.h"
#include "store/FolderStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

using namespace apptest;

// The rigs are locals of the tests, so a model is gone before cleanup() destroys the service it
// talks to.
class TestAppModelActions : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> svc;

private slots:
    void init() {
        svc = startService();
        // When init fails, Qt Test skips the test function, so the tests may dereference svc
        // unchecked.
        QVERIFY(svc);
    }
    void cleanup() { svc.reset(); }

    void privateChats() {
        {
            ModelRig signedOut(*svc, QString());
            signedOut.model->newPrivateChat();
            QVERIFY(!signedOut.model->store()->privateChat());
            QVERIFY(!signedOut.model->selection());
            // A counter, not a flag: each new private chat raises it by one, so a second request
            // for focus is still seen as a change.
            QCOMPARE(signedOut.model->focusComposer(), 0);
        }
        ModelRig rig(*svc);
        AppModel& model = *rig.model;
        model.newPrivateChat();
        const auto first = model.store()->privateChat();
        QVERIFY(first);
        QCOMPARE(first->title, QString("Private chat"));
        QVERIFY(first->messages.isEmpty());
        // Exact equality holds because the rig's clock moves only when it is advanced.
        QCOMPARE(first->createdAt, rig.clock.nowMs());
        QCOMPARE(rig.selected(), first->id);
        QCOMPARE(model.focusComposer(), 1);
        QVERIFY(model.store()->chats().isEmpty()); // never among the stored chats

        // Another one replaces it, even an empty one, under a new id.
        model.newPrivateChat();
        const auto second = model.store()->privateChat();
        QVERIFY(second && second->id != first->id);
        QVERIFY(!model.store()->chat(first->id));
        QCOMPARE(rig.selected(), second->id);
        QCOMPARE(model.focusComposer(), 2);
    }

    void deletingChats() {
        ModelRig rig(*svc);
        AppModel& model = *rig.model;
        const QString kept = model.store()->create("kept");
        const QString gone = model.store()->create("gone");

        // Another chat goes: the selection stays.
        model.setSelection(kept);
        model.deleteChat(rig.chat(gone));
        QVERIFY(!model.store()->chat(gone));
        QCOMPARE(rig.selected(), kept);
        QVERIFY(model.sync()->state().deletes.contains(gone));

        // The selected chat: the selection is cleared while the chat still exists, then it goes.
        std::optional<bool> existedWhenCleared;
        connect(&model, &AppModel::selectionChanged, this,
                [&] { existedWhenCleared = model.store()->chat(kept).has_value(); });
        model.deleteChat(rig.chat(kept));
        QCOMPARE(existedWhenCleared, std::optional<bool>(true));
        QVERIFY(!model.selection());
        QVERIFY(!model.store()->chat(kept));
    }

    // A private chat is only dropped: its deletion is never recorded for the sync, and the
    // service never hears of it.
    void deletingThePrivateChatTellsNobody() {
        ModelRig rig(*svc);
        AppModel& model = *rig.model;
        // Lets the sync begun at start finish, so that it is not mistaken for one caused by the
        // deletion.
        QTRY_VERIFY(!model.sync()->isRunning());
        QStringList removed;
        // Wraps the model's own handler and still calls it. Replacing it outright would cut off
        // the recording of deletions and make the checks below pass for the wrong reason.
        model.store()->onRemove = [&, previous = model.store()->onRemove](const QStringList& ids) {
            removed += ids;
            previous(ids);
        };
        model.newPrivateChat();
        const QString id = rig.selected();
        model.deleteChat(rig.chat(id));
        QVERIFY(!model.store()->privateChat());
        QVERIFY(!model.selection());
        QVERIFY(removed.isEmpty());
        QVERIFY(!model.sync()->state().deletes.contains(id));
        // A deletion wrongly queued for the service would be sent once this delay is over, and the
        // wait after it gives such a request time to arrive.
        rig.clock.advance(2s); // the push delay
        QTest::qWait(100);
        QTRY_VERIFY(!model.sync()->isRunning());
        for (const DevRequest& r : svc->requests())
            QVERIFY2(!r.target.contains(id.toUtf8()), r.method + " " + r.target);
    }

    void folderPrompts() {
        ModelRig rig(*svc);
        AppModel& model = *rig.model;
        const QString chat = model.store()->create("to file");

        model.submitFolderName("  Work  ", AppModel::FolderPrompt::create(chat));
        QCOMPARE(model.folders()->document().folders.size(), 1);
        // A copy, so it keeps the id and the old name when the folder is renamed at the end.
        const Folder work = model.folders()->document().folders[0];
        QCOMPARE(work.name, QString("Work"));
        QCOMPARE(model.folders()->filed().value(chat), work.id);

        // The chat to file went away meanwhile: the folder is made, nothing is filed.
        const QString gone = model.store()->create("gone");
        // Removed before the prompt is submitted, as when the chat disappears while the user is
        // still typing the name.
        model.store()->remove(gone);
        model.submitFolderName("Later", AppModel::FolderPrompt::create(gone));
        QCOMPARE(model.folders()->document().folders.size(), 2);
        QVERIFY(!model.folders()->filed().contains(gone));
        QCOMPARE(model.folders()->filed().size(), 1);

        // A name with nothing left in it makes nothing.
        model.submitFolderName(" \t ", AppModel::FolderPrompt::create(std::nullopt));
        QCOMPARE(model.folders()->document().folders.size(), 2);

        model.submitFolderName("Work, renamed", AppModel::FolderPrompt::rename(work));
        QCOMPARE(model.folders()->document().folders[0].name, QString("Work, renamed"));
        // Renaming keeps the folder's id, so the chat stays filed in it.
        QCOMPARE(model.folders()->filed().value(chat), work.id);
    }

    void copyingTheLastAnswer_data() {
        QTest::addColumn<QStringList>("messages"); // role:content, in order
        QTest::addColumn<bool>("select");
        QTest::addColumn<QString>("copied"); // empty: nothing copied, no toast
        QTest::newRow("the last answer")
            << QStringList{"user:q1", "assistant:a1", "user:q2", "assistant:a2"} << true << "a2";
        // An answer with no text yet is passed over, and the one before it is copied.
        QTest::newRow("still waiting for its text")
            << QStringList{"user:q1", "assistant:a1", "user:q2", "assistant:"} << true << "a1";
        // Only an empty text is passed over. The content is not trimmed, so three spaces count as
        // an answer and are copied as they are.
        QTest::newRow("spaces count") << QStringList{"assistant:a1", "assistant:   "} << true << "   ";
        QTest::newRow("ends with a question") << QStringList{"assistant:a1", "user:q2"} << true << "a1";
        QTest::newRow("no answer yet") << QStringList{"user:q1"} << true << "";
        QTest::newRow("nothing selected") << QStringList{"assistant:a1"} << false << "";
    }
    void copyingTheLastAnswer() {
        QFETCH(QStringList, messages);
        QFETCH(bool, select);
        QFETCH(QString, copied);
        ModelRig rig(*svc);
        AppModel& model = *rig.model;
        const QString id = model.store()->create("copied from");
        model.store()->update(id, true, [&](Chat& chat) {
            for (const QString& m : messages) {
                // Splits at the first colon: "user:q1" gives the role "user" and the text "q1",
                // while "assistant:" gives an empty text.
                const auto colon = m.indexOf(':');
                chat.messages.append(
                    ChatMessage{IDs::make(), m.left(colon), m.mid(colon + 1), {}, {}, {}, {}, {}, {}});
            }
        });
        if (select)
            model.setSelection(id);
        // A known text, so that a call which copies nothing can be told from one that copies an
        // empty string.
        QGuiApplication::clipboard()->setText("before");
        QSignalSpy toasts(&model, &AppModel::toastShown);
        model.copyLastAnswer();
        QCOMPARE(QGuiApplication::clipboard()->text(), copied.isEmpty() ? QString("before") : copied);
        QCOMPARE(toasts.count(), copied.isEmpty() ? 0 : 1);
        if (!copied.isEmpty())
            QCOMPARE(model.toast(), std::optional<QString>("Copied"));
    }

    void copyingFromThePrivateChat() {
        ModelRig rig(*svc);
        AppModel& model = *rig.model;
        model.newPrivateChat();
        // A copy is changed and set again under the same id, so the chat selected by
        // newPrivateChat() stays selected.
        Chat chat = *model.store()->privateChat();
        chat.messages = {ChatMessage{IDs::make(), "user", "q", {}, {}, {}, {}, {}, {}},
                         ChatMessage{IDs::make(), "assistant", "private answer", {}, {}, {}, {}, {}, {}}};
        model.store()->setPrivateChat(chat);
        model.copyLastAnswer();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("private answer"));
    }

    // Only http, https and mailto links are opened, whatever the case of the scheme. A text
    // without a scheme, or one that QUrl cannot parse, such as a host with a space in it, is
    // ignored.
    void links_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://tesmor.chat/docs" << true;
        QTest::newRow("http") << "http://127.0.0.1:8080/status" << true;
        QTest::newRow("scheme in capitals") << "HTTPS://tesmor.chat/docs" << true;
        QTest::newRow("mailto") << "mailto:help@tesmor.chat" << true;
        QTest::newRow("mailto in capitals") << "MailTo:help@tesmor.chat" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("ftp") << "ftp://example.com/x" << false;
        QTest::newRow("no scheme") << "tesmor.chat/docs" << false;
        QTest::newRow("not a URL") << "https://exa mple.com/<>" << false;
        QTest::newRow("empty") << "" << false;
    }
    void links() {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        ModelRig rig(*svc, QString()); // links open signed out too
        rig.model->open(link);
        // The rig records the links it is asked to open, so a refused one shows as an empty list.
        QCOMPARE(rig.links.opened.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(rig.links.opened[0].scheme(), QUrl(link).scheme().toLower());
    }
};

// With a GUI application: the copy goes to the real clipboard.
QTEST_MAIN(TestAppModelActions)
#include "tst_appmodel_actions.moc"
