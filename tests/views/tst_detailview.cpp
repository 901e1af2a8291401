/*
 * Checks the detail pane against a real AppModel: the title, subtitle, page and toolbar it derives
 * from the selected chat, the life of its composer, the drops it takes, and a whole first
 * conversation. The static helpers of DetailView are checked from data tables with plain values.
 * The tests with a Pane change the model's store or selection and read the result back from the
 * widgets, so they cover the way from model to view as well. The last test starts at the sign-in
 * pane and goes through MainWindow and a scripted service.
 */
#include "ComposerFixture.h"
#include "views/ComposerTextView.h"
#include "views/ComposerView.h"
#include "views/DetailView.h"
#include "views/EmptyChatView.h"
#include "views/IconButton.h"
#include "views/MainWindow.h"
#include "views/PrivateBadge.h"
#include "views/RootView.h"
#include "views/SignInView.h"
#include "views/TranscriptView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QDropEvent>
#include <QFileDialog>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QScopeGuard>
#include <QTest>
#include <QToolBar>
#include <QWidgetAction>
#include <QWindow>

using namespace tesmor;
using namespace viewtests;

namespace {

// Members are initialised in the order they are declared, so the fixture starts before makeModel()
// is called, and the window exists before the DetailView that takes it as parent. Destruction runs
// the other way: the window goes first and deletes the pane with it, while the fixture that made
// the model is still there. Keep this order when adding members.
struct Pane {
    viewtest::ViewFixture f;
    bool started = f.start();
    AppModel* model = f.makeModel();
    QWidget window;
    DetailView* detail = new DetailView(model, {}, &window);

    // No layout is set here to fit the pane to the window, so both get the same size. The window
    // has to be shown before shownTitle() can work, since a top-level widget has no window handle
    // until its native window is made.
    Pane() {
        window.resize(900, 700);
        detail->resize(900, 700);
        window.show();
    }

    // Returns the id so that a call can stand straight inside setSelection().
    QString add(const Chat& c) {
        model->store()->upsertQuiet(c);
        return c.id;
    }
    // Reads the native window's title and not QWidget::windowTitle(), because Qt resolves the [*]
    // placeholder on the way to the native window. This is the title as the user sees it.
    QString shownTitle() const { return window.windowHandle()->title(); }
};

} // namespace

// Qt Test runs the private slots as tests, apart from the _data ones, which fill the table for the
// slot of the same name. A test that needs a pane builds its own, so no chats or selections carry
// over.
class TestDetailView : public QObject {
    Q_OBJECT

private slots:
    // The private flag decides the title while the private chat is empty; with one message the
    // chat's own title is shown. An empty stored chat shows its title from the start.
    void title_data() {
        QTest::addColumn<bool>("hasChat");
        QTest::addColumn<bool>("isPrivate");
        QTest::addColumn<int>("messages");
        QTest::addColumn<QString>("title");
        QTest::newRow("no chat") << false << false << 0 << "Tesmor";
        QTest::newRow("an empty private chat") << true << true << 0 << "Private chat";
        QTest::newRow("a private chat with messages") << true << true << 1 << "Secret plans";
        QTest::newRow("an empty stored chat") << true << false << 0 << "Secret plans";
        QTest::newRow("a stored chat") << true << false << 2 << "Secret plans";
    }

    // The chat is built just for rows that have one, so the first row hands nullopt to both
    // helpers. The page goes by whether there are messages, whatever the private flag says: "an
    // empty stored chat" has its own title over the empty page.
    void title() {
        QFETCH(bool, hasChat);
        QFETCH(bool, isPrivate);
        QFETCH(int, messages);
        QFETCH(QString, title);
        std::optional<Chat> c;
        if (hasChat) {
            c = chat("Secret plans");
            for (int i = 0; i < messages; ++i)
                c->messages.append(message("user", "hi"));
        }
        QCOMPARE(DetailView::titleFor(c, isPrivate), title);
        QCOMPARE(DetailView::pageFor(c),
                 messages > 0 ? DetailView::Page::Transcript : DetailView::Page::Empty);
    }

