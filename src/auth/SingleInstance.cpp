#include "auth/SingleInstance.h"

#include "api/Config.h"
#include "support/Log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace tesmor {

QString SingleInstance::defaultName() {
    // The user's runtime folder: $XDG_RUNTIME_DIR, or a private folder Qt makes and checks
    // (owned by the user, mode 0700). A name in the shared temporary folder could be taken
    // first by another user, who would then receive the sign-in callback.
    // Empty when there is no such folder: then no instance listens.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(Config::appId() + QStringLiteral(".instance"));
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name)) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();
}

SingleInstance::Role SingleInstance::listen() {
    if (m_server && m_server->isListening())
        return Role::Primary;
    if (m_name.isEmpty()) {
        logLine(QStringLiteral("no private runtime folder; sign-in callbacks cannot be received"));
        return Role::Failed;
    }
    // The lock decides who is the one instance. Listening alone cannot: with socket options
    // set, QLocalServer replaces an existing socket file instead of failing.
    const QString lockPath = QDir::isAbsolutePath(m_name)
                                 ? m_name + QStringLiteral(".lock")
                                 : QDir::temp().filePath(m_name + QStringLiteral(".lock"));
    m_lock = std::make_unique<QLockFile>(lockPath);
    m_lock->setStaleLockTime(0); // a lock is stale only when its process is gone
    if (!m_lock->tryLock(0)) {
        const bool held = m_lock->error() == QLockFile::LockFailedError;
        m_lock.reset();
        if (held)
            return Role::Secondary;
        logLine(QStringLiteral("could not take the single-instance lock"));
        return Role::Failed;
    }
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    }
    // Whatever socket is left there belongs to an instance that is gone.
    QLocalServer::removeServer(m_name);
    if (m_server->listen(m_name))
        return Role::Primary;
    logLine(QStringLiteral("could not listen for sign-in callbacks: ") + m_server->errorString());
    return Role::Failed;
}

bool SingleInstance::forward(const QString& name, const QString& message, int timeoutMs) {
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    // The running instance may hold the lock but not listen yet: try again for a moment.
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        socket.connectToServer(name);
        if (socket.waitForConnected(timeoutMs))
            break;
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    socket.write(message.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that connects and sends nothing is dropped after a while.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        onReadable(socket);
    }
}

void SingleInstance::onReadable(QLocalSocket* socket) {
    // One message per connection: a line of UTF-8 text. The socket keeps what arrived so far.
    if (socket->canReadLine()) {
        const QByteArray line = socket->readLine(maxMessageBytes + 1);
        socket->disconnect(this);
        socket->disconnectFromServer();
        if (line.endsWith('\n'))
            emit messageReceived(QString::fromUtf8(line.chopped(1)));
        return;
    }
    if (socket->bytesAvailable() > maxMessageBytes)
        socket->abort();
}

} // namespace tesmor
