#include "api/TesmorAPI.h"

#include "support/Json.h"

#include <QCoreApplication>

namespace tesmor {

QCoro::Task<HttpRequest> TesmorAPI::request(QString path, QByteArray method, std::optional<QJsonValue> json,
                                            std::optional<QByteArray> body, QByteArray contentType) const {
    const TesmorAPI self = *this;
    const QUrl relative(path);
    const QUrl url = self.base.resolved(relative);
    if (!relative.isValid() || !url.isValid())
        throw Error(QStringLiteral("The request address isn’t valid."));

    HttpRequest out;
    out.url = url;
    out.method = method;
    out.timeoutMs = net::timeouts().request;

    // A failing token provider ends the frame with its own error, before anything is sent.
    const QString token = co_await self.token();
    out.setHeader("Authorization", "Bearer " + token.toUtf8());
    out.setHeader("X-Tesmor-Client", clientHeader());
    if (json) {
        out.body = encodeJson(*json);
        out.setHeader("Content-Type", "application/json");
    } else if (body) {
        out.body = *body;
        out.setHeader("Content-Type", contentType);
    }
    co_return out;
}

QCoro::Task<HttpReply> TesmorAPI::data(HttpRequest request, CancellationToken cancel) {
    HttpReply reply = co_await net::send(std::move(request), cancel);
    if (reply.status < 200 || reply.status > 299)
        throw APIError::from(reply.status, reply.body);
    co_return reply;
}

QString TesmorAPI::queryValue(const QString& value) {
    // Unpaired surrogates cannot be written as UTF-8; the value then goes unchanged.
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return value;
    }
    QString out;
    out.reserve(value.size());
    for (char32_t scalar : value.toUcs4()) {
        bool keep = scalar == U'-' || scalar == U'.' || scalar == U'_' || scalar == U'~';
        if (!keep) {
            switch (QChar::category(scalar)) {
            case QChar::Letter_Uppercase:
            case QChar::Letter_Lowercase:
            case QChar::Letter_Titlecase:
            case QChar::Letter_Modifier:
            case QChar::Letter_Other:
            case QChar::Mark_NonSpacing:
            case QChar::Mark_SpacingCombining:
            case QChar::Mark_Enclosing:
            case QChar::Number_DecimalDigit:
            case QChar::Number_Letter:
            case QChar::Number_Other:
                keep = true;
                break;
            default:
                break;
            }
        }
        const QString text = QString::fromUcs4(&scalar, 1);
        if (keep) {
            out += text;
            continue;
        }
        for (unsigned char byte : text.toUtf8())
            out += QStringLiteral("%%1").arg(uint(byte), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QByteArray TesmorAPI::clientHeader() {
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral("1");
    return "Tesmor-macOS/" + version.toUtf8();
}

} // namespace tesmor