    // The subtitle comes from the last assistant message, wherever it stands in the chat, and
    // needs a route that is a JSON object with a string under "name". The rows go through the ways
    // of missing that, which give an empty subtitle and no error.
    void subtitle_data() {
        QTest::addColumn<QList<ChatMessage>>("messages");
        QTest::addColumn<QString>("subtitle");
        const QJsonObject named{{"name", "Quill 3"}, {"lab", "Vellum"}};
        QTest::newRow("no messages") << QList<ChatMessage>{} << "";
        QTest::newRow("no answer") << QList<ChatMessage>{message("user", "hi")} << "";
        QTest::newRow("an answer with a route")
            << QList<ChatMessage>{message("user", "hi"), message("assistant", "hello", named)}
            << "Auto · Quill 3";
        QTest::newRow("a question after the answer")
            << QList<ChatMessage>{message("assistant", "hello", named), message("user", "and?")}
            << "Auto · Quill 3";
        // The second answer has no route, and the subtitle does not look back to the "Quill 3" of
        // the first.
        QTest::newRow("only the last answer counts")
            << QList<ChatMessage>{message("assistant", "a", named), message("assistant", "b")} << "";
        QTest::newRow("an empty route") << QList<ChatMessage>{message("assistant", "a", QJsonObject())} << "";
        QTest::newRow("a route that is no object")
            << QList<ChatMessage>{message("assistant", "a", QJsonValue("Quill"))} << "";
        QTest::newRow("a name that is a number")
            << QList<ChatMessage>{message("assistant", "a", QJsonObject{{"name", 3}})} << "";
        QTest::newRow("a route without a name")
            << QList<ChatMessage>{message("assistant", "a", QJsonObject{{"task", "code"}})} << "";
        // An empty string still passes as a name, so the prefix stands with nothing after it,
        // unlike the missing name above, which gives no subtitle at all.
        QTest::newRow("an empty name")
            << QList<ChatMessage>{message("assistant", "a", QJsonObject{{"name", ""}})} << "Auto · ";
    }

    void subtitle() {
        QFETCH(QList<ChatMessage>, messages);
        QFETCH(QString, subtitle);
        QCOMPARE(DetailView::subtitle(chat("c", messages)), subtitle);
        QCOMPARE(DetailView::subtitle(std::nullopt), QString());
    }

    // The expected lists are in toolbar order. Stop comes first and goes with busy, the private
    // badge takes the place of New Private Chat while the private chat is selected, and New Chat
    // is in each row.
    void toolbar_data() {
        QTest::addColumn<QString>("selection");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("nothing selected") << "none" << false << QStringList{"New Private Chat", "New Chat"};
        QTest::newRow("a stored chat") << "stored" << false << QStringList{"New Private Chat", "New Chat"};
        QTest::newRow("a stored chat answering")
            << "stored" << true << QStringList{"Stop", "New Private Chat", "New Chat"};
        QTest::newRow("the private chat") << "private" << false << QStringList{"Private chat", "New Chat"};
        QTest::newRow("the private chat answering")
            << "private" << true << QStringList{"Stop", "Private chat", "New Chat"};
    }

