#pragma once

// Runs of the real program against the development service, with its tokens in a real keyring:
// a home and XDG folders of their own and a private D-Bus session whose gnome-keyring is
// unlocked with a throwaway password, so nothing of the user's desktop session takes part and
// no keyring prompt can appear. Used by the tests that run the program as a process and by the
// start-up benchmark.

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

class DevService;

namespace testsupport {

// The keychain library's connection to the bus ends the process that made it (a SIGTERM of its
// own) when the bus goes away, so a process that stored a session keeps this object until it
// exits.
class ProgramSession {
public:
    ProgramSession();
    ~ProgramSession();
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    // Starts the bus and the keyring; false, with the reason, when either is not installed or
    // does not come up.
    bool start(QString* why);

    // This process talks to the session's bus from now on. Call it before anything in this
    // process first uses D-Bus.
    void joinBus() const;

    // Stores a session of `sub` in the keyring, as a previous run of the program would: an access
    // token the service accepts for an hour, a live refresh token and the profile. This process
    // must have joined the bus.
    bool storeSession(DevService& service, const QString& sub, const QJsonObject& profile);

    // The program's folders.
    QString dataHome() const;
    QString configHome() const;
    QString chatsDirectory() const; // where the program keeps its chats files

    // The environment the program runs in: the folders, the bus and the service's addresses.
    QProcessEnvironment environment(const QUrl& service) const;

    // The built program, from TESMOR_PROGRAM; empty when it is not known.
    static QString program();

private:
    QTemporaryDir m_home;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_keyring;
    QString m_address;
};

} // namespace testsupport
