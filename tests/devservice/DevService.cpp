/*
 * Runs a small HTTP/1.x server on the loopback interface that logs requests and answers them from
 * scripts or registered routes. Received bytes pass from parseAvailable through handleRequest and
 * dispatch to sendReply, which cuts the reply into segments; pump writes these out through their
 * delays and holds, and finishReply closes the connection or frees it for the next request. The
 * state of each socket sits in one Connection, whose `busy` flag keeps it to one request at a
 * time. Reading, delays and writing advance through the event loop, so a caller has to keep that
 * loop running.
 */
#include "DevService.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <exception>

namespace {

using Header = std::pair<QByteArray, QByteArray>;

// Writes go out in large slices, and the writer waits for the socket to drain before queueing
// more, so that a large streamed answer costs linear time and bounded memory.
constexpr qint64 kWriteSlice = 256 * 1024;
// pump tests this before each slice, so its queue stays below 1 MiB plus one slice of 256 KiB.
constexpr qint64 kHighWater = 1024 * 1024;
// A request head larger than this is refused; nothing the client sends comes close.
constexpr qsizetype kMaxHead = 1024 * 1024;

// Header names compare without regard to case, and the lengths are passed along because the views
// need not end in a zero byte. Names of different length never match.
bool sameName(QByteArrayView a, QByteArrayView b) {
    return qstrnicmp(a.data(), a.size(), b.data(), b.size()) == 0;
}

bool hasHeaderIn(const DevHeaders& headers, QByteArrayView name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return sameName(h.first, name); });
}

// The phrase serves both the status line and the error text of failRequest. A code without an
// entry, such as 418, gets the neutral word "Status", so a script may use any number.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Content";
    case 425:
        return "Too Early";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// A header value must not carry a line break: it would end the header early and let the rest
// of the value pose as further headers or a body.
QByteArray headerSafe(QByteArray value) {
    // Each character is replaced on its own, so "a\r\nb" becomes "a  b" with two spaces and the
    // length of the value stays the same.
    value.replace('\r', ' ');
    value.replace('\n', ' ');
    return value;
}

QByteArray trimmed(QByteArrayView v) {
    return QByteArray(v.data(), v.size()).trimmed();
}

} // namespace

// ---- DevRequest / DevReply ----

QByteArray DevRequest::header(QByteArrayView name) const {
    // Repeated headers are joined in the order received: "X: a" and "X: b" give "a, b". The
    // `found` flag, not an empty `joined`, decides on the separator, so a repeated header whose
    // first value is empty still shows its comma. A missing header and an empty one both give an
    // empty result; hasHeader tells them apart.
    QByteArray joined;
    bool found = false;
    for (const auto& [n, v] : headers) {
        if (!sameName(n, name))
            continue;
        if (found)
            joined += ", ";
        joined += v;
        found = true;
    }
    return joined;
}

bool DevRequest::hasHeader(QByteArrayView name) const {
    return hasHeaderIn(headers, name);
}

QJsonValue DevRequest::json() const {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // A body that does not parse, an empty one included, gives Undefined and not an empty object,
    // so a handler can tell it from a "{}" the client really sent.
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    return QJsonValue(QJsonValue::Undefined);
}

DevReply DevReply::json(int status, const QJsonValue& value, DevHeaders extra) {
    DevReply r;
    r.status = status;
    if (value.isObject()) {
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    } else if (value.isArray()) {
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    } else {
        // A bare scalar: write it inside an array and take the brackets off.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // The value true is written as "[true]", six bytes, and the middle four are kept.
        r.body = wrapped.mid(1, wrapped.size() - 2);
    }
    r.headers.append(Header("Content-Type", "application/json"));
    r.headers.append(extra);
    return r;
}

DevReply DevReply::text(int status, const QByteArray& body, const QByteArray& type) {
    DevReply r;
    r.status = status;
    r.body = body;
    r.headers.append(Header("Content-Type", type));
    return r;
}

DevReply DevReply::empty(int status) {
    DevReply r;
    r.status = status;
    return r;
}

