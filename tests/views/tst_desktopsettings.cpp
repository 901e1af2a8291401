/*
 * Runs PortalDesktopSettings against a private D-Bus daemon and a fake portal, so the user's real
 * desktop has no influence. initTestCase() starts the daemon, learns its address and puts the
 * portal on the bus from a thread of its own. A test stores values in the portal, creates a client
 * on a new connection and compares what it reports; changes are then sent with announce(). Stored
 * values stay in the portal from one test to the next, so a test has to set the keys it relies on.
 */
#include "views/DesktopSettings.h"
#include "views/Preferences.h"
#include "views/Theme.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace tesmor;
using Scheme = DesktopSettings::Scheme;

Q_DECLARE_METATYPE(std::optional<tesmor::DesktopSettings::Scheme>)
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

// The desktop portal's settings interface, as the portal serves it: Read answers with the value
// wrapped in two variants, an unknown key is an error, and changes go out as SettingChanged.
// It lives on its own thread and connection, as the real portal lives in its own process, so the
// client's blocking read can be answered.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Called directly from the test thread while Read() runs on the portal's thread, hence the
    // mutex. An invalid value removes the key, which makes Read() answer with an error. No signal
    // goes out, so running clients do not hear of it.
    void set(const QString& group, const QString& key, const QVariant& value) {
        QMutexLocker lock(&mutex);
        if (value.isValid())
            values.insert(group + "\n" + key, value);
        else
            values.remove(group + "\n" + key);
    }

public slots:
    QDBusVariant Read(const QString& group, const QString& key) {
        QMutexLocker lock(&mutex);
        const auto it = values.constFind(group + "\n" + key);
        if (it == values.constEnd()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("not found"));
            // sendErrorReply() has already answered the call, and Qt D-Bus then ignores the
            // returned value.
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*it)));
    }
    void announce(const QString& group, const QString& key, const QVariant& value) {
        set(group, key, value);
        // Sent after set() has stored the value and released the mutex. The signal carries one
        // variant layer where Read() has two, so a client must be able to unwrap both forms.
        emit SettingChanged(group, key, QDBusVariant(value));
    }

signals:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    QMutex mutex;
    // Group and key are joined with a newline, which keeps the two parts apart.
    QHash<QString, QVariant> values;
};

const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString gnome = QStringLiteral("org.gnome.desktop.interface");

} // namespace

class TestDesktopSettings : public QObject {
    Q_OBJECT

    QProcess daemon;
    QString address;
    QThread portalThread;
    // Stays null until the daemon is running; cleanupTestCase() relies on that.
    FakePortal* portal = nullptr;
    int connections = 0;

    // connectToBus() returns the existing connection when a name is used again, so the counter
    // gives each client a new one: "client1", "client2" and so on.
    QDBusConnection client() {
        return QDBusConnection::connectToBus(address, QString("client%1").arg(++connections));
    }

    // Puts the portal on the bus under its well-known name, or takes it off.
    void servePortal(bool serve) {
        // Runs on the portal's thread and returns when the work is done. That thread must be
        // running and must not be the caller's, or the blocking call would never end.
        QMetaObject::invokeMethod(
            portal,
            [this, serve] {
                QDBusConnection bus = QDBusConnection::connectToBus(address, "portal");
                if (serve) {
                    // The object is registered before the name, so a client that finds the service
                    // also finds its path. The way back takes the name off first for the same
                    // reason.
                    bus.registerObject(PortalDesktopSettings::path, portal,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
                    bus.registerService(PortalDesktopSettings::service);
                } else {
                    bus.unregisterService(PortalDesktopSettings::service);
                    bus.unregisterObject(PortalDesktopSettings::path);
                }
            },
            Qt::BlockingQueuedConnection);
    }

    // When this returns the signal has been emitted, but it still has to cross the bus, so callers
    // wait for its effect with QTRY_ macros.
    void announce(const QString& group, const QString& key, const QVariant& value) {
        QMetaObject::invokeMethod(
            portal, [=, this] { portal->announce(group, key, value); }, Qt::BlockingQueuedConnection);
    }

private slots:
    void initTestCase() {
        const QString program = QStandardPaths::findExecutable("dbus-daemon");
        if (program.isEmpty())
            QSKIP("dbus-daemon is not installed");
        // Without forking, the daemon stays the process that QProcess can terminate later. It
        // prints its address to standard output.
        daemon.start(program, {"--session", "--nofork", "--print-address=1"});
        QVERIFY(daemon.waitForStarted());
        // Waits for a whole line, so that the address is not read half written.
        QTRY_VERIFY(daemon.canReadLine());
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        QVERIFY(!address.isEmpty());
        // Made without a parent, because moveToThread() refuses an object that has one.
        portal = new FakePortal;
        portal->moveToThread(&portalThread);
        portalThread.start();
        servePortal(true);
    }
    void cleanupTestCase() {
        if (portal) {
            // The portal is deleted on the thread it lives on. This has to come before quit(),
            // since the call needs that thread's event loop.
            QMetaObject::invokeMethod(
                portal, [this] { delete portal; }, Qt::BlockingQueuedConnection);
            portalThread.quit();
            portalThread.wait();
        }
        daemon.terminate();
        daemon.waitForFinished();
    }

    void theColourSchemeIsReadAtOnce_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<std::optional<Scheme>>("scheme");
        QTest::newRow("dark") << QVariant::fromValue(uint(1)) << std::optional(Scheme::Dark);
        QTest::newRow("light") << QVariant::fromValue(uint(2)) << std::optional(Scheme::Light);
        QTest::newRow("no preference") << QVariant::fromValue(uint(0)) << std::optional(Scheme::NoPreference);
        // Unknown numbers, wrong types and missing keys all give an empty optional, which is not
        // the same as the stored 0 for "no preference".
        QTest::newRow("a value out of range") << QVariant::fromValue(uint(7)) << std::optional<Scheme>();
        QTest::newRow("a text") << QVariant(QString("dark")) << std::optional<Scheme>();
        QTest::newRow("not set") << QVariant() << std::optional<Scheme>();
    }
    void theColourSchemeIsReadAtOnce() {
        QFETCH(QVariant, stored);
        QFETCH(std::optional<Scheme>, scheme);
        portal->set(appearance, "color-scheme", stored);
        PortalDesktopSettings settings(client());
        // Compared at once, without an event loop turn: the constructor must already have read the
        // scheme.
        QCOMPARE(settings.colorScheme(), scheme);
    }

