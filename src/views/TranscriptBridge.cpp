/*
 * Keeps the web page that renders the transcript in step with the model, and passes the page's
 * messages back to it. callPage() counts each call and hands it to the current sink; show() sends
 * nothing while an answer is outstanding and runs again when the last one arrives. The m_shown
 * fields record what the page was last sent, so that show() pushes only differences. Nothing is
 * pushed until the page's "ready" message, which resets those records and brings over the current
 * state. A new document, a lost render process or another sink starts a new generation, so late
 * answers are ignored.
 */
#include "views/TranscriptBridge.h"

#include "app/AppModel.h"
#include "store/ChatStore.h"
#include "support/Json.h"
#include "support/Log.h"
#include "views/BundleSchemeHandler.h"
#include "views/RendererScheme.h"
#include "views/RendererWebPage.h"
#include "views/Theme.h"
#include "views/TranscriptWebView.h"
#include "views/WeakHandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <algorithm>
#include <cmath>

namespace tesmor {

namespace {

const QString kFileUrl = QStringLiteral("tesmor-app://file/");
const QString kIdle = QStringLiteral("idle");

// A JSON literal of any value, for a script.
QString literal(const QJsonValue& value) {
    // QJsonDocument holds only an object or an array at its top, so the value travels in an array
    // whose brackets are then cut off: true becomes [true] and then true.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.constData() + 1, array.size() - 2);
}

// "setChat" of "window.tesmor.setChat(chat)", for the log.
QString functionOf(const QString& script) {
    const qsizetype open = script.indexOf(u'(');
    const QString name = open < 0 ? script : script.left(open);
    return name.mid(name.lastIndexOf(u'.') + 1);
}

// A whole number as the page sends one: a finite integral double no larger than 2^53.
bool isWholeNumber(const QJsonValue& value) {
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 9007199254740992.0;
}

} // namespace

// Runs calls in the bridge's web view (building it on the first call), in the page's main world
// where `window.tesmor` lives. Every answer but true is logged, never what the call carried.
class TranscriptBridge::WebCalls : public PageCallSink {
public:
    explicit WebCalls(TranscriptBridge* bridge)
        : m_bridge(bridge) {}

