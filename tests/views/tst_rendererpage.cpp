// The transcript page in the real web engine: its calls, its drawing of a streamed answer, its
// links, and its handling of untrusted content.

#include "WebTestSupport.h"

#include <QTest>

using namespace tesmor;

namespace {

// The pending key is left out rather than set to false, so a finished message has the same shape
// as one that was never streamed.
QJsonObject message(const QString& id, const QString& role, const QString& content, bool pending = false) {
    QJsonObject m{{"id", id}, {"role", role}, {"content", content}};
    if (pending)
        m.insert("pending", true);
    return m;
}

QJsonObject chat(const QString& id, const QJsonArray& messages) {
    return QJsonObject{{"id", id}, {"messages", messages}};
}

// Streams `text` into message "s" one character at a time (drawing after each step), then
// finishes it, and draws the same finished text in one go as message "w". Returns what the
// page found: "same" (streamed body equals the one-shot body), "whole" (the body's blocks
// together equal the text drawn as one document) and "kept" (no finished block was ever
// redrawn or moved while the text grew).
const char* kStreamCheck = R"JS(
(function (text) {
  const body = (id) => [...document.querySelectorAll('article')].find((a) => a.__id === id).querySelector('.md');
  window.tesmor.setChat({ id: 'c', messages: [] });
  window.tesmorPage.flush();
  let kept = true;
  const seen = [];
  for (let end = 0; end <= text.length; end++) {
    window.tesmor.upsert({ id: 's', role: 'assistant', content: text.slice(0, end), pending: true });
    window.tesmorPage.flush();
    if (end === 0) document.querySelector('article').__id = 's';
    const blocks = [...body('s').querySelectorAll(':scope > .chunk > *')];
    for (let i = 0; i < seen.length; i++) {
      if (blocks[i] !== seen[i].node || blocks[i].outerHTML !== seen[i].html) kept = false;
    }
    for (let i = seen.length; i < blocks.length; i++) seen.push({ node: blocks[i], html: blocks[i].outerHTML });
  }
  window.tesmor.upsert({ id: 's', role: 'assistant', content: text });
  window.tesmor.upsert({ id: 'w', role: 'assistant', content: text });
  window.tesmorPage.flush();
  document.querySelectorAll('article')[1].__id = 'w';
  const streamed = body('s');
  const pieces = [...streamed.children].map((c) => c.innerHTML).join('');
  return {
    same: streamed.innerHTML === body('w').innerHTML,
    whole: pieces === window.tesmorPage.renderWhole(text),
    kept,
    chunks: streamed.querySelectorAll(':scope > .chunk').length,
    tailEmpty: streamed.querySelector('.tail').childNodes.length === 0,
  };
})
)JS";

} // namespace

// One fixture, with one loaded page, serves all the tests, since init only resets the page's
// state. A test pushes JSON through window.tesmor, calls flush to have it drawn now instead of at
// the next frame, and then reads the DOM, the posted messages or the log of requested addresses.
// Tests that reload the page must wait for it to be ready again before they call it.
class TestRendererPage : public QObject {
    Q_OBJECT

    std::unique_ptr<webtest::Fixture> f;
    // The addresses requested by the first load, copied in initTestCase because init clears the
    // log before the first test can look at it.
    QList<QUrl> firstLoad;

    // The comma operator makes the script's value true whatever its last call returns. The script
    // must therefore end in an expression: several statements are fine, but a semicolon at the end
    // would be a syntax error. A failed comparison returns from this helper only, so the calling
    // test is marked as failed but runs on.
    void call(const QString& script) { QCOMPARE(f->run(script + QStringLiteral(", true")).toBool(), true); }

