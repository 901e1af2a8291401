// The media job, transcription and speech calls.

#include "api/Records.h"
#include "api/TesmorAPI.h"

namespace tesmor {

QCoro::Task<JobStatus> TesmorAPI::jobStatus(QString kind, QString job, CancellationToken cancel) const {
    const TesmorAPI self = *this;
    // The kind is a fixed path segment chosen by the caller ("video", "music"); only the token
    // comes from the service, so only it is escaped.
    HttpRequest request = co_await self.request(
        QStringLiteral("/api/") + kind + QStringLiteral("?job=") + queryValue(job), "GET");
    const HttpReply reply = co_await data(std::move(request), cancel);
    const QJsonValue parsed = detail::parseJson(reply.body);
    co_return JobStatus::fromObject(parsed.toObject());
}

QCoro::Task<QString> TesmorAPI::transcribe(QByteArray audio, QString contentType,
                                           CancellationToken cancel) const {
    const TesmorAPI self = *this;
    HttpRequest request = co_await self.request(QStringLiteral("/api/transcribe"), "POST", std::nullopt,
                                                audio, contentType.toUtf8());
    const HttpReply reply = co_await data(std::move(request), cancel);
    const QJsonValue text = detail::parseJson(reply.body).toObject().value(QStringLiteral("text"));
    co_return text.isString() ? text.toString() : QString();
}

QCoro::Task<QByteArray> TesmorAPI::speech(QString text, CancellationToken cancel) const {
    const TesmorAPI self = *this;
    const QJsonObject body{{QStringLiteral("text"), text}};
    HttpRequest request = co_await self.request(QStringLiteral("/api/speech"), "POST", body);
    HttpReply reply = co_await data(std::move(request), cancel);
    co_return std::move(reply.body);
}

} // namespace tesmor
