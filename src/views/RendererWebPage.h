#pragma once

#include "support/Cancellation.h"
#include "support/Clock.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <functional>
#include <optional>

class QWebEngineNewWindowRequest;
class QWebEngineProfile;

namespace tesmor {

// The web page that shows the transcript, fenced in: it only ever loads the transcript page
// itself, never opens a window, and comes back after its render process dies.
//
// Settings: no script-opened windows, no clipboard access from script, no plugins, no media
// without a user gesture, no navigation by dropping, no error pages, and a transparent
// background so that only the page paints.
class RendererWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit RendererWebPage(QWebEngineProfile* profile, QObject* parent = nullptr,
                             Clock* clock = Clock::system());
    ~RendererWebPage() override;

    // Called with the address of a window the page asks for (a link meant for a new window).
    // The page itself never gets one; the callback decides what, if anything, opens.
    std::function<void(const QUrl&)> onOpenLink;

    // True while the main frame shows the transcript page (not, say, a file that replaced it).
    bool showsRendererPage() const;

    // After its render process dies the page reloads: at once the first time; when it dies again
    // within kQuickDeath of the last reload it waits first, kFirstDelay doubling up to kMaxDelay.
    static constexpr Milliseconds kQuickDeath{10000};
    static constexpr Milliseconds kFirstDelay{1000};
    static constexpr Milliseconds kMaxDelay{30000};
    // The wait before reloading, given the previous wait and the time since the last reload
    // (none before the first).
    static Milliseconds reloadDelay(Milliseconds previous, std::optional<qint64> sinceLastReloadMs);

signals:
    // The render process ended; the page will reload (and post "ready" again).
    void renderProcessGone();

protected:
    // Only the transcript page may load, in the main frame; everything else (links, script-driven
    // location changes, forms, frames, "tesmor-app://file/…", other schemes) is cancelled and
    // nothing is opened from here: the page hands the user's link clicks over itself.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    // Console text can carry chat content, so only where a page error arose is logged.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    void onTerminated();
    void onNewWindow(QWebEngineNewWindowRequest& request);
    static QCoro::Task<> reloadAfter(QPointer<RendererWebPage> self, Milliseconds delay,
                                     CancellationToken token, Clock* clock);

    Clock* m_clock;
    CancellationToken m_alive;
    qint64 m_lastReload = -1;
    Milliseconds m_delay{0};
};

} // namespace tesmor