    // What the page posted apart from its reads of link previews, which it makes by itself for
    // the web links of a finished answer. Those must be plain unfurl requests of web addresses.
    QJsonArray actions() {
        QJsonArray out;
        for (const QJsonValue& v : f->posted()) {
            const QJsonObject m = v.toObject();
            if (m.value("type") == QLatin1String("fetch")) {
                const QString path = m.value("path").toString();
                const QString url = QUrl::fromPercentEncoding(path.mid(16).toUtf8());
                if (path.startsWith("/api/unfurl?url=") && m.value("method") == QLatin1String("GET") &&
                    QUrl(url).isValid() && (url.startsWith("https://") || url.startsWith("http://")))
                    continue;
            }
            // A fetch of another path, with another method or for another kind of address ends up
            // here too, so it breaks the exact comparisons in the tests.
            out.append(m);
        }
        return out;
    }
    void flush() { call(QStringLiteral("window.tesmorPage.flush()")); }

private slots:
    void initTestCase() {
        f = std::make_unique<webtest::Fixture>();
        // The order counts: the page must be loaded and ready before its addresses are copied, or
        // the list could be incomplete.
        QVERIFY(f->load());
        QVERIFY(f->waitReady());
        firstLoad = f->log->urls();
    }
    // Takes the page down while the test run is still going, instead of leaving it to the
    // destruction of the test object.
    void cleanupTestCase() { f.reset(); }
    // Each test starts from an empty transcript with nothing posted since "ready".
    void init() {
        // Undoes what a test may have left behind: the chat, the busy state and the theme. This
        // runs before each data row as well, not just before each test function.
        call("window.tesmor.setChat(null); window.tesmor.setBusy(false); window.tesmor.setTheme('light')");
        flush();
        // Keeps entry 0, the "ready" message, and drops the rest. Tests therefore count from 1: a
        // size of 1 means that nothing was posted since. It comes after the flush so that anything
        // posted while the old chat is cleared away goes too.
        call("window.__posted.splice(1)");
        f->log->clear();
    }

    void postsReadyFirstOnEveryLoad() {
        // init has cut the list down to its first entry, so this shows that "ready" came before
        // anything else the page posted.
        QCOMPARE(f->posted(), (QJsonArray{QJsonObject{{"type", "ready"}}}));
        // Object.keys gives the names in the order they were defined, so this pins both the set of
        // calls and their order. A call added to the page has to be added here as well.
        QCOMPARE(f->run("Object.keys(window.tesmor).join(',')").toString(),
                 QStringLiteral("setChat,upsert,setBusy,setTheme,setAudio,scrollToBottom,fetchResult"));
        // The page loaded nothing but its own files.
        QCOMPARE(firstLoad, (QList<QUrl>{QUrl("tesmor-app://renderer/index.html"),
                                         QUrl("tesmor-app://renderer/page.css"),
                                         QUrl("tesmor-app://renderer/page.js")}));
        // Emptied so that the "ready" found after the reload cannot be the one from before it.
        call("window.__posted.length = 0");
        QVERIFY(f->load());
        QVERIFY(f->waitReady());
        QCOMPARE(f->posted(), (QJsonArray{QJsonObject{{"type", "ready"}}}));
    }

    void drawsAPushedChatAndItsUpdates() {
        const QJsonArray messages{message("u1", "user", "What is **2+2**?"),
                                  QJsonObject{{"id", "a1"},
                                              {"role", "assistant"},
                                              {"content", "It is **4**."},
                                              {"route", QJsonObject{{"name", "Model Nine"}}}}};
        call("window.tesmor.setChat(" + webtest::literal(chat("c1", messages)) + ")");
        flush();
        // The class names, in document order, show both the roles and the order in which the
        // messages are drawn.
        QCOMPARE(f->json("[...document.querySelectorAll('article')].map(a => a.className)"),
                 (QJsonValue(QJsonArray{"msg user", "msg assistant"})));
        // The user's text is shown as it was typed; the answer as Markdown.
        QCOMPARE(f->run("document.querySelector('.msg.user .text').textContent").toString(),
                 QStringLiteral("What is **2+2**?"));
        QCOMPARE(f->run("document.querySelector('.msg.assistant .md strong').textContent").toString(),
                 QStringLiteral("4"));
        QCOMPARE(f->run("document.querySelector('.msg.assistant .route').textContent").toString(),
                 QStringLiteral("Model Nine"));

        // upsert replaces a message with the same id and appends one with a new id.
        call("window.tesmor.upsert(" + webtest::literal(message("a1", "assistant", "It is *four*.")) + ")");
        call("window.tesmor.upsert(" + webtest::literal(message("u2", "user", "Thanks")) + ")");
        flush();
        // The new "a1" carries no route, and "Model Nine" is gone from its text: upsert replaces
        // the whole message and does not merge fields into the old one. The position stays, as
        // "a1" is still second.
        QCOMPARE(f->json("[...document.querySelectorAll('article')].map(a => a.textContent.trim())"),
                 (QJsonValue(QJsonArray{"What is **2+2**?", "It is four.", "Thanks"})));

        // Several calls between two frames (here: within one task) are drawn once, at the next
        // frame, with the last text.
        QString burst = "window.tesmorPage.measure(true)";
        // Builds one script with five versions of the same message, from "x" to "xxxxx". Because
        // it runs as one task, no frame can come between the calls.
        for (int i = 0; i < 5; ++i)
            burst += "; window.tesmor.upsert(" +
                     webtest::literal(message("a2", "assistant", QString(i + 1, 'x'), true)) + ")";
        call(burst);
        // No flush here, since the point is that the page draws by itself at the next frame. The
        // four articles are u1, a1, u2 and the new a2.
        QVERIFY(QTest::qWaitFor(
            [&] { return f->run("document.querySelectorAll('article').length").toInt() == 4; }));
        // One recorded entry for five upserts shows that they were drawn together; the text below
        // shows that the last one won.
        QCOMPARE(f->run("window.tesmorPage.measure(false).length").toInt(), 1);
        QCOMPARE(f->run("document.querySelector('article:last-child .md').textContent.trim()").toString(),
                 QStringLiteral("xxxxx"));

        call("window.tesmor.setChat(null)");
        flush();
        QCOMPARE(f->run("document.querySelectorAll('article').length").toInt(), 0);
        // Nothing drawn posts anything.
        QCOMPARE(f->posted().size(), 1);
    }

