// The detail pane's transcript, in the real web engine: it keeps the one page in line with the
// selected chat, its messages, the private chat and the answers running, costs nothing for other
// chats or while hidden, and shows the same page again after the empty-chat pane.

#include "ComposerFixture.h"
#include "WebTestSupport.h"
#include "app/appmodel_fixture.h"

#include "store/ChatStore.h"
#include "views/ComposerTextView.h"
#include "views/ComposerView.h"
#include "views/DetailView.h"
#include "views/MainWindow.h"
#include "views/RootView.h"
#include "views/TranscriptBridge.h"
#include "views/TranscriptView.h"

#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

using namespace tesmor;
using namespace viewtests;

namespace {

// Notes the name of each call and hands it on to the page.
class NotingCalls : public PageCallSink {
public:
    explicit NotingCalls(PageCallSink* page)
        : m_page(page) {}
    void run(const PageCall& call, std::function<void()> answered) override {
        const qsizetype open = call.script.indexOf(u'(');
        names.append(call.script.mid(14, open - 14)); // after "window.tesmor."
        m_page->run(call, std::move(answered));
    }
    QStringList take() { return std::exchange(names, {}); }
    QStringList names;

private:
    PageCallSink* m_page;
};

struct Pane {
    viewtest::ViewFixture f;
    QWidget window;
    DetailView* detail = nullptr;
    TranscriptBridge* bridge = nullptr;
    std::unique_ptr<NotingCalls> calls;

    bool start() {
        if (!f.start())
            return false;
        f.seedSession("sam", "Sam");
        f.withTranscript = true;
        f.makeModel();
        bridge = f.transcript.get();
        calls = std::make_unique<NotingCalls>(bridge->webPageCalls());
        bridge->setPageCalls(calls.get());
        detail = new DetailView(f.model.get(), {}, &window);
        window.resize(900, 700);
        detail->resize(900, 700);
        window.show();
        return true;
    }
    AppModel* model() const { return f.model.get(); }
    ChatStore* store() const { return f.model->store(); }
    QWebEnginePage* page() const { return bridge->webView()->page(); }
    // What the page draws: the texts of its messages, and whether it shows an answer running.
    QString drawn() const {
        return webtest::js(page(), "[...document.querySelectorAll('article')].map(a => "
                                   "a.textContent.trim()).join(' | ') + (document.body.classList"
                                   ".contains('busy') ? ' (busy)' : '')")
            .toString();
    }
    // Waits until the page has answered every call.
    bool settled() {
        return QTest::qWaitFor([this] { return bridge->isReady() && bridge->unansweredCalls() == 0; }, 30000);
    }
};

} // namespace

class TestTranscriptView : public QObject {
    Q_OBJECT

private slots:
    void keepsThePageInLineWithTheSelectedChat() {
        Pane p;
        QVERIFY(p.start());
        // Before any chat is shown there is no web view at all.
        QVERIFY(!p.bridge->hasWebView());
        const QString a = p.store()->create("A");
        p.store()->update(a, false, [](Chat& c) {
            c.messages = {message("user", "First question"), message("assistant", "First answer")};
        });
        const QString b = p.store()->create("B");
        p.store()->update(b, false, [](Chat& c) { c.messages = {message("user", "Other chat")}; });

        p.model()->setSelection(a);
        QVERIFY(p.bridge->hasWebView());
        QCOMPARE(p.bridge->webView()->parentWidget(), p.detail->transcript());
        QVERIFY(p.settled());
        QTRY_COMPARE(p.drawn(), QStringLiteral("First question | First answer"));

        // A streamed change of the selected chat is one upsert.
        const QString answer = p.store()->chat(a)->messages.last().id;
        p.calls->take();
        p.store()->updateMessage(a, answer, false, [](ChatMessage& m) { m.content += ", streamed"; });
        QVERIFY(p.settled());
        QCOMPARE(p.calls->take(), QStringList{"upsert"});
        QTRY_COMPARE(p.drawn(), QStringLiteral("First question | First answer, streamed"));

        // Another chat's changes reach nobody.
        p.store()->update(b, false, [](Chat& c) { c.messages.append(message("assistant", "Unseen")); });
        QCoreApplication::processEvents();
        QCOMPARE(p.calls->take(), QStringList());

        // An answer running in the selected chat.
        p.model()->addRun(a, CancellationToken());
        QVERIFY(p.settled());
        QCOMPARE(p.calls->take(), QStringList{"setBusy"});
        QTRY_VERIFY(p.drawn().endsWith(" (busy)"));
        p.model()->removeRun(a);
        QVERIFY(p.settled());
        QTRY_VERIFY(!p.drawn().endsWith(" (busy)"));

        p.model()->setSelection(b);
        QVERIFY(p.settled());
        QTRY_COMPARE(p.drawn(), QStringLiteral("Other chat | Unseen"));
    }

