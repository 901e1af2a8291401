#pragma once

// The local development service: a small HTTP/1.1 server on 127.0.0.1 that stands in for the
// hosted service and its identity provider. Tests start it in-process on a free port, script
// replies per route, and read back every request it received. The program tesmor-devservice
// serves the same routes for demos.

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;

using DevHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct DevRequest {
    QByteArray method;
    QByteArray target;  // the raw request target, as sent
    QString path;       // the target's path, percent-decoded
    QUrlQuery query;    // the target's query
    DevHeaders headers; // in order, names as sent
    QByteArray body;
    std::optional<QString> account; // the account of a valid bearer token, if any
    int sequence = 0;               // 1 for the first request the service received

    QByteArray header(QByteArrayView name) const; // empty when absent; case-insensitive
    bool hasHeader(QByteArrayView name) const;
    QJsonValue json() const; // the body parsed as JSON, or undefined
};

struct DevChunk {
    QByteArray bytes;
    int delayMs = 0;   // wait before sending this chunk
    bool hold = false; // wait for release() before sending this chunk
};

struct DevReply {
    int status = 200;
    DevHeaders headers;     // Content-Length / Transfer-Encoding are added unless given here
    QByteArray body;        // the whole body, when `chunks` is empty
    QList<DevChunk> chunks; // when set: the body in pieces, sent as they come
    bool chunked = false;   // send `chunks` with chunked transfer coding instead of Content-Length
    bool hold = false;      // send nothing (not even the status line) until release()
    int cutAfter = -1;      // close the connection after this many body bytes, leaving the declared length
    bool closeWithoutReply = false; // drop the connection without sending anything

    static DevReply json(int status, const QJsonValue& value, DevHeaders extra = {});
    static DevReply text(int status, const QByteArray& body, const QByteArray& type = "text/plain");
    static DevReply empty(int status = 204);
    static DevReply redirect(int status, const QByteArray& location);

    DevReply& header(const QByteArray& name, const QByteArray& value);
};

using DevHandler = std::function<DevReply(const DevRequest&)>;

class DevService;

// A group of routes with their state (identity provider, chats, folders, ...). Modules are
// created by DevService and live as long as it does.
class DevModule {
public:
    virtual ~DevModule() = default;
    virtual void install(DevService& service) = 0;
};

class DevService : public QObject {
    Q_OBJECT
public:
    explicit DevService(QObject* parent = nullptr);
    ~DevService() override;

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool start(quint16 port = 0);
    quint16 port() const;
    QUrl baseURL() const; // "http://127.0.0.1:<port>"
    QUrl url(const QString& pathAndQuery) const;

    // Built-in behaviour of a route. `path` is exact, or a prefix when it ends in "*".
    // A later route for the same method and path replaces the earlier one.
    void route(const QByteArray& method, const QString& path, DevHandler handler);

    // Scripted replies, used before the built-in route: the next `times` requests matching
    // method and path (exact, or prefix with "*") get `reply`; times < 0 means every one.
    void script(const QByteArray& method, const QString& path, DevReply reply, int times = 1);
    // The n-th (1-based, counted from now) request matching method and path gets `reply`.
    void scriptNth(const QByteArray& method, const QString& path, int n, DevReply reply);
    void clearScripts();

    // Every request received, in order of arrival.
    QList<DevRequest> requests() const;
    QList<DevRequest> requestsTo(const QByteArray& method, const QString& path) const;
    int countOf(const QByteArray& method, const QString& path) const;
    void clearRequests();

    // Runs the event loop until no request is in flight (none is being received or answered)
    // and none has arrived for `quietMs`. Test classes that share one service call it first in
    // init(), so that a request of the previous test still on its way never lands in the next
    // test's log. False when the service did not fall quiet within `timeoutMs`.
    bool waitUntilIdle(int quietMs = 20, int timeoutMs = 5000);
    // Requests being received or answered now; a reply parked until release() is not counted.
    int inFlight() const;

    // Held replies and chunks: how many wait, and letting them go (all, in arrival order).
    int heldCount() const;
    void release();

    // Accounts: a bearer token the service accepts for `account`, and revoking all of them.
    QString issueAccessToken(const QString& account);
    void revokeAccessTokens(const QString& account);
    std::optional<QString> accountForToken(const QString& token) const;

    // The service's clock (ms since 1970); tests can set it ahead or behind the real one.
    double nowMs() const;
    void setClockOffsetMs(double offset);

    template <typename T> T* module() const {
        for (const auto& m : m_modules)
            if (auto p = dynamic_cast<T*>(m.get()))
                return p;
        return nullptr;
    }

signals:
    void requestReceived(int sequence);
    void held();

private:
    struct Connection;
    struct Route {
        QByteArray method;
        QString path;
        DevHandler handler;
    };
    struct Script {
        QByteArray method;
        QString path;
        DevReply reply;
        int remaining; // < 0: always
        int skip;      // matching requests to let pass first (scriptNth)
    };

    void onNewConnection();
    void parseAvailable(const std::shared_ptr<Connection>& c);
    void handleRequest(const std::shared_ptr<Connection>& c, DevRequest request);
    DevReply dispatch(const DevRequest& request);
    void sendReply(const std::shared_ptr<Connection>& c, const DevReply& reply, bool headOnly);
    void pump(const std::shared_ptr<Connection>& c);
    void finishReply(const std::shared_ptr<Connection>& c);
    void failRequest(const std::shared_ptr<Connection>& c, int status);
    void dropConnection(QTcpSocket* socket);
    static bool matches(const QString& pattern, const QString& path);
    static bool methodMatches(const QByteArray& pattern, const QByteArray& method);

    QTcpServer* m_server = nullptr;
    QList<Route> m_routes;
    QList<Script> m_scripts;
    QList<DevRequest> m_requests;
    QHash<QTcpSocket*, std::shared_ptr<Connection>> m_connections;
    QList<std::weak_ptr<Connection>> m_held; // parked replies and chunks, in the order they parked
    QHash<QString, QString> m_tokens;        // access token -> account
    double m_clockOffset = 0;
    int m_sequence = 0;
    std::vector<std::unique_ptr<DevModule>> m_modules;
};

// Defined in DevModules.cpp: one line per module, so that adding a module touches one place.
void installDevModules(DevService& service, std::vector<std::unique_ptr<DevModule>>& modules);