DevReply DevReply::redirect(int status, const QByteArray& location) {
    DevReply r;
    r.status = status;
    r.headers.append(Header("Location", location));
    return r;
}

// Appends without looking for an earlier header of that name, so one name can be sent on several
// lines. Returning the reply itself allows calls to be chained.
DevReply& DevReply::header(const QByteArray& name, const QByteArray& value) {
    headers.append({name, value});
    return *this;
}

// ---- Connection state ----

struct DevService::Connection {
    // Turns null by itself when the socket is deleted. Callbacks and handlers can outlast the
    // socket, so it is tested before use.
    QPointer<QTcpSocket> socket;

    // Reading: bytes received but not yet consumed start at `pos`.
    QByteArray in;
    qsizetype pos = 0;
    enum class Phase { Head, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailer } phase = Phase::Head;
    // The request being assembled; it stays here between reads until its last body byte has
    // arrived, then moves to handleRequest.
    DevRequest pending;
    // Bytes still expected of the current unit: the whole body under Content-Length, or a single
    // chunk under chunked encoding.
    qint64 remaining = 0;
    bool closeAfterReply = false;
    bool busy = false; // a request is being answered; later bytes wait in `in`
    // Set while a call to parseAvailable waits in the event queue, so that finishReply does not
    // queue a second one.
    bool parseQueued = false;

    // Writing: the reply as segments, each with its own gates (delay, hold) before its bytes.
    struct Segment {
        QByteArray data;
        int delayMs = 0;
        bool hold = false;
    };
    // `index` is the segment being written and `offset` the bytes of it already given to the
    // socket, which lets pump stop anywhere and resume.
    std::vector<Segment> out;
    size_t index = 0;
    qint64 offset = 0;
    bool sending = false;
    // These flags belong to the segment at `index` and are cleared when pump moves on.
    // `gatesPassed` lets a half-written segment resume without waiting for its delay or hold
    // again.
    bool gatesPassed = false;
    bool delayDone = false;
    bool holdDone = false;
    // `timing` means a delay timer is running and `parked` that the connection is listed in
    // m_held. Both stop repeated pump calls from starting the same wait twice.
    bool timing = false;
    bool parked = false;
    bool closeWhenDone = false;
};

// ---- DevService ----

DevService::DevService(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this)) {
    // The modules are installed after the server object exists but before it listens, so their
    // routes are in place when the first connection arrives.
    connect(m_server, &QTcpServer::newConnection, this, &DevService::onNewConnection);
    installDevModules(*this, m_modules);
}

DevService::~DevService() {
    // Works on a copy, and disconnects each socket from this object before aborting it. abort()
    // emits disconnected, which would otherwise run dropConnection in the middle of the teardown
    // and schedule a socket for deletion that is deleted right here.
    const auto connections = m_connections;
    for (const auto& c : connections) {
        if (c->socket) {
            c->socket->disconnect(this);
            c->socket->abort();
            delete c->socket.data();
        }
    }
    m_connections.clear();
    m_held.clear();
    delete m_server;
    m_server = nullptr;
}

