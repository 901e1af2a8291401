// One update of a streamed answer through the real transcript bridge and the real web engine,
// for an answer of prose, lists, code, tables and math at 10 kB, 100 kB and 1 MB.
//
// The program's side, timed in the bridge's show(): "display" rewrites the message for the page,
// "encode" writes it as the JSON literal of the script, "show" is the whole call (display,
// encode, the comparison with what the page shows and the hand-off to the engine). "answered" is
// the time until the page has run the script (the engine reads the literal there). The page's
// side, timed inside the page: parsing Markdown, drawing (markup, cleaning, DOM) and laying out.
//
// "update" is the streaming path: the answer grown by about 100 characters, which the bridge
// sends as one upsert and the page draws as its unfinished tail only. "full" is the whole chat
// sent and drawn again (a chat switch), as a page that re-rendered on every update would.
//
//   bench_renderer [updates per size]

#include "app/AppModel.h"
#include "auth/AuthTestSupport.h"
#include "views/TranscriptBridge.h"
#include "views/TranscriptWebView.h"
#include "views/WebTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace tesmor;

namespace {

// A long answer as a model writes one: sections of prose, lists, code, a table and math.
QString answer(int size) {
    QString out;
    for (int i = 0; out.size() < size; ++i) {
        out += QStringLiteral("## Section %1\n\n").arg(i);
        out += QStringLiteral(
                   "This part explains step %1 with **bold words**, *a little emphasis*, `inline code` "
                   "and [a link](https://example.com/%1). It goes on for a while, as answers do, "
                   "so that the paragraph wraps over a few lines of the transcript.\n\n")
                   .arg(i);
        out += QStringLiteral("- a first point about %1\n- a second point with `code`\n- a third point\n\n"
                              "1. one\n2. two\n3. three\n\n")
                   .arg(i);
        out += QStringLiteral("```python\ndef step_%1(values):\n    total = 0\n    for v in values:\n"
                              "        total += v * %1\n    return total\n```\n\n")
                   .arg(i);
        out += QStringLiteral(
                   "| name | value | note |\n|---|--:|---|\n| alpha | %1 | first |\n| beta | %2 | second |\n"
                   "| gamma | %3 | third |\n\n")
                   .arg(i)
                   .arg(i * 2)
                   .arg(i * 3);
        out +=
            QStringLiteral("$$\n\\sum_{k=0}^{%1} k^2 = \\frac{n(n+1)(2n+1)}{6}\n$$\n\nWith $a^2 + b^2 = c^2$ "
                           "inline, the section ends.\n\n")
                .arg(i);
    }
    return out;
}

ChatMessage question() {
    ChatMessage m;
    m.id = QStringLiteral("u1");
    m.role = QStringLiteral("user");
    m.content = QStringLiteral("Explain.");
    return m;
}

Chat chatWith(const QString& id, const QString& content) {
    ChatMessage a;
    a.id = QStringLiteral("a1");
    a.role = QStringLiteral("assistant");
    a.content = content;
    a.pending = true;
    a.route = QJsonObject{{"name", "Quill 3"}};
    Chat c;
    c.id = id;
    c.title = QStringLiteral("Bench");
    c.messages = {question(), a};
    return c;
}

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

struct Cost {
    double display = 0, encode = 0, show = 0, answered = 0; // the program's
    double parse = 0, render = 0, layout = 0;               // the page's
    double page() const { return parse + render + layout; }
};

// Shows `chat` through the bridge, waits for the page to run the call and draw it, and returns
// both sides' times.
Cost timed(TranscriptBridge& bridge, const Chat& chat) {
    QWebEnginePage* page = bridge.webView()->page();
    webtest::js(page, QStringLiteral("window.tesmorPage.measure(true)"), 120000);
    Cost c;
    const ChatMessage& last = chat.messages.last();
    QElapsedTimer t;
    t.start();
    const ChatMessage shown = TranscriptBridge::display(last);
    c.display = msSince(t);
    t.restart();
    const QJsonValue json = TranscriptBridge::displayJson(last);
    const QString script =
        TranscriptBridge::scriptFor(PageCall{QStringLiteral("window.tesmor.upsert(m)"), {{"m", json}}});
    c.encode = std::max(0.0, msSince(t) - c.display);
    Q_UNUSED(shown);
    Q_UNUSED(script);

    t.restart();
    bridge.show(chat, true);
    c.show = msSince(t);
    while (bridge.unansweredCalls() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    c.answered = msSince(t);
    const QJsonArray drawn =
        QJsonDocument::fromJson(
            webtest::js(page,
                        QStringLiteral("window.tesmorPage.flush(), "
                                       "JSON.stringify(window.tesmorPage.measure(false))"),
                        120000)
                .toString()
                .toUtf8())
            .array();
    for (const QJsonValue& v : drawn) {
        c.parse += v["parse"].toDouble();
        c.render += v["render"].toDouble();
        c.layout += v["layout"].toDouble();
    }
    return c;
}

Cost median(QList<Cost> costs) {
    std::sort(costs.begin(), costs.end(),
              [](const Cost& a, const Cost& b) { return a.page() + a.show < b.page() + b.show; });
    return costs.at(costs.size() / 2);
}

QString program(const Cost& c) {
    return QString::asprintf("%6.2f %6.2f %6.2f %7.2f", c.display, c.encode, c.show, c.answered);
}

QString pageSide(const Cost& c) {
    return QString::asprintf("%7.2f (%5.2f+%6.2f+%5.2f)", c.page(), c.parse, c.render, c.layout);
}

} // namespace

int main(int argc, char** argv) {
    webtest::prepare();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int updates = argc > 1 ? std::max(3, atoi(argv[1])) : 21;

    // A model signed in to nobody: the bridge needs one for the page's "ready", nothing more.
    QTemporaryDir dir;
    MemorySecretStore secrets;
    authtest::StandInBrowser browser;
    TranscriptBridge bridge;
    AppServices services;
    services.secrets = &secrets;
    services.browser = &browser;
    services.chatsDirectory = dir.filePath("Chats");
    services.filesDirectory = dir.filePath("Files");
    services.base = QUrl(QStringLiteral("http://127.0.0.1:9"));
    services.transcript = &bridge;
    AppModel model(services);
    bridge.setModel(&model);

    TranscriptWebView* view = bridge.webView();
    view->resize(900, 800);
    view->show();
    QElapsedTimer loading;
    loading.start();
    while (!bridge.isReady() && loading.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!bridge.isReady()) {
        std::fprintf(stderr, "bench_renderer: the page did not load\n");
        return 1;
    }

    const int step = 100;
    std::printf("Transcript, one update of a streamed answer through the bridge (median of %d, ms)\n"
                "program: display, encode, show (all of the bridge's call), answered (page ran it)\n"
                "page: parse + draw + layout\n\n",
                updates);
    std::printf("%8s %-6s  %-30s  %-29s\n", "size", "", "display encode  show answered", "page");
    QMap<int, Cost> update, full;
    for (const int size : {10000, 100000, 1000000}) {
        const QString text = answer(size + step * updates);
        // The answer as it stands before the measured updates, drawn once.
        timed(bridge, chatWith("c1", text.left(size - step)));
        QList<Cost> updateCosts, fullCosts;
        for (int i = 0; i < updates; ++i)
            updateCosts.append(timed(bridge, chatWith("c1", text.left(size + step * i))));
        // Another chat id each time: the bridge sends the whole chat and the page draws it anew.
        for (int i = 0; i < std::max(3, updates / 4); ++i)
            fullCosts.append(
                timed(bridge, chatWith(QStringLiteral("c%1").arg(2 + i % 2), text.left(size + step * i))));
        update[size] = median(updateCosts);
        full[size] = median(fullCosts);
        std::printf("%6d kB %-6s  %-30s  %-29s\n", size / 1000, "update", qPrintable(program(update[size])),
                    qPrintable(pageSide(update[size])));
        std::printf("%8s %-6s  %-30s  %-29s  page full/update %.1fx\n", "", "full",
                    qPrintable(program(full[size])), qPrintable(pageSide(full[size])),
                    full[size].page() / std::max(update[size].page(), 1e-3));
    }

    const double cheaper = full[100000].page() / std::max(update[100000].page(), 1e-3);
    const double growth = update[1000000].page() / std::max(update[10000].page(), 1e-3);
    std::printf(
        "\nat 100 kB the page's update costs 1/%.1f of its full redraw (target: at least 10x cheaper): %s\n",
        cheaper, cheaper >= 10 ? "met" : "NOT MET");
    std::printf("the page's update at 1 MB costs %.2fx one at 10 kB (target: at most 2x): %s\n", growth,
                growth <= 2 ? "met" : "NOT MET");
    return 0;
}
