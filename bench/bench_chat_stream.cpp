// Streams a 1 MB and an 8 MB answer, with activity events, from the development service through
// TesmorAPI::chat, and prints the throughput of each and the ratio of the two times. Reading must
// stay linear in the length of the answer: the ratio should stay near 8. The stream reader alone
// is timed the same way, without the network.

#include "api/ChatStream.h"
#include "api/TesmorAPI.h"
#include "common/TestSupport.h"
#include "devservice/DevService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

using namespace tesmor;

namespace {

constexpr qsizetype kPiece = 16 * 1024;      // bytes per chunk the service writes
constexpr qsizetype kEventEvery = 64 * 1024; // an activity event after this much text
constexpr int kRounds = 7;                   // the best of these is reported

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

struct Sink {
    QString shown; // what a caller keeps: the latest text
    int texts = 0;
    int activities = 0;
};

QCoro::Task<ChatResult> runOnce(TesmorAPI api, std::shared_ptr<Sink> sink) {
    ChatMessage question;
    question.id = "bench";
    question.role = "user";
    question.content = "Write a long answer.";
    RouteCallback onRoute = [](const JSONValue&) {};
    TextCallback onText = [sink](const QString& text) {
        sink->shown = text;
        ++sink->texts;
    };
    ActivityCallback onActivity = [sink](const JSONValue&) { ++sink->activities; };
    return api.chat({question}, false, std::move(onRoute), std::move(onText), std::move(onActivity));
}

// Milliseconds for the best of kRounds calls.
double timeCall(DevService& service, const TesmorAPI& api, const QList<QByteArray>& pieces,
                qsizetype textBytes, Sink* last) {
    double best = 1e18;
    for (int round = 0; round < kRounds; ++round) {
        DevReply reply;
        reply.header("Content-Type", "text/plain; charset=utf-8");
        reply.chunked = true;
        for (const QByteArray& piece : pieces)
            reply.chunks.append(DevChunk{piece, 0, false});
        service.script("POST", "/api/chat", reply);
        auto sink = std::make_shared<Sink>();
        QElapsedTimer timer;
        timer.start();
        const ChatResult result = testsupport::await(runOnce(api, sink));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (result.text.toUtf8().size() != textBytes || sink->shown != result.text) {
            std::fprintf(stderr, "bench: the answer came back wrong\n");
            std::exit(1);
        }
        best = std::min(best, ms);
        *last = *sink;
    }
    return best;
}

double timeReader(const QList<QByteArray>& pieces, qsizetype textBytes) {
    double best = 1e18;
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        ChatStreamReader reader;
        QString shown;
        for (const QByteArray& piece : pieces)
            for (const ChatStreamReport& report : reader.feed(piece, clock.elapsed()))
                if (report.kind == ChatStreamReport::Kind::Text)
                    shown = report.text;
        const ChatStreamEnd end = reader.finish();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (end.text.toUtf8().size() != textBytes) {
            std::fprintf(stderr, "bench: the reader lost text\n");
            std::exit(1);
        }
        best = std::min(best, ms);
    }
    return best;
}

// The least any reader must do: gather the pieces and decode the text once. Its own ratio shows
// what memory alone does to a buffer eight times larger.
double timeBaseline(const QList<QByteArray>& pieces) {
    double best = 1e18;
    for (int round = 0; round < kRounds; ++round) {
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
    DevService service;
    if (!service.start()) {
        std::fprintf(stderr, "bench: the development service could not listen\n");
        return 1;
    }
    const TesmorAPI api{benchToken, service.baseURL()};

    struct Row {
        qsizetype mb = 0;
        double callMs = 0;
        double readerMs = 0;
        double baselineMs = 0;
        Sink sink;
    };
    QList<Row> rows(2);
    rows[0].mb = 1;
    rows[1].mb = 8;
    for (Row& row : rows) {
        qsizetype textBytes = 0;
        const QList<QByteArray> pieces = answer(row.mb * 1024 * 1024, &textBytes);
        row.callMs = timeCall(service, api, pieces, textBytes, &row.sink);
        row.readerMs = timeReader(pieces, textBytes);
        row.baselineMs = timeBaseline(pieces);
        std::printf("%2lld MB answer: chat() %8.1f ms, %7.1f MB/s (%d text reports, %d activity reports); "
                    "reader alone %7.1f ms, %8.1f MB/s; gather and decode once %7.1f ms\n",
                    qlonglong(row.mb), row.callMs, double(row.mb) / (row.callMs / 1000), row.sink.texts,
                    row.sink.activities, row.readerMs, double(row.mb) / (row.readerMs / 1000),
                    row.baselineMs);
    }
    std::printf("time ratio 8 MB / 1 MB: chat() %.2f, reader alone %.2f, gather and decode once %.2f "
                "(linear is 8)\n",
                rows[1].callMs / rows[0].callMs, rows[1].readerMs / rows[0].readerMs,
                rows[1].baselineMs / rows[0].baselineMs);
    return 0;
}