bool DevService::start(quint16 port) {
    // A second call succeeds without rebinding, even if it names another port, so callers should
    // take the number from port(). Passing 0 lets the system choose a free one.
    if (m_server->isListening())
        return true;
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 DevService::port() const {
    return m_server->isListening() ? m_server->serverPort() : 0;
}

QUrl DevService::baseURL() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

QUrl DevService::url(const QString& pathAndQuery) const {
    const QString tail = pathAndQuery.startsWith('/') ? pathAndQuery : '/' + pathAndQuery;
    return QUrl(baseURL().toString() + tail);
}

void DevService::route(const QByteArray& method, const QString& path, DevHandler handler) {
    for (auto& r : m_routes) {
        if (r.method == method && r.path == path) {
            r.handler = std::move(handler);
            return;
        }
    }
    m_routes.append(Route{method, path, std::move(handler)});
}

void DevService::script(const QByteArray& method, const QString& path, DevReply reply, int times) {
    // A count of 0 has to be dropped here, because dispatch only counts down positive values and
    // would let such a script answer forever. A negative count uses exactly that to stay until
    // clearScripts.
    if (times == 0)
        return;
    m_scripts.append(Script{method, path, std::move(reply), times, 0});
}

void DevService::scriptNth(const QByteArray& method, const QString& path, int n, DevReply reply) {
    // The request numbers start at 1: n = 3 gives a skip of 2, so two matching requests pass by
    // and the third gets the reply, once. An n of 1 or less answers the next matching request.
    m_scripts.append(Script{method, path, std::move(reply), 1, std::max(0, n - 1)});
}

void DevService::clearScripts() {
    m_scripts.clear();
}

QList<DevRequest> DevService::requests() const {
    return m_requests;
}

// Takes the same patterns as route and script, so "*" as the method and a path ending in "*" widen
// the search. Results keep the order of arrival.
QList<DevRequest> DevService::requestsTo(const QByteArray& method, const QString& path) const {
    QList<DevRequest> result;
    for (const auto& r : m_requests)
        if (methodMatches(method, r.method) && matches(path, r.path))
            result.append(r);
    return result;
}

int DevService::countOf(const QByteArray& method, const QString& path) const {
    return int(requestsTo(method, path).size());
}

void DevService::clearRequests() {
    m_requests.clear();
}

int DevService::inFlight() const {
    // A connection kept open between requests is in the Head phase with no unread bytes and so
    // does not count. A partly received request does, even before it reaches the log.
    int n = 0;
    for (const auto& c : m_connections) {
        // A reply parked until release() waits for a test, not for the network: nothing more of
        // it reaches the log, so it does not count.
        const bool receiving = c->phase != Connection::Phase::Head || c->pos < c->in.size();
        if (c->socket && !c->parked && (c->busy || c->sending || receiving))
            ++n;
    }
    return n;
}

bool DevService::waitUntilIdle(int quietMs, int timeoutMs) {
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    // Comparing the sequence number catches a request that began and ended between two looks, when
    // inFlight() would be 0 both times.
    int seen = m_sequence;
    while (total.elapsed() < timeoutMs) {
        // A nested loop of about 5 ms lets sockets and timers work while the caller waits here.
        // The quiet time starts over whenever something is in flight or a new request was logged,
        // and running out of time returns false.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
        if (inFlight() > 0 || m_sequence != seen) {
            seen = m_sequence;
            quiet.restart();
        } else if (quiet.elapsed() >= quietMs) {
            return true;
        }
    }
    return false;
}

int DevService::heldCount() const {
    int n = 0;
    // Connections that have gone away in the meantime are passed over, since m_held keeps only
    // weak references.
    for (const auto& w : m_held)
        if (auto c = w.lock(); c && c->socket)
            ++n;
    return n;
}

void DevService::release() {
    // Only what is parked now goes on; a later gate of the same reply parks again.
    const auto parked = std::exchange(m_held, {});
    for (const auto& w : parked) {
        auto c = w.lock();
        if (!c || !c->socket)
            continue;
        c->parked = false;
        // Marks the hold of the current segment as served, so pump walks past it. The list was
        // emptied beforehand because pump may park this same connection again at its next held
        // segment.
        c->holdDone = true;
        pump(c);
    }
}

QString DevService::issueAccessToken(const QString& account) {
    // The 32 random bytes are filled as eight 32-bit words and come out as 43 characters of
    // URL-safe base64 once the padding is left off. An account may hold several tokens at once, as
    // each call adds one.
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(raw.data()),
                                         reinterpret_cast<quint32*>(raw.data() + raw.size()));
    const QString token =
        QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    m_tokens.insert(token, account);
    return token;
}

void DevService::revokeAccessTokens(const QString& account) {
    // The map is keyed by token, so the whole of it is searched by value and every token of the
    // account goes.
    m_tokens.removeIf([&](const auto& it) { return it.value() == account; });
}

std::optional<QString> DevService::accountForToken(const QString& token) const {
    const auto it = m_tokens.constFind(token);
    if (it == m_tokens.constEnd())
        return std::nullopt;
    return it.value();
}

