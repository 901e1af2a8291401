// Sends a question through the application model into an account of 1,000 chats and streams a
// 1 MB and an 8 MB answer from the development service, which runs on a thread of its own. The
// service paces its 16 KB pieces so that every piece brings one text update; a listener in the
// transcript's place reads the answer at every change of the store and keeps nothing.
//
// Printed per size: the updates, updates per second at the listener, main-thread CPU time per
// update in the first and the last tenth of the answer, and the main-thread CPU time of the whole
// answer (best of several rounds); then the 8 MB / 1 MB ratio of that total. A streamed update
// must cost as little at the end of a long answer as at its start: the bars are a last tenth of
// at most twice the first tenth at 8 MB, and a ratio of at most 10.
//
// Usage: bench_answer_runs [rounds]   (default 3)

#include "api/Config.h"
#include "app/AppModel.h"
#include "auth/Auth.h"
#include "auth/BrowserSession.h"
#include "auth/SecretStore.h"
#include "auth/Tokens.h"
#include "common/BenchSupport.h"
#include "common/ServiceThread.h"
#include "devservice/HistoryModule.h"
#include "devservice/IdentityModule.h"
#include "store/ChatStore.h"
#include "store/ChatSync.h"
#include "support/Json.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace tesmor;

namespace {

constexpr qsizetype kPiece = 16 * 1024;
constexpr int kPaceMs = 40; // more than the 33 ms report interval: one update a piece
constexpr int kChats = 1000;
const QString kAccount = QStringLiteral("bench");

// No sign-in happens here: the session is stored before the model starts.
class NoBrowser : public BrowserSession {
public:
    QCoro::Task<QUrl> authenticate(QUrl, QString) override { co_return QUrl(); }
    void cancel() override {}
    bool isPending() const override { return false; }
};

QList<Chat> account() {
    QList<Chat> chats;
    const double now = double(QDateTime::currentMSecsSinceEpoch());
    for (int i = 0; i < kChats; ++i) {
        Chat chat{IDs::make(), QStringLiteral("Chat %1").arg(i), now - 1e6 - i, now - 1e6 - i, {}};
        for (int m = 0; m < 4; ++m) {
            ChatMessage message;
            message.id = IDs::make();
            message.role = m % 2 ? QStringLiteral("assistant") : QStringLiteral("user");
            message.content = QStringLiteral("An earlier turn of this chat, about a paragraph long — with a "
                                             "few words of accented text: café, naïve, déjà vu. %1")
                                  .arg(m);
            chat.messages.append(message);
        }
        chats.append(chat);
    }
    return chats;
}

QList<QByteArray> answerPieces(qsizetype bytes) {
    const QByteArray line =
        QStringLiteral("Streaming answers, one piece at a time — déjà vu, naïve café, 漢字 and more.\n")
            .toUtf8();
    QByteArray body;
    body.reserve(bytes + line.size());
    while (body.size() < bytes)
        body += line;
    QList<QByteArray> pieces;
    for (qsizetype i = 0; i < body.size(); i += kPiece)
        pieces.append(body.mid(i, kPiece));
    return pieces;
}

struct Round {
    int updates = 0;
    double streamMs = 0;     // first to last update, wall time
    double totalCpuUs = 0;   // main thread, send to the run's end
    double firstTenthUs = 0; // per update
    double lastTenthUs = 0;  // per update
};

Round runOnce(AppModel& model, testsupport::ServiceThread& service, const QList<QByteArray>& pieces,
              qsizetype expectedBytes) {
    service.run(
        [&](DevService& s) { s.script("POST", "/api/chat", testsupport::pacedAnswer(pieces, kPaceMs)); });

    testsupport::UpdateCosts costs;
    QElapsedTimer wall;
    qint64 firstAt = -1, lastAt = -1;
    QString chatId;
    qsizetype lastLength = 0;
    ChatStore* store = model.store();
    // The transcript's place: at each change of its chat it reads the answer and keeps no copy.
    const auto listener = QObject::connect(store, &ChatStore::chatChanged, &model, [&](const QString& id) {
        if (id != chatId || store->chats().isEmpty() || store->chats().first().id != chatId)
            return;
        const qsizetype length = store->chats().first().messages.last().content.size();
        if (length == lastLength)
            return;
        lastLength = length;
        costs.mark(length);
        lastAt = wall.elapsed();
        if (firstAt < 0)
            firstAt = lastAt;
    });

    model.setSelection(std::nullopt);
    wall.start();
    const double cpuStart = testsupport::threadCpuUs();
    model.send(QStringLiteral("Write a long answer, please."), {});
    chatId = model.selection().value_or(QString());
    if (!testsupport::waitUntil([&] { return model.runs().isEmpty(); }, 600'000)) {
        std::fprintf(stderr, "bench: the answer did not finish\n");
        std::exit(1);
    }
    const double cpuEnd = testsupport::threadCpuUs();
    QObject::disconnect(listener);

    const auto chat = store->chat(chatId);
    const ChatMessage& answer = chat->messages.last();
    if (answer.content.toUtf8().size() != expectedBytes || answer.pending.value_or(false) || answer.error) {
        std::fprintf(stderr, "bench: the answer came back wrong\n");
        std::exit(1);
    }

    Round round;
    round.updates = costs.updates();
    round.totalCpuUs = cpuEnd - cpuStart;
    round.streamMs = double(lastAt - firstAt);
    round.firstTenthUs = costs.firstTenthUs(answer.content.size());
    round.lastTenthUs = costs.lastTenthUs(answer.content.size());
    return round;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    testsupport::ServiceThread service;
    if (!service.isListening()) {
        std::fprintf(stderr, "bench: the development service could not listen\n");
        return 1;
    }
    Config::setAddresses(service.baseURL(), service.url("/functions/v1/oauth"),
                         service.url("/oauth/authorize"));

    QTemporaryDir dir;
    const QString chats = dir.filePath("Chats");
    QString error;
    if (!writeChatsFile(ChatStore::accountFile(chats, kAccount, ".json"), account(), &error)) {
        std::fprintf(stderr, "bench: could not write the account\n");
        return 1;
    }
    MemorySecretStore secrets;
    service.run([&](DevService& s) {
        // The history is switched off: the sync's own work at the start is not what is measured.
        s.module<HistoryModule>()->setEnabled(false);
        const QJsonObject profile{{"sub", kAccount}, {"name", kAccount}};
        s.module<IdentityModule>()->setProfile(profile);
        Tokens tokens;
        tokens.accessToken = s.issueAccessToken(kAccount);
        tokens.refreshToken = s.module<IdentityModule>()->issueRefreshToken(kAccount);
        tokens.expiresAt = double(QDateTime::currentMSecsSinceEpoch()) + 3600'000;
        secrets.items.insert("tokens", encodeJson(tokens.toJson()));
        secrets.items.insert("profile", encodeJson(profile));
    });

    NoBrowser browser;
    AppServices services;
    services.secrets = &secrets;
    services.browser = &browser;
    services.chatsDirectory = chats;
    services.filesDirectory = dir.filePath("Files");
    AppModel model(services);
    model.setActive(true);
    if (model.store()->chats().size() != kChats) {
        std::fprintf(stderr, "bench: the account did not load\n");
        return 1;
    }
    testsupport::waitUntil([] { return false; }, 1000); // let the start-up requests settle

    struct Size {
        qsizetype mb;
        Round best;
    };
    QList<Size> sizes{{1, {}}, {8, {}}};
    for (Size& size : sizes) {
        const QList<QByteArray> pieces = answerPieces(size.mb * 1024 * 1024);
        qsizetype bytes = 0;
        for (const QByteArray& piece : pieces)
            bytes += piece.size();
        for (int r = 0; r < rounds; ++r) {
            const Round round = runOnce(model, service, pieces, bytes);
            if (r == 0 || round.totalCpuUs < size.best.totalCpuUs)
                size.best = round;
            // The round's save and push finish before the next begins.
            testsupport::waitUntil([] { return false; }, 2000);
        }
        const Round& b = size.best;
        std::printf(
            "%2lld MB answer: %d updates, %.1f updates/s at the listener; main-thread CPU per update: "
            "first tenth %.1f us, last tenth %.1f us (%.2fx); whole answer %.1f ms\n",
            qlonglong(size.mb), b.updates, b.streamMs > 0 ? b.updates / (b.streamMs / 1000) : 0.0,
            b.firstTenthUs, b.lastTenthUs, b.firstTenthUs > 0 ? b.lastTenthUs / b.firstTenthUs : 0.0,
            b.totalCpuUs / 1000);
        std::fflush(stdout);
    }
    const double ratio = sizes[1].best.totalCpuUs / sizes[0].best.totalCpuUs;
    const double tenths = sizes[1].best.lastTenthUs / sizes[1].best.firstTenthUs;
    std::printf(
        "main-thread CPU 8 MB / 1 MB: %.2f (bar 10); last tenth / first tenth at 8 MB: %.2f (bar 2): %s\n",
        ratio, tenths, ratio <= 10 && tenths <= 2 ? "within the bars" : "OVER A BAR");
    return 0;
}
