#include "auth/SingleInstance.h"

#include "api/Config.h"
#include "support/Log.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <unistd.h>

namespace tesmor {

QString SingleInstance::defaultName() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(Config::appId() + QStringLiteral(".instance"));
    return Config::appId() + QStringLiteral(".instance-") + QString::number(::getuid());
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), m_name(std::move(name)) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();
}

SingleInstance::Role SingleInstance::listen() {
    if (m_server && m_server->isListening())
        return Role::Primary;
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    }
    if (m_server->listen(m_name))
        return Role::Primary;
    if (m_server->serverError() != QAbstractSocket::AddressInUseError) {
        logLine(QStringLiteral("could not listen for sign-in callbacks: ") + m_server->errorString());
        return Role::Failed;
    }
    // The name is taken: by a running instance, or by the socket file of one that crashed.
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (probe.waitForConnected(1000)) {
        probe.abort();
        return Role::Secondary;
    }
    QLocalServer::removeServer(m_name);
    if (m_server->listen(m_name))
        return Role::Primary;
    logLine(QStringLiteral("could not listen for sign-in callbacks: ") + m_server->errorString());
    return Role::Failed;
}

bool SingleInstance::forward(const QString& name, const QString& message, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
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