    // The toolbar's items, in order, as the pane shows them for the model's state.
    void toolbar() {
        QFETCH(QString, selection);
        QFETCH(bool, busy);
        QFETCH(QStringList, shown);
        Pane pane;
        std::optional<QString> id;
        if (selection == u"stored")
            id = pane.add(chat("Stored", {message("user", "hi")}));
        if (selection == u"private") {
            const Chat p = chat("Private", {message("user", "psst")});
            // The private chat has to be in the store before it is selected, so that the id
            // already names a chat when the pane looks it up.
            pane.model->store()->setPrivateChat(p);
            id = p.id;
        }
        pane.model->setSelection(id);
        // Registering a run is enough to make the chat count as answering. The id is dereferenced
        // unchecked, which holds because no row combines busy with "none"; a new row that did
        // would read an empty optional.
        if (busy)
            pane.model->addRun(*id, CancellationToken());

        // Hidden actions and those without text are left out, so a separator or spacer in the
        // toolbar does not upset the comparison.
        QStringList visible;
        for (QAction* a : pane.detail->toolBar()->actions())
            if (a->isVisible() && !a->text().isEmpty())
                visible.append(a->text());
        QCOMPARE(visible, shown);
        // No toolbar button has a key of its own: the menus own them. Each has a name.
        for (QAction* a :
             {pane.detail->stopAction(), static_cast<QAction*>(pane.detail->privateBadgeAction()),
              pane.detail->newPrivateChatAction(), pane.detail->newChatAction()}) {
            QVERIFY(a->shortcut().isEmpty());
            // widgetForAction() gives null when the toolbar has no widget for the action, and
            // hidden items are passed over, so names are checked for what this row shows. The
            // check for keys above covers all four actions.
            if (QWidget* button = pane.detail->toolBar()->widgetForAction(a); button && a->isVisible()) {
                QAccessibleInterface* access = QAccessible::queryAccessibleInterface(button);
                QVERIFY(access);
                QVERIFY2(!access->text(QAccessible::Name).isEmpty(), qPrintable(a->text()));
            }
        }
        // The same rule as plain values, in the order of the four actions above: for the private
        // chat answering it is {true, true, false, true}.
        QCOMPARE(DetailView::toolbarFor(busy, selection == u"private"),
                 (DetailView::Toolbar{busy, selection == u"private", selection != u"private", true}));

        if (busy) {
            // Another chat that is not answering takes Stop away.
            pane.model->setSelection(pane.add(chat("Quiet", {message("user", "x")})));
            // In the stored row nothing has ended the first chat's run, so this shows that Stop
            // goes by the selected chat and not by whether there is a run anywhere.
            QVERIFY(!pane.detail->stopAction()->isVisible());
        }
    }

    // The badge is a widget inside a QWidgetAction, so it is reached through defaultWidget(). The
    // tooltip is matched in part, so other text around the sentence may change.
    void privateBadge() {
        Pane pane;
        auto* badge = qobject_cast<PrivateBadge*>(pane.detail->privateBadgeAction()->defaultWidget());
        QVERIFY(badge);
        QCOMPARE(badge->accessibleName(), QStringLiteral("Private chat"));
        QVERIFY(badge->toolTip().contains("It isn’t saved, and disappears when you leave it."));
        QCOMPARE(badge->height(), 24);
    }

    // New Chat goes through the selection's setter and asks for the composer's focus, also when
    // nothing was selected; leaving the private chat ends it.
    void newChat() {
        Pane pane;
        // focusComposer() is a counter of requests and not a flag, so a new request shows as a
        // change even if an earlier one was already met. Each trigger below adds one.
        const int focus = pane.model->focusComposer();
        // The selection is empty before and after this trigger, so the counter is what shows that
        // it had an effect.
        pane.detail->newChatAction()->trigger();
        QCOMPARE(pane.model->focusComposer(), focus + 1);

        const Chat p = chat("Private", {message("user", "psst")});
        pane.model->store()->setPrivateChat(p);
        pane.model->setSelection(p.id);
        pane.detail->newChatAction()->trigger();
        QCOMPARE(pane.model->selection(), std::nullopt);
        QVERIFY(!pane.model->store()->privateChat());
        QCOMPARE(pane.model->focusComposer(), focus + 2);
    }