double DevService::nowMs() const {
    // The offset shifts only this clock. Timers and waitUntilIdle go on measuring real time.
    return double(QDateTime::currentMSecsSinceEpoch()) + m_clockOffset;
}

void DevService::setClockOffsetMs(double offset) {
    m_clockOffset = offset;
}

bool DevService::matches(const QString& pattern, const QString& path) {
    if (pattern.endsWith('*'))
        return path.startsWith(QStringView(pattern).chopped(1));
    return pattern == path;
}

bool DevService::methodMatches(const QByteArray& pattern, const QByteArray& method) {
    return pattern == "*" || pattern == method;
}

// ---- Connections and reading ----

void DevService::onNewConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        m_connections.insert(socket, c);
        // The callbacks hold the connection weakly, so m_connections decides how long it lives and
        // a late signal finds nothing instead of a stale object.
        const std::weak_ptr<Connection> weak = c;
        connect(socket, &QTcpSocket::readyRead, this, [this, weak] {
            auto c = weak.lock();
            if (!c || !c->socket)
                return;
            c->in += c->socket->readAll();
            parseAvailable(c);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, weak] {
            auto c = weak.lock();
            if (c && c->sending)
                pump(c);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropConnection(socket); });
        // Bytes that arrived before readyRead was connected may not be announced again, so they
        // are read at once.
        if (socket->bytesAvailable() > 0) {
            c->in += socket->readAll();
            parseAvailable(c);
        }
    }
}

void DevService::dropConnection(QTcpSocket* socket) {
    const auto c = m_connections.take(socket);
    if (c) {
        // Clears out the entry of this connection along with entries whose connection has already
        // expired.
        m_held.removeIf([&](const std::weak_ptr<Connection>& w) {
            auto held = w.lock();
            return !held || held == c;
        });
        // A delay timer may still fire while something holds the connection; with `sending` off,
        // pump returns at once.
        c->sending = false;
        c->out.clear();
    }
    // The socket is still emitting its signal at this point, so it is deleted later from the event
    // loop and not here.
    socket->disconnect(this);
    socket->deleteLater();
}

void DevService::failRequest(const std::shared_ptr<Connection>& c, int status) {
    DevReply reply =
        DevReply::json(status, QJsonObject{{"error", QString::fromLatin1(reasonPhrase(status))}});
    // The parser can no longer tell where the next request would begin, so `busy` stops further
    // reading and the connection closes after the reply. Such a request never reaches
    // handleRequest and is therefore neither numbered nor logged.
    c->busy = true;
    c->closeAfterReply = true;
    sendReply(c, reply, false);
}

