#include "api/ChatReplyReader.h"

#include "api/APIError.h"
#include "api/Records.h"
#include "support/Utf8.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QStringDecoder>
#include <algorithm>

namespace tesmor::detail {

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
    // Strict: a malformed sequence fails the whole value instead of becoming U+FFFD. A leading
    // U+FEFF stays, as every U+FEFF of a received text does.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// "anonymized": the header's count when it is a bare decimal integer of at least 1.
void insertAnonymized(QJsonObject& route, const QNetworkReply* reply) {
    if (!reply->hasRawHeader("X-Tesmor-Anonymized"))
        return;
    const auto count = parseHeaderNumber<qint64>(reply->rawHeader("X-Tesmor-Anonymized"));
    if (count && *count >= 1)
        route.insert("anonymized", double(*count));
}

QJsonObject routeFrom(const QNetworkReply* reply) {
    QJsonObject route;
    auto text = [&](const char* member, const char* header, bool noneMeansAbsent) {
        if (!reply->hasRawHeader(header))
            return;
        const QByteArray value = reply->rawHeader(header);
        if (noneMeansAbsent && value == "none")
            return;
        route.insert(member, textFromUtf8(value));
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
    insertAnonymized(route, reply);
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

} // namespace

ChatReplyReader::ChatReplyReader(net::ReplyPtr reply, RouteCallback onRoute, TextCallback onText,
                                 ActivityCallback onActivity, CancellationToken cancel, Clock* clock)
    : m_reply(std::move(reply))
    , m_onRoute(std::move(onRoute))
    , m_onText(std::move(onText))
    , m_onActivity(std::move(onActivity))
    , m_cancel(std::move(cancel))
    , m_clock(clock)
    , m_heldText(clock) {
    QNetworkReply* raw = m_reply.get();
    connect(raw, &QNetworkReply::metaDataChanged, this, &ChatReplyReader::onMetaData);
    connect(raw, &QNetworkReply::readyRead, this, &ChatReplyReader::onReadyRead);
    connect(raw, &QNetworkReply::finished, this, &ChatReplyReader::onFinished);
    m_cancel.onCancel(this, [this] { cancelNow(); });
    if (raw->isFinished())
        QMetaObject::invokeMethod(this, &ChatReplyReader::onFinished, Qt::QueuedConnection);
}

ChatResult ChatReplyReader::takeResult() {
    if (m_error)
        std::rethrow_exception(m_error);
    return std::move(*m_result);
}

void ChatReplyReader::onMetaData() {
    if (stopped() || m_inCallback)
        return;
    decideShape(false);
    drain();
}

// Acts on the first final status. A redirect hop reports its 3xx here too; only at the end is a
// 3xx the reply itself.
void ChatReplyReader::decideShape(bool atEnd) {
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
        const QJsonObject route = routeFrom(m_reply.get());
        call([&] { m_onRoute(route); });
    }
}

void ChatReplyReader::onReadyRead() {
    // A callback that spun an event loop of its own must not see the next piece handed out
    // inside it: the bytes wait in the reply and are read, in order, once it returns.
    if (stopped() || m_inCallback)
        return;
    decideShape(false);
    drain();
}

// Reads what has arrived, once the status is known (until then it waits in the reply).
void ChatReplyReader::drain() {
    while (!stopped() && m_shape != Shape::Unknown && m_reply->bytesAvailable() > 0)
        consume(m_reply->readAll());
}

void ChatReplyReader::consume(const QByteArray& bytes) {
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
    armHeldText();
}

// Text that came within the report interval is handed on when the interval is over, whether or
// not more bytes have come by then: an answer that pauses mid-stream shows all it has so far.
void ChatReplyReader::armHeldText() {
    if (stopped() || m_inCallback || m_heldText.isPending())
        return;
    const std::optional<qint64> due = m_reader.heldTextDueMs();
    if (!due)
        return;
    const qint64 wait = std::max<qint64>(0, *due - m_clock->monotonicMs());
    m_heldText.schedule(Milliseconds(wait), [this] { onHeldTextDue(); });
}

void ChatReplyReader::onHeldTextDue() {
    // Inside a callback that spun an event loop of its own nothing is handed out; the text waits
    // until that callback has returned, which arms the timer again.
    if (stopped() || m_inCallback)
        return;
    const std::optional<ChatStreamReport> report = m_reader.flushHeld(m_clock->monotonicMs());
    if (report)
        call([&] { m_onText(report->text); });
    else
        armHeldText(); // woken a little early: the rest of the interval
}

void ChatReplyReader::onFinished() {
    if (stopped()) {
        if (!m_done)
            cancelNow();
        return;
    }
    if (m_inCallback) {
        QMetaObject::invokeMethod(this, &ChatReplyReader::onFinished, Qt::QueuedConnection);
        return;
    }
    // An empty body may never have emitted readyRead: whatever is left is read now. A body that
    // broke off is a lost connection, and is judged so before its last bytes are handed out. (An
    // aborted or timed-out reply is closed and has nothing left to read.)
    const QByteArray rest = m_reply->isOpen() ? m_reply->readAll() : QByteArray();
    try {
        const int status = net::judgeFinished(m_reply.get(), m_received + rest.size(), false);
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

void ChatReplyReader::finishStream() {
    ChatStreamEnd end = m_reader.finish();
    if (!call([&] { m_onText(end.added); }))
        return;
    if (end.error)
        fail(std::make_exception_ptr(*end.error));
    else
        succeed(ChatResult::makeText(std::move(end.text)));
}

void ChatReplyReader::finishMedia() {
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
    insertAnonymized(route, m_reply.get());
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

template <typename F> bool ChatReplyReader::call(F&& fn) {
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
    armHeldText();
    return !stopped();
}

void ChatReplyReader::cancelNow() {
    if (m_done)
        return;
    fail(std::make_exception_ptr(NetworkError(NetworkError::Kind::Cancelled)));
}

void ChatReplyReader::succeed(ChatResult result) {
    if (m_done)
        return;
    m_result = std::move(result);
    end();
}

void ChatReplyReader::fail(std::exception_ptr error) {
    if (m_done)
        return;
    m_error = std::move(error);
    end();
}

// Ends the call once: the reply is let go (the transfer stops and nothing more of it is
// reported), and the awaiting coroutine resumes from the event loop rather than from inside a
// reply signal.
void ChatReplyReader::end() {
    m_done = true;
    m_heldText.cancel();
    m_reply.reset();
    QMetaObject::invokeMethod(this, &ChatReplyReader::done, Qt::QueuedConnection);
}

} // namespace tesmor::detail