    void thePrivateChatIsShownAsItChanges() {
        Pane p;
        QVERIFY(p.start());
        p.model()->newPrivateChat();
        const QString id = p.store()->privateChat()->id;
        QCOMPARE(p.model()->selection(), std::optional<QString>(id));
        std::optional<Chat> chat = p.store()->privateChat();
        chat->messages = {message("user", "Off the record")};
        p.store()->setPrivateChat(chat);
        QVERIFY(p.bridge->hasWebView());
        QVERIFY(p.settled());
        QTRY_COMPARE(p.drawn(), QStringLiteral("Off the record"));
        chat->messages.append(message("assistant", "Noted"));
        p.store()->setPrivateChat(chat);
        QVERIFY(p.settled());
        QTRY_COMPARE(p.drawn(), QStringLiteral("Off the record | Noted"));
    }

    // The empty-chat pane hides the transcript; coming back shows the same page, not reloaded,
    // brought up to date with what changed meanwhile.
    void theSamePageComesBackAfterTheEmptyPane() {
        Pane p;
        QVERIFY(p.start());
        const QString a = apptest::selectChat(*p.model(), {message("user", "Kept")});
        QVERIFY(p.settled());
        QTRY_COMPARE(p.drawn(), QStringLiteral("Kept"));
        TranscriptWebView* view = p.bridge->webView();
        QSignalSpy loads(view->page(), &QWebEnginePage::loadStarted);
        webtest::js(view->page(), "window.__sameDocument = true");

        p.model()->setSelection(std::nullopt);
        QTRY_VERIFY(!p.detail->transcript()->isVisible());
        p.calls->take();
        // Hidden, the transcript sends nothing.
        p.store()->update(a, false, [](Chat& c) { c.messages.append(message("assistant", "Later")); });
        QCoreApplication::processEvents();
        QCOMPARE(p.calls->take(), QStringList());

        p.model()->setSelection(a);
        QTRY_VERIFY(p.detail->transcript()->isVisible());
        QVERIFY(p.settled());
        QCOMPARE(p.bridge->webView(), view);
        QCOMPARE(view->parentWidget(), p.detail->transcript());
        QTRY_COMPARE(p.drawn(), QStringLiteral("Kept | Later"));
        QCOMPARE(webtest::js(view->page(), "window.__sameDocument === true").toBool(), true);
        QCOMPARE(loads.size(), 0);
    }

