#include "api/Network.h"

#include "support/Text.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <algorithm>

namespace tesmor {

namespace {

const QByteArray* findHeader(const HeaderList& headers, QByteArrayView name) {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return &value;
    return nullptr;
}

} // namespace

void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& [key, existing] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            existing = value;
            return;
        }
    headers.append({name, value});
}

QByteArray HttpRequest::header(QByteArrayView name) const {
    const auto* value = findHeader(headers, name);
    return value ? *value : QByteArray();
}

bool HttpRequest::hasHeader(QByteArrayView name) const {
    return findHeader(headers, name) != nullptr;
}

QByteArray HttpReply::header(QByteArrayView name) const {
    const auto* value = findHeader(headers, name);
    return value ? *value : QByteArray();
}

bool HttpReply::hasHeader(QByteArrayView name) const {
    return findHeader(headers, name) != nullptr;
}

namespace net {

void ReplyDeleter::operator()(QNetworkReply* reply) const {
    reply->disconnect();
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

namespace {

QPointer<QNetworkAccessManager>& sharedManager() {
    static QPointer<QNetworkAccessManager> shared;
    return shared;
}

// The manager's HTTP thread must be stopped while the application object is still whole: as a
// child of the application it would go only after the application had let go of itself, and a
// connection the thread closes then (the service went away) notifies through an application that
// is no longer there, which crashes the program on its way out.
void deleteManager() {
    delete sharedManager().data();
}

} // namespace

QNetworkAccessManager* manager() {
    QPointer<QNetworkAccessManager>& shared = sharedManager();
    if (!shared) {
        shared = new QNetworkAccessManager(QCoreApplication::instance());
        // A bearer token must never follow a redirect to another host.
        shared->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        qAddPostRoutine(deleteManager);
    }
    return shared;
}

Timeouts& timeouts() {
    static Timeouts values;
    return values;
}

QByteArray formEncode(const Form& form) {
    QByteArray out;
    for (const auto& [key, value] : form) {
        if (!out.isEmpty())
            out += '&';
        // Empty when the text holds a lone surrogate, which has no UTF-8 form.
        out += key.toUtf8() + '=' +
               percentEncodeOutsideLettersMarksNumbers(value, u"-._~").value_or(QString()).toUtf8();
    }
    return out;
}

bool isMethodToken(QByteArrayView method) {
    if (method.isEmpty())
        return false;
    static const QByteArrayView extra = "!#$%&'*+-.^_`|~";
    for (char c : method) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !extra.contains(c))
            return false;
    }
    return true;
}

