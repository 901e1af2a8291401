#pragma once

// What the composer's and the panes' tests add to the view fixture: a browser that holds a
// sign-in, a file picker the test answers, chats with routes, pictures.
#include "ViewFixture.h"
#include "auth/AuthError.h"
#include "auth/BrowserSession.h"
#include "auth/Outcome.h"
#include "views/FilePicker.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <memory>

namespace viewtests {

// A browser whose sign-in waits until the test releases it, and then ends as cancelled (or
// with the error given).
class HeldBrowser : public tesmor::BrowserSession {
public:
    using Outcome = tesmor::SharedOutcome<QUrl>;
    int opened = 0;
    QCoro::Task<QUrl> authenticate(QUrl, QString) override {
        ++opened;
        m_pending = std::make_shared<Outcome>();
        const std::shared_ptr<Outcome> pending = m_pending;
        const QUrl callback = co_await Outcome::wait(pending);
        co_return callback;
    }
    void cancel() override { release(); }
    bool isPending() const override { return m_pending && !m_pending->isSettled(); }
    void release(std::exception_ptr error = std::make_exception_ptr(tesmor::AuthError::cancelled())) {
        if (m_pending)
            m_pending->fail(error);
    }

private:
    std::shared_ptr<Outcome> m_pending;
};

inline tesmor::ChatMessage message(const QString& role, const QString& content,
                                   std::optional<QJsonValue> route = std::nullopt) {
    tesmor::ChatMessage m;
    m.id = tesmor::IDs::make();
    m.role = role;
    m.content = content;
    m.route = route;
    return m;
}

inline tesmor::Chat chat(const QString& title, QList<tesmor::ChatMessage> messages = {}) {
    tesmor::Chat c;
    c.id = tesmor::IDs::make();
    c.title = title;
    c.createdAt = c.updatedAt = 1'700'000'000'000.0;
    c.messages = std::move(messages);
    return c;
}

inline QByteArray pngBytes(QSize size = QSize(24, 16)) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A file holding `bytes` in `dir`.
inline QUrl writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return QUrl::fromLocalFile(f.fileName());
}

// The fixture's model, made with another browser.
inline tesmor::AppModel* makeModel(viewtest::ViewFixture& f, tesmor::BrowserSession* browser) {
    tesmor::AppServices services;
    services.secrets = &f.secrets;
    services.browser = browser;
    services.clock = &f.clock;
    services.chatsDirectory = f.chatsDir();
    services.filesDirectory = f.dir.filePath("Files");
    f.model = std::make_unique<tesmor::AppModel>(services);
    return f.model.get();
}

// The file dialog as a test drives it: each request waits until the test answers it.
class FakePicker : public tesmor::FilePicker {
public:
    struct Request {
        QString message;
        QStringList patterns;
        std::function<void(QList<QUrl>)> done;
    };
    QList<Request> requests;

    void pickFiles(QWidget*, const QString& message, const QStringList& patterns,
                   std::function<void(QList<QUrl>)> done) override {
        requests.append({message, patterns, std::move(done)});
    }
    // Closes the oldest open request with `files` (none: cancelled).
    void answer(QList<QUrl> files = {}) {
        Request r = requests.takeFirst();
        r.done(std::move(files));
    }
};

} // namespace viewtests