    // The window's title and the subtitle follow the selection; names are shown as they are.
    void titles() {
        Pane pane;
        QCOMPARE(pane.shownTitle(), QStringLiteral("Tesmor"));
        const QJsonObject route{{"name", "<b>Quill</b> & co"}};
        const QString hostile = pane.add(
            chat("<img src=x onerror=alert(1)>", {message("user", "hi"), message("assistant", "yo", route)}));
        pane.model->setSelection(hostile);
        QCOMPARE(pane.shownTitle(), QStringLiteral("<img src=x onerror=alert(1)>"));
        QCOMPARE(pane.detail->subtitleText(), QStringLiteral("Auto · <b>Quill</b> & co"));
        // QLabel's default format guesses, and would take a name with tags for rich text and draw
        // it bold. Each label in the toolbar must therefore be set to plain text.
        for (QLabel* label : pane.detail->toolBar()->findChildren<QLabel*>())
            QCOMPARE(label->textFormat(), Qt::PlainText);

        const QString marked = pane.add(chat("R&D [*]", {message("user", "hi")}));
        pane.model->setSelection(marked);
        QCOMPARE(pane.shownTitle(), QStringLiteral("R&D [*]"));
        // This chat has a question but no answer, so the "Auto · …" text of the chat selected
        // before must not stay behind.
        QCOMPARE(pane.detail->subtitleText(), QString());
        // Qt reads a doubled [*][*] in a window title as one literal [*], so each marker is
        // doubled: the two here become four.
        QCOMPARE(DetailView::windowTitleText("[*][*] x"), QStringLiteral("[*][*][*][*] x"));

        // While the private chat is empty its own title is not shown, so "unused" must not turn up
        // in the window's title.
        const Chat p = chat("unused");
        pane.model->store()->setPrivateChat(p);
        pane.model->setSelection(p.id);
        QCOMPARE(pane.shownTitle(), QStringLiteral("Private chat"));
        QCOMPARE(pane.detail->page(), DetailView::Page::Empty);
        QVERIFY(pane.detail->emptyChat()->showsPrivateNote());

        // This goes from one empty chat to another, so the private note has to be switched off
        // although the page stays the same.
        const QString empty = pane.add(chat("Fresh"));
        pane.model->setSelection(empty);
        QCOMPARE(pane.shownTitle(), QStringLiteral("Fresh"));
        QVERIFY(!pane.detail->emptyChat()->showsPrivateNote());
    }

    // The empty pane's glow lies behind the whole pane from its top edge, so the toolbar's row
    // is lit too (it is the brightest part); a chat's transcript has no glow.
    void theGlowStartsAtThePanesTopEdge() {
        // The tone is shared by the whole process. The guard puts the old one back even when a
        // failed check returns early.
        const Tone tone = Ink::tone();
        const auto restore = qScopeGuard([tone] { Ink::setTone(tone); });
        Ink::setTone(Tone::Dark);
        Pane pane;
        // One pixel below the top edge, in the middle of the toolbar's row, as the next line
        // confirms. A glow that began under the toolbar would leave this pixel at the plain page
        // colour.
        const QPoint top(pane.detail->width() / 2, 1);
        QVERIFY(pane.detail->toolBar()->geometry().contains(top));
        // Draws the pane and its children afresh at each call, so the later call sees the page
        // that the new selection brought.
        const auto shown = [&] { return pane.detail->grab().toImage().pixelColor(top); };
        QCOMPARE(pane.detail->page(), DetailView::Page::Empty);
        // Lightness runs from 0 to 255. The dark page colour #09090b has 10, so the pixel must
        // have at least 15 to count as lit.
        QVERIFY2(shown().lightness() > Ink::page().lightness() + 4, qPrintable(shown().name()));

        pane.model->setSelection(pane.add(chat("A", {message("user", "hi")})));
        QCOMPARE(pane.detail->page(), DetailView::Page::Transcript);
        QCOMPARE(shown().name(), Ink::page().name());
    }

