/*
 * Gives a test its own desktop session: a temporary home, a private D-Bus daemon and an unlocked
 * keyring on that bus. start() brings them up in that order, because the keyring needs the address
 * the bus prints. environment() then describes the session to child processes, while joinBus()
 * points the test process itself at the same bus. The destructor takes both daemons down again,
 * also after a start() that failed halfway.
 */
#include "common/ProgramSession.h"

#include "api/Config.h"
#include "auth/Keychain.h"
#include "auth/Tokens.h"
#include "devservice/DevService.h"
#include "devservice/IdentityModule.h"
#include "support/Json.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <csignal>

namespace testsupport {

ProgramSession::ProgramSession() = default;

ProgramSession::~ProgramSession() {
    // The keyring goes first, while the bus it is connected to still runs. Each daemon gets three
    // seconds to end by itself before it is killed.
    for (auto* p : {m_keyring.get(), m_bus.get()}) {
        if (p && p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
            p->waitForFinished(1000);
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("tesmor-session-probe"));
}

// Empty when the variable is unset or names no existing file, so a caller can test the result
// alone.
QString ProgramSession::program() {
    const QString path = qEnvironmentVariable("TESMOR_PROGRAM");
    return QFile::exists(path) ? path : QString();
}

QString ProgramSession::dataHome() const {
    return m_home.filePath(QStringLiteral("data"));
}

QString ProgramSession::configHome() const {
    return m_home.filePath(QStringLiteral("config"));
}

QString ProgramSession::chatsDirectory() const {
    return dataHome() + QStringLiteral("/Tesmor/Chats");
}

// Each failure path writes its reason through `why` without checking the pointer, so it must not
// be null. The waits block the calling thread.
bool ProgramSession::start(QString* why) {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
        *why =
            QStringLiteral("dbus-daemon or gnome-keyring-daemon is not installed (scripts/setup adds them)");
        return false;
    }
    if (!m_home.isValid()) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    for (const char* sub : {"data", "config", "cache", "run"})
        QDir().mkpath(m_home.filePath(QString::fromLatin1(sub)));
    // The XDG rules want the runtime folder open to its owner alone.
    QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    m_bus = std::make_unique<QProcess>();
    // m_address is still empty here, so environment() removes the desktop's own bus address
    // instead of passing it on.
    m_bus->setProcessEnvironment(environment(QUrl()));
    m_bus->start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    if (!m_bus->waitForStarted(5000) || !m_bus->waitForReadyRead(5000)) {
        *why = QStringLiteral("the private D-Bus session did not start");
        return false;
    }
    // The daemon prints its address as one line on standard output; trimming drops the line break.
    // From here on environment() hands this address out.
    m_address = QString::fromUtf8(m_bus->readLine()).trimmed();

    m_keyring = std::make_unique<QProcess>();
    m_keyring->setProcessEnvironment(environment(QUrl()));
    m_keyring->start(QStringLiteral("gnome-keyring-daemon"),
                     {"--unlock", "--components=secrets", "--foreground"});
    if (!m_keyring->waitForStarted(5000)) {
        *why = QStringLiteral("gnome-keyring-daemon did not start");
        return false;
    }
    // The throwaway password on its standard input unlocks (and first creates) the keyring.
    m_keyring->write("pw");
    m_keyring->waitForBytesWritten(5000);
    // End of input tells the daemon that the password is complete.
    m_keyring->closeWriteChannel();

    // The keyring is ready once it owns the secret service's name on the bus.
    QDBusConnection probe = QDBusConnection::connectToBus(m_address, QStringLiteral("tesmor-session-probe"));
    // A started process is not yet a ready one, so the bus is asked every 20 ms, for up to ten
    // seconds, whether the name has an owner.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        if (probe.isConnected() &&
            probe.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
            return true;
        QThread::msleep(20);
    }
    *why = QStringLiteral("the keyring did not come up on the private bus: ") +
           QString::fromLocal8Bit(m_keyring->readAllStandardError()).trimmed();
    return false;
}

// Call after start(), which fills m_address, and before this process first uses its session bus:
// Qt keeps a shared connection once it is open.
void ProgramSession::joinBus() const {
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
}

bool ProgramSession::storeSession(DevService& service, const QString& sub, const QJsonObject& profile) {
    service.module<IdentityModule>()->setProfile(profile);
    tesmor::Tokens tokens;
    tokens.accessToken = service.issueAccessToken(sub);
    tokens.refreshToken = service.module<IdentityModule>()->issueRefreshToken(sub);
    // Milliseconds since the epoch, one hour ahead: 3600 s times 1000.
    tokens.expiresAt = double(QDateTime::currentMSecsSinceEpoch()) + 3600.0 * 1000;
    tesmor::KeychainStore keychain(tesmor::Config::keychainService());
    // One failed job turns this false for good, even if the other write succeeds.
    bool ok = true;
    QObject::connect(&keychain, &tesmor::KeychainStore::jobFinished, &keychain,
                     [&ok](tesmor::KeychainStore::Op, const QString&, int error) { ok = ok && error == 0; });
    keychain.write(QStringLiteral("tokens"), tesmor::encodeJson(tokens.toJson()));
    keychain.write(QStringLiteral("profile"), tesmor::encodeJson(profile));
    // drain() has to stand on the left: `ok` is then read only after the jobs had their time to
    // report.
    return keychain.drain(10000) && ok;
}

// Starts from the test's own environment and redirects the home, the XDG folders and the bus, so a
// child process keeps its files under the temporary home.
QProcessEnvironment ProgramSession::environment(const QUrl& service) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
    if (m_address.isEmpty())
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    else
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    // An empty URL leaves the service variables as inherited, which is how the two daemons are
    // started. Otherwise all three derive from one base and so name the same service.
    if (!service.isEmpty()) {
        const QString base = service.toString(QUrl::StripTrailingSlash);
        env.insert(QStringLiteral("TESMOR_SERVICE_URL"), base);
        env.insert(QStringLiteral("TESMOR_ISSUER_URL"), base + QStringLiteral("/functions/v1/oauth"));
        env.insert(QStringLiteral("TESMOR_AUTHORIZE_URL"), base + QStringLiteral("/oauth/authorize"));
    }
    return env;
}

} // namespace testsupport
