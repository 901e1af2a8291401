// Streams a 1 MB and an 8 MB answer, with activity events, from the development service through
// TesmorAPI::chat. The service runs on a thread of its own and paces its 16 KB pieces so that
// every piece brings one text report; what the main thread spends on each report is measured
// with its own CPU clock. A report must cost the same at the end of a long answer as at its
// start: the bar is a last tenth of at most twice the first tenth at 8 MB.
//
// The stream reader alone is timed too, without the network or pacing, against the least any
// reader must do (gather the pieces and decode the text once): their 8 MB / 1 MB ratios should
// both stay near 8.
//
// Usage: bench_chat_stream [rounds]   (default 3; the best round is printed)

#include "api/ChatStream.h"
#include "api/TesmorAPI.h"
#include "common/BenchSupport.h"
#include "common/ServiceThread.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

using namespace tesmor;

namespace {

constexpr qsizetype kPiece = 16 * 1024;      // bytes per chunk the service writes
constexpr int kPaceMs = 40;                  // more than the 33 ms report interval
constexpr qsizetype kEventEvery = 64 * 1024; // an activity event after this much text
constexpr int kReaderRounds = 7;

QCoro::Task<QString> benchToken() {
    co_return QStringLiteral("bench");
}

// About `bytes` of answer text (some of it multi-byte), with a search event every kEventEvery
// bytes of text, in pieces of kPiece bytes.
QList<QByteArray> answer(qsizetype bytes, qsizetype* textBytes) {
    const QByteArray line =
        QStringLiteral("Streaming answers, one piece at a time — déjà vu, naïve café.\n").toUtf8();
    QByteArray body;
    body.reserve(bytes + bytes / kEventEvery * 64);
    qsizetype text = 0;
    int events = 0;
    while (text < bytes) {
        body += line;
        text += line.size();
        if (text / kEventEvery > events) {
            ++events;
            body += "\x1D" +
                    QJsonDocument(QJsonObject{{"type", "search"}, {"query", QString("query %1").arg(events)}})
                        .toJson(QJsonDocument::Compact) +
                    "\x1D";
        }
    }
    *textBytes = text;
    QList<QByteArray> pieces;
    for (qsizetype i = 0; i < body.size(); i += kPiece)
        pieces.append(body.mid(i, kPiece));
    return pieces;
}

// What a caller keeps: the text, appended report by report.
struct Sink {
    QString shown;
    testsupport::UpdateCosts costs;
    int activities = 0;
};

QCoro::Task<ChatResult> runOnce(TesmorAPI api, std::shared_ptr<Sink> sink) {
    ChatMessage question;
    question.id = "bench";
    question.role = "user";
    question.content = "Write a long answer.";
    RouteCallback onRoute = [](const JSONValue&) {};
    TextCallback onText = [sink](const QString& added) {
        sink->shown += added;
        sink->costs.mark(sink->shown.size());
    };
    ActivityCallback onActivity = [sink](const JSONValue&) { ++sink->activities; };
    return api.chat({question}, false, std::move(onRoute), std::move(onText), std::move(onActivity));
}

struct Call {
    double cpuMs = 0; // main thread, the whole call
    double firstTenthUs = 0;
    double lastTenthUs = 0;
    int texts = 0;
    int activities = 0;
};

// The round with the least main-thread CPU time.
Call timeCall(testsupport::ServiceThread& service, const TesmorAPI& api, const QList<QByteArray>& pieces,
              qsizetype textBytes, int rounds) {
    Call best;
    for (int round = 0; round < rounds; ++round) {
        service.run(
            [&](DevService& s) { s.script("POST", "/api/chat", testsupport::pacedAnswer(pieces, kPaceMs)); });
        auto sink = std::make_shared<Sink>();
        const double start = testsupport::threadCpuUs();
        const ChatResult result = testsupport::await(runOnce(api, sink), 600'000);
        const double cpuMs = (testsupport::threadCpuUs() - start) / 1000;
        if (result.text.toUtf8().size() != textBytes || sink->shown != result.text) {
            std::fprintf(stderr, "bench: the answer came back wrong\n");
            std::exit(1);
        }
        if (round == 0 || cpuMs < best.cpuMs)
            best = Call{cpuMs, sink->costs.firstTenthUs(result.text.size()),
                        sink->costs.lastTenthUs(result.text.size()), sink->costs.updates(), sink->activities};
    }
    return best;
}

double timeReader(const QList<QByteArray>& pieces, qsizetype textBytes) {
    double best = 1e18;
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < kReaderRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        ChatStreamReader reader;
        QString shown;
        for (const QByteArray& piece : pieces)
            for (const ChatStreamReport& report : reader.feed(piece, clock.elapsed()))
                if (report.kind == ChatStreamReport::Kind::Text)
                    shown += report.text;
        const ChatStreamEnd end = reader.finish();
        shown += end.added;
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (end.text.toUtf8().size() != textBytes || shown != end.text) {
            std::fprintf(stderr, "bench: the reader lost text\n");
            std::exit(1);
        }
        best = std::min(best, ms);
    }
    return best;
}

double timeBaseline(const QList<QByteArray>& pieces) {
    double best = 1e18;
    for (int round = 0; round < kReaderRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        QByteArray all;
        for (const QByteArray& piece : pieces)
            all += piece;
        const QString text = QString::fromUtf8(all);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (text.isEmpty())
            std::exit(1);
        best = std::min(best, ms);
    }
    return best;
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
    const TesmorAPI api{benchToken, service.baseURL()};

    struct Row {
        qsizetype mb = 0;
        Call call;
        double readerMs = 0;
        double baselineMs = 0;
    };
    QList<Row> rows(2);
    rows[0].mb = 1;
    rows[1].mb = 8;
    for (Row& row : rows) {
        qsizetype textBytes = 0;
        const QList<QByteArray> pieces = answer(row.mb * 1024 * 1024, &textBytes);
        row.call = timeCall(service, api, pieces, textBytes, rounds);
        row.readerMs = timeReader(pieces, textBytes);
        row.baselineMs = timeBaseline(pieces);
        const Call& c = row.call;
        std::printf("%2lld MB answer: chat() %d text reports, %d activity reports; main-thread CPU %.1f ms, "
                    "per report: first tenth %.1f us, last tenth %.1f us (%.2fx); reader alone %.1f ms; "
                    "gather and decode once %.1f ms\n",
                    qlonglong(row.mb), c.texts, c.activities, c.cpuMs, c.firstTenthUs, c.lastTenthUs,
                    c.firstTenthUs > 0 ? c.lastTenthUs / c.firstTenthUs : 0.0, row.readerMs, row.baselineMs);
        std::fflush(stdout);
    }
    const double tenths = rows[1].call.lastTenthUs / rows[1].call.firstTenthUs;
    std::printf(
        "ratio 8 MB / 1 MB: chat() main-thread CPU %.2f, reader alone %.2f, gather and decode once %.2f "
        "(linear is 8); last tenth / first tenth at 8 MB: %.2f (bar 2): %s\n",
        rows[1].call.cpuMs / rows[0].call.cpuMs, rows[1].readerMs / rows[0].readerMs,
        rows[1].baselineMs / rows[0].baselineMs, tenths, tenths <= 2 ? "within the bar" : "OVER THE BAR");
    return 0;
}
