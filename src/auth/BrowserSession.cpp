#include "auth/BrowserSession.h"

#include "auth/AuthError.h"
#include "auth/SingleInstance.h"

#include <QDesktopServices>

namespace tesmor {

SystemBrowserSession::SystemBrowserSession(SingleInstance* instance, Opener opener, QObject* parent)
    : QObject(parent)
    , m_instance(instance)
    , m_opener(std::move(opener)) {
    if (!m_opener)
        m_opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (instance)
        connect(instance, &SingleInstance::messageReceived, this, &SystemBrowserSession::onMessage);
}

SystemBrowserSession::~SystemBrowserSession() {
    cancel();
}

QCoro::Task<QUrl> SystemBrowserSession::authenticate(QUrl url, QString callbackScheme) {
    cancel();
    auto pending = std::make_shared<SharedOutcome<QUrl>>();
    m_pending = pending;
    m_scheme = callbackScheme;
    // Only web pages go to the desktop's opener: anything else could start another program.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        m_pending.reset();
        throw AuthError::server(QStringLiteral("The sign-in page couldn’t be opened."));
    }
    if (!m_opener(url)) {
        if (m_pending == pending)
            m_pending.reset();
        pending->fail(
            std::make_exception_ptr(AuthError::server(QStringLiteral("The browser couldn’t be opened."))));
    }
    co_return co_await SharedOutcome<QUrl>::wait(pending);
}

void SystemBrowserSession::cancel() {
    if (auto pending = std::exchange(m_pending, nullptr))
        pending->fail(std::make_exception_ptr(AuthError::cancelled()));
}

void SystemBrowserSession::onMessage(const QString& message) {
    // Callbacks count only while a sign-in waits for one.
    if (!m_pending)
        return;
    const QUrl url(message, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(m_scheme, Qt::CaseInsensitive) != 0 ||
        url.host().compare(QLatin1String("callback"), Qt::CaseInsensitive) != 0)
        return;
    auto pending = std::exchange(m_pending, nullptr);
    pending->resolve(url);
}

} // namespace tesmor