    // Compares DOM nodes by identity across redraws. The nodes are kept in globals of the page, as
    // a node cannot be carried over to C++ and back.
    void finishedBlocksKeepTheirNodesWhileTheTailStreams() {
        call("window.tesmor.setChat(" + webtest::literal(chat("c", {})) + ")");
        QString text = "First paragraph with *emphasis*.\n\n";
        // The blank line ends the first paragraph, so it moves into a chunk. "Second\nTail" has no
        // blank line after it and could still grow, so it stays in the tail.
        call("window.tesmor.upsert(" +
             webtest::literal(message("a", "assistant", text + "Second\nTail", true)) + ")");
        flush();
        call("window.first = document.querySelector('.md > .chunk > p'); window.tail = "
             "document.querySelector('.md > "
             ".tail > p')");
        QCOMPARE(f->run("window.first.textContent").toString(),
                 QStringLiteral("First paragraph with emphasis."));
        for (int i = 0; i < 20; ++i) {
            // Each pass adds a paragraph and a list that are closed by blank lines, so more
            // finished blocks pile up behind the first one while the text keeps growing.
            text += QStringLiteral("Second %1\n\n- item\n- item %1\n\n").arg(i);
            call("window.tesmor.upsert(" + webtest::literal(message("a", "assistant", text + "Tail", true)) +
                 ")");
            flush();
            // The operator === holds only for the very same node, so a redrawn paragraph with
            // equal text would fail here.
            QVERIFY(f->run("document.querySelector('.md > .chunk > p') === window.first").toBool());
        }
        // The tail is drawn anew; the finished blocks sit in chunks the engine may skip off screen.
        QVERIFY(f->run("document.querySelector('.md > .tail > p') !== window.tail").toBool());
        // It holds only what may still change: the last list (a line could continue it) and the
        // unfinished line.
        QCOMPARE(
            f->json("[...document.querySelector('.md > .tail').children].map(e => e.textContent.trim())"),
            QJsonValue(QJsonArray{"item\nitem 19", "Tail"}));
        // The count is left open because how many blocks share a chunk is the page's own choice; a
        // fixed number would tie the test to it.
        QVERIFY(f->run("document.querySelectorAll('.md > .chunk').length").toInt() >= 1);
        QCOMPARE(
            f->run("getComputedStyle(document.querySelector('.md > .chunk')).contentVisibility").toString(),
            QStringLiteral("auto"));
    }

