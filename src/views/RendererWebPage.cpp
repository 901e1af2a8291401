#include "views/RendererWebPage.h"

#include "support/Log.h"
#include "views/RendererScheme.h"

#include <QColor>
#include <QTimer>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace tesmor {

RendererWebPage::RendererWebPage(QWebEngineProfile* profile, QObject* parent, Clock* clock)
    : QWebEnginePage(profile, parent)
    , m_clock(clock) {
    QWebEngineSettings* s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    setBackgroundColor(QColor(Qt::transparent));

    connect(this, &QWebEnginePage::renderProcessTerminated, this, [this] { onTerminated(); });
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) { onNewWindow(request); });
}

RendererWebPage::~RendererWebPage() {
    m_alive.cancel();
}

bool RendererWebPage::showsRendererPage() const {
    return isRendererPage(url());
}

bool RendererWebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    // Qt 6.4 reports a script's "location.href = …" and a scripted click as a link click, with no
    // sign of a user gesture, so no kind of navigation can be trusted to open anything.
    return isMainFrame && isRendererPage(url);
}

QWebEnginePage* RendererWebPage::createWindow(WebWindowType) {
    return nullptr;
}

void RendererWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                               int line, const QString& source) {
    // The engine's own note when content-visibility's remembered sizes settle over two frames.
    if (level != ErrorMessageLevel || message.startsWith(QLatin1String("ResizeObserver loop")))
        return;
    logLine(QStringLiteral("transcript page error at %1:%2").arg(QUrl(source).path()).arg(line));
}

void RendererWebPage::onNewWindow(QWebEngineNewWindowRequest& request) {
    // The request is left unanswered (never openIn()), so no window or page comes of it.
    if (onOpenLink)
        onOpenLink(request.requestedUrl());
}

Milliseconds RendererWebPage::reloadDelay(Milliseconds previous, std::optional<qint64> sinceLastReloadMs) {
    if (!sinceLastReloadMs || *sinceLastReloadMs >= kQuickDeath.count())
        return Milliseconds(0);
    return previous.count() == 0 ? kFirstDelay : std::min(previous * 2, kMaxDelay);
}

void RendererWebPage::onTerminated() {
    emit renderProcessGone();
    const auto since =
        m_lastReload < 0 ? std::nullopt : std::optional<qint64>(m_clock->monotonicMs() - m_lastReload);
    m_delay = reloadDelay(m_delay, since);
    reloadAfter(QPointer<RendererWebPage>(this), m_delay, m_alive, m_clock);
}

QCoro::Task<> RendererWebPage::reloadAfter(QPointer<RendererWebPage> self, Milliseconds delay,
                                           CancellationToken token, Clock* clock) {
    if (delay.count() > 0) {
        const bool slept = co_await clock->sleep(delay, token);
        if (!slept || !self)
            co_return;
    }
    self->m_lastReload = clock->monotonicMs();
    // Reloading from inside the termination signal leaves the view blank; a turn of the event
    // loop later it recovers the page.
    QTimer::singleShot(0, self.data(), [self] {
        if (self)
            self->triggerAction(QWebEnginePage::Reload);
    });
}

} // namespace tesmor