namespace {
// Field values hold visible characters, spaces and tabs; no other control character.
bool isHeaderValue(QByteArrayView value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const uchar u = uchar(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}
} // namespace

QNetworkReply* start(const HttpRequest& request) {
    if (!isMethodToken(request.method))
        throw NetworkError(NetworkError::Kind::Other,
                           QStringLiteral("refused a request method that is not a token"));
    // Qt writes header values as they are, so a CR or LF would end the field and start another
    // header, or another request, on a connection that carries our token.
    for (const auto& [name, value] : request.headers)
        if (!isMethodToken(name) || !isHeaderValue(value))
            throw NetworkError(NetworkError::Kind::Other,
                               QStringLiteral("refused a header that would break the request"));
    const QString scheme = request.url.scheme().toLower();
    if (!request.url.isValid() || (scheme != u"http" && scheme != u"https") || request.url.host().isEmpty())
        throw NetworkError(NetworkError::Kind::Other,
                           QStringLiteral("refused a request address that is not http(s)"));

    QNetworkRequest qt(request.url);
    qt.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    qt.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    qt.setTransferTimeout(request.timeoutMs);
    for (const auto& [name, value] : request.headers)
        qt.setRawHeader(name, value);

    auto* nam = manager();
    const QByteArray& method = request.method;
    if (!request.body) {
        if (method == "GET")
            return nam->get(qt);
        if (method == "HEAD")
            return nam->head(qt);
        if (method == "DELETE")
            return nam->deleteResource(qt);
        return nam->sendCustomRequest(qt, method);
    }
    return nam->sendCustomRequest(qt, method, *request.body);
}

NetworkError errorFor(QNetworkReply::NetworkError code, bool abortedByUs, const QString& detail) {
    using E = QNetworkReply::NetworkError;
    using K = NetworkError::Kind;
    if (abortedByUs)
        return NetworkError(K::Cancelled, detail);
    switch (code) {
    case E::OperationCanceledError: // the transfer time-out ends a reply this way too
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return NetworkError(K::TimedOut, detail);
    case E::ConnectionRefusedError:
    case E::HostNotFoundError:
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
    case E::UnknownNetworkError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyNotFoundError:
        return NetworkError(K::NotConnected, detail);
    case E::RemoteHostClosedError:
    case E::TemporaryNetworkFailureError:
    case E::ProxyConnectionClosedError:
        return NetworkError(K::ConnectionLost, detail);
    default:
        return NetworkError(K::Other, detail);
    }
}

HeaderList headersOf(const QNetworkReply* reply) {
    return reply->rawHeaderPairs();
}

namespace {

// Whether Qt's error on a reply that does carry a status means the transfer itself failed. Qt
// derives errors of its own from the status and its headers: a code for each 4xx and 5xx, a
// proxy error for a 407 (even from the service itself), and a protocol or redirect error for a
// redirect it does not follow (no usable Location, another origin, too many hops). Such a reply
// is still the service's answer. A connection that broke or timed out after the status, or a
// body that could not be read or decoded, is not.
bool transferFailed(QNetworkReply::NetworkError error, int status) {
    using E = QNetworkReply::NetworkError;
    if (error == E::NoError)
        return false;
    // Nothing in a 2xx status draws an error from Qt: there it is the body's (a compressed
    // body that does not decode, say), and the bytes are not what the service sent.
    if (status >= 200 && status <= 299)
        return true;
    switch (error) {
    case E::ProxyAuthenticationRequiredError:
    case E::InsecureRedirectError:
    case E::TooManyRedirectsError:
        return false;
    case E::ProtocolFailure:
        return true;
    default:
        return int(error) >= 1 && int(error) <= 199; // the connection's own failures
    }
}

} // namespace

int judgeFinished(QNetworkReply* reply, qint64 bodyBytes, bool abortedByUs) {
    if (abortedByUs)
        throw NetworkError(NetworkError::Kind::Cancelled);
    const auto error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (error != QNetworkReply::NoError)
            throw errorFor(error, false, reply->errorString());
        throw NetworkError(NetworkError::Kind::Other, QStringLiteral("no HTTP status"));
    }
    const int code = status.toInt();
    if (transferFailed(error, code))
        throw errorFor(error, false, reply->errorString());
    // Qt reports a body that stops short of its Content-Length as a complete reply. With a
    // Content-Encoding the length counts encoded bytes, so the check cannot apply; nor does it
    // to a redirect Qt refused to follow, whose body it never reads.
    const bool refusedRedirect = error != QNetworkReply::NoError && code >= 300 && code <= 399;
    if (!reply->hasRawHeader("Content-Encoding") && !refusedRedirect &&
        reply->operation() != QNetworkAccessManager::HeadOperation) {
        const QByteArray declared = reply->rawHeader("Content-Length").trimmed();
        bool ok = false;
        const qint64 length = declared.toLongLong(&ok);
        if (ok && bodyBytes < length)
            throw NetworkError(NetworkError::Kind::ConnectionLost,
                               QStringLiteral("reply body shorter than its length"));
    }
    return code;
}

QCoro::Task<int> readToEnd(QNetworkReply* reply, CancellationToken cancel, std::function<qint64()> drain) {
    struct State {
        qint64 bytes = 0;
        bool abortedByUs = false;
        std::exception_ptr failure; // the drain's own
    };
    auto state = std::make_shared<State>();
    const auto take = [reply, state, drain] {
        if (state->failure || !reply->isOpen()) // stopped, or aborted: nothing left to read
            return;
        try {
            state->bytes += drain();
        } catch (...) {
            state->failure = std::current_exception();
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    cancel.onCancel(reply, [reply, state] {
        state->abortedByUs = true;
        reply->abort();
    });
    if (!reply->isFinished())
        co_await reply;
    take();
    if (state->failure)
        std::rethrow_exception(state->failure);
    co_return judgeFinished(reply, state->bytes, state->abortedByUs || cancel.isCancelled());
}

QCoro::Task<HttpReply> send(HttpRequest request, CancellationToken token) {
    token.throwIfCancelled();
    ReplyPtr reply(start(request));
    QNetworkReply* raw = reply.get();
    auto body = std::make_shared<QByteArray>();
    const std::function<qint64()> collect = [raw, body] {
        const QByteArray chunk = raw->readAll();
        *body += chunk;
        return chunk.size();
    };
    HttpReply out;
    out.status = co_await readToEnd(raw, token, collect);
    out.body = std::move(*body);
    out.headers = raw->rawHeaderPairs();
    out.url = raw->url();
    co_return out;
}

} // namespace net
} // namespace tesmor
