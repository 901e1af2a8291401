#include "auth/BrowserSession.h"

#include "auth/AuthError.h"
#include "auth/SingleInstance.h"

#include <QDesktopServices>

namespace tesmor {

namespace {

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Qt's tolerant reading turns every "%" into "%25" once it meets a single stray one, which
// would break the well-formed escapes beside it; so only the stray ones are mended here.
QString escapeStrayPercents(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text.at(i);
        if (text.at(i) == u'%' &&
            !(i + 2 < text.size() && isHexDigit(text.at(i + 1)) && isHexDigit(text.at(i + 2))))
            out += QLatin1String("25");
    }
    return out;
}

} // namespace

std::optional<QUrl> readCallback(const QString& text, const QString& scheme) {
    const qsizetype colon = text.indexOf(u':');
    if (scheme.isEmpty() || colon != scheme.size() ||
        QStringView(text).left(colon).compare(scheme, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return QUrl(escapeStrayPercents(text), QUrl::TolerantMode);
}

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
    const std::optional<QUrl> url = readCallback(message, m_scheme);
    if (!url)
        return;
    auto pending = std::exchange(m_pending, nullptr);
    pending->resolve(*url);
}

} // namespace tesmor
