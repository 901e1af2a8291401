/*
 * Turns a failed reply's status and body into an error, accepting "error" as either plain text or
 * an object with its own "message" and "code". Text and code are chosen separately, so one can
 * come from the body and the other from the status.
 */
#include "api/APIError.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tesmor {

namespace {
const QString signedOutText = QStringLiteral("Your session ended. Sign in again to keep chatting.");
}

APIError APIError::from(int status, const QByteArray& data) {
    QJsonObject body;
    QJsonParseError parseError;
    const auto document = QJsonDocument::fromJson(data, &parseError);
    // An empty, malformed or non-object reply leaves the body empty, so the lookups below find
    // nothing and the status decides.
    if (parseError.error == QJsonParseError::NoError && document.isObject())
        body = document.object();
    const QJsonValue error = body.value(u"error");
    const QJsonObject inner = error.isObject() ? error.toObject() : QJsonObject();

    QString message;
    if (inner.value(u"message").isString())
        message = inner.value(u"message").toString();
    else if (error.isString())
        message = error.toString();
    else if (status == 401)
        message = signedOutText;
    else
        message = QStringLiteral("Request failed (") + QString::number(status) + QStringLiteral(")");

    std::optional<QString> code;
    // A top-level code wins over a nested one. A 401 with {"error":"Expired"} keeps that text but
    // gets "SIGNED_OUT".
    if (body.value(u"code").isString())
        code = body.value(u"code").toString();
    else if (inner.value(u"code").isString())
        code = inner.value(u"code").toString();
    else if (status == 401)
        code = QStringLiteral("SIGNED_OUT");

    return APIError(status, code, message);
}

} // namespace tesmor
