// Start-up and idle memory of the real program with a 1,000-chat account whose tokens are in a
// real keyring (a private D-Bus session with its own gnome-keyring), against the development
// service running here: the time from starting the process to its first frame on screen (median
// of 10 runs after one warm-up run), then the memory of the program, and of each
// QtWebEngineProcess under it, once it has settled.
//
//   xvfb-run -a ./build/bench/bench_startup [chats] [runs]   (1000 and 10 when not given; without a
//   display the program draws offscreen)

#include "BenchSupport.h"
#include "common/ProgramSession.h"
#include "devservice/IdentityModule.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>

using namespace tesmor;

namespace {

struct Memory {
    qint64 rssKb = 0;
    qint64 pssKb = 0;
};

Memory memoryOf(qint64 pid) {
    Memory m;
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return m;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts[0] == "Rss:")
            m.rssKb = parts[1].toLongLong();
        if (parts.size() >= 2 && parts[0] == "Pss:")
            m.pssKb = parts[1].toLongLong();
    }
    return m;
}

// The processes below `root` whose name is `name`.
QList<qint64> descendantsNamed(qint64 root, const QByteArray& name) {
    QHash<qint64, qint64> parent;
    QHash<qint64, QByteArray> names;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        const qsizetype open = s.indexOf('('), close = s.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        names[pid] = s.mid(open + 1, close - open - 1);
        parent[pid] = s.mid(close + 2).split(' ').value(1).toLongLong();
    }
    QList<qint64> found;
    for (auto it = parent.cbegin(); it != parent.cend(); ++it) {
        for (qint64 p = it.value(); p > 1; p = parent.value(p, 0)) {
            if (p == root) {
                if (names.value(it.key()).startsWith(name.left(15))) // the kernel keeps 15 characters
                    found.append(it.key());
                break;
            }
        }
    }
    return found;
}

// Runs the program until its first frame is on screen; the time in ms, or -1.
double startOnce(QProcess& process, const QString& program) {
    QElapsedTimer clock;
    QByteArray errors;
    bool painted = false;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&] {
        errors += process.readAllStandardError();
        if (!painted && errors.contains("[Tesmor] first frame on screen")) {
            painted = true;
            loop.quit();
        }
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    clock.start();
    process.start(program, {});
    loop.exec();
    const double ms = clock.nsecsElapsed() / 1e6;
    QObject::disconnect(&process, nullptr, &loop, nullptr);
    if (!painted) {
        std::fprintf(stderr, "the program did not paint: %s\n", errors.constData());
        return -1;
    }
    if (!errors.contains("[Tesmor] signed in"))
        std::fprintf(stderr, "warning: the program did not start signed in\n");
    return ms;
}

void stop(QProcess& process) {
    ::kill(pid_t(process.processId()), SIGTERM);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
    }
}

void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    const QString program = testsupport::ProgramSession::program().isEmpty()
                                ? QCoreApplication::applicationDirPath() + QStringLiteral("/../tesmor")
                                : testsupport::ProgramSession::program();
    if (!QFile::exists(program)) {
        std::fprintf(stderr, "bench_startup: the program is not built (%s)\n", qPrintable(program));
        return 1;
    }

    // Kept to the end: see ProgramSession.
    static testsupport::ProgramSession session;
    QString why;
    if (!session.start(&why)) {
        std::fprintf(stderr, "bench_startup: %s\n", qPrintable(why));
        return 1;
    }
    session.joinBus();
    DevService service;
    if (!service.start())
        return 1;
    const QString sub = QStringLiteral("bench");
    const QJsonObject profile{{"sub", sub}, {"name", "Bench User"}, {"email", "bench@tesmor.test"}};
    if (!session.storeSession(service, sub, profile)) {
        std::fprintf(stderr, "bench_startup: the session could not be stored in the keyring\n");
        return 1;
    }
    const QList<Chat> chats = bench::largeAccount(count, double(QDateTime::currentMSecsSinceEpoch()));
    QDir().mkpath(session.chatsDirectory());
    QString error;
    const QString file = ChatStore::accountFile(session.chatsDirectory(), sub, ".json");
    if (!writeChatsFile(file, chats, &error)) {
        std::fprintf(stderr, "bench_startup: %s\n", qPrintable(error));
        return 1;
    }
    // The service already has them, as it would for an account in use.
    for (const Chat& c : chats)
        service.module<HistoryModule>()->setStored(sub, c.id,
                                                   {WireChat::from(c).toJson(), c.updatedAt, false});

    QProcessEnvironment env = session.environment(service.baseURL());
    const bool display = env.contains(QStringLiteral("DISPLAY")) && !env.value("DISPLAY").isEmpty();
    if (!display)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    else
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    std::printf("bench_startup: %d chats (%.1f MB), tokens in a private gnome-keyring, %s display\n", count,
                QFileInfo(file).size() / 1e6, display ? "an X (xcb)" : "no (offscreen)");

    // One warm-up run, for the caches.
    {
        QProcess process;
        process.setProcessEnvironment(env);
        if (startOnce(process, program) < 0)
            return 1;
        settle(3000);
        stop(process);
    }

    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QProcess process;
        process.setProcessEnvironment(env);
        const double ms = startOnce(process, program);
        if (ms < 0)
            return 1;
        times.append(ms);
        std::printf("  run %2d: %7.1f ms to the first frame\n", i + 1, ms);
        if (i + 1 < runs) {
            stop(process);
            continue;
        }
        // The last run stays up for the memory figures.
        settle(5000);
        const Memory own = memoryOf(process.processId());
        std::printf("idle memory after 5 s: program RSS %.1f MB, PSS %.1f MB\n", own.rssKb / 1024.0,
                    own.pssKb / 1024.0);
        Memory sum = own;
        const QList<qint64> engines = descendantsNamed(process.processId(), "QtWebEngineProcess");
        for (qint64 pid : engines) {
            const Memory m = memoryOf(pid);
            std::printf("  QtWebEngineProcess %lld: RSS %.1f MB, PSS %.1f MB\n", pid, m.rssKb / 1024.0,
                        m.pssKb / 1024.0);
            sum.rssKb += m.rssKb;
            sum.pssKb += m.pssKb;
        }
        if (engines.isEmpty())
            std::printf(
                "  no QtWebEngineProcess: the transcript's web view is not built by the program yet\n");
        std::printf("  sum: RSS %.1f MB, PSS %.1f MB\n", sum.rssKb / 1024.0, sum.pssKb / 1024.0);
        stop(process);
    }
    std::sort(times.begin(), times.end());
    const double median = times.size() % 2 ? times[times.size() / 2]
                                           : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    std::printf("first frame: median %.1f ms of %d runs (min %.1f, max %.1f); goal 500 ms\n", median,
                int(times.size()), times.first(), times.last());
    // The figures move with whatever else the machine runs.
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("load average while measured: %s (%d processors)\n",
                    load.readLine().split(' ').mid(0, 3).join(' ').constData(), QThread::idealThreadCount());
    return 0;
}