    // Files dropped on the page join the draft in their order, once, and the composer is asked
    // for the focus.
    void filesDroppedOnThePageJoinTheDraft() {
        Pane p;
        QVERIFY(p.start());
        apptest::selectChat(*p.model(), {message("user", "Look at these")});
        QVERIFY(p.settled());
        const int focus = p.model()->focusComposer();
        QMimeData files;
        files.setUrls({writeFile(p.f.dir, "second.png", pngBytes()), QUrl("https://example.com/x.png"),
                       writeFile(p.f.dir, "first.png", pngBytes())});
        TranscriptWebView* view = p.bridge->webView();
        const QPoint at = view->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, {});
        QCoreApplication::sendEvent(view, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, {});
        QCoreApplication::sendEvent(view, &drop);
        QStringList names;
        for (const Attachment& f : p.model()->draftFiles())
            names.append(f.name);
        QCOMPARE(names, (QStringList{"second.png", "first.png"}));
        QCOMPARE(p.model()->focusComposer(), focus + 1);
        QCOMPARE(p.model()->toast(), std::nullopt);
    }

    // A chat open when the window first shows waits for the window's first frame before the web
    // engine starts, then comes up as any other.
    void aChatOpenAtStartWaitsForTheFirstFrame() {
        viewtest::ViewFixture f;
        QVERIFY(f.start());
        f.seedSession("sam", "Sam");
        f.withTranscript = true;
        AppModel* model = f.makeModel();
        apptest::selectChat(*model, {message("user", "Open from the start")});
        MainWindow window(model, f.theme.get(), f.preferences.get());
        window.resize(1000, 700);
        window.show();
        auto* detail = qobject_cast<DetailView*>(window.root()->detail());
        QVERIFY(detail && detail->transcript()->isVisible());
        TranscriptBridge* bridge = f.transcript.get();
        QVERIFY(!window.hasPainted());
        QVERIFY(!bridge->hasWebView());

        QTRY_VERIFY(window.hasPainted());
        QVERIFY(bridge->hasWebView());
        QCOMPARE(bridge->webView()->parentWidget(), detail->transcript());
        QTRY_VERIFY_WITH_TIMEOUT(bridge->isReady(), 30000);
        QTRY_COMPARE(webtest::js(bridge->webView()->page(),
                                 "[...document.querySelectorAll('article')].map(a => a.textContent.trim())"
                                 ".join(' | ')")
                         .toString(),
                     QStringLiteral("Open from the start"));
    }

    // As a new user would: ask in the composer, watch the answer come in, then copy it with the
    // page's own button and follow its link, with real clicks.
    void aNewUserReadsAnAnswerAndActsOnIt() {
        viewtest::ViewFixture f;
        apptest::RecordingLinks links;
        QVERIFY(f.start());
        f.seedSession("newcomer", "New Comer");
        f.links = &links;
        f.withTranscript = true;
        AppModel* model = f.makeModel();
        MainWindow window(model, f.theme.get(), f.preferences.get());
        window.resize(1000, 700);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QByteArray start = "Read [the guide](https://example.com/guide) first.\n\n";
        const QByteArray end = "```\nmake test\n```\n";
        // The first piece comes out whole once the report interval on the model's clock is over,
        // while the rest of the answer is still on its way.
        DevReply answer = apptest::streamed({DevChunk{start}, DevChunk{end, 0, true}});
        f.service.script("POST", "/api/chat", answer);

        auto* detail = qobject_cast<DetailView*>(window.root()->detail());
        QTRY_VERIFY(detail && detail->isVisible());
        detail->newChatAction()->trigger();
        ComposerView* composer = detail->composer();
        QTRY_VERIFY(composer->textView()->hasFocus());
        QTest::keyClicks(composer->textView(), "How do I run the tests?");
        QTest::keyClick(composer->textView(), Qt::Key_Return);

        TranscriptBridge* bridge = f.transcript.get();
        QTRY_VERIFY_WITH_TIMEOUT(bridge->hasWebView() && bridge->isReady(), 30000);
        QWebEnginePage* page = bridge->webView()->page();
        const auto drawn = [&] {
            return webtest::js(page, "[...document.querySelectorAll('article')].map(a => "
                                     "a.textContent.trim()).join(' | ') + (document.body.classList"
                                     ".contains('busy') ? ' (busy)' : '')")
                .toString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!model->store()->chat(model->selection())->messages.last().content.isEmpty(),
                                 20000);
        f.clock.advance(Milliseconds(100));
        QTRY_COMPARE_WITH_TIMEOUT(
            drawn(), QStringLiteral("How do I run the tests? | Read the guide first. (busy)"), 20000);
        f.service.release();
        // Finished: the code block under the paragraph, nothing running.
        const QString finished = "JSON.stringify([document.body.classList.contains('busy'), [...document."
                                 "querySelectorAll('.msg.assistant .md > * > *')].map(e => e.tagName + ' ' + "
                                 "(e.querySelector('pre') || e).textContent)])";
        QTRY_COMPARE_WITH_TIMEOUT(webtest::js(page, finished).toString(),
                                  QStringLiteral(R"([false,["P Read the guide first.","DIV make test\n"]])"),
                                  20000);
        QVERIFY(!model->isBusy());

        // Where an element of the answer is on screen, scrolled into view.
        const auto centre = [&](const QString& selector) {
            const QJsonArray r =
                webtest::jsJson(page, QStringLiteral("(() => { const e = document.querySelector('%1'); "
                                                     "e.scrollIntoView({block: 'center'}); const r = "
                                                     "e.getBoundingClientRect(); return [r.x + r.width / 2, "
                                                     "r.y + r.height / 2]; })()")
                                          .arg(selector))
                    .toArray();
            return r.size() == 2 ? QPoint(int(r[0].toDouble()), int(r[1].toDouble())) : QPoint(-1, -1);
        };
        QWidget* surface = bridge->webView()->focusProxy();
        QVERIFY(surface);
        QApplication::clipboard()->clear();
        const QPoint copy = centre(".msg.assistant .actions .copy");
        QVERIFY(copy.x() >= 0);
        QTest::mouseClick(surface, Qt::LeftButton, {}, copy);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::clipboard()->text(), QString::fromUtf8(start + end), 10000);

        const QPoint link = centre(".msg.assistant .md a");
        QVERIFY(link.x() >= 0);
        QTest::mouseClick(surface, Qt::LeftButton, {}, link);
        QTRY_COMPARE_WITH_TIMEOUT(links.opened, (QList<QUrl>{QUrl("https://example.com/guide")}), 10000);
        QCOMPARE(page->url(), rendererPageUrl());
    }

    // The web view belongs to the bridge: a transcript view that goes away leaves it for the next.
    void theWebViewOutlivesItsView() {
        Pane p;
        QVERIFY(p.start());
        apptest::selectChat(*p.model(), {message("user", "Still here")});
        QVERIFY(p.settled());
        QPointer<TranscriptWebView> view = p.bridge->webView();
        delete p.detail;
        p.detail = nullptr;
        QVERIFY(view);
        QVERIFY(!view->parentWidget());

        TranscriptView again(p.model());
        again.resize(600, 400);
        again.show();
        QCOMPARE(view->parentWidget(), &again);
        QTRY_COMPARE(p.drawn(), QStringLiteral("Still here"));
    }
};

TESMOR_WEB_TEST_MAIN(TestTranscriptView)
#include "tst_transcriptview.moc"
