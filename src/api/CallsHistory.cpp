// The chat-history and file calls.

#include "api/Records.h"
#include "api/TesmorAPI.h"
#include "api/Wire.h"
#include "support/Coroutines.h"
#include "support/Json.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <cmath>
#include <memory>

namespace tesmor {

using detail::FieldReader;

QCoro::Task<ChatList> TesmorAPI::listChats(CancellationToken cancel) const {
    const TesmorAPI self = *this;
    HttpRequest request = co_await self.request(QStringLiteral("/api/chats"), "GET");
    const HttpReply reply = co_await data(std::move(request), cancel);
    // A large account's index is thousands of rows: decoded beside the window, not in its way.
    const QByteArray body = reply.body;
    QCoro::Task<ChatList> decoding = offMainThread<ChatList>([body] {
        FieldReader r(detail::parseObject(body));
        ChatList out;
        out.enabled = r.optBool(u"enabled").value_or(true);
        out.chats = r.optList<ChatListEntry>(u"chats").value_or(QList<ChatListEntry>());
        if (!r.ok())
            detail::throwUnreadable();
        return out;
    });
    ChatList out = co_await std::move(decoding);
    co_return out;
}

QCoro::Task<std::optional<WireChat>> TesmorAPI::getChat(QString id, CancellationToken cancel) const {
    const TesmorAPI self = *this;
    try {
        HttpRequest request = co_await self.request(QStringLiteral("/api/chats?id=") + queryValue(id), "GET");
        const HttpReply reply = co_await data(std::move(request), cancel);
        FieldReader r(detail::parseObject(reply.body));
        std::optional<WireChat> chat = r.optRecord<WireChat>(u"chat");
        if (!r.ok())
            detail::throwUnreadable();
        co_return chat;
    } catch (const APIError& error) {
        // A chat the service does not have is no chat, not a failure.
        if (error.status != 404)
            throw;
    }
    co_return std::nullopt;
}

QCoro::Task<ChatPutOutcome> TesmorAPI::putChat(WireChat chat, CancellationToken cancel) const {
    const TesmorAPI self = *this;
    // Encoded first, so a chat that cannot be written never costs a token or a request.
    const QByteArray body = encodeJson(QJsonObject{{QStringLiteral("chat"), chat.toJson()}});
    HttpRequest request = co_await self.request(QStringLiteral("/api/chats"), "PUT", std::nullopt, body);
    const HttpReply reply = co_await data(std::move(request), cancel);
    FieldReader r(detail::parseObject(reply.body));
    const std::optional<bool> saved = r.optBool(u"saved");
    const std::optional<bool> deleted = r.optBool(u"deleted");
    std::optional<WireChat> newer = r.optRecord<WireChat>(u"chat");
    if (!r.ok())
        detail::throwUnreadable();
    if (saved == true)
        co_return ChatPutOutcome::saved();
    if (deleted == true)
        co_return ChatPutOutcome::deleted();
    if (newer)
        co_return ChatPutOutcome::newer(std::move(*newer));
    co_return ChatPutOutcome::saved();
}

QCoro::Task<void> TesmorAPI::deleteChat(QString id, double at, CancellationToken cancel) const {
    const TesmorAPI self = *this;
    // The time goes as a whole number, the fraction cut off toward zero.
    const double whole = std::trunc(at);
    if (!std::isfinite(whole) || std::fabs(whole) > 9.2e18)
        throw EncodingError(QStringLiteral("The deletion time can’t be sent."));
    const QString path = QStringLiteral("/api/chats?id=") + queryValue(id) + QStringLiteral("&at=") +
                         QString::number(qint64(whole));
    HttpRequest request = co_await self.request(path, "DELETE");
    co_await data(std::move(request), cancel);
}

QCoro::Task<QString> TesmorAPI::uploadFile(QByteArray bytes, QString mediaType,
                                           CancellationToken cancel) const {
    const TesmorAPI self = *this;
    HttpRequest request =
        co_await self.request(QStringLiteral("/api/files"), "POST", std::nullopt, bytes, mediaType.toUtf8());
    const HttpReply reply = co_await data(std::move(request), cancel);
    const QJsonValue parsed = detail::parseJson(reply.body);
    const QJsonValue id = parsed.toObject().value(QStringLiteral("id"));
    if (!parsed.isObject() || !id.isString())
        throw APIError(502, std::nullopt, QStringLiteral("The file wasn’t stored."));
    co_return id.toString();
}

namespace {

// The bare media type of a Content-Type value: the first non-empty piece before any ";",
// trimmed of spaces and tabs; "application/octet-stream" when nothing is left.
QString mediaTypeOf(const QByteArray& header) {
    const auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    for (const QString& piece : QString::fromUtf8(header).split(u';', Qt::SkipEmptyParts)) {
        qsizetype begin = 0, end = piece.size();
        while (begin < end && isBlank(piece.at(begin)))
            ++begin;
        while (end > begin && isBlank(piece.at(end - 1)))
            --end;
        // A piece of blanks alone names no type; it must not become an empty media type.
        if (begin < end)
            return piece.mid(begin, end - begin);
        break;
    }
    return QStringLiteral("application/octet-stream");
}

// The state the reply's signals share with the awaiting call.
struct DownloadState {
    QFile part;
    QByteArray errorBody; // the body of a reply outside 2xx
};

// Removes the ".part" file on every way out of the call, unless it was moved into place.
struct PartGuard {
    std::shared_ptr<DownloadState> state;
    bool kept = false;
    ~PartGuard() {
        state->part.close();
        if (!kept)
            QFile::remove(state->part.fileName());
    }
};

Error notSaved(const QString& why) {
    return Error(QStringLiteral("The file couldn’t be saved: %1").arg(why));
}

bool isSuccess(QNetworkReply* reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status <= 299;
}

// What has arrived goes to the ".part" file, or, outside 2xx, into a bounded error body. A write
// that fails stops the transfer with that error.
qint64 drain(QNetworkReply* reply, DownloadState& state) {
    const QByteArray chunk = reply->readAll();
    if (!isSuccess(reply)) {
        // An error body is small; keep a bounded amount for the error text.
        if (state.errorBody.size() < 1 << 20)
            state.errorBody += chunk;
    } else if (state.part.write(chunk) != chunk.size()) {
        throw notSaved(state.part.errorString());
    }
    return chunk.size();
}

} // namespace

QCoro::Task<QString> TesmorAPI::downloadFile(QString id, QString destination,
                                             CancellationToken cancel) const {
    const TesmorAPI self = *this;
    HttpRequest request = co_await self.request(QStringLiteral("/api/files?id=") + queryValue(id), "GET");
    cancel.throwIfCancelled();

    // The body goes to a ".part" file beside the destination and replaces it only once it is
    // known to be whole, so a cut-off transfer never looks like a complete file.
    auto state = std::make_shared<DownloadState>();
    state->part.setFileName(destination + QStringLiteral(".part"));
    PartGuard guard{state};
    if (!state->part.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw notSaved(state->part.errorString());

    net::ReplyPtr reply(net::start(request));
    QNetworkReply* raw = reply.get();
    const std::function<qint64()> take = [raw, state] { return drain(raw, *state); };
    const int status = co_await net::readToEnd(raw, cancel, take);
    if (status < 200 || status > 299)
        throw APIError::from(status, state->errorBody);

    if (!state->part.flush())
        throw notSaved(state->part.errorString());
    state->part.close();
    // QFile::rename does not replace an existing file.
    QFile::remove(destination);
    QFile moved(state->part.fileName());
    if (!moved.rename(destination))
        throw notSaved(moved.errorString());
    guard.kept = true;
    co_return mediaTypeOf(raw->rawHeader("Content-Type"));
}

} // namespace tesmor
