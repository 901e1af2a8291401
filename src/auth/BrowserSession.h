#pragma once

#include "auth/Outcome.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace tesmor {

class SingleInstance;

// The sign-in callback in `text`, as the browser hands it over (on the command line of a second
// instance, then over the single-instance channel): any URL of `scheme`, none for anything else.
// The provider's redirect reaches us as it wrote it, and its query may hold an unencoded "|",
// "{", a space or a "%" that starts no escape ("100%"); such a callback still ends the attempt,
// so it is read tolerantly, a stray "%" standing for itself, and the sign-in's own checks of
// state and code decide what it means.
std::optional<QUrl> readCallback(const QString& text, const QString& scheme);

// Shows the identity provider's sign-in page and hands back the callback URL. Tests stand in
// for the browser behind this interface.
class BrowserSession {
public:
    virtual ~BrowserSession() = default;

    // Opens `url` and resolves with the callback URL, unchanged, once a URL with the scheme
    // `callbackScheme` arrives. Throws AuthError::cancelled() when the attempt is cancelled and
    // another error when the page cannot be shown. A new call ends the previous attempt as
    // cancelled.
    virtual QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme) = 0;

    // Ends the attempt in flight as cancelled; nothing when none runs.
    virtual void cancel() = 0;

    virtual bool isPending() const = 0;
};

// The system browser: the authorize URL opens there, and the provider's redirect to
// "<application identifier>://callback" comes back through the desktop's scheme handler, which
// starts a second instance of the program that forwards the URL over the single-instance
// channel. A closed browser tab sends nothing, so the waiting window offers cancel().
class SystemBrowserSession : public QObject, public BrowserSession {
    Q_OBJECT
public:
    // Opens a URL outside the program; true when it could. The default is QDesktopServices.
    using Opener = std::function<bool(const QUrl&)>;

    explicit SystemBrowserSession(SingleInstance* instance, Opener opener = {}, QObject* parent = nullptr);
    ~SystemBrowserSession() override;

    QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme) override;
    void cancel() override;
    bool isPending() const override { return m_pending != nullptr; }

private:
    void onMessage(const QString& message);

    QPointer<SingleInstance> m_instance;
    Opener m_opener;
    std::shared_ptr<SharedOutcome<QUrl>> m_pending;
    QString m_scheme;
};

} // namespace tesmor