void DevService::parseAvailable(const std::shared_ptr<Connection>& c) {
    using Phase = Connection::Phase;
    // Each phase either returns to wait for more bytes, leaving its position in the connection, or
    // continues with the next phase, or breaks out of the switch once the request is complete. The
    // condition is tested again each time round because answering a request can make the
    // connection busy or lose the socket.
    while (!c->busy && c->socket && c->socket->state() == QAbstractSocket::ConnectedState) {
        QByteArray& in = c->in;
        switch (c->phase) {
        case Phase::Head: {
            // Blank lines before a request line are allowed and skipped.
            while (c->pos < in.size() && (in[c->pos] == '\r' || in[c->pos] == '\n'))
                ++c->pos;
            qsizetype end = -1;
            qsizetype bodyStart = -1;
            for (qsizetype i = in.indexOf('\n', c->pos); i >= 0; i = in.indexOf('\n', i + 1)) {
                // The head ends at an empty line, with bare LF or CRLF accepted. `end` is the LF
                // closing the last header line, and the body starts two bytes after it for "\n\n"
                // or three for "\n\r\n".
                if (i + 1 < in.size() && in[i + 1] == '\n') {
                    end = i;
                    bodyStart = i + 2;
                    break;
                }
                if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') {
                    end = i;
                    bodyStart = i + 3;
                    break;
                }
            }
            if (end < 0) {
                if (in.size() - c->pos > kMaxHead)
                    failRequest(c, 431);
                // Only blank lines have arrived so far, so the buffer can start afresh.
                if (c->pos == in.size()) {
                    in.clear();
                    c->pos = 0;
                }
                return;
            }
            const QByteArray head = in.mid(c->pos, end - c->pos);
            c->pos = bodyStart;
            QList<QByteArray> lines = head.split('\n');
            for (auto& line : lines)
                if (line.endsWith('\r'))
                    line.chop(1);

            DevRequest r;
            const QList<QByteArray> parts = lines.first().split(' ');
            // Exactly three parts separated by single spaces are required, so a target with an
            // unescaped space is refused with 400.
            if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() ||
                !parts[2].startsWith("HTTP/1.")) {
                failRequest(c, 400);
                return;
            }
            r.method = parts[0];
            r.target = parts[1];
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray& line = lines[i];
                if ((line.startsWith(' ') || line.startsWith('\t')) && !r.headers.isEmpty()) {
                    // An obsolete folded line continues the previous header's value.
                    r.headers.last().second += ' ' + line.trimmed();
                    continue;
                }
                const qsizetype colon = line.indexOf(':');
                // Refuses a line without a colon (-1) as well as one with an empty name (0).
                if (colon <= 0) {
                    failRequest(c, 400);
                    return;
                }
                r.headers.append({line.left(colon), trimmed(QByteArrayView(line).sliced(colon + 1))});
            }

            // The target: origin form "/p?q", or absolute form "http://host/p?q".
            QByteArray pathPart = r.target;
            if (!pathPart.startsWith('/') && pathPart.contains("://")) {
                const qsizetype slash = pathPart.indexOf('/', pathPart.indexOf("://") + 3);
                pathPart = slash < 0 ? QByteArray("/") : pathPart.mid(slash);
            }
            const qsizetype hash = pathPart.indexOf('#');
            if (hash >= 0)
                pathPart.truncate(hash);
            const qsizetype question = pathPart.indexOf('?');
            QByteArray queryPart;
            if (question >= 0) {
                queryPart = pathPart.mid(question + 1);
                pathPart.truncate(question);
            }
            // Decoding comes after the split at '?', so an encoded "%3F" stays part of the path
            // and does not start a query.
            r.path = QUrl::fromPercentEncoding(pathPart);
            r.query = QUrlQuery(QString::fromUtf8(queryPart));

            const QByteArray connection = r.header("Connection").toLower();
            // HTTP/1.0 closes unless the client asks for keep-alive; later 1.x versions stay open
            // unless it asks for close.
            c->closeAfterReply =
                parts[2] == "HTTP/1.0" ? !connection.contains("keep-alive") : connection.contains("close");

            const QByteArray encoding = r.header("Transfer-Encoding").toLower();
            const bool chunked = encoding.contains("chunked");
            qint64 length = 0;
            // Chunked encoding takes precedence and Content-Length is then not read at all. Two
            // Content-Length headers arrive joined as "5, 5" and are refused, even when they
            // agree.
            if (!chunked && r.hasHeader("Content-Length")) {
                bool ok = false;
                const QByteArray value = r.header("Content-Length");
                length = value.toLongLong(&ok);
                if (!ok || length < 0 || value.contains(',')) {
                    failRequest(c, 400);
                    return;
                }
            }
            c->pending = std::move(r);
            // A client that sent this header may hold its body back until it is told to go on.
            // Without the interim line both sides could wait for each other.
            if ((chunked || length > 0) && c->pending.header("Expect").toLower() == "100-continue")
                c->socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            if (chunked) {
                c->phase = Phase::ChunkSize;
            } else if (length > 0) {
                c->remaining = length;
                c->phase = Phase::Body;
            } else {
                break; // complete: handled below
            }
            continue;
        }
        case Phase::Body: {
            // The body is taken in one piece once all of it is there; until then it gathers in
            // `in`.
            if (in.size() - c->pos < c->remaining)
                return;
            c->pending.body = in.mid(c->pos, c->remaining);
            c->pos += c->remaining;
            break;
        }
        case Phase::ChunkSize: {
            const qsizetype nl = in.indexOf('\n', c->pos);
            if (nl < 0)
                return;
            QByteArray line = in.mid(c->pos, nl - c->pos);
            c->pos = nl + 1;
            // Anything after a semicolon is a chunk extension and is ignored. The size is
            // hexadecimal: "1a;x=y" gives 26 bytes.
            const qsizetype semi = line.indexOf(';');
            if (semi >= 0)
                line.truncate(semi);
            bool ok = false;
            const qint64 size = line.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                failRequest(c, 400);
                return;
            }
            c->remaining = size;
            c->phase = size == 0 ? Phase::Trailer : Phase::ChunkData;
            continue;
        }
        case Phase::ChunkData: {
            if (in.size() - c->pos < c->remaining)
                return;
            c->pending.body += QByteArrayView(in).sliced(c->pos, c->remaining);
            c->pos += c->remaining;
            c->phase = Phase::ChunkDataEnd;
            continue;
        }
        case Phase::ChunkDataEnd: {
            const qsizetype nl = in.indexOf('\n', c->pos);
            if (nl < 0)
                return;
            // Only a line break may follow the data of a chunk. Other bytes mean that the
            // announced size was wrong, and every later size would be read from the wrong place.
            if (!QByteArrayView(in).sliced(c->pos, nl - c->pos).trimmed().isEmpty()) {
                failRequest(c, 400);
                return;
            }
            c->pos = nl + 1;
            c->phase = Phase::ChunkSize;
            continue;
        }
        case Phase::Trailer: {
            // Trailer fields are read past and dropped; an empty line ends the message.
            const qsizetype nl = in.indexOf('\n', c->pos);
            if (nl < 0)
                return;
            const bool last = QByteArrayView(in).sliced(c->pos, nl - c->pos).trimmed().isEmpty();
            c->pos = nl + 1;
            if (!last)
                continue;
            break;
        }
        }

        // A whole request is in `pending`.
        in.remove(0, c->pos);
        c->pos = 0;
        c->phase = Phase::Head;
        c->remaining = 0;
        // Set before the handler runs: if it spins the event loop, new bytes are only collected
        // and no second request starts on this connection.
        c->busy = true;
        handleRequest(c, std::exchange(c->pending, DevRequest{}));
    }
}