    void animationsArriveOnTheirOwn_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<std::optional<bool>>("enabled");
        QTest::newRow("off") << QVariant(false) << std::optional<bool>(false);
        QTest::newRow("on") << QVariant(true) << std::optional<bool>(true);
        // A number is not taken for a switch, so 0 must not count as "off".
        QTest::newRow("a number") << QVariant::fromValue(uint(0)) << std::optional<bool>();
    }
    void animationsArriveOnTheirOwn() {
        QFETCH(QVariant, stored);
        QFETCH(std::optional<bool>, enabled);
        portal->set(gnome, "enable-animations", stored);
        PortalDesktopSettings settings(client());
        // Attached before the event loop runs again, so the signal for the arriving value is not
        // missed.
        QSignalSpy changed(&settings, &DesktopSettings::animationsEnabledChanged);
        if (enabled) {
            QTRY_COMPARE(settings.animationsEnabled(), enabled);
            QCOMPARE(changed.count(), 1);
        } else {
            // An ignored value gives no signal to wait for. Comparing at once would pass even
            // before the reply had come, so it gets 100 ms to arrive.
            QTest::qWait(100);
            QCOMPARE(settings.animationsEnabled(), enabled);
        }
    }

    void changesOnTheDesktopAreFollowed() {
        portal->set(appearance, "color-scheme", QVariant::fromValue(uint(2)));
        PortalDesktopSettings settings(client());
        QCOMPARE(settings.colorScheme(), std::optional(Scheme::Light));
        QSignalSpy scheme(&settings, &DesktopSettings::colorSchemeChanged);
        QSignalSpy animations(&settings, &DesktopSettings::animationsEnabledChanged);

        announce(appearance, "color-scheme", QVariant::fromValue(uint(1)));
        QTRY_COMPARE(settings.colorScheme(), std::optional(Scheme::Dark));
        QCOMPARE(scheme.count(), 1);
        // The same value again, another key of the group, and another group: nothing.
        announce(appearance, "color-scheme", QVariant::fromValue(uint(1)));
        announce(appearance, "accent-color", QVariant::fromValue(uint(1)));
        announce("org.example.other", "color-scheme", QVariant::fromValue(uint(2)));
        // Also serves as a marker: the bus keeps the order of messages from one connection, so
        // once this change is seen the three before it have been handled, and the count below
        // means something.
        announce(gnome, "enable-animations", false);
        QTRY_COMPARE(settings.animationsEnabled(), std::optional<bool>(false));
        QCOMPARE(scheme.count(), 1);
        QCOMPARE(animations.count(), 1);
        QCOMPARE(settings.colorScheme(), std::optional(Scheme::Dark));
    }

    void systemAppearanceFollowsThePortal() {
        QTemporaryDir dir;
        // A file in a temporary directory keeps the test away from the user's own preferences.
        Preferences prefs(dir.filePath("settings.ini"));
        portal->set(appearance, "color-scheme", QVariant::fromValue(uint(2)));
        PortalDesktopSettings settings(client());
        // The palette is built from a dark colour while the portal says light, so the light tone
        // expected below cannot have come from the palette.
        Theme theme(&prefs, &settings, QPalette(QColor(0x202020)));
        theme.apply();
        QCOMPARE(Ink::tone(), Tone::Light);
        QSignalSpy changed(&theme, &Theme::changed);
        announce(appearance, "color-scheme", QVariant::fromValue(uint(1)));
        // The spy was attached after apply(), so the one change counted is the portal's, followed
        // without another apply().
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(Ink::tone(), Tone::Dark);
    }

    void withoutAPortalNothingIsKnownAndNothingWaits() {
        servePortal(false);
        QElapsedTimer timer;
        timer.start();
        // The limit checked below is shorter than this 2,000 ms time-out, so a client that waited
        // it out would fail the test.
        PortalDesktopSettings settings(client(), 2000);
        QVERIFY2(timer.elapsed() < 1500, "an absent portal is answered by the bus, not by the time-out");
        QCOMPARE(settings.colorScheme(), std::optional<Scheme>());
        // Gives the separate animations read time to fail before its value is checked.
        QTest::qWait(100);
        QCOMPARE(settings.animationsEnabled(), std::optional<bool>());
        // The portal is shared, so it goes back on the bus once the check without it is done.
        servePortal(true);

        // No bus at all.
        PortalDesktopSettings offline(QDBusConnection(QStringLiteral("not connected")));
        // A connection object made from a name that was never connected is not on a bus; reading
        // through it must still end with an unknown scheme.
        QCOMPARE(offline.colorScheme(), std::optional<Scheme>());
    }
};

QTEST_MAIN(TestDesktopSettings)
#include "tst_desktopsettings.moc"