    // The composer (and the recorder it owns) lives as long as its page: streamed patches,
    // renames, busy changes and switches between chats keep it; empty ↔ transcript replaces it.
    void theComposerLivesWithItsPage() {
        Pane pane;
        const QString a = pane.add(chat("A", {message("user", "hi"), message("assistant", "")}));
        const QString b = pane.add(chat("B", {message("user", "yo")}));
        const QString empty = pane.add(chat("Empty"));
        const QString answer = pane.model->store()->chat(a)->messages.last().id;

        // A QPointer turns null when its object is deleted, which is how the test sees a composer
        // go.
        QPointer<ComposerView> first = pane.detail->composer();
        QVERIFY(first);
        QVERIFY(first->isLarge()); // nothing selected: the empty-chat pane's composer
        // Taken before a chat is selected and compared at the end, after the page has changed
        // three times.
        QWidget* transcript = pane.detail->transcript();

        pane.model->setSelection(a);
        // Waited for, since the old composer may be deleted by the event loop and not within
        // setSelection() itself.
        QTRY_VERIFY(!first); // the page changed
        QPointer<ComposerView> composer = pane.detail->composer();
        QVERIFY(composer && !composer->isLarge());

        pane.model->store()->updateMessage(a, answer, false, [](ChatMessage& m) { m.content += "streamed"; });
        pane.model->store()->rename(a, "Renamed");
        // A run is added and taken away again, so the busy state changes both ways under the same
        // composer.
        pane.model->addRun(a, CancellationToken());
        pane.model->removeRun(a);
        pane.model->setSelection(b);
        // Lets queued work run before the check, so a composer replaced a little later would be
        // noticed too.
        QCoreApplication::processEvents();
        QCOMPARE(pane.detail->composer(), composer.data());
        QVERIFY(composer);

        pane.model->setSelection(empty);
        QTRY_VERIFY(!composer);
        QVERIFY(pane.detail->composer()->isLarge());
        pane.model->setSelection(a);
        QVERIFY(pane.detail->composer() && !pane.detail->composer()->isLarge());
        QCOMPARE(pane.detail->transcript(), transcript); // one transcript for the pane's life
    }

    // Each file adds a focus request, so three files ask three times, while a dropped image asks
    // for none. A web address is not fetched: beside image data the image is taken, and alone the
    // drop is refused, as plain text is.
    void drops_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("image");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("webAddress");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QStringList>("attached");
        QTest::addColumn<int>("focusRequests");