// ---- Dispatch ----

void DevService::handleRequest(const std::shared_ptr<Connection>& c, DevRequest request) {
    request.sequence = ++m_sequence;
    const QByteArray authorization = request.header("Authorization");
    // The scheme with its space is seven characters and is compared without regard to case. An
    // unknown or revoked token leaves the account unset; refusing the request is up to the
    // handler.
    if (authorization.size() > 7 && authorization.first(7).compare("bearer ", Qt::CaseInsensitive) == 0)
        request.account = accountForToken(QString::fromLatin1(authorization.mid(7).trimmed()));
    const bool headOnly = request.method == "HEAD";
    // Logged before the signal and the dispatch, so a slot or a handler already finds this request
    // in the log.
    m_requests.append(request);
    emit requestReceived(request.sequence);

    DevReply reply = dispatch(request);
    // A slot or handler may have run the event loop, and the client may have gone in the meantime.
    if (!c->socket)
        return;
    sendReply(c, reply, headOnly);
}

DevReply DevService::dispatch(const DevRequest& request) {
    // Every matching script counts the request towards its own `skip`; the first one due answers.
    qsizetype chosen = -1;
    for (qsizetype i = 0; i < m_scripts.size(); ++i) {
        Script& s = m_scripts[i];
        if (!methodMatches(s.method, request.method) || !matches(s.path, request.path))
            continue;
        if (s.skip > 0) {
            --s.skip;
            continue;
        }
        if (chosen < 0)
            chosen = i;
    }
    if (chosen >= 0) {
        // Copied before the script can be removed from the list. With a count of 2, the first
        // answer leaves 1 and the second brings it to 0 and removes the script.
        DevReply reply = m_scripts[chosen].reply;
        if (m_scripts[chosen].remaining > 0 && --m_scripts[chosen].remaining == 0)
            m_scripts.removeAt(chosen);
        return reply;
    }

    // The built-in route: an exact path beats any prefix, a longer prefix beats a shorter one.
    const Route* best = nullptr;
    qint64 bestScore = -1;
    for (const auto& r : m_routes) {
        if (!methodMatches(r.method, request.method) || !matches(r.path, request.path))
            continue;
        const bool exact = !r.path.endsWith('*');
        const qint64 score =
            (exact ? (qint64(1) << 40) : qint64(r.path.size())) * 2 + (r.method != "*" ? 1 : 0);
        if (score > bestScore) {
            best = &r;
            bestScore = score;
        }
    }
    if (best) {
        const DevHandler handler = best->handler; // the handler may add or replace routes
        // An exception must not travel up into the socket callback that led here, so it becomes a
        // 500 reply carrying its text.
        try {
            return handler(request);
        } catch (const std::exception& e) {
            return DevReply::json(500, QJsonObject{{"error", QString::fromUtf8(e.what())}});
        } catch (...) {
            return DevReply::json(500, QJsonObject{{"error", "Internal error"}});
        }
    }
    return DevReply::json(404, QJsonObject{{"error", "Not found"}});
}

