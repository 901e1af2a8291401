#pragma once

// Shared by the sheet and settings tests: the views' fixture with a link opener that records
// what it is given, and a fresh model per test, signed in from a session a previous run left in
// the keychain (or signed out), over empty stores.

#include "ViewFixture.h"
#include "app/appmodel_fixture.h"
#include "api/Network.h"
#include "devservice/AccountModule.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace sheettest {

class Fixture : public viewtest::ViewFixture {
public:
    apptest::RecordingLinks recordedLinks;
    QList<QUrl>& opened = recordedLinks.opened; // what the model handed to the desktop

    bool start() {
        links = &recordedLinks;
        return ViewFixture::start();
    }

    AccountModule* accounts() { return service.module<AccountModule>(); }

    // A fresh model, signed in as `sub` (or signed out when `sub` is empty), with empty stores.
    void makeModel(const QString& sub = QStringLiteral("alice")) {
        // What an earlier test left waiting goes first, to the model it belongs to.
        service.clearScripts();
        service.release();
        model.reset();
        QDir(chatsDir()).removeRecursively();
        secrets.items.clear();
        opened.clear();
        if (!sub.isEmpty())
            seedSession(sub, sub);
        ViewFixture::makeModel();
        service.clearRequests();
    }

    // The end of a test program: the model goes, what it still had on the way finishes, and
    // the shared network manager lets its connections go while the service still answers;
    // a manager torn down at exit with live connections can crash its own thread.
    void finish() {
        service.clearScripts();
        service.release();
        model.reset();
        QTest::qWait(50);
        tesmor::net::manager()->clearConnectionCache();
        QTest::qWait(50);
    }

    QList<DevRequest> sent(const QByteArray& method, const QString& path) const {
        return service.requestsTo(method, path);
    }
};

// Every line written to the log while it lives (a message handler sees them all).
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList& lines() {
        static QStringList all;
        return all;
    }
    bool mentions(const QString& text) const {
        for (const QString& line : lines())
            if (line.contains(text))
                return true;
        return false;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        lines().append(message);
    }
    QtMessageHandler m_previous;
};

// The controls the keyboard reaches from the first one, pressing Tab until it comes round.
inline QList<QWidget*> tabChain(QWidget* window) {
    QList<QWidget*> chain;
    window->activateWindow();
    QWidget* first = window->focusWidget();
    for (QWidget* w = window->nextInFocusChain(); !first && w && w != window; w = w->nextInFocusChain())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::TabFocusReason);
            first = w;
        }
    for (QWidget* w = first; w && !chain.contains(w) && chain.size() < 200; w = QApplication::focusWidget()) {
        chain.append(w);
        QTest::keyClick(w, Qt::Key_Tab);
    }
    return chain;
}

// The visible, enabled controls under `root` that take focus from the keyboard.
inline QList<QWidget*> keyboardControls(QWidget* root) {
    QList<QWidget*> out;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->isVisibleTo(root) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
            (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
             qobject_cast<QAbstractItemView*>(w) || qobject_cast<QLabel*>(w)))
            out.append(w);
    return out;
}

// Controls a screen reader would have no name for.
inline QStringList unnamed(QWidget* root) {
    QStringList out;
    for (QWidget* w : keyboardControls(root)) {
        const auto* button = qobject_cast<QAbstractButton*>(w);
        if (w->accessibleName().isEmpty() && !(button && !button->text().isEmpty()))
            out.append(QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName());
    }
    return out;
}

// Every text a widget under `root` shows or gives to assistive technology.
inline QStringList shownTexts(QWidget* root) {
    QStringList out;
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
        if (auto* l = qobject_cast<QLabel*>(w))
            out << l->text();
        if (auto* e = qobject_cast<QLineEdit*>(w))
            out << e->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            out << b->text();
        out << w->accessibleName() << w->accessibleDescription() << w->toolTip();
    }
    return out;
}

// Labels under `root` that would read their text as markup.
inline QStringList richLabels(QWidget* root) {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->textFormat() != Qt::PlainText && !l->text().isEmpty())
            out << l->text();
    return out;
}

// A stored chat with one exchange per route (an absent route: an answer without one).
inline tesmor::Chat chatWithAnswers(const QString& id, const QList<std::optional<QJsonValue>>& routes) {
    tesmor::Chat chat{id, "chat " + id, 1000, 1000, {}};
    for (const auto& route : routes) {
        chat.messages.append({tesmor::IDs::make(), "user", "question", {}, {}, {}, {}, {}, {}});
        chat.messages.append({tesmor::IDs::make(), "assistant", "answer", {}, route, {}, {}, {}, {}});
    }
    return chat;
}

} // namespace sheettest
