// Figures for the sidebar over a large account (5,000 chats of about 10 KB, 20 folders holding
// 500 of them): how long each kind of change holds up the main thread, with the list shown.
//
//   ./build/bench/bench_sidebar [chats]   (5000 when not given)

#include "api/Config.h"
#include "app/AppModel.h"
#include "auth/AuthTestSupport.h"
#include "common/BenchSupport.h"
#include "store/ChatStore.h"
#include "store/ChatSync.h"
#include "store/FolderStore.h"
#include "views/Preferences.h"
#include "views/SidebarModel.h"
#include "views/SidebarOutline.h"
#include "views/SidebarView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QTemporaryDir>
#include <cstdio>

using namespace tesmor;

namespace {

// About one frame at 60 Hz (1000 / 60 = 16.7 ms), rounded down.
constexpr double frameMs = 16;

// The comparison is strict, so exactly 16 ms counts as over. `note` is printed right after the
// verdict and must bring its own leading spaces.
void report(const char* what, double ms, const char* note = "") {
    std::printf("%-52s %7.2f ms  %s%s\n", what, ms, ms < frameMs ? "ok" : "OVER A FRAME", note);
}

// Counts only what `f` does before it returns; work it queues for the event loop or hands to a
// worker is not in the figure.
double timed(const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

// The main thread's longest stall from `start` until the search has answered and the view has
// drawn, and how long the whole took.
std::pair<double, double> stallUntilShown(SidebarModel& sidebar, QListView& view,
                                          const std::function<void()>& start) {
    // Started before `start` is called, so the second figure includes the call itself.
    QElapsedTimer wall;
    wall.start();
    const double stall = double(bench::longestStall(
        [&] {
            if (sidebar.search()->isWorking())
                return false;
            // repaint() draws at once, where update() would only queue the drawing, so the rows
            // are painted before the condition holds and the wall time is read.
            view.viewport()->repaint();
            return true;
        },
        start));
    return {stall, double(wall.nsecsElapsed()) / 1e6};
}

} // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is made, which picks its platform plugin in the constructor.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QString(argv[1]).toInt() : 5000;

    QTemporaryDir dir;
    Preferences preferences(dir.filePath("settings.ini"));

    DevService service;
    if (!service.start())
        qFatal("the development service did not start");
    Config::setAddresses(service.baseURL(), service.url("/functions/v1/oauth"),
                         service.url("/oauth/authorize"));

    // The account on disk and at the service.
    const QString directory = dir.filePath("Chats");
    // Read once and used for the chats, the folders, the assignments and later the outline, so
    // their times agree.
    const double now = Clock::system()->nowMs();
    const QList<Chat> chats = bench::largeAccount(count, now);
    QString error;
    if (!writeChatsFile(ChatStore::accountFile(directory, "bench", ".json"), chats, &error))
        qFatal("could not write the account: %s", qPrintable(error));
    // The service gets the same list that was just written to disk, so both sides start out equal.
    bench::serviceAlreadyHolds(service, directory, "bench", chats);
    FolderDocument folders;
    for (int f = 0; f < 20; ++f)
        folders.folders.append(
            Folder{QString("folder%1").arg(f), QString("Folder %1").arg(f), double(f), now, now});
    // Spreads the filed chats over the account: 5,000 chats give a step of 10, so chats 0, 10, 20
    // up to 4,990 are filed. Below 1,000 chats the step is 1, and below 500 every chat is filed.
    for (int i = 0; i < count && folders.assignments.size() < 500; i += std::max(1, count / 500))
        folders.assignments.append(FolderAssignment{chats[i].id, QString("folder%1").arg(i % 20), now});
    // Has to be on disk, like the chats, before the model is made.
    writeFileAtomically(ChatStore::accountFile(directory, "bench", ".folders.json"),
                        encodeJson(folders.toJson()));

