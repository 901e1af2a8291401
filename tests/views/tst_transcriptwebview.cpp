// The transcript web view and its page: what may load, what opens, what the context menu
// offers, drops, downloads, and coming back after the render process dies.

#include "WebTestSupport.h"

#include "store/FileCache.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineDownloadRequest>
#include <csignal>

using namespace tesmor;

namespace {

// Creates the missing parent folders first, because QFile does not make them. A failed QVERIFY
// returns from this helper alone: the failure is recorded, but the caller goes on to its next
// line.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Takes the centre from the page's own layout, in viewport coordinates, and the callers click at
// that point of the view's input widget. A box at y 8 that is 200 high gives 8 + 200 / 2 = 108.
// Nothing is scrolled, so the element has to be in view already.
QPoint centreOf(webtest::Fixture& f, const QString& selector) {
    const QJsonArray p =
        f.json("(() => { const r = document.querySelector(" + webtest::literal(selector) +
               ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")
            .toArray();
    // Fractions are cut off, so 100.5 becomes 100. An array without the two numbers reads as 0,
    // which gives the top left corner instead of an error.
    return QPoint(int(p.at(0).toDouble()), int(p.at(1).toDouble()));
}

} // namespace

// Qt Test runs the slots in the order they are declared, and the first two tests rely on it: the
// navigation rows build one page and the reload test takes it over and drops it. The later tests
// that need a page each build their own.
class TestTranscriptWebView : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Made in initTestCase, since its path needs the temporary directory. The shared page reaches
    // it through a lambda.
    FileCache* cache = nullptr;
    // Empty until the first navigation row builds it, and empty again after
    // reloadingFromWithinIsAllowed.
    std::unique_ptr<webtest::Fixture> transcript; // the real page, shared by the navigation rows
    // Filled by the shared page's link callback and not cleared between rows, so a link opened in
    // one row also fails the rows after it.
    QList<QUrl> opened;

private slots:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        cache = new FileCache(tmp.path() + "/cache", this);
        // A cached file that is a web page of its own: it must never replace the transcript.
        cache->store(
            "<!DOCTYPE html><script>window.tesmorNative.postMessage({type: 'send', text: 'from a file'})"
            "</script>",
            "text/html", "evilpage1");
        // A small page for the link and menu tests. The links are blocks 200 pixels high, which
        // gives the real mouse clicks large targets that do not overlap. One asks for a new
        // window, the other would navigate in place.
        write(tmp.path() + "/pages/index.html",
              "<!DOCTYPE html><style>a{display:block;height:200px}</style>"
              "<a id=blank href='https://example.com/new' target=_blank>new window</a>"
              "<a id=mail href='mailto:someone@example.com'>mail</a><p id=text>Some text to select</p>");
    }

    // Each row is a script that tries to leave the transcript in its own way: by setting the
    // location, a click, a form, a frame or a popup. The rows run one after another in the same
    // document, so each also depends on the earlier ones having left it in place.
    void onlyTheTranscriptPageLoads_data() {
        QTest::addColumn<QString>("script");
        QTest::newRow("to the web") << "location.href = 'https://example.com/'";
        QTest::newRow("to a served file") << "location.href = 'tesmor-app://file/evilpage1'";
        QTest::newRow("to a page file") << "location.href = 'tesmor-app://renderer/page.js'";
        QTest::newRow("to another host") << "location.assign('tesmor-app://elsewhere/index.html')";
        QTest::newRow("to a local file") << "location.href = 'file:///etc/hostname'";
        QTest::newRow("to mail") << "location.href = 'mailto:someone@example.com'";
        QTest::newRow("to data") << "location.href = 'data:text/html,<p>x</p>'";
        QTest::newRow("by a scripted click")
            << "const a = document.createElement('a'); a.href = 'tesmor-app://file/evilpage1'; "
               "document.body.append(a); a.click()";
        QTest::newRow("by a form") << "const f = document.createElement('form'); f.action = "
                                      "'https://example.com/post'; f.method = 'post'; "
                                      "document.body.append(f); f.submit()";
        QTest::newRow("in a frame")
            << "const i = document.createElement('iframe'); i.src = 'tesmor-app://file/evilpage1'; "
               "document.body.append(i)";
        QTest::newRow("in a window") << "window.open('https://example.com/popup')";
    }

    void onlyTheTranscriptPageLoads() {
        QFETCH(QString, script);
        // Loading the real page once keeps the rows quick, and it lets the marker set here cover
        // all of them.
        if (!transcript) {
            transcript = std::make_unique<webtest::Fixture>(BundleSchemeHandler::defaultRoot(),
                                                            [this] { return cache; });
            transcript->page()->onOpenLink = [this](const QUrl& url) { opened.append(url); };
            QVERIFY(transcript->load());
            QVERIFY(transcript->waitReady());
            // A property of window is gone as soon as the document is replaced, even by the same
            // address, so finding it later shows that no navigation or reload took place.
            QVERIFY(transcript->run("window.__marker = 'still here'; true").toBool());
        }
        webtest::Fixture& f = *transcript;
        // Leaves just the requests this row causes for the check at the end.
        f.log->clear();
        // The trailing true gives the script a plain value to return, whatever its last statement
        // yields.
        f.run(script + "; true");
        // The row expects nothing to happen, so there is no event to wait for. The pause gives an
        // unwanted navigation or request the time to show up.
        QTest::qWait(700);
        // The same document, untouched; nothing opened; nothing fetched from the file store.
        QCOMPARE(f.page()->url(), rendererPageUrl());
        QVERIFY(f.page()->showsRendererPage());
        QCOMPARE(f.run("window.__marker").toString(), QStringLiteral("still here"));
        // The messages are kept since the page was loaded. A second "ready" would mean the page
        // started again, and a "send" would mean the cached page had run.
        QCOMPARE(f.posted(), (QJsonArray{QJsonObject{{"type", "ready"}}}));
        QCOMPARE(opened, QList<QUrl>());
        // This also covers the frame row, where a page loaded inside the frame would leave the
        // address of the main page unchanged.
        for (const QUrl& url : f.log->urls())
            QVERIFY2(url.host() != "file" && url.scheme() == "tesmor-app", qPrintable(url.toString()));
    }

    // Needs the page left by the navigation rows, so it cannot be run by itself. It is the
    // counterpart to them: the renderer page may load itself again.
    void reloadingFromWithinIsAllowed() {
        QVERIFY(transcript);
        webtest::Fixture& f = *transcript;
        QVERIFY(f.run("window.__marker = 1; location.reload(); true").toBool());
        // The marker vanishes with the old document. A call that brings back no value while the
        // page is changing reads as false, and the wait simply asks again.
        QVERIFY(QTest::qWaitFor([&] { return f.run("window.__marker === undefined").toBool(); }, 10000));
        QVERIFY(f.waitReady());
        QVERIFY(f.page()->showsRendererPage());
        transcript.reset();
    }

    void aLinkForANewWindowGoesToTheCallback() {
        webtest::Fixture f(tmp.path() + "/pages");
        QList<QUrl> opened;
        f.page()->onOpenLink = [&](const QUrl& url) { opened.append(url); };
        QVERIFY(f.load());
        // The click goes to the focus proxy, the inner widget that takes the input for the page,
        // so the link is followed as it would be by a user.
        QTest::mouseClick(f.view->focusProxy(), Qt::LeftButton, {}, centreOf(f, "#blank"));
        QVERIFY(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 5000));
        QCOMPARE(opened, QList<QUrl>{QUrl("https://example.com/new")});
        // The callback has already run; the pause is there to catch a navigation that would follow
        // it.
        QTest::qWait(300);
        QCOMPARE(f.page()->url(), rendererPageUrl());
        // A link for this window is not followed either (the transcript page hands its links over itself).
        QTest::mouseClick(f.view->focusProxy(), Qt::LeftButton, {}, centreOf(f, "#mail"));
        QTest::qWait(500);
        QCOMPARE(f.page()->url(), rendererPageUrl());
        // Still the one link from before: the mail link neither moved the page nor reached the
        // callback.
        QCOMPARE(opened.size(), 1);
    }

    void contextMenuOffersNothingThatLeavesThePage() {
        webtest::Fixture f(tmp.path() + "/pages");
        QVERIFY(f.load());
        const QList<QWebEnginePage::WebAction> removed{QWebEnginePage::Back,
                                                       QWebEnginePage::Forward,
                                                       QWebEnginePage::Reload,
                                                       QWebEnginePage::OpenLinkInThisWindow,
                                                       QWebEnginePage::OpenLinkInNewWindow,
                                                       QWebEnginePage::OpenLinkInNewTab,
                                                       QWebEnginePage::DownloadLinkToDisk,
                                                       QWebEnginePage::DownloadImageToDisk,
                                                       QWebEnginePage::DownloadMediaToDisk,
                                                       QWebEnginePage::InspectElement,
                                                       QWebEnginePage::SavePage,
                                                       QWebEnginePage::ViewSource};
        // One right click: where it lands, whether text is selected first, and the action that
        // must survive the trimming. Without such an action, an empty menu would pass the checks
        // for removed ones.
        struct Case {
            QString selector;
            bool selectText;
            QWebEnginePage::WebAction kept;
        };
        for (const Case& c : {Case{"#blank", false, QWebEnginePage::CopyLinkToClipboard},
                              Case{"#text", true, QWebEnginePage::Copy}}) {
            // Copy is offered for a selection, so the paragraph has to be selected before the
            // click.
            if (c.selectText)
                f.run("getSelection().selectAllChildren(document.getElementById('text')); true");
            QTest::mouseClick(f.view->focusProxy(), Qt::RightButton, {}, centreOf(f, c.selector));
            QVERIFY(QTest::qWaitFor([&] { return f.view->lastContextMenuRequest() != nullptr; }, 5000));
            // The view opened its own menu; the trimmed menu is the one it shows.
            QVERIFY(QTest::qWaitFor([&] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
                                    5000));
            QMenu* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Built a second time for the same click, and owned here. The actions belong to the
            // page, so they can be looked up by pointer in this menu, while the one on screen is
            // compared by its number of entries.
            std::unique_ptr<QMenu> menu(f.view->createTrimmedContextMenu());
            QVERIFY(menu);
            QCOMPARE(shown->actions().size(), menu->actions().size());
            const QList<QAction*> actions = menu->actions();
            QVERIFY2(actions.contains(f.page()->action(c.kept)), qPrintable(c.selector));
            for (QWebEnginePage::WebAction a : removed)
                QVERIFY2(!actions.contains(f.page()->action(a)), qPrintable(QString::number(int(a))));
            // Removing entries can strand separators. None may be first, last or directly after
            // another: of five entries, a separator at index 0 fails i > 0 and one at index 4
            // fails 4 + 1 < 5.
            for (int i = 0; i < actions.size(); ++i)
                QVERIFY(!actions[i]->isSeparator() ||
                        (i > 0 && i + 1 < actions.size() && !actions[i - 1]->isSeparator()));
            // An open popup would be taken for the next round's menu.
            shown->close();
        }
    }

    void dropsHandOverLocalFilesInOrder() {
        webtest::Fixture f;
        QVERIFY(f.load());
        QList<QList<QUrl>> drops;
        f.view->onDropFiles = [&](const QList<QUrl>& urls) { drops.append(urls); };
        const QUrl a = QUrl::fromLocalFile(tmp.path() + "/a.png"),
                   b = QUrl::fromLocalFile(tmp.path() + "/b.pdf");

        QMimeData files;
        files.setUrls({a, QUrl("https://example.com/x.png"), b});
        const QPoint at(100, 100);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, {});
        QApplication::sendEvent(f.view, &enter);
        QVERIFY(enter.isAccepted());
        // The source offers both copy and move. Taking copy tells it to keep its files.
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, {});
        QApplication::sendEvent(f.view, &move);
        QVERIFY(move.isAccepted());
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton, {});
        QApplication::sendEvent(f.view, &drop);
        // One drop makes one call with the whole list: of the three addresses the web one is left
        // out, and a stays ahead of b.
        QCOMPARE(drops, (QList<QList<QUrl>>{{a, b}}));

        // Without a local file the drop is not the view's; nothing is handed over and the page stays.
        QMimeData web;
        web.setUrls({QUrl("https://example.com/y")});
        QDropEvent other(at, Qt::CopyAction, &web, Qt::LeftButton, {});
        QApplication::sendEvent(f.view, &other);
        QTest::qWait(300);
        // Still the single drop from above, so the web address did not arrive even as an empty
        // list.
        QCOMPARE(drops.size(), 1);
        QCOMPARE(f.page()->url(), rendererPageUrl());
    }

    void downloadsAreCancelled() {
        webtest::Fixture f;
        QVERIFY(f.load());
        // Points downloads at a folder of the test's own, where a file written in spite of the
        // refusal would be found.
        f.profile->setDownloadPath(tmp.path() + "/downloads");
        QList<QWebEngineDownloadRequest::DownloadState> seen;
        // Connected after the view: by the time it runs, the view has already refused the download.
        connect(f.profile, &QWebEngineProfile::downloadRequested, this,
                [&](QWebEngineDownloadRequest* d) { seen.append(d->state()); });
        f.page()->download(QUrl("tesmor-app://renderer/page.css"), "page.css");
        QVERIFY(QTest::qWaitFor([&] { return !seen.isEmpty(); }, 5000));
        QCOMPARE(seen, QList<QWebEngineDownloadRequest::DownloadState>{
                           QWebEngineDownloadRequest::DownloadCancelled});
        QTest::qWait(300);
        // Also true if the folder was never created.
        QVERIFY(QDir(tmp.path() + "/downloads").isEmpty());
    }

    // Times are in milliseconds: the delay used last, the time since that reload, and the delay
    // expected now. A page that lived 10000 starts over at 0, while 9999 still counts as dying at
    // once. Then 0 becomes 1000, 1000 doubles to 2000, and 16000 would double to 32000 but is held
    // at 30000.
    void reloadWaitsLongerWhenThePageDiesAgainAtOnce_data() {
        QTest::addColumn<qint64>("previous");
        QTest::addColumn<qint64>("since"); // -1: never reloaded
        QTest::addColumn<qint64>("delay");
        QTest::newRow("first death") << qint64(0) << qint64(-1) << qint64(0);
        QTest::newRow("after a long life") << qint64(8000) << qint64(10000) << qint64(0);
        QTest::newRow("at once after a reload") << qint64(0) << qint64(9999) << qint64(1000);
        QTest::newRow("again") << qint64(1000) << qint64(50) << qint64(2000);
        QTest::newRow("and again") << qint64(16000) << qint64(0) << qint64(30000);
        QTest::newRow("capped") << qint64(30000) << qint64(0) << qint64(30000);
    }

    void reloadWaitsLongerWhenThePageDiesAgainAtOnce() {
        QFETCH(qint64, previous);
        QFETCH(qint64, since);
        QFETCH(qint64, delay);
        // The column holds plain numbers, so -1 stands for a missing time and is turned into an
        // empty optional here.
        QCOMPARE(RendererWebPage::reloadDelay(Milliseconds(previous),
                                              since < 0 ? std::nullopt : std::optional<qint64>(since))
                     .count(),
                 delay);
    }

    void reloadsAfterTheRenderProcessDies() {
        // Time on this clock moves when the test advances it, so the second death comes right
        // after the first reload however long the real loading takes. It is declared before the
        // fixture so that it outlives it.
        ManualClock clock;
        webtest::Fixture f(BundleSchemeHandler::defaultRoot(), {}, &clock);
        QSignalSpy gone(f.page(), &RendererWebPage::renderProcessGone);
        QVERIFY(f.load());
        QVERIFY(f.waitReady());
        // Script calls to a dead page are never answered, so the reload is watched by its signals.
        QSignalSpy loads(f.page(), &QWebEnginePage::loadFinished);
        int loadsBefore = 0;
        // Both counts are taken before the kill, so a reload that finishes quickly is not missed.
        // It returns once the page has reported the death, which is when the reload has been
        // decided on.
        const auto killAndWaitForDeath = [&] {
            loadsBefore = int(loads.size());
            const int before = int(gone.size());
            const qint64 pid = f.page()->renderProcessPid();
            QVERIFY(pid > 0);
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
            QVERIFY(QTest::qWaitFor([&] { return gone.size() == before + 1; }, 30000));
        };
        // Needs a load finished since the last kill, that load to have succeeded, and the page's
        // script to have reported ready.
        const auto reloaded = [&] {
            return QTest::qWaitFor([&] { return loads.size() > loadsBefore; }, 30000) &&
                   loads.last().at(0).toBool() && f.waitReady();
        };

        // The first death reloads at once, and the new page is ready again.
        QVERIFY(f.run("window.__marker = 1; true").toBool());
        killAndWaitForDeath();
        // With no delay due, nothing may be waiting on the clock; a sleeper would never wake, as
        // the test has not advanced it.
        QCOMPARE(clock.sleepers(), 0);
        QVERIFY(reloaded());
        QVERIFY(f.run("window.__marker === undefined").toBool());
        QVERIFY(f.page()->showsRendererPage());

        // Dying again at once waits first.
        killAndWaitForDeath();
        // Exactly one wait is pending, for the first delay: the page died with no time passed on
        // the clock since its reload.
        QCOMPARE(clock.pendingDurations(), QList<qint64>{RendererWebPage::kFirstDelay.count()});
        // Real time passes but the clock stands still, so a reload within this pause would have
        // ignored the delay.
        QTest::qWait(500);
        QCOMPARE(int(loads.size()), loadsBefore);
        clock.advance(RendererWebPage::kFirstDelay);
        QVERIFY(reloaded());
        QVERIFY(f.page()->showsRendererPage());
    }
};

TESMOR_WEB_TEST_MAIN(TestTranscriptWebView)
#include "tst_transcriptwebview.moc"