// ---- Writing ----

void DevService::sendReply(const std::shared_ptr<Connection>& c, const DevReply& reply, bool headOnly) {
    if (!c->socket)
        return;
    // The client sees the connection end without a status line. `busy` stays set so that nothing
    // more is parsed.
    if (reply.closeWithoutReply) {
        c->closeAfterReply = true;
        c->busy = true;
        c->socket->disconnectFromHost();
        return;
    }

    // Chunks take precedence over `body`, which otherwise becomes a single piece without delay or
    // hold.
    QList<DevChunk> pieces = reply.chunks;
    if (pieces.isEmpty() && !reply.body.isEmpty())
        pieces.append(DevChunk{reply.body, 0, false});
    // Counts the full length even if cutAfter will stop the body early, so Content-Length promises
    // more than is sent and the client can notice the break. A HEAD reply also announces this
    // length.
    qint64 total = 0;
    for (const auto& p : pieces)
        total += p.bytes.size();
    const bool noBody =
        (reply.status >= 100 && reply.status < 200) || reply.status == 204 || reply.status == 304;

    DevHeaders headers;
    for (const auto& [name, value] : reply.headers)
        headers.append({headerSafe(name), headerSafe(value)});
    if (reply.chunked) {
        if (!hasHeaderIn(headers, "Transfer-Encoding"))
            headers.append(Header("Transfer-Encoding", "chunked"));
    } else if (!noBody && !hasHeaderIn(headers, "Content-Length")) {
        headers.append(Header("Content-Length", QByteArray::number(total)));
    }
    if (c->closeAfterReply && !hasHeaderIn(headers, "Connection"))
        headers.append(Header("Connection", "close"));

    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";

    c->out.clear();
    // The head is the first segment and carries the hold of the whole reply, so not even the
    // status line goes out before release().
    c->out.push_back({std::move(head), 0, reply.hold});
    auto add = [&](QByteArray data, int delayMs, bool hold) {
        if (delayMs <= 0 && !hold)
            c->out.back().data += data; // no gate between them: one larger write
        else
            c->out.push_back({std::move(data), delayMs, hold});
    };

    if (!headOnly && !noBody) {
        qint64 sent = 0;
        bool cut = false;
        for (const auto& piece : pieces) {
            QByteArray payload = piece.bytes;
            // The limit counts body bytes over all pieces, without chunk framing; a negative one
            // means no cut. With a limit of 5 and two pieces of 4 bytes, the first goes out whole
            // and the second is cut to 1 byte.
            if (reply.cutAfter >= 0 && sent + payload.size() > reply.cutAfter) {
                payload.truncate(reply.cutAfter - sent);
                cut = true;
            }
            sent += payload.size();
            QByteArray data;
            if (!reply.chunked) {
                data = std::move(payload);
            } else if (!piece.bytes.isEmpty()) {
                // The chunk size announces the whole piece even when it is cut short.
                data = QByteArray::number(piece.bytes.size(), 16) + "\r\n" + payload;
                if (!cut)
                    data += "\r\n";
            }
            add(std::move(data), piece.delayMs, piece.hold);
            if (cut)
                break;
        }
        // A limit that falls exactly on the end of the pieces truncates nothing above, but the
        // closing chunk must still be left out for the answer to look broken off.
        if (reply.cutAfter >= 0 && sent >= reply.cutAfter)
            cut = true;
        if (reply.chunked && !cut)
            add("0\r\n\r\n", 0, false);
    }

    c->index = 0;
    c->offset = 0;
    c->gatesPassed = c->delayDone = c->holdDone = false;
    // A cut reply always closes the connection, as the client would otherwise go on waiting for
    // the missing bytes.
    c->closeWhenDone = c->closeAfterReply || reply.cutAfter >= 0;
    c->sending = true;
    pump(c);
}

