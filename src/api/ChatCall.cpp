#include "api/ChatCall.h"

#include "api/ChatStream.h"
#include "api/TesmorAPI.h"

#include <QCoroSignal>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <charconv>
#include <memory>

namespace tesmor {

ChatResult ChatResult::makeText(QString text) {
    ChatResult r;
    r.kind = Kind::Text;
    r.text = std::move(text);
    return r;
}

ChatResult ChatResult::makeImage(QString dataUrl, std::optional<QString> fileId,
                                 std::optional<QString> prompt) {
    ChatResult r;
    r.kind = Kind::Image;
    r.dataUrl = std::move(dataUrl);
    r.fileId = std::move(fileId);
    r.prompt = std::move(prompt);
    return r;
}

ChatResult ChatResult::makeVideo(std::optional<QString> job, std::optional<QString> model,
                                 std::optional<QString> prompt) {
    ChatResult r;
    r.kind = Kind::Video;
    r.job = std::move(job);
    r.model = std::move(model);
    r.prompt = std::move(prompt);
    return r;
}

ChatResult ChatResult::makeMusic(std::optional<QString> job, std::optional<QString> requestId,
                                 std::optional<QString> model, std::optional<QString> prompt,
                                 std::optional<QString> lyrics) {
    ChatResult r;
    r.kind = Kind::Music;
    r.job = std::move(job);
    r.requestId = std::move(requestId);
    r.model = std::move(model);
    r.prompt = std::move(prompt);
    r.lyrics = std::move(lyrics);
    return r;
}

// ---- The request body ----

namespace chatbody {

QJsonObject messageObject(const ChatMessage& message) {
    QJsonObject object{{"role", message.role}, {"content", message.content}};
    QJsonArray attachments;
    for (const Attachment& attachment : message.attachments.value_or(QList<Attachment>())) {
        QJsonObject a{{"name", attachment.name}, {"mediaType", attachment.mediaType}};
        if (attachment.fileId)
            a.insert("fileId", *attachment.fileId);
        else if (attachment.dataUrl)
            a.insert("dataUrl", *attachment.dataUrl);
        else
            continue; // nothing of it could reach the service
        attachments.append(a);
    }
    if (!attachments.isEmpty())
        object.insert("attachments", attachments);
    return object;
}

namespace {

// The message's attachments, when they are a list of objects; anything else counts as none.
QJsonArray attachmentObjects(const QJsonObject& object) {
    const QJsonValue list = object.value("attachments");
    if (!list.isArray())
        return {};
    const QJsonArray attachments = list.toArray();
    const bool allObjects =
        std::all_of(attachments.begin(), attachments.end(), [](const QJsonValue& a) { return a.isObject(); });
    return allObjects ? attachments : QJsonArray();
}

// The message with its attachments turned into short placeholders, or unchanged when it has
// none (or is the one message whose image is kept).
QJsonObject strip(const QJsonObject& object, std::optional<qsizetype> position,
                  std::optional<qsizetype> keep) {
    const QJsonArray attachments = attachmentObjects(object);
    if (attachments.isEmpty() || (position && position == keep))
        return object;
    QStringList placeholders;
    for (const QJsonValue& value : attachments) {
        const QJsonValue name = value.toObject().value("name");
        placeholders.append(
            "[attached earlier: " + (name.isString() ? name.toString() : QStringLiteral("file")) + "]");
    }

    QStringList parts;
    const QJsonValue content = object.value("content");
    if (content.isString() && !content.toString().isEmpty())
        parts.append(content.toString());
    parts.append(placeholders.join(' '));
    const QJsonValue role = object.contains("role") ? object.value("role") : QJsonValue("user");
    return QJsonObject{{"role", role}, {"content", parts.join("\n\n")}};
}

bool hasImage(const QJsonObject& object) {
    const QJsonArray attachments = attachmentObjects(object);
    return std::any_of(attachments.begin(), attachments.end(), [](const QJsonValue& a) {
        const QJsonValue type = a.toObject().value("mediaType");
        return type.isString() && type.toString().startsWith("image/");
    });
}

qsizetype encodedLength(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).size();
}

} // namespace

QJsonArray fit(QJsonArray messages) {
    const qsizetype n = messages.size();
    std::optional<qsizetype> keep;
    for (qsizetype i = n - 1; i >= 0; --i) {
        if (hasImage(messages.at(i).toObject())) {
            keep = i;
            break;
        }
    }

    // Older messages travel as text: only the newest six keep their attachments (and the newest
    // image, so that a question about it still has it).
    for (qsizetype i = 0; i < n - 6; ++i)
        messages[i] = strip(messages.at(i).toObject(), i, keep);

    if (n < 2)
        return messages;
    // The compact list is "[" + the elements joined by "," + "]", so its length follows from the
    // elements' own lengths; each step re-measures only the message it stripped.
    QList<qsizetype> lengths;
    qsizetype total = 2 + (n - 1);
    for (const QJsonValue& message : std::as_const(messages)) {
        lengths.append(encodedLength(message.toObject()));
        total += lengths.last();
    }
    for (qsizetype j = 0; j <= n - 2; ++j) {
        if (total <= kSizeLimit)
            break;
        const QJsonObject stripped = strip(messages.at(j).toObject(), std::nullopt, keep);
        messages[j] = stripped;
        const qsizetype length = encodedLength(stripped);
        total += length - lengths[j];
        lengths[j] = length;
    }
    return messages;
}

} // namespace chatbody