    // The rows hold text whose meaning depends on what comes later, which is where drawing piece
    // by piece can go wrong. The test compares renderings with each other and not with expected
    // HTML, so a row does not say how its text should look.
    void streamedAnswerEndsAsTheOneShotRendering_data() {
        QTest::addColumn<QString>("text");
        // A blank line does not end a list: "- c" continues the one begun by "- a", and the gap
        // turns the whole list loose, which changes how the items already drawn are marked up. The
        // list can be called finished only once "After" arrives.
        QTest::newRow("loose and tight lists")
            << "Intro\n- a\n- b\n\n- c\n\n  more of c\n\nAfter\n\n1. one\n2. two\n\n"
               "3. three\n\n10. ten\n\nEnd";
        // Blank lines inside a fence do not end the block, and "# done" in it is no heading. The
        // last fence is never closed, so it runs to the end of the text.
        QTest::newRow("fence with blank lines") << "Code:\n\n```python\ndef f():\n\n    return 1\n\n\n# "
                                                   "done\n```\n\nText after.\n\n```\nunclosed\n\n";
        // Two indented pieces with a blank line between them form one code block, while three
        // spaces of indent are too few for code.
        QTest::newRow("indented code over blank lines")
            << "Para\n\n    code 1\n\n    code 2\n\n   not code\n\nEnd";
        QTest::newRow("display and inline math")
            << "Euler: $e^{i\\pi}+1=0$ and $$x^2$$ inline.\n\n$$\n\\int_0^1 x\\,dx = "
               "\\tfrac12\n$$\n\n\\[\na^2+b^2=c^2\n\\]"
               "\n\n$$ y = 2 $$ (1)\n\nCosts $5 and $6.";
        QTest::newRow("math never crosses a blank line") << "$$ a\n\nstill text\n\nb $$\n\nEnd";
        // The line "| a | b |" is an ordinary paragraph until the row of dashes below it arrives
        // and makes it the head of a table.
        QTest::newRow("tables")
            << "| a | b |\n|:--|--:|\n| 1 | 2 |\n| 3 | 4 |\n\nText\n| x |\n|---|\n| y |\n\nAfter";
        // "Title" reads as a paragraph until its underline arrives, and "lazy line" still belongs
        // to the quote though it has no ">" of its own.
        QTest::newRow("headings, rules, quotes")
            << "Title\n=====\n\nSub\n---\n\n> quote\nlazy line\n\n> second\n\n***\n"
               "\n# Atx\ntext right after";
        // In standard Markdown a later definition would turn the earlier "[x]" into a link, and so
        // change a block that is already finished. Leaving such lines as text lets finished blocks
        // stay as they are.
        QTest::newRow("reference-like lines stay text")
            << "See [x] here.\n\n[x]: https://example.com/\n\nDone";
        // QStringLiteral takes its length from the array, so the zero byte before "here" stays in
        // the text; a plain char pointer would end there. Streaming by single characters also cuts
        // "\r\n" in two, so for one step the text ends in a lone "\r".
        QTest::newRow("line breaks of every kind")
            << QStringLiteral("a\r\nb\r\n\r\n- c\r- d\r\rtext\n\nend\0here");
        QTest::newRow("links and images")
            << "Visit <https://example.com> or "
               "[docs](https://example.com/docs).\n\n![chart](https://example.com/c.png)"
               "\n\nwww.example.org";
    }

    void streamedAnswerEndsAsTheOneShotRendering() {
        QFETCH(QString, text);
        // kStreamCheck is a function in parentheses, so adding the quoted text in parentheses
        // calls it. A text of n UTF-16 units is drawn n + 1 times, from the empty text to the full
        // one. The script finds its articles by a mark it sets on the node once, so an article
        // node has to outlive the redraws of its message.
        const QJsonObject result =
            f->json(QString::fromUtf8(kStreamCheck) + "(" + webtest::literal(text) + ")").toObject();
        QVERIFY2(result.value("kept").toBool(), "a finished block was redrawn");
        // This compares the full body markup, chunk wrappers included, so the streamed text must
        // also be split into the same chunks. The next check joins the contents of the wrappers
        // and so looks at the blocks alone.
        QVERIFY2(result.value("same").toBool(), "streamed body differs from the one-shot body");
        QVERIFY2(result.value("whole").toBool(), "the body's blocks differ from the text drawn in one piece");
        QVERIFY(result.value("chunks").toInt() >= 1);
        // Once the message is no longer pending nothing can change any more, so the last block has
        // to leave the tail, even an unclosed fence.
        QVERIFY(result.value("tailEmpty").toBool());
    }

    // One answer holds both kinds of image. The embedded PNG stays an image, while the one from
    // the web becomes a link with its alt text "a chart" as the label, so that drawing the answer
    // requests nothing from the web.
    void webImagesBecomeLinks() {
        call("window.tesmor.setChat(" +
             webtest::literal(
                 chat("c", {message("a", "assistant",
                                    "![a chart](https://example.com/chart.png) and ![dot](data:image/"
                                    "png;base64,iVBORw0KGgo=)")})) +
             ")");
        flush();
        QCOMPARE(f->json("[...document.querySelectorAll('.md img')].map(i => i.getAttribute('src'))"),
                 QJsonValue(QJsonArray{"data:image/png;base64,iVBORw0KGgo="}));
        QCOMPARE(
            f->json("[...document.querySelectorAll('.md a.image-link')].map(a => [a.getAttribute('href'), "
                    "a.textContent])"),
            QJsonValue(QJsonArray{QJsonArray{"https://example.com/chart.png", "a chart"}}));
        // init emptied the log, so it holds just the requests made since this test began.
        for (const QUrl& url : f->log->urls())
            QVERIFY2(url.scheme() == "tesmor-app", qPrintable(url.toString()));
    }