    // AppServices receives the addresses of these two, so they are declared before the model and
    // outlive it.
    MemorySecretStore secrets;
    authtest::StandInBrowser browser;
    const QJsonObject profile{{"sub", "bench"}, {"name", "Bench"}};
    service.module<IdentityModule>()->setProfile(profile);
    // Subject and profile match the name in the account files and what the service's identity
    // module reports.
    authtest::seedSession(secrets, service, *Clock::system(), "bench", 3600'000, true, profile);
    AppServices services;
    services.secrets = &secrets;
    services.browser = &browser;
    services.chatsDirectory = directory;
    services.filesDirectory = dir.filePath("Files");
    AppModel model(services);
    ChatStore* store = model.store();
    // Counted from the model and not from the lists above, so an account that was not read from
    // disk shows here.
    std::printf("account: %d chats, %d folders, %d filed\n", int(store->chats().size()),
                int(model.folders()->document().folders.size()), int(model.folders()->filed().size()));

    // The figures are the sidebar's own: the periodic chat pull is off (as while the
    // application is inactive) and the first syncs finish before anything is measured.
    model.setActive(false);
    // The requests are counted as well because both syncs also report that they are not running
    // before they have begun.
    bench::longestStall([&] {
        return service.countOf("GET", "/api/chats") > 0 && service.countOf("PUT", "/api/folders") > 0 &&
               !model.sync()->isRunning() && !model.folders()->isSyncing();
    });

    // A temporary model, made and destroyed inside the timed call; the sidebar below builds its
    // own.
    report("the list model made (search entries, first rows)",
           timed([&] { SidebarModel(&model, &preferences).rowCount(); }));
    // This one timer serves three figures: `built` is its reading after construction, `shown` the
    // time from there to the end of painting, and the last line the whole span, waits included.
    QElapsedTimer t;
    t.start();
    SidebarView column(&model, &preferences, [] {});
    const double built = double(t.nsecsElapsed()) / 1e6;
    column.resize(280, 900);
    column.show();
    column.repaint();
    const double shown = double(t.nsecsElapsed()) / 1e6 - built;
    SidebarModel& sidebar = *column.sidebarModel();
    QListView& view = *column.list();
    // The chats reach the search a moment later; their folded copies are made on the worker
    // while nothing is searched.
    bench::longestStall([&] { return sidebar.search()->isWorking(); });
    // The wait above is for the search to begin, this one for it to finish. Alone, this one would
    // be met at once, before the chats had reached the search.
    bench::longestStall([&] { return !sidebar.search()->isWorking(); });
    std::printf("%-52s %7.2f ms  (once, at sign-in)\n", "the sidebar made, with its widgets (first ones)",
                built);
    std::printf("%-52s %7.2f ms  (once, at sign-in)\n", "sidebar laid out and painted", shown);
    std::printf("%-52s %7.2f ms  (worker)\n", "folded copies of every chat ready after",
                double(t.nsecsElapsed()) / 1e6);

    // The row count is read while the query is still set. Clearing it and waiting afterwards gives
    // the next query an idle search and the full list to start from.
    const auto query = [&](const char* what, const QString& text) {
        const auto [stall, total] = stallUntilShown(sidebar, view, [&] { sidebar.setQuery(text); });
        char note[96];
        std::snprintf(note, sizeof note, "  (shown after %.1f ms; %d rows)", total, sidebar.rowCount());
        report(what, stall, note);
        sidebar.setQuery("");
        bench::longestStall([&] { return !sidebar.search()->isWorking(); });
    };
    query("title query \"Conversation 4242\", longest stall", "Conversation 4242");
    query("content query matching nothing, longest stall", "zebra crossing");
    query("content query matching every chat, longest stall", "lazy dog");

    // Sets each prefix in turn, as keystrokes would, and waits until its result is shown before
    // the next: "zebra" makes five queries, from "z" to "zebra". Reported are the worst stall of
    // any one prefix and the sum of all waits.
    const auto typing = [&](const char* what, const QString& word) {
        double longest = 0;
        double total = 0;
        for (int n = 1; n <= word.size(); ++n) {
            const auto [stall, wall] =
                stallUntilShown(sidebar, view, [&] { sidebar.setQuery(word.left(n)); });
            longest = std::max(longest, stall);
            total += wall;
        }
        char note[96];
        std::snprintf(note, sizeof note, "  (all shown after %.1f ms)", total);
        report(what, longest, note);
        sidebar.setQuery("");
        bench::longestStall([&] { return !sidebar.search()->isWorking(); });
    };
    typing("typing \"zebra\", longest stall", "zebra");
    typing("typing \"jumps\", longest stall", "jumps");
    typing("typing \"4242 \", longest stall", "4242 ");

    // Edits last: each starts a push to the service 1.5 s later, whose pass is not ours to time.
    report("outline of the whole account (pure)", timed([&] {
               // The chats and folders are fetched inside the timed call, so that counts too.
               SidebarOutline::build({.chats = store->chats(),
                                      .folders = model.folders()->document().folders,
                                      .filed = model.folders()->filed(),
                                      .query = {},
                                      .passes = {},
                                      .nowMs = now,
                                      .zone = QTimeZone::systemTimeZone(),
                                      .locale = QLocale()});
           }));
    // A run starting touches no row text: the whole rebuild and comparison, nothing moved.
    CancellationToken run;
    report("rows rebuilt and compared, nothing to move", timed([&] { model.addRun("none", run); }));

    // Held by id and not by index, so the steps below reach the same chat even after the touch has
    // moved it.
    const QString middle = store->chats().at(count / 2).id;
    report("one chat's answer text grew (no touch)", timed([&] {
               // The flag `false` leaves the chat untouched, so its place in the list stays; the
               // next step makes the same edit with `true`. Both need a chat with at least one
               // message, since last() must not be called on an empty list.
               store->update(middle, false, [](Chat& c) { c.messages.last().content += " more"; });
           }));
    report("one chat touched: moves to the top", timed([&] {
               store->update(middle, true, [](Chat& c) { c.messages.last().content += " more"; });
           }));
    report("answer starts: its row turns busy", timed([&] { model.addRun(middle, run); }));
    // Ends the run outside the timed call, so its cost is in no figure.
    model.removeRun(middle);

    // Locals are destroyed in reverse order: the sidebar before the model it points to, the model
    // before its secrets and browser, and the temporary directory after them all.
    return 0;
}