// ---- The reply ----

namespace {

int hexDigit(char h) {
    if (h >= '0' && h <= '9')
        return h - '0';
    if (h >= 'a' && h <= 'f')
        return h - 'a' + 10;
    if (h >= 'A' && h <= 'F')
        return h - 'A' + 10;
    return -1;
}

// Percent-escapes decoded strictly: "%" must be followed by two hex digits, "+" stays a plus, and
// the bytes must be UTF-8. Nothing when any of that fails.
std::optional<QString> percentDecoded(QByteArrayView raw) {
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        if (i + 2 >= raw.size())
            return std::nullopt;
        const int hi = hexDigit(raw[i + 1]);
        const int lo = hexDigit(raw[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.append(char(hi * 16 + lo));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A header that must be a bare decimal integer of at least 1 (an optional sign, digits, within
// 64 bits, nothing else: no white space).
std::optional<qint64> positiveInteger(QByteArrayView value) {
    if (value.startsWith('+'))
        value = value.sliced(1);
    qint64 number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || number < 1)
        return std::nullopt;
    return number;
}

QJsonObject routeFrom(const QNetworkReply* reply) {
    QJsonObject route;
    auto text = [&](const char* member, const char* header, bool noneMeansAbsent) {
        if (!reply->hasRawHeader(header))
            return;
        const QByteArray value = reply->rawHeader(header);
        if (noneMeansAbsent && value == "none")
            return;
        route.insert(member, QString::fromUtf8(value));
    };
    text("model", "X-Tesmor-Model", false);
    text("name", "X-Tesmor-Model-Name", false);
    text("lab", "X-Tesmor-Lab", false);
    text("task", "X-Tesmor-Task", false);
    text("difficulty", "X-Tesmor-Difficulty", false);
    text("preference", "X-Tesmor-Preference", true);
    text("effort", "X-Tesmor-Effort", true);
    route.insert("web", reply->rawHeader("X-Tesmor-Web") == "1");
    route.insert("title", reply->hasRawHeader("X-Tesmor-Title")
                              ? percentDecoded(reply->rawHeader("X-Tesmor-Title")).value_or(QString())
                              : QString());
    if (reply->hasRawHeader("X-Tesmor-Anonymized")) {
        if (const auto count = positiveInteger(reply->rawHeader("X-Tesmor-Anonymized")))
            route.insert("anonymized", double(*count));
    }
    if (reply->hasRawHeader("X-Tesmor-Route")) {
        if (const auto decoded = percentDecoded(reply->rawHeader("X-Tesmor-Route"))) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(decoded->toUtf8(), &error);
            if (error.error == QJsonParseError::NoError)
                route.insert("decision", document.isObject() ? QJsonValue(document.object())
                                                             : QJsonValue(document.array()));
        }
    }
    return route;
}

std::optional<QString> textMember(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// Drives one reply from its signals and feeds the body to the stream reader as it arrives.
// Waiting for one signal at a time could miss the end of an empty body (which may never emit
// readyRead), so every step is taken from whichever signal comes. The reply decides the shape
// once its first final status is known: an error reply or a media reply is collected whole, a
// streamed answer is read piece by piece. The callbacks run inside these handlers; after each
// one the call checks that it has not been cancelled or ended meanwhile.
class ChatReplyReader : public QObject {
    Q_OBJECT
public:
    ChatReplyReader(QNetworkReply* reply, RouteCallback onRoute, TextCallback onText,
                    ActivityCallback onActivity, CancellationToken cancel, Clock* clock)
        : m_reply(reply)
        , m_onRoute(std::move(onRoute))
        , m_onText(std::move(onText))
        , m_onActivity(std::move(onActivity))
        , m_cancel(std::move(cancel))
        , m_clock(clock) {
        connect(reply, &QNetworkReply::metaDataChanged, this, &ChatReplyReader::onMetaData);
        connect(reply, &QNetworkReply::readyRead, this, &ChatReplyReader::onReadyRead);
        connect(reply, &QNetworkReply::finished, this, &ChatReplyReader::onFinished);
        m_cancel.onCancel(this, [this] { cancelNow(); });
        if (reply->isFinished())
            QMetaObject::invokeMethod(this, &ChatReplyReader::onFinished, Qt::QueuedConnection);
    }

    ~ChatReplyReader() override {
        if (m_reply) {
            m_reply->disconnect(this);
            if (!m_reply->isFinished())
                m_reply->abort();
            m_reply->deleteLater();
        }
    }

    bool isDone() const { return m_done; }
    ChatResult takeResult() {
        if (m_error)
            std::rethrow_exception(m_error);
        return std::move(*m_result);
    }

signals:
    void done();

private:
    enum class Shape { Unknown, ErrorReply, Media, Stream };

    bool stopped() const { return m_done || m_cancel.isCancelled(); }

    void onMetaData() {
        if (stopped() || m_inCallback)
            return;
        decideShape(false);
        drain();
    }

    // Acts on the first final status. A redirect hop reports its 3xx here too; only at the end
    // is a 3xx the reply itself.
    void decideShape(bool atEnd) {
        if (m_shape != Shape::Unknown)
            return;
        const QVariant attribute = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!attribute.isValid())
            return;
        const int status = attribute.toInt();
        if (!atEnd && (status < 200 || (status >= 300 && status <= 399)))
            return;
        m_status = status;
        if (status < 200 || status > 299) {
            m_shape = Shape::ErrorReply;
        } else if (m_reply->rawHeader("Content-Type").contains("application/json")) {
            m_shape = Shape::Media;
        } else {
            m_shape = Shape::Stream;
            const QJsonObject route = routeFrom(m_reply);
            call([&] { m_onRoute(route); });
        }
    }

    void onReadyRead() {
        // A callback that spun an event loop of its own must not see the next piece handed out
        // inside it: the bytes wait in the reply and are read, in order, once it returns.
        if (stopped() || m_inCallback)
            return;
        decideShape(false);
        drain();
    }

    // Reads what has arrived, once the status is known (until then it waits in the reply).
    void drain() {
        while (!stopped() && m_shape != Shape::Unknown && m_reply->bytesAvailable() > 0)
            consume(m_reply->readAll());
    }

    void consume(const QByteArray& bytes) {
        m_received += bytes.size();
        if (m_shape != Shape::Stream) {
            m_body += bytes;
            return;
        }
        const QList<ChatStreamReport> reports = m_reader.feed(bytes, m_clock->monotonicMs());
        for (const ChatStreamReport& report : reports) {
            if (stopped())
                return;
            if (report.kind == ChatStreamReport::Kind::Text)
                call([&] { m_onText(report.text); });
            else if (m_onActivity)
                call([&] { m_onActivity(report.activity); });
        }
    }

    void onFinished() {
        if (stopped()) {
            if (!m_done)
                cancelNow();
            return;
        }
        if (m_inCallback) {
            QMetaObject::invokeMethod(this, &ChatReplyReader::onFinished, Qt::QueuedConnection);
            return;
        }
        // An empty body may never have emitted readyRead: whatever is left is read now. A body
        // that broke off is a lost connection, and is judged so before its last bytes are
        // handed out. (An aborted or timed-out reply is closed and has nothing left to read.)
        const QByteArray rest = m_reply->isOpen() ? m_reply->readAll() : QByteArray();
        try {
            const int status = net::judgeFinished(m_reply, m_received + rest.size(), false);
            Q_UNUSED(status);
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        decideShape(true);
        if (stopped())
            return;
        if (m_shape == Shape::Unknown) {
            fail(std::make_exception_ptr(
                NetworkError(NetworkError::Kind::Other, QStringLiteral("no HTTP status"))));
            return;
        }
        consume(rest);
        if (stopped())
            return;
        switch (m_shape) {
        case Shape::ErrorReply:
            fail(std::make_exception_ptr(APIError::from(m_status, m_body)));
            return;
        case Shape::Media:
            finishMedia();
            return;
        case Shape::Stream:
            finishStream();
            return;
        case Shape::Unknown:
            return;
        }
    }

    void finishStream() {
        ChatStreamEnd end = m_reader.finish();
        if (!call([&] { m_onText(end.text); }))
            return;
        if (end.error)
            fail(std::make_exception_ptr(*end.error));
        else
            succeed(ChatResult::makeText(std::move(end.text)));
    }

    void finishMedia() {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(m_body, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            fail(std::make_exception_ptr(
                DecodingError(QStringLiteral("Tesmor sent a reply this app couldn’t read. Try again."))));
            return;
        }
        const QJsonObject body = document.isObject() ? document.object() : QJsonObject();
        QJsonObject route = body.value("route").isObject() ? body.value("route").toObject() : QJsonObject();
        if (const auto title = textMember(body, "title"))
            route.insert("title", *title);
        if (m_reply->hasRawHeader("X-Tesmor-Anonymized")) {
            if (const auto count = positiveInteger(m_reply->rawHeader("X-Tesmor-Anonymized")))
                route.insert("anonymized", double(*count));
        }
        if (!call([&] { m_onRoute(route); }))
            return;

        const auto prompt = textMember(body, "prompt");
        const auto fileId = textMember(body, "fileId");
        const auto job = textMember(body, "job");
        const auto model = textMember(body, "model");
        const auto requestId = textMember(body, "requestId");
        const auto lyrics = textMember(body, "lyrics");
        const QString type = textMember(body, "type").value_or(QString());
        if (type == u"image") {
            if (const auto dataUrl = textMember(body, "dataUrl"))
                succeed(ChatResult::makeImage(*dataUrl, fileId, prompt));
            else
                fail(std::make_exception_ptr(
                    APIError(502, std::nullopt, QStringLiteral("The image didn’t come back. Try again."))));
        } else if (type == u"video") {
            succeed(ChatResult::makeVideo(job, model, prompt));
        } else if (type == u"music") {
            succeed(ChatResult::makeMusic(job, requestId, model, prompt, lyrics));
        } else {
            fail(std::make_exception_ptr(APIError(
                502, std::nullopt,
                QStringLiteral("Tesmor sent something this app doesn’t understand yet. Update the app."))));
        }
    }

    // Runs one callback. A callback that throws ends the call with its error, and the transfer
    // with it. Returns whether the call goes on.
    template <typename F> bool call(F&& fn) {
        ++m_inCallback;
        try {
            fn();
        } catch (...) {
            --m_inCallback;
            fail(std::current_exception());
            return false;
        }
        --m_inCallback;
        if (m_cancel.isCancelled() && !m_done)
            cancelNow();
        return !stopped();
    }

    void cancelNow() {
        if (m_done)
            return;
        fail(std::make_exception_ptr(NetworkError(NetworkError::Kind::Cancelled)));
    }

    void succeed(ChatResult result) {
        if (m_done)
            return;
        m_result = std::move(result);
        end();
    }

    void fail(std::exception_ptr error) {
        if (m_done)
            return;
        m_error = std::move(error);
        end();
    }

    // Ends the call once: the transfer stops, nothing more is reported, and the awaiting
    // coroutine resumes from the event loop rather than from inside a reply signal.
    void end() {
        m_done = true;
        if (m_reply) {
            m_reply->disconnect(this);
            if (!m_reply->isFinished())
                m_reply->abort();
        }
        QMetaObject::invokeMethod(this, &ChatReplyReader::done, Qt::QueuedConnection);
    }

    QPointer<QNetworkReply> m_reply;
    RouteCallback m_onRoute;
    TextCallback m_onText;
    ActivityCallback m_onActivity;
    CancellationToken m_cancel;
    Clock* m_clock;

    Shape m_shape = Shape::Unknown;
    int m_status = 0;
    qint64 m_received = 0;
    QByteArray m_body;
    ChatStreamReader m_reader;

    int m_inCallback = 0;
    bool m_done = false;
    std::optional<ChatResult> m_result;
    std::exception_ptr m_error;
};

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace

QCoro::Task<ChatResult> TesmorAPI::chat(QList<ChatMessage> messages, bool isPrivate, RouteCallback onRoute,
                                        TextCallback onText, ActivityCallback onActivity,
                                        CancellationToken cancel, Clock* clock) const {
    const TesmorAPI self = *this;
    cancel.throwIfCancelled();

    QJsonArray list;
    for (const ChatMessage& message : messages)
        list.append(chatbody::messageObject(message));
    list = chatbody::fit(std::move(list));

    // The arguments are made first: GCC 12 cannot take a string literal into a co_await expression.
    const QString path = QStringLiteral("/api/chat");
    const QByteArray method = QByteArrayLiteral("POST");
    const QJsonValue body = QJsonObject{{"messages", list}};
    HttpRequest request = co_await self.request(path, method, body);
    cancel.throwIfCancelled();
    request.setHeader("X-Tesmor-Events", "1");
    if (isPrivate)
        request.setHeader("X-Tesmor-Private", "1");
    // An idle limit: a long answer that keeps arriving is never cut off by it.
    request.timeoutMs = net::timeouts().stream;

    std::unique_ptr<ChatReplyReader, DeleteLater> reader(
        new ChatReplyReader(net::start(request), std::move(onRoute), std::move(onText), std::move(onActivity),
                            cancel, clock ? clock : Clock::system()));
    if (!reader->isDone())
        co_await qCoro(reader.get(), &ChatReplyReader::done);
    co_return reader->takeResult();
}

} // namespace tesmor

#include "ChatCall.moc"
