#pragma once

#include "api/Models.h"
#include "api/TesmorAPI.h"
#include "app/AppPlatform.h"
#include "support/Clock.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWebChannel;
class QWebEngineProfile;

namespace tesmor {

class AppModel;
class Theme;
class TranscriptWebView;
class WeakHandler;

// One call of a function of the page's `window.tesmor`: a fixed script text naming its
// parameters ("window.tesmor.upsert(m)") and the value of each parameter by name. Values never
// become part of the script text; the page gets them as one JSON literal.
struct PageCall {
    QString script;
    QJsonObject arguments;
    bool operator==(const PageCall&) const = default;
};

// Where the bridge's page calls go. `answered` runs once the page has answered the call, and
// never after the page went away (a load or the death of its render process).
class PageCallSink {
public:
    virtual ~PageCallSink() = default;
    virtual void run(const PageCall& call, std::function<void()> answered) = 0;
};

// The transcript's owner and the only way the program talks to the transcript page: it builds
// the web view on first use, keeps the page in line with the selected chat by the smallest
// update, tells it the theme, the busy state and the read-aloud states, and answers what the
// page asks for. It is the application model's TranscriptPage; the model is set after both exist.
//
// The page must keep up with an answer streaming in: while a call has not been answered, a
// further update only notes that it is due, and once the page answers, the chat selected then is
// shown. After its render process dies the page reloads, and "ready" brings back the theme,
// the chat, the busy state and every read-aloud state that is not idle.
class TranscriptBridge : public QObject, public TranscriptPage {
    Q_OBJECT
public:
    explicit TranscriptBridge(Clock* clock = Clock::system(), QObject* parent = nullptr);
    ~TranscriptBridge() override;

    AppModel* model() const;
    void setModel(AppModel* model);

    // Page calls go to `sink` in place of the web view (none: the web view again).
    void setPageCalls(PageCallSink* sink);
    // The sink that runs calls in the web view, building it on its first call.
    PageCallSink* webPageCalls() const { return m_webCalls.get(); }

    // The one web view, built and loading the page on the first read, the same one afterwards.
    TranscriptWebView* webView();
    bool hasWebView() const { return !m_view.isNull(); }

    // Brings the page in line with `chat` (none: no chat) and its busy state.
    void show(const std::optional<Chat>& chat, bool busy);

    // TranscriptPage: read-aloud states and scrolling, sent whether or not the page is ready.
    void setAudio(const QString& messageId, const QString& state) override;
    void scrollToBottom() override;

    // Handles one message the page posted (a JSON object with a "type"); anything malformed,
    // unknown or arriving without a model is ignored.
    void receive(const QJsonValue& body);

    // A message as the page gets it: files the service holds are named by the program's own
    // scheme ("tesmor-app://file/" and the id), unless they are inline.
    static ChatMessage display(const ChatMessage& message);
    // display() as a JSON object, or null when the message cannot be written as JSON.
    static QJsonValue displayJson(const ChatMessage& message);
    // The script the web view runs for a call: the call inside a wrapper that answers true, or
    // "E:" and the error the page threw.
    static QString scriptFor(const PageCall& call);
    // The bridge the model was given as its transcript page, if it was one.
    static TranscriptBridge* of(const AppModel* model);

    bool isReady() const { return m_ready; }
    // Calls the page has not answered yet.
    int unansweredCalls() const { return m_unanswered; }

private:
    friend class WeakHandler;
    class WebCalls;

    // A message from the page through the channel; dropped unless the transcript page is what the
    // web view shows (a served file that replaced it must not speak for it).
    void fromPage(const QJsonValue& body);
    void callPage(const QString& script, QJsonObject arguments = {});
    void answered(quint64 generation);
    // The page that answered is gone: its unanswered calls will never be answered.
    void forgetCalls();
    void ready();
    void showCurrent();
    void pushTheme();
    void followTheme();
    void dropped(const QList<QUrl>& urls);
    static QCoro::Task<> fetch(QPointer<TranscriptBridge> self, TesmorAPI api, double id, QString path,
                               QString method, std::optional<QString> body);

    Clock* m_clock;
    QPointer<AppModel> m_model;
    bool m_ready = false;
    std::optional<QString> m_shownChatId;
    QList<ChatMessage> m_shownMessages;
    std::optional<bool> m_shownBusy;
    std::optional<QString> m_shownTheme;
    QPointer<Theme> m_theme;

    std::unique_ptr<PageCallSink> m_webCalls;
    PageCallSink* m_sink = nullptr;
    int m_unanswered = 0;
    quint64 m_generation = 0;
    bool m_showDue = false;

    // Made with the web view; the view goes before the channel and the profile.
    QPointer<TranscriptWebView> m_view;
    std::unique_ptr<WeakHandler> m_handler;
    QWebChannel* m_channel = nullptr;
    QWebEngineProfile* m_profile = nullptr;
};

} // namespace tesmor