    void userClicksOnLinksPostOpenLink_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("posted"); // the "url" of the openLink posted, or empty for none
        QTest::newRow("https") << "[site](https://example.com/a?b=1#c)"
                               << "https://example.com/a?b=1#c";
        // The expected address ends in a slash that the text lacks: what is posted is the parsed
        // form of the address, not the text as written.
        QTest::newRow("a bare address") << "see http://www.example.org now"
                                        << "http://www.example.org/";
        QTest::newRow("mailto") << "[mail](mailto:someone@example.com)"
                                << "mailto:someone@example.com";
        QTest::newRow("a web image shown as a link") << "![pic](https://example.com/p.png)"
                                                     << "https://example.com/p.png";
        // This row and the next are still drawn as links, since the test needs one to click and
        // counts it at the end. It is the click that must post nothing.
        QTest::newRow("the app's own file") << "[file](tesmor-app://file/abcd1234)"
                                            << "";
        QTest::newRow("another scheme") << "[ftp](ftp://example.com/x)"
                                        << "";
    }

    void userClicksOnLinksPostOpenLink() {
        QFETCH(QString, markdown);
        QFETCH(QString, posted);
        call("window.tesmor.setChat(" + webtest::literal(chat("c", {message("a", "assistant", markdown)})) +
             ")");
        flush();
        // Scrolls first and measures afterwards, because the rectangle is relative to the visible
        // part of the page. The result is the centre of the link, which serves directly as a
        // widget position while the page is not zoomed.
        const QJsonArray point =
            f->json("(() => { const a = document.querySelector('.md a'); a.scrollIntoView(); "
                    "const r = a.getBoundingClientRect(); return [r.x + r.width / 2, r.y + "
                    "r.height / 2]; })()")
                .toArray();
        QCOMPARE(point.size(), 2);
        // A click of the page's own script is not the user's: nothing is posted for it.
        call("document.querySelector('.md a').click()");
        // The 1 is the "ready" message alone. actions is used here and not posted, because the
        // page asks for previews of web links on its own.
        QCOMPARE(actions().size(), 1);

        // The web view hands its input to an inner widget, its focus proxy; a mouse event sent to
        // the view itself would not reach the page. Only input that arrives this way counts as the
        // user's.
        QTest::mouseClick(f->view->focusProxy(), Qt::LeftButton, {},
                          QPoint(int(point[0].toDouble()), int(point[1].toDouble())));
        const QJsonArray expected = posted.isEmpty()
                                        ? QJsonArray{QJsonObject{{"type", "ready"}}}
                                        : QJsonArray{QJsonObject{{"type", "ready"}},
                                                     QJsonObject{{"type", "openLink"}, {"url", posted}}};
        // An expected message can be waited for and ends the wait as soon as it arrives. That
        // nothing comes can only be seen by letting some time pass, so the other rows wait a fixed
        // 300 ms.
        if (!posted.isEmpty())
            QVERIFY(QTest::qWaitFor([&] { return actions().size() == 2; }, 5000));
        else
            QTest::qWait(300);
        QCOMPARE(actions(), expected);
        // The page stays where it is.
        QCOMPARE(f->page()->url(), rendererPageUrl());
        // The link is still in the document, so the click did not replace or empty the transcript.
        QCOMPARE(f->run("document.querySelectorAll('.md a').length").toInt(), 1);
    }

    void untrustedContentStaysInert_data() {
        QTest::addColumn<QJsonArray>("messages");
        // Sends the same content as a user message and as an answer, because the two are drawn in
        // different ways: one as typed, the other as Markdown.
        const auto answer = [](const QString& content) {
            return QJsonArray{message("u", "user", content), message("a", "assistant", content)};
        };
        // In most rows the content tries to set window.__pwned, so one look at that variable tells
        // whether any of it ran.
        QTest::newRow("script") << answer("<script>window.__pwned = 1</script>");
        QTest::newRow("event handlers")
            << answer("<img src=x onerror=\"window.__pwned=1\"> <svg onload=\"window.__pwned=1\"></svg> "
                      "<details open ontoggle=\"window.__pwned=1\"> <body onload=window.__pwned=1>");
        // Different spellings of script addresses, by mixed case, an entity or a percent escape,
        // so a plain comparison with the lower-case scheme is not enough to catch them all.
        QTest::newRow("script links")
            << answer("[a](javascript:window.__pwned=1) [b](JaVaScRiPt:window.__pwned=1) "
                      "[c](&#106;avascript:window.__pwned=1) [d](java%0ascript:window.__pwned=1) "
                      "<javascript:window.__pwned=1> [e](vbscript:x) [f](file:///etc/passwd)");
        // A data address is not refused or accepted as such: the check at the end lets through
        // bitmap types for images, but no data address for links.
        QTest::newRow("data links and images")
            << answer("[x](data:text/html;base64,PHNjcmlwdD53aW5kb3cuX19wd25lZD0xPC9zY3JpcHQ+) "
                      "![y](data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9IndpbmRvdy5fX3B3bmVkPTEiLz4=)");
        // The quotes try to end the attribute they are placed in, so that the text after them
        // would be read as a new attribute.
        QTest::newRow("attribute break-outs")
            << answer("[t](https://example.com \"a\\\" onmouseover=\\\"window.__pwned=1\") "
                      "<https://example.com/\"onmouseover=\"window.__pwned=1> "
                      "![i](https://example.com/x.png\"onerror=\"window.__pwned=1)");
        // Markup that parses differently depending on where it stands. The content of noscript,
        // for one, is plain text where scripting is on and elements where it is off, so HTML that
        // is parsed twice may change its meaning.
        QTest::newRow("mutation vectors")
            << answer("<noscript><p title=\"</noscript><img src=x onerror=window.__pwned=1>\"> "
                      "<math><mtext><table><mglyph><style><img src=x onerror=window.__pwned=1></style> "
                      "<svg><style><img src=x onerror=window.__pwned=1></style></svg>");
        // These commands put an address, an attribute or a style into the drawn formula, so math
        // output has to meet the same rules as the rest of the answer.
        QTest::newRow("math commands")
            << answer("$\\href{javascript:window.__pwned=1}{x}$ $\\url{javascript:window.__pwned=1}$ "
                      "$\\htmlData{x=1}{y}$ $\\includegraphics{https://evil.example/m.png}$ "
                      "$\\htmlStyle{background:url(https://evil.example/s.png)}{z}$ "
                      "$\\color{red;background:url(https://evil.example/c.png)}{w}$\n\n"
                      "$$\\href{javascript:window.__pwned=1}{x}$$");
        // Here the markup has to be shown as code, so it must reach the page as text and not as
        // elements.
        QTest::newRow("code") << answer("```html\n<script>window.__pwned=1</script>\n```\n\n`<img src=x "
                                        "onerror=window.__pwned=1>`");
        QTest::newRow("web and file images")
            << answer("![t](https://evil.example/track.png) ![f](tesmor-app://file/abcd1234) "
                      "<img src=\"https://evil.example/raw.png\">");
        // Goes into the fields outside the Markdown content, such as attachment names, the route,
        // the activity, errors, prompts and lyrics. A field newly drawn by the page should get a
        // place in this row.
        const QString markup = "<img src=x onerror=window.__pwned=1><b>bold</b>";
        QTest::newRow("markup in names and fields") << QJsonArray{
            QJsonObject{
                {"id", "u"},
                {"role", "user"},
                {"content", markup},
                {"attachments",
                 QJsonArray{QJsonObject{{"name", markup},
                                        {"mediaType", "image/png"},
                                        {"dataUrl", "javascript:window.__pwned=1"}},
                            QJsonObject{{"name", markup},
                                        {"mediaType", "image/png"},
                                        {"dataUrl", "https://evil.example/a.png"}},
                            QJsonObject{{"name", markup},
                                        {"mediaType", "application/pdf"},
                                        {"dataUrl", "data:text/html,<script>window.__pwned=1</script>"}}}}},
            QJsonObject{{"id", "a"},
                        {"role", "assistant"},
                        {"content", ""},
                        {"route", QJsonObject{{"name", markup}}},
                        {"activity", QJsonObject{{"phase", markup},
                                                 {"searches", QJsonArray{markup}},
                                                 {"steps", QJsonArray{markup}}}},
                        {"error", QJsonObject{{"message", markup}}}},
            QJsonObject{
                {"id", "m1"},
                {"role", "assistant"},
                {"content", ""},
                {"media",
                 QJsonObject{{"type", "image"}, {"url", "javascript:window.__pwned=1"}, {"prompt", markup}}}},
            QJsonObject{{"id", "m2"},
                        {"role", "assistant"},
                        {"content", ""},
                        {"media", QJsonObject{{"type", "video"},
                                              {"url", "data:text/html,<script>window.__pwned=1</script>"},
                                              {"prompt", markup}}}},
            QJsonObject{{"id", "m3"},
                        {"role", "assistant"},
                        {"content", ""},
                        {"media", QJsonObject{{"type", "music"},
                                              {"status", "error"},
                                              {"message", markup},
                                              {"lyrics", markup}}}}};
    }

    void untrustedContentStaysInert() {
        QFETCH(QJsonArray, messages);
        call("window.tesmor.setChat(" + webtest::literal(chat("c", messages)) + ")");
        flush();
        // Give failed loads and their handlers time to fire.
        QTest::qWait(400);
        // The variable is created by nothing but the test content, so undefined means that no
        // handler, script or script address ran.
        QVERIFY(f->run("window.__pwned === undefined").toBool());
        // Nothing was posted: no message the content could have sent through the channel.
        QCOMPARE(actions(), (QJsonArray{QJsonObject{{"type", "ready"}}}));
        // Nothing loaded but the page's own files (a math font), neither from the web nor from
        // the app's cached files.
        for (const QUrl& url : f->log->urls())
            QVERIFY2(url.toString().startsWith("tesmor-app://renderer/"), qPrintable(url.toString()));
        // Nothing in the drawn transcript can run or fetch.
        const QJsonObject dom = f->json(R"JS((() => {
            const t = document.getElementById('transcript');
            const all = [...t.querySelectorAll('*')];
            return {
              handlers: all.filter(e => [...e.attributes].some(a => a.name.startsWith('on'))).length,
              active: t.querySelectorAll('script, iframe, frame, object, embed, form, style, link, meta, base, use, foreignObject').length,
              badLinks: [...t.querySelectorAll('[href]')].filter(e => !/^(https?|mailto|tesmor-app):/i.test(e.getAttribute('href'))).length,
              badImages: [...t.querySelectorAll('img, video, audio')].filter(e => !/^data:image\/(png|jpeg|gif|webp)[;,]/i.test(e.getAttribute('src') || '')).length,
              styles: all.filter(e => /url\(/i.test(e.getAttribute('style') || '')).length,
            };
          })())JS")
                                    .toObject();
        // Counts what is left in the DOM, so markup that is present but did not fire within the
        // wait is found too. Links may use http, https, mailto and the app's own scheme. An image
        // or player counts as bad unless its source is an embedded PNG, JPEG, GIF or WebP, and one
        // without a source is bad as well.
        QCOMPARE(dom, (QJsonObject{
                          {"handlers", 0}, {"active", 0}, {"badLinks", 0}, {"badImages", 0}, {"styles", 0}}));
    }

    void showsThemeBusyAudioAndScrolls() {
        QJsonArray messages;
        // Even numbers are the user's and odd ones answers, so the last message, m29, is an
        // answer. Thirty messages of two paragraphs are meant to be taller than the view, as the
        // scroll checks need something to scroll.
        for (int i = 0; i < 30; ++i)
            messages.append(message(QString("m%1").arg(i), i % 2 ? "assistant" : "user",
                                    QString("Line %1\n\ntext").arg(i)));
        call("window.tesmor.setChat(" + webtest::literal(chat("c", messages)) + ")");
        flush();
        // The height still hidden below the visible part. The checks allow 1 because scroll
        // positions can be fractional while the heights are whole numbers.
        const auto bottomGap = [&] {
            return f
                ->run("(() => { const s = document.scrollingElement; return s.scrollHeight - s.scrollTop - "
                      "s.clientHeight; })()")
                .toInt();
        };
        // No scroll call was made yet: a newly set chat opens at its end.
        QVERIFY(bottomGap() <= 1);
        call("window.scrollTo(0, 0)");
        call("window.tesmor.scrollToBottom()");
        flush();
        QVERIFY(bottomGap() <= 1);

        call("window.tesmor.setTheme('dark')");
        // Read without a flush, as the theme is applied within the call and does not wait for a
        // frame.
        QCOMPARE(f->run("document.documentElement.dataset.theme").toString(), QStringLiteral("dark"));
        call("window.tesmor.setTheme('light')");
        QCOMPARE(f->run("document.documentElement.dataset.theme").toString(), QStringLiteral("light"));

        // "Ask again" belongs to the last answer, and not while an answer runs.
        const QString retryButtons = "document.querySelectorAll('.msg .retry').length";
        // There are 15 answers in the chat but one button, and the next check places it in the
        // last message.
        QCOMPARE(f->run(retryButtons).toInt(), 1);
        QVERIFY(f->run("document.querySelector('.msg:last-child .retry') !== null").toBool());
        call("window.tesmor.setBusy(true)");
        flush();
        QCOMPARE(f->run(retryButtons).toInt(), 0);
        call("window.tesmor.setBusy(false)");
        flush();
        QCOMPARE(f->run(retryButtons).toInt(), 1);

        // The speak buttons belong to the answers m1, m3, m5 and so on, so index 2 is the button
        // of m5, the id used in the loop.
        const QString speak = "document.querySelectorAll('.msg .speak')[2]";
        // "idle" comes last on purpose: the label checked after the loop is the one for a message
        // that is not being read.
        for (const char* state : {"loading", "playing", "idle"}) {
            call(QString("window.tesmor.setAudio('m5', '%1')").arg(state));
            flush();
            QCOMPARE(f->run(speak + ".dataset.audio").toString(), QString::fromLatin1(state));
        }
        QCOMPARE(f->run(speak + ".getAttribute('aria-label')").toString(), QStringLiteral("Read aloud"));
    }

    void fetchIdsNeverRepeatAcrossLoads() {
        const QJsonObject withLink = message("a", "assistant", "Read [this](https://example.com/page).");
        // Draws an answer with a web link and returns the id of the preview request the page posts
        // for it, or -1 if none or a different one comes. It reads posted because actions filters
        // out just these requests. The request is expected at index 1, right behind "ready", which
        // holds after init and again after a reload.
        const auto fetchId = [&]() -> double {
            call("window.tesmor.setChat(" + webtest::literal(chat("c", {withLink})) + ")");
            flush();
            if (!QTest::qWaitFor([&] { return f->posted().size() == 2; }, 5000))
                return -1;
            const QJsonObject fetch = f->posted().at(1).toObject();
            if (fetch.value("type") != QLatin1String("fetch") ||
                fetch.value("path") != QLatin1String("/api/unfurl?url=https%3A%2F%2Fexample.com%2Fpage"))
                return -1;
            return fetch.value("id").toDouble();
        };
        const double first = fetchId();
        // Below 2^53 a double holds every whole number exactly, so the id survives the trip
        // through JSON and the cast to qint64 below unchanged.
        QVERIFY(first >= 0 && first < 9007199254740992.0 && first == std::floor(first));
        QVERIFY(f->load());
        QVERIFY(f->waitReady());
        const double second = fetchId();
        QVERIFY(second >= 0);
        // A page that simply counted from the same start on each load would give the same id twice
        // and fail here.
        QVERIFY(second != first);

        // An answer to the earlier load's request is not this page's; its own answer is shown.
        const QString card =
            "JSON.stringify([...document.querySelectorAll('.preview')].map(p => p.textContent))";
        const QString body = R"({"title":"<b>Page</b> title","description":"About it","siteName":"Example"})";
        // The cast makes arg write the id as plain digits; a double would be written with six
        // significant digits, and a large id would no longer match.
        call(QString("window.tesmor.fetchResult(%1, 200, %2, 'application/json')")
                 .arg(qint64(first))
                 .arg(webtest::literal(body)));
        flush();
        // Flushed first, so the empty list means that the answer was ignored and not merely that
        // it was still undrawn.
        QCOMPARE(f->run(card).toString(), QStringLiteral("[]"));
        call(QString("window.tesmor.fetchResult(%1, 200, %2, 'application/json')")
                 .arg(qint64(second))
                 .arg(webtest::literal(body)));
        QVERIFY(QTest::qWaitFor([&] { return f->run(card).toString() != "[]"; }, 3000));
        // The tags in the title appear as characters, so the title was set as text. Title,
        // description and site name run together because textContent puts nothing between
        // elements.
        QCOMPARE(f->run(card).toString(), QStringLiteral(R"(["<b>Page</b> titleAbout itExample"])"));
        // A second answer with the same id changes nothing.
        call(QString("window.tesmor.fetchResult(%1, 200, '{}', 'application/json')").arg(qint64(second)));
        // The empty object would have cleared or changed the card if the id were still open; an id
        // is used up by its first answer.
        QCOMPARE(f->run(card).toString(), QStringLiteral(R"(["<b>Page</b> titleAbout itExample"])"));
    }
};

TESMOR_WEB_TEST_MAIN(TestRendererPage)
#include "tst_rendererpage.moc"