// Called by sendReply, bytesWritten, the delay timer and release(), in any order. It goes as far
// as it can and returns at the first obstacle, with its position kept in the connection, so an
// extra call does no harm.
void DevService::pump(const std::shared_ptr<Connection>& c) {
    QTcpSocket* socket = c->socket;
    if (!c->sending || !socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    while (c->index < c->out.size()) {
        Connection::Segment& seg = c->out[c->index];
        if (!c->gatesPassed) {
            // The delay is served before the hold, so a segment with both is parked only after its
            // time has run out.
            if (seg.delayMs > 0 && !c->delayDone) {
                if (!c->timing) {
                    c->timing = true;
                    const std::weak_ptr<Connection> weak = c;
                    QTimer::singleShot(seg.delayMs, this, [this, weak] {
                        auto c = weak.lock();
                        if (!c)
                            return;
                        c->timing = false;
                        c->delayDone = true;
                        pump(c);
                    });
                }
                return;
            }
            if (seg.hold && !c->holdDone) {
                if (!c->parked) {
                    c->parked = true;
                    m_held.append(c);
                    // A slot may call release() directly, which runs pump again from here. The
                    // outer call returns right after the signal and does not touch the segment
                    // again.
                    emit held();
                }
                return;
            }
            c->gatesPassed = true;
        }
        while (c->offset < seg.data.size()) {
            if (socket->bytesToWrite() >= kHighWater)
                return; // bytesWritten calls back in
            const qint64 n = std::min(kWriteSlice, seg.data.size() - c->offset);
            const qint64 written = socket->write(seg.data.constData() + c->offset, n);
            // n is above zero here, so nothing written means the socket has failed. abort() can
            // lead to dropConnection, which clears `out` and leaves `seg` dangling, hence the
            // immediate return.
            if (written <= 0) {
                socket->abort();
                return;
            }
            c->offset += written;
        }
        // Frees the bytes of each finished segment, so a long reply shrinks in memory as it is
        // sent.
        seg.data = QByteArray();
        ++c->index;
        c->offset = 0;
        c->gatesPassed = c->delayDone = c->holdDone = false;
    }
    finishReply(c);
}

void DevService::finishReply(const std::shared_ptr<Connection>& c) {
    c->sending = false;
    c->out.clear();
    c->index = 0;
    if (!c->socket)
        return;
    // `busy` stays set on this path, so requests already received behind this one are not
    // answered.
    if (c->closeWhenDone) {
        c->socket->disconnectFromHost(); // sends what is queued first
        return;
    }
    c->busy = false;
    // The next request on this connection is read from the event loop, not from inside this
    // reply, so that many pipelined requests do not nest.
    if (!c->parseQueued) {
        // One queued call is enough, because parseAvailable reads as far as the buffer allows.
        c->parseQueued = true;
        const std::weak_ptr<Connection> weak = c;
        QMetaObject::invokeMethod(
            this,
            [this, weak] {
                auto c = weak.lock();
                if (!c)
                    return;
                c->parseQueued = false;
                parseAvailable(c);
            },
            Qt::QueuedConnection);
    }
}