        QTest::newRow("three files") << 3 << false << ""
                                     << "" << true << QStringList{"f0.png", "f1.png", "f2.png"} << 3;
        QTest::newRow("an image") << 0 << true << ""
                                  << "" << true << QStringList{"Dropped image.png"} << 0;
        QTest::newRow("text") << 0 << false << "just words"
                              << "" << false << QStringList{} << 0;
        QTest::newRow("a web address and an image")
            << 0 << true << ""
            << "https://tesmor.test/cat.png" << true << QStringList{"Dropped image.png"} << 0;
        QTest::newRow("a web address alone") << 0 << false << ""
                                             << "https://tesmor.test/cat.png" << false << QStringList{} << 0;
    }

    // Drops reach the pane's intake wherever they land, the composer's text included.
    void drops() {
        QFETCH(int, files);
        QFETCH(bool, image);
        QFETCH(QString, text);
        QFETCH(QString, webAddress);
        QFETCH(bool, taken);
        QFETCH(QStringList, attached);
        QFETCH(int, focusRequests);

        Pane pane;
        QMimeData mime;
        QList<QUrl> urls;
        for (int i = 0; i < files; ++i)
            urls.append(writeFile(pane.f.dir, QStringLiteral("f%1.png").arg(i), pngBytes()));
        // Addresses and image data can stand side by side in one QMimeData, as when a picture is
        // dragged out of a web page.
        if (!webAddress.isEmpty())
            urls.append(QUrl(webAddress));
        if (!urls.isEmpty())
            mime.setUrls(urls);
        if (image)
            mime.setImageData(QImage::fromData(pngBytes()));
        if (!text.isEmpty())
            mime.setText(text);

        const int focus = pane.model->focusComposer();
        // A text edit receives its drops on the viewport, so this is the innermost place a drop on
        // the composer can land.
        QWidget* target = pane.detail->composer()->textView()->viewport();
        const QPoint at = target->rect().center();
        // Qt sends a drag enter before a drop, and the events sent by hand keep to that order.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        if (taken) {
            QCoreApplication::sendEvent(target, &drop);
            QVERIFY(drop.isAccepted());
        } else {
            // Refused rows ask the intake directly. The text field could accept a drop of words by
            // itself, and the event would then say nothing about the pane's own answer.
            QCOMPARE(pane.detail->accept(&mime), false);
        }

        QStringList names;
        for (const Attachment& f : pane.model->draftFiles())
            names.append(f.name);
        QCOMPARE(names, attached);
        QCOMPARE(pane.model->focusComposer(), focus + focusRequests);
        // Neither a refused drop nor a taken one puts up a message.
        QCOMPARE(pane.model->toast(), std::nullopt);
    }

    // As a new user would: sign in from the sign-in pane, start a chat, write two lines, attach
    // a PDF through the file dialog, send, and stop the answer.
    void aFirstMessage() {
        viewtest::ViewFixture f;
        QVERIFY(f.start());
        // Arranged ahead of time: the sign-in below ends as this user, and the wait for the
        // store's owner expects the same id.
        f.nextSignIn("newcomer", "New Comer");
        AppModel* model = f.makeModel();
        MainWindow window(model, f.theme.get(), f.preferences.get());
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The service holds this reply back, so the answer stays under way until the test has seen
        // Stop and pressed it. A reply sent at once could end the run first and take Stop away.
        DevReply held = DevReply::text(200, "Welcome!");
        held.hold = true;
        f.service.script("POST", "/api/chat", held);

        auto* signIn = qobject_cast<SignInView*>(window.root()->signIn());
        QVERIFY(signIn && signIn->isVisible());
        QTRY_VERIFY(signIn->signInButton()->hasFocus());
        QTest::keyClick(signIn, Qt::Key_Return);
        QTRY_COMPARE(model->store()->owner(), std::optional<QString>("newcomer"));
        auto* detail = qobject_cast<DetailView*>(window.root()->detail());
        QTRY_VERIFY(detail && detail->isVisible());
        QCOMPARE(window.windowHandle()->title(), QStringLiteral("Tesmor"));
        // The sign-in's waiting dialog had the keyboard; offscreen, nothing gives it back.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        detail->newChatAction()->trigger();
        // Asked for after New Chat and used until the message is sent. Sending changes the page
        // from empty to transcript, which replaces the composer, so the end of the test asks the
        // pane for it again.
        ComposerView* composer = detail->composer();
        QTRY_VERIFY(composer->textView()->hasFocus());
        QTest::keyClicks(composer->textView(), "Summarise this report");
        // Shift+Return breaks the line where plain Return would send, which is why one line break
        // is expected in the stored message.
        QTest::keyClick(composer->textView(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(composer->textView(), "in three lines.");

        const QUrl pdf = writeFile(f.dir, "report.pdf", "%PDF-1.4\n%%EOF\n");
        composer->attachButton()->click();
        QFileDialog* dialog = nullptr;
        // The dialog opens without blocking, so it is polled for; the assignment inside the
        // condition is made again at each try.
        QTRY_VERIFY((dialog = window.findChild<QFileDialog*>()) && dialog->isVisible());
        dialog->setDirectory(f.dir.path());
        dialog->selectFile(pdf.toLocalFile());
        // QFileDialog declares accept() as protected, so it is called by name through the
        // meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
        QTRY_COMPARE(model->draftFiles().size(), 1);
        QCOMPARE(model->draftFiles().first().name, QStringLiteral("report.pdf"));
        QCOMPARE(composer->chips().size(), 1);

        QTRY_VERIFY(composer->textView()->hasFocus());
        QTest::keyClick(composer->textView(), Qt::Key_Return);
        // One held request means the message has reached the service and the answer is under way,
        // which the checks that follow rely on.
        QTRY_COMPARE(f.service.heldCount(), 1);
        QCOMPARE(detail->page(), DetailView::Page::Transcript);
        const Chat sent = *model->store()->chat(model->selection());
        QCOMPARE(sent.messages.first().content, QStringLiteral("Summarise this report\nin three lines."));
        QCOMPARE(sent.messages.first().attachments->size(), 1);
        QCOMPARE(window.windowHandle()->title(), sent.title);
        QVERIFY(detail->stopAction()->isVisible());

        detail->stopAction()->trigger();
        QTRY_VERIFY(!model->isBusy());
        QVERIFY(!detail->stopAction()->isVisible());
        QVERIFY(detail->composer()->sendButton()->isVisible());
        f.service.release();
    }
};

QTEST_MAIN(TestDetailView)
#include "tst_detailview.moc"
