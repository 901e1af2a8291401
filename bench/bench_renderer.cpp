// The transcript page's cost for one update of a streamed answer, in the real web engine: the
// time the page spends parsing Markdown, drawing (markup, cleaning, DOM) and laying out, for an
// answer of prose, lists, code, tables and math at 10 kB, 100 kB and 1 MB.
//
// "update" is the streaming path: window.tesmor.upsert with the answer grown by about 100
// characters, which draws only the unfinished tail. "full" draws the whole answer again
// (window.tesmor.setChat), as a page that re-rendered on every update would.
//
//   bench_renderer [updates per size]

#include "views/BundleSchemeHandler.h"
#include "views/RendererScheme.h"
#include "views/RendererWebPage.h"
#include "views/TranscriptWebView.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace tesmor;

namespace {

// Makes the asynchronous runJavaScript call blocking: the callback stores the value and ends a
// local event loop, which keeps events flowing meanwhile. Without that loop the reply from the
// engine could not arrive.
QVariant js(QWebEnginePage* page, const QString& script) {
    QVariant result;
    bool done = false;
    QEventLoop loop;
    page->runJavaScript(script, QWebEngineScript::MainWorld, [&](const QVariant& v) {
        result = v;
        done = true;
        loop.quit();
    });
    // If the callback has already run, its quit() came before exec() and had no effect, so
    // entering the loop now would only wait for the timer.
    if (!done) {
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result;
}

// Writes a value as a JavaScript expression. QJsonDocument holds only an array or object, so the
// value goes into a one-element array whose brackets are then cut off: the string hi becomes
// ["hi"], then "hi". The JSON writer escapes quotes and line breaks, which keeps the answer's text
// from ending the script's string early.
QString literal(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A long answer as a model writes one: sections of prose, lists, code, a table and math.
QString answer(int size) {
    QString out;
    // The length is checked only between sections, so the result is made of whole sections and
    // usually runs past `size`; callers cut the prefix they need.
    for (int i = 0; out.size() < size; ++i) {
        out += QStringLiteral("## Section %1\n\n").arg(i);
        // One arg() call replaces every %1, so the section number lands in both the sentence and
        // the link, and no two sections are the same.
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
        // Chained arg() calls each fill the lowest marker left, so section 4 gets the values 4, 8
        // and 12.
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

// The id is the same in every call, so an upsert names the message that chatWith() put into the
// chat and not a new one.
QJsonObject assistant(const QString& content) {
    return QJsonObject{{"id", "a1"}, {"role", "assistant"}, {"content", content}, {"pending", true}};
}

QJsonObject chatWith(const QString& content) {
    return QJsonObject{
        {"id", "c1"},
        {"messages", QJsonArray{QJsonObject{{"id", "u1"}, {"role", "user"}, {"content", "Explain."}},
                                assistant(content)}}};
}

struct Cost {
    double parse = 0, render = 0, layout = 0;
    double total() const { return parse + render + layout; }
};

// Runs `call` (a window.tesmor call), draws at once and returns what the page timed.
Cost timed(QWebEnginePage* page, const QString& call) {
    // All steps are in one script, so no other page task can run between them. flush() comes
    // before measure(false) so that the drawing falls inside the measured span.
    const QString script =
        "(function () { window.tesmorPage.measure(true); " + call +
        "; window.tesmorPage.flush(); return JSON.stringify(window.tesmorPage.measure(false)); })()";
    const QJsonArray t = QJsonDocument::fromJson(js(page, script).toString().toUtf8()).array();
    Cost c;
    // One call may yield several entries, which are added up; a key that an entry lacks adds 0.
    for (const QJsonValue& v : t) {
        c.parse += v["parse"].toDouble();
        c.render += v["render"].toDouble();
        c.layout += v["layout"].toDouble();
    }
    return c;
}

// Sorts by total but returns the whole Cost of the middle run, so the three parts belong together
// and add up to the total shown. The list must not be empty; for an even count this is the upper
// middle, such as index 2 of 4.
Cost median(QList<Cost> costs) {
    std::sort(costs.begin(), costs.end(), [](const Cost& a, const Cost& b) { return a.total() < b.total(); });
    return costs.at(costs.size() / 2);
}

} // namespace

int main(int argc, char** argv) {
    // Qt WebEngine wants custom URL schemes registered before the application object exists, so
    // this stays first.
    registerRendererScheme();
    // Chromium refuses to start its sandbox as root.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Appended to the variable, so flags the caller has set stay in force.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --disable-gpu");
    QApplication app(argc, argv);
    // atoi gives 0 for text that is no number, which the lower bound of 3 catches.
    const int updates = argc > 1 ? std::max(3, atoi(argv[1])) : 21;

    QWebEngineProfile* profile = createTranscriptProfile(new BundleSchemeHandler({}));
    auto* view = new TranscriptWebView(profile);
    view->resize(900, 800);
    view->show();
    QEventLoop loading;
    // Connected before load() so the signal cannot be missed. It also comes when loading fails,
    // hence the check of window.tesmorPage below.
    QObject::connect(view->page(), &QWebEnginePage::loadFinished, &loading, &QEventLoop::quit);
    view->page()->load(rendererPageUrl());
    loading.exec();
    if (js(view->page(), "typeof window.tesmorPage").toString() != QLatin1String("object")) {
        std::fprintf(stderr, "bench_renderer: the page did not load\n");
        return 1;
    }

    const int step = 100;
    std::printf(
        "Transcript page, one update of a streamed answer (median of %d, ms: parse + draw + layout)\n\n",
        updates);
    std::printf("%8s  %26s  %26s  %7s\n", "size", "update (tail only)", "full redraw", "full/upd");
    QMap<int, Cost> update, full;
    for (const int size : {10000, 100000, 1000000}) {
        // Long enough for the last prefix: with 21 updates at 10,000 the text has at least 12,100
        // characters and the longest prefix takes 12,000.
        const QString text = answer(size + step * updates);
        // The answer as it stands before the measured updates, drawn once.
        timed(view->page(), "window.tesmor.setChat(" + literal(chatWith(text.left(size - step))) + ")");
        QList<Cost> updateCosts, fullCosts;
        for (int i = 0; i < updates; ++i) {
            // The first draw stopped one step short of `size`, so the first pass also adds exactly
            // 100 characters: 9,900 to 10,000.
            const QString grown = text.left(size + step * i);
            updateCosts.append(
                timed(view->page(), "window.tesmor.upsert(" + literal(assistant(grown)) + ")"));
        }
        // Full redraws are slow at 1 MB, so a quarter as many are made, but at least 3: 21 updates
        // give 5.
        for (int i = 0; i < std::max(3, updates / 4); ++i)
            fullCosts.append(timed(view->page(), "window.tesmor.setChat(" +
                                                     literal(chatWith(text.left(size + step * i))) + ")"));
        update[size] = median(updateCosts);
        full[size] = median(fullCosts);
        const auto show = [](const Cost& c) {
            return QString::asprintf("%7.2f (%5.2f+%5.2f+%5.2f)", c.total(), c.parse, c.render, c.layout);
        };
        std::printf("%6d kB  %26s  %26s  %6.1fx\n", size / 1000, qPrintable(show(update[size])),
                    qPrintable(show(full[size])), full[size].total() / std::max(update[size].total(), 1e-3));
    }

    // These keys must be among the sizes of the loop above, as operator[] would quietly insert a
    // zero Cost for another one. The 1e-3 floor avoids a division by zero.
    const double cheaper = full[100000].total() / std::max(update[100000].total(), 1e-3);
    // The text is 100 times longer at 1 MB, so a cost that followed the length would show up here
    // as about 100x.
    const double growth = update[1000000].total() / std::max(update[10000].total(), 1e-3);
    std::printf("\nat 100 kB an update costs 1/%.1f of a full redraw (target: at least 10x cheaper): %s\n",
                cheaper, cheaper >= 10 ? "met" : "NOT MET");
    std::printf("an update at 1 MB costs %.2fx one at 10 kB (target: at most 2x): %s\n", growth,
                growth <= 2 ? "met" : "NOT MET");
    // The view goes first because a web page must not outlive its profile.
    delete view;
    delete profile;
    return 0;
}
