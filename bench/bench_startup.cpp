// Start-up and idle memory of the real program with a 1,000-chat account whose tokens are in a
// real keyring (a private D-Bus session with its own gnome-keyring), against the development
// service running here: the time from starting the process to its first frame on screen (median
// of 10 runs after one warm-up run), with no chat selected and with a chat open from the start;
// then, with that chat's transcript drawn and everything idle, the memory of the program and of
// each QtWebEngineProcess under it.
//
//   xvfb-run -a ./build/bench/bench_startup [chats] [runs]   (1000 and 10 when not given; without a
//   display the program draws offscreen)

#include "common/BenchSupport.h"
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
#include <unistd.h>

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

// The processes below `root` whose name is `name` (every one for an empty name).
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

// One run of the program, with everything it wrote to its standard error so far.
struct Run {
    QProcess process;
    QByteArray errors;

    explicit Run(const QProcessEnvironment& env) {
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { errors += process.readAllStandardError(); });
    }

    // Waits until the program has logged `line` (true) or has ended or `ms` have passed.
    bool waitForLine(const QByteArray& line, int ms) {
        const QByteArray wanted = "[Tesmor] " + line;
        QEventLoop loop;
        QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&] {
            if (errors.contains(wanted))
                loop.quit();
        });
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        if (!errors.contains(wanted) && process.state() != QProcess::NotRunning)
            loop.exec();
        return errors.contains(wanted);
    }
};

// Starts the program and runs it until its first frame is on screen; the time in ms, or -1.
double startOnce(Run& run, const QString& program) {
    QElapsedTimer clock;
    clock.start();
    run.process.start(program, {});
    const bool painted = run.waitForLine("first frame on screen", 30000);
    const double ms = clock.nsecsElapsed() / 1e6;
    if (!painted) {
        std::fprintf(stderr, "the program did not paint: %s\n", run.errors.constData());
        return -1;
    }
    if (!run.errors.contains("[Tesmor] signed in"))
        std::fprintf(stderr, "warning: the program did not start signed in\n");
    return ms;
}

// CPU time (user and system) used so far by `pid` and every process under it, in ms.
double cpuMsOfTree(qint64 pid) {
    QList<qint64> pids = descendantsNamed(pid, QByteArray());
    pids.append(pid);
    const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    double total = 0;
    for (qint64 p : pids) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(p));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
        // After the name comes the line's third field; user and system time are its 14th and 15th.
        total += (fields.value(11).toDouble() + fields.value(12).toDouble()) * tick;
    }
    return total;
}

// The role Chromium gave a QtWebEngineProcess ("renderer", "zygote", "gpu-process", …).
QByteArray roleOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    // Chromium rewrites its command line, separating the arguments by spaces.
    for (const QByteArray& argument : file.readAll().replace('\0', ' ').split(' '))
        if (argument.startsWith("--type="))
            return argument.mid(7);
    return "?";
}

QByteArray loadAverage() {
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? load.readLine().split(' ').mid(0, 3).join(' ') : "?";
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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

    // Two starts are measured: as every start is, with no chat selected, and with a chat open
    // from the first frame on (the newest, ten messages), whose transcript brings up the web
    // engine. The last run with the chat stays up for the memory figures.
    QProcessEnvironment withChat = env;
    withChat.insert(QStringLiteral("TESMOR_OPEN_CHAT"), chats.first().id);
    // As root Chromium refuses to start its sandbox; only there it runs without one.
    if (geteuid() == 0)
        withChat.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));

    // The figures move with whatever else the machine runs.
    std::printf("load average before: %s\n", loadAverage().constData());

    // One warm-up run, for the caches.
    {
        Run run(withChat);
        if (startOnce(run, program) < 0)
            return 1;
        run.waitForLine("transcript page ready", 30000);
        settle(2000);
        stop(run.process);
    }

    struct Series {
        const char* what;
        QProcessEnvironment env;
        QList<double> times;
    };
    Series series[] = {{"no chat selected", env, {}}, {"a chat open", withChat, {}}};
    for (Series& s : series) {
        std::printf("%s:\n", s.what);
        for (int i = 0; i < runs; ++i) {
            Run run(s.env);
            const double ms = startOnce(run, program);
            if (ms < 0)
                return 1;
            s.times.append(ms);
            std::printf("  run %2d: %7.1f ms to the first frame\n", i + 1, ms);
            if (&s == &series[0] || i + 1 < runs) {
                stop(run.process);
                continue;
            }

            // Idle, with the chat on screen: its page loaded and drawn, and the program and its
            // web engine processes doing nothing any more.
            const qint64 pid = run.process.processId();
            if (!run.waitForLine("transcript page ready", 60000)) {
                std::fprintf(stderr, "bench_startup: the transcript page did not load: %s\n",
                             run.errors.constData());
                return 1;
            }
            QElapsedTimer waited;
            waited.start();
            double busyMs = 0;
            for (double before = cpuMsOfTree(pid); waited.elapsed() < 60000;) {
                settle(1000);
                const double now = cpuMsOfTree(pid);
                busyMs = now - before;
                before = now;
                if (busyMs <= 20 && waited.elapsed() >= 3000)
                    break;
            }
            std::printf("idle memory, a chat open (%.1f s after its page loaded, %.0f ms of CPU in the "
                        "last second):\n",
                        waited.elapsed() / 1000.0, busyMs);
            const Memory own = memoryOf(pid);
            std::printf("  program %lld: RSS %.1f MB, PSS %.1f MB\n", pid, own.rssKb / 1024.0,
                        own.pssKb / 1024.0);
            Memory sum = own;
            QList<qint64> engines = descendantsNamed(pid, "QtWebEngineProcess");
            std::sort(engines.begin(), engines.end());
            for (qint64 engine : engines) {
                const Memory m = memoryOf(engine);
                std::printf("  QtWebEngineProcess %lld (%s): RSS %.1f MB, PSS %.1f MB\n", engine,
                            roleOf(engine).constData(), m.rssKb / 1024.0, m.pssKb / 1024.0);
                sum.rssKb += m.rssKb;
                sum.pssKb += m.pssKb;
            }
            if (engines.isEmpty())
                std::printf("  no QtWebEngineProcess under the program\n");
            std::printf("  sum: RSS %.1f MB (shared pages counted in each), PSS %.1f MB\n",
                        sum.rssKb / 1024.0, sum.pssKb / 1024.0);
            stop(run.process);
        }
    }
    for (const Series& s : series) {
        const auto [least, most] = std::minmax_element(s.times.cbegin(), s.times.cend());
        std::printf("first frame, %s: median %.1f ms of %d runs (min %.1f, max %.1f); goal 500 ms\n", s.what,
                    median(s.times), int(s.times.size()), *least, *most);
    }
    std::printf("load average after: %s (%d processors)\n", loadAverage().constData(),
                QThread::idealThreadCount());
    return 0;
}
