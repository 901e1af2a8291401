#pragma once

// Helpers for tests that run the real web engine (offscreen): their own main, script calls that
// wait for their result, and a fixture with the transcript's profile, scheme handler and view.

#include "views/BundleSchemeHandler.h"
#include "views/RendererScheme.h"
#include "views/RendererWebPage.h"
#include "views/TranscriptWebView.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTest>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>
#include <functional>
#include <memory>
#include <unistd.h>

namespace webtest {

// Before QApplication: the scheme, shared contexts, and Chromium's flags for this machine. As
// root Chromium refuses to start its sandbox, so it runs without one there (and only there).
inline void prepare() {
    tesmor::registerRendererScheme();
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--disable-gpu"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --disable-gpu").trimmed());
}

// Runs `script` in the page's main world and returns its value (invalid when it threw or the
// page did not answer in time).
inline QVariant js(QWebEnginePage* page, const QString& script, int timeoutMs = 15000) {
    QVariant result;
    bool done = false;
    QEventLoop loop;
    page->runJavaScript(script, QWebEngineScript::MainWorld, [&](const QVariant& v) {
        result = v;
        done = true;
        loop.quit();
    });
    if (!done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result;
}

// `script` must evaluate to a JSON text; returns it parsed.
inline QJsonValue jsJson(QWebEnginePage* page, const QString& script) {
    const QByteArray text = js(page, QStringLiteral("JSON.stringify(%1)").arg(script)).toString().toUtf8();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]", &error);
    return error.error == QJsonParseError::NoError ? doc.array().at(0) : QJsonValue(QJsonValue::Undefined);
}

// A JSON literal for a script.
inline QString literal(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Every URL the profile's pages ask for, in order. Anything outside the app's own scheme is
// blocked, so tests never reach the network.
class RequestLog : public QWebEngineUrlRequestInterceptor {
public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        QMutexLocker lock(&m_mutex);
        m_urls.append(info.requestUrl());
        if (info.requestUrl().scheme() != QLatin1String(tesmor::kRendererScheme))
            info.block(true);
    }
    QList<QUrl> urls() const {
        QMutexLocker lock(&m_mutex);
        return m_urls;
    }
    void clear() {
        QMutexLocker lock(&m_mutex);
        m_urls.clear();
    }

private:
    mutable QMutex m_mutex;
    QList<QUrl> m_urls;
};

// What the page posts, kept in the page itself: a stand-in for the program's channel that
// records each message. A call of fetch() (which the page never makes) is recorded too.
inline const char* kRecorder = R"JS(
(function () {
  var box = [];
  Object.defineProperty(window, '__posted', { value: box });
  window.tesmorNative = { postMessage: function (m) { box.push(JSON.parse(JSON.stringify(m))); } };
  window.fetch = function () { box.push({ type: 'fetch() called' }); return Promise.reject(new Error('no fetch')); };
})();
)JS";

// A transcript web view on its own off-the-record profile, with the scheme handler over `root`
// and the recorder in place, shown offscreen.
struct Fixture {
    explicit Fixture(QString root = tesmor::BundleSchemeHandler::defaultRoot(),
                     tesmor::BundleSchemeHandler::Files files = {}, tesmor::Clock* clock = nullptr) {
        handler = new tesmor::BundleSchemeHandler(std::move(files), root);
        profile = tesmor::createTranscriptProfile(handler);
        log = std::make_unique<RequestLog>();
        profile->setUrlRequestInterceptor(log.get());
        QWebEngineScript recorder;
        recorder.setName(QStringLiteral("recorder"));
        recorder.setInjectionPoint(QWebEngineScript::DocumentCreation);
        recorder.setWorldId(QWebEngineScript::MainWorld);
        recorder.setRunsOnSubFrames(false);
        recorder.setSourceCode(QString::fromUtf8(kRecorder));
        recorderScript = recorder;
        view = new tesmor::TranscriptWebView(profile, nullptr, clock ? clock : tesmor::Clock::system());
        // On the page, not the profile: Qt 6.4 does not inject a profile's scripts again into a
        // page reloaded after its render process died.
        view->page()->scripts().insert(recorderScript);
        view->resize(900, 700);
        view->show();
    }
    ~Fixture() {
        delete view;
        delete profile;
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    tesmor::RendererWebPage* page() const { return view->rendererPage(); }

    // Loads `url` and waits for the load to end; true when it succeeded.
    bool load(const QUrl& url = tesmor::rendererPageUrl()) {
        bool finished = false, ok = false;
        auto c = QObject::connect(page(), &QWebEnginePage::loadFinished, [&](bool success) {
            finished = true;
            ok = success;
        });
        page()->load(url);
        (void)QTest::qWaitFor([&] { return finished; }, 20000);
        QObject::disconnect(c);
        return ok;
    }

    QVariant run(const QString& script) const { return js(page(), script); }
    QJsonValue json(const QString& script) const { return jsJson(page(), script); }
    QJsonArray posted() const { return json(QStringLiteral("window.__posted || []")).toArray(); }

    // Waits until the page has posted "ready"; true when it did.
    bool waitReady() const {
        return QTest::qWaitFor(
            [&] {
                const QJsonArray p = posted();
                return !p.isEmpty() && p.first().toObject().value("type") == QLatin1String("ready");
            },
            20000);
    }

    QWebEngineProfile* profile = nullptr;
    tesmor::BundleSchemeHandler* handler = nullptr;
    std::unique_ptr<RequestLog> log;
    QWebEngineScript recorderScript;
    tesmor::TranscriptWebView* view = nullptr;
};

} // namespace webtest

// A main for web-engine tests: everything the engine needs before the application exists.
#define TESMOR_WEB_TEST_MAIN(TestObject)                                                                     \
    int main(int argc, char** argv) {                                                                        \
        webtest::prepare();                                                                                  \
        QApplication app(argc, argv);                                                                        \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