    void run(const PageCall& call, std::function<void()> answered) override {
        TranscriptWebView* view = m_bridge->webView();
        const QString function = functionOf(call.script);
        view->page()->runJavaScript(scriptFor(call), QWebEngineScript::MainWorld,
                                    [function, answered = std::move(answered)](const QVariant& result) {
                                        // scriptFor() makes a finished call return true and a
                                        // thrown error return text starting with "E:"; anything
                                        // else, such as no value at all, counts as not run.
                                        if (result.typeId() != QMetaType::Bool || !result.toBool()) {
                                            const QString text = result.toString();
                                            logLine(QStringLiteral("transcript: ") + function +
                                                    QStringLiteral(": ") +
                                                    (text.startsWith(QLatin1String("E:"))
                                                         ? text.mid(2)
                                                         : QStringLiteral("the page did not run it")));
                                        }
                                        // Failed calls are answered too; otherwise the count in
                                        // callPage() would stay above zero and show() would keep
                                        // waiting.
                                        answered();
                                    });
    }

private:
    TranscriptBridge* m_bridge;
};

TranscriptBridge::TranscriptBridge(Clock* clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_webCalls(std::make_unique<WebCalls>(this)) {
    m_sink = m_webCalls.get();
    followTheme();
}

TranscriptBridge::~TranscriptBridge() {
    // The page goes before its channel and its profile.
    delete m_view.data();
    delete m_channel;
    m_handler.reset();
    delete m_profile;
}

AppModel* TranscriptBridge::model() const {
    return m_model;
}

void TranscriptBridge::setModel(AppModel* model) {
    m_model = model;
    followTheme();
}

void TranscriptBridge::setPageCalls(PageCallSink* sink) {
    m_sink = sink ? sink : m_webCalls.get();
    forgetCalls();
}

TranscriptBridge* TranscriptBridge::of(const AppModel* model) {
    return model ? dynamic_cast<TranscriptBridge*>(model->transcript()) : nullptr;
}

TranscriptWebView* TranscriptBridge::webView() {
    if (m_view)
        return m_view;
    followTheme();
    // The callbacks below that capture this hold the bridge weakly, because they are stored in
    // other objects and must find null rather than a destroyed bridge.
    const QPointer<TranscriptBridge> self(this);
    m_profile = createTranscriptProfile(new BundleSchemeHandler(
        [self]() -> FileCache* { return self && self->m_model ? self->m_model->files() : nullptr; }));
    m_handler = std::make_unique<WeakHandler>(this);
    m_channel = new QWebChannel;
    m_channel->registerObject(QStringLiteral("tesmor"), m_handler.get());

    auto* view = new TranscriptWebView(m_profile, nullptr, m_clock);
    RendererWebPage* page = view->rendererPage();
    page->setWebChannel(m_channel, QWebEngineScript::MainWorld);
    // On the page, not the profile: Qt 6.4 does not inject a profile's scripts again into a page
    // reloaded after its render process died.
    page->scripts().insert(WeakHandler::bootstrapScript());
    page->onOpenLink = [self](const QUrl& url) {
        if (self && self->m_model)
            self->m_model->open(url.toString(QUrl::FullyEncoded));
    };
    view->onDropFiles = [self](const QList<QUrl>& urls) {
        if (self)
            self->dropped(urls);
    };
    connect(page, &RendererWebPage::renderProcessGone, this, [this] {
        // m_ready goes first: forgetCalls() can run a postponed show(), which must find the page
        // unavailable.
        m_ready = false;
        forgetCalls();
    });
    // A new document answers nothing the old one was asked.
    connect(page, &QWebEnginePage::loadStarted, this, [this] { forgetCalls(); });
    m_view = view;
    page->load(rendererPageUrl());
    return view;
}

QJsonValue TranscriptBridge::displayJson(const ChatMessage& message) {
    const QJsonObject json = display(message).toJson();
    return isJsonFinite(json) ? QJsonValue(json) : QJsonValue(QJsonValue::Null);
}

// Works on a copy, so the URLs made for the page do not reach the message passed in. Attachments
// get one built from their file id only when they have no data URL; media gets one also when its
// present URL is anything but a data: one.
ChatMessage TranscriptBridge::display(const ChatMessage& message) {
    ChatMessage out = message;
    if (out.attachments)
        for (Attachment& a : *out.attachments)
            if (!a.dataUrl && a.fileId)
                a.dataUrl = kFileUrl + *a.fileId;
    if (out.media && out.media->fileId &&
        !(out.media->url && out.media->url->startsWith(QLatin1String("data:"))))
        out.media->url = kFileUrl + *out.media->fileId;
    return out;
}

QString TranscriptBridge::scriptFor(const PageCall& call) {
    // The call's parameters are bound by name from one JSON object, so its values are never
    // script text. The names are the program's own.
    const QStringList names = call.arguments.keys();
    QStringList values;
    for (const QString& name : names)
        values.append(QStringLiteral("a[") + literal(name) + u']');
    // For setBusy with b true this yields
    // (function(a){try{return(function(b){window.tesmor.setBusy(b);return
    // true})(a["b"])}catch(e){return 'E:'+e}})({"b":true}). Names and values come from the same
    // list, so each parameter meets its own value.
    return QStringLiteral("(function(a){try{return(function(") + names.join(u',') + QStringLiteral("){") +
           call.script + QStringLiteral(";return true})(") + values.join(u',') +
           QStringLiteral(")}catch(e){return 'E:'+e}})(") + literal(call.arguments) + u')';
}

void TranscriptBridge::callPage(const QString& script, QJsonObject arguments) {
    // Counted before the sink runs, since a sink may answer at once from inside run().
    ++m_unanswered;
    const quint64 generation = m_generation;
    const QPointer<TranscriptBridge> self(this);
    m_sink->run(PageCall{script, std::move(arguments)}, [self, generation] {
        if (self)
            self->answered(generation);
    });
}

void TranscriptBridge::answered(quint64 generation) {
    // Answers from an earlier generation must not lower the present count, and a repeated answer
    // must not take it below zero.
    if (generation != m_generation || m_unanswered == 0)
        return;
    if (--m_unanswered == 0 && m_showDue) {
        m_showDue = false;
        showCurrent();
    }
}

void TranscriptBridge::forgetCalls() {
    // If a call left under generation 4, its answer finds 5 here and is dropped, so the count can
    // start from zero.
    ++m_generation;
    m_unanswered = 0;
    if (m_showDue) {
        m_showDue = false;
        showCurrent();
    }
}

void TranscriptBridge::showCurrent() {
    // Reads the model at this moment, so any number of postponed shows end in one, with the latest
    // state.
    if (m_model)
        show(m_model->store()->chat(m_model->selection()), m_model->isBusy());
}

void TranscriptBridge::show(const std::optional<Chat>& chat, bool busy) {
    if (!m_ready)
        return; // "ready" brings everything
    if (m_unanswered > 0) {
        m_showDue = true;
        return;
    }
    // The count is checked only above, so the theme, chat and busy calls of one show() go out
    // together, in this order.
    pushTheme();
    if (!chat) {
        if (m_shownChatId)
            callPage(QStringLiteral("window.tesmor.setChat(null)"));
        m_shownChatId.reset();
        m_shownMessages.clear();
        return;
    }

    const QList<ChatMessage>& messages = chat->messages;
    // The page can be updated in place only if the messages it has are still the start of the
    // list, by id. Shown a, b and now a, changed b, c: two upserts, for b and c. Shown a, b and
    // now a, c, or only a: the chat is sent whole.
    bool extends = m_shownChatId == chat->id && messages.size() >= m_shownMessages.size();
    for (qsizetype i = 0; extends && i < m_shownMessages.size(); ++i)
        extends = messages.at(i).id == m_shownMessages.at(i).id;
    if (extends) {
        for (qsizetype i = 0; i < messages.size(); ++i)
            if (i >= m_shownMessages.size() || messages.at(i) != m_shownMessages.at(i))
                callPage(QStringLiteral("window.tesmor.upsert(m)"),
                         {{QStringLiteral("m"), displayJson(messages.at(i))}});
    } else {
        QJsonArray list;
        bool whole = true;
        for (const ChatMessage& m : messages) {
            const QJsonValue v = displayJson(m);
            // One message that displayJson() turns to null makes the entire list null, rather than
            // leaving a gap in it.
            whole = whole && !v.isNull();
            list.append(v);
        }
        const QJsonObject shown{{QStringLiteral("id"), chat->id},
                                {QStringLiteral("messages"), whole ? QJsonValue(list) : QJsonValue()}};
        callPage(QStringLiteral("window.tesmor.setChat(chat)"), {{QStringLiteral("chat"), shown}});
    }
    m_shownChatId = chat->id;
    m_shownMessages = messages;

    // m_shownBusy is empty after ready(), which differs from true and false alike, so the first
    // chat shown brings the busy state with it.
    if (m_shownBusy != busy) {
        callPage(QStringLiteral("window.tesmor.setBusy(b)"), {{QStringLiteral("b"), busy}});
        m_shownBusy = busy;
    }
}

void TranscriptBridge::followTheme() {
    Theme* current = Theme::current();
    // Called from several places because a theme may become current only after the bridge is made;
    // while one is followed, this does nothing.
    if (m_theme || !current)
        return;
    m_theme = current;
    // As its own turn of the event loop, after the palette change that caused it.
    connect(
        current, &Theme::changed, this, [this] { pushTheme(); }, Qt::QueuedConnection);
}

void TranscriptBridge::pushTheme() {
    followTheme();
    const QString theme =
        m_theme && m_theme->tone() == Tone::Dark ? QStringLiteral("dark") : QStringLiteral("light");
    if (!m_ready || m_shownTheme == theme)
        return;
    m_shownTheme = theme;
    callPage(QStringLiteral("window.tesmor.setTheme(t)"), {{QStringLiteral("t"), theme}});
}

void TranscriptBridge::setAudio(const QString& messageId, const QString& state) {
    // A page still loading has no functions yet; "ready" hands it every state that is not idle.
    if (!m_ready)
        return;
    callPage(QStringLiteral("window.tesmor.setAudio(id, v)"),
             {{QStringLiteral("id"), messageId}, {QStringLiteral("v"), state}});
}

void TranscriptBridge::scrollToBottom() {
    // Before "ready" there is nothing to scroll; the chat shown then opens at its end.
    if (!m_ready)
        return;
    callPage(QStringLiteral("window.tesmor.scrollToBottom()"));
}

void TranscriptBridge::fromPage(const QJsonValue& body) {
    // Messages are taken only while the view is on the renderer's own page; with no view built
    // there is nothing to check and they pass straight on.
    if (m_view && !m_view->rendererPage()->showsRendererPage())
        return;
    receive(body);
}

void TranscriptBridge::ready() {
    logLine(QStringLiteral("transcript page ready"));
    m_ready = true;
    // Cleared before forgetCalls(), which would otherwise run a show() against records of the old
    // page; the one below comes after they are reset.
    m_showDue = false;
    forgetCalls();
    m_shownChatId.reset();
    m_shownMessages.clear();
    m_shownBusy.reset();
    m_shownTheme.reset();
    showCurrent();
    // A page that was reloaded (its render process died, say) knows nothing of read-aloud.
    if (!m_model)
        return;
    const QHash<QString, QString>& audio = m_model->audio();
    QStringList playing;
    for (auto it = audio.begin(); it != audio.end(); ++it)
        if (it.value() != kIdle)
            playing.append(it.key());
    std::sort(playing.begin(), playing.end());
    for (const QString& id : playing)
        setAudio(id, audio.value(id));
}

void TranscriptBridge::receive(const QJsonValue& body) {
    if (!body.isObject())
        return;
    const QJsonObject message = body.toObject();
    const QJsonValue typeValue = message.value(QLatin1String("type"));
    // Each kind below needs its fields with the right type, else the message is dropped without an
    // answer. Without a model even "ready" is dropped.
    if (!typeValue.isString() || !m_model)
        return;
    AppModel* model = m_model;
    const QString type = typeValue.toString();
    const auto text = [&message](const char* key) -> std::optional<QString> {
        const QJsonValue v = message.value(QLatin1String(key));
        return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    };

    if (type == QLatin1String("ready")) {
        ready();
    } else if (type == QLatin1String("send")) {
        if (const auto t = text("text"))
            model->send(*t, {});
    } else if (type == QLatin1String("retry")) {
        model->retry();
    } else if (type == QLatin1String("copy")) {
        if (const auto t = text("text"))
            model->clipboard()->setText(*t);
    } else if (type == QLatin1String("speak")) {
        const auto id = text("id");
        const auto t = text("text");
        if (id && t)
            model->speak(*id, *t);
    } else if (type == QLatin1String("saveMedia")) {
        if (const auto id = text("id"))
            model->saveMedia(*id);
    } else if (type == QLatin1String("openSheet")) {
        if (const auto name = text("sheet"))
            if (const auto sheet = AppModel::sheetFrom(*name))
                model->setSheet(sheet);
    } else if (type == QLatin1String("openLink")) {
        if (const auto url = text("url"))
            model->open(*url);
    } else if (type == QLatin1String("signIn")) {
        model->signIn();
    } else if (type == QLatin1String("fetch")) {
        const QJsonValue id = message.value(QLatin1String("id"));
        const auto path = text("path");
        if (!isWholeNumber(id) || !path)
            return;
        // The number goes back unchanged with the result, letting the page match it to its
        // request; within 2^53 a double holds it exactly. A missing or non-text method counts as
        // GET.
        fetch(QPointer<TranscriptBridge>(this), model->api(), id.toDouble(), *path,
              text("method").value_or(QStringLiteral("GET")), text("body"));
    }
}

// Takes the bridge weakly and its arguments by value, because the work can outlive receive() and
// even the bridge: the coroutine's frame keeps its own copies, and the weak pointer is tested
// after the wait. The task returned is not kept; it runs on by itself.
QCoro::Task<> TranscriptBridge::fetch(QPointer<TranscriptBridge> self, TesmorAPI api, double id, QString path,
                                      QString method, std::optional<QString> body) {
    try {
        QCoro::Task<PassthroughResult> request = api.passthrough(path, method, body);
        const PassthroughResult result = co_await request;
        if (!self)
            co_return;
        self->callPage(QStringLiteral("window.tesmor.fetchResult(id, s, b, t)"),
                       {{QStringLiteral("id"), id},
                        {QStringLiteral("s"), result.status},
                        {QStringLiteral("b"), result.body},
                        {QStringLiteral("t"), result.contentType}});
    } catch (...) {
        // The pass-through answers every failure itself; nobody awaits this task.
    }
}

void TranscriptBridge::dropped(const QList<QUrl>& urls) {
    // Focus is asked for after the files are attached, and m_model is read again because attach()
    // has run in between.
    if (m_model)
        m_model->attach(urls);
    if (m_model)
        m_model->requestComposerFocus();
}

} // namespace tesmor
