#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLockFile;

class QLocalServer;
class QLocalSocket;

namespace tesmor {

// One running instance of the program per user. The first process listens on a per-user local
// socket; a later one (the browser starts one to hand over the sign-in callback) forwards its
// message there and exits before it opens any store.
//
// The socket is private to the user (QLocalServer::UserAccessOption), so only the user's own
// processes can reach it; what arrives is still outside input, and the sign-in checks it.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,   // this process listens: it is the one instance
        Secondary, // another instance is running: forward() and exit
        Failed,    // neither: the socket could not be made; run without callbacks
    };

    // The socket's path, in the user's private runtime folder.
    static QString defaultName();

    // `name` is a path; its lock file sits beside it.
    explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the one instance: takes the per-user lock (one left by a crashed instance is
    // taken over) and listens, replacing a socket the crashed instance left.
    Role listen();
    const QString& name() const { return m_name; }

    // From a second process: hands `message` to the running instance, blocking for at most
    // `timeoutMs`. True when it was delivered.
    static bool forward(const QString& name, const QString& message, int timeoutMs = 3000);

    // Messages longer than this are dropped.
    static constexpr qsizetype maxMessageBytes = 16 * 1024;

signals:
    void messageReceived(const QString& message);

private:
    void onConnection();
    void onReadable(QLocalSocket* socket);

    QString m_name;
    QLocalServer* m_server = nullptr;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace tesmor
