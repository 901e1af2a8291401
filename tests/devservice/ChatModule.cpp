/*
 * Answers a chat request with a scripted reply chosen by words in the last message. The request is
 * checked first, then the kind of answer is picked and its credits are spent through the account
 * module. A picture comes back whole in one JSON reply, a video or a song as a registered job, and
 * anything else as a list of timed chunks for a streamed reply. The account, files and job parts
 * belong to other modules of the same service, and the first two are optional.
 */
#include "ChatModule.h"

#include "AccountModule.h"
#include "DevJobs.h"
#include "FilesModule.h"
#include "MediaModule.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

namespace {

DevReply unauthorized() {
    return DevReply::json(401, QJsonObject{{"error", "Unauthorized"}});
}

DevReply badRequest(const QString& why) {
    return DevReply::json(400, QJsonObject{{"error", why}});
}

DevReply insufficientCredits() {
    return DevReply::json(402,
                          QJsonObject{{"error", "You’re out of credits."}, {"code", "INSUFFICIENT_CREDITS"}});
}

// An event sits between two 0x1D bytes, which lets a reader pick it out of the answer text. JSON
// escapes control characters, so that byte cannot occur inside the event.
QByteArray framed(const QJsonObject& event) {
    return "\x1D" + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\x1D";
}

// Matches parts of words too, whatever their case: "Drawer" counts as "draw".
bool mentions(const QString& text, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (text.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    return false;
}

// The first few words of the opening message, as a chat title.
QString titleFor(const QString& text) {
    const QStringList words = text.simplified().split(' ', Qt::SkipEmptyParts);
    QString title = words.mid(0, 6).join(' ');
    // A longer title keeps 47 characters and gets an ellipsis, so the result is at most 48.
    if (title.size() > 48)
        title = title.left(47) + QChar(0x2026);
    return title;
}

// How many things a privacy filter would have masked: e-mail addresses and long numbers.
int maskableCount(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(R"(\S+@\S+\.\S+|\d{4,})"));
    int n = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext(); it.next())
        ++n;
    return n;
}

// Percent-encoding leaves plain ASCII without line breaks, which is what a header value needs.
QByteArray encoded(const QJsonObject& object) {
    return QUrl::toPercentEncoding(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

// The answer text cut into small pieces, as a model produces it: a few words at a time, split
// anywhere (even inside a character), so the client sees realistic boundaries.
QList<QByteArray> pieces(const QByteArray& text, int size) {
    QList<QByteArray> out;
    // The last piece takes what is left: 50 bytes in pieces of 24 give 24, 24 and 2.
    for (qsizetype i = 0; i < text.size(); i += size)
        out.append(text.mid(i, size));
    return out;
}

} // namespace

void ChatModule::install(DevService& service) {
    m_service = &service;
    service.route("POST", "/api/chat", [this](const DevRequest& r) { return chat(r); });
}

QByteArray ChatModule::picture(int size) {
    QImage image(size, size, QImage::Format_RGB32);
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            const int dx = x - size / 2;
            const int dy = y - size / 2;
            // Compares squared distances to avoid a root. At size 256 the centre of the ring is at
            // 65536 / 9 = 7281, a radius of about 85, and the 512 allowed on each side makes it
            // some six pixels thick.
            const bool ring = std::abs(dx * dx + dy * dy - (size * size) / 9) < size * 2;
            line[x] = ring ? qRgb(255, 255, 255)
                           : qRgb(40 + 180 * x / size, 60 + 120 * y / size, 200 - 150 * x / size);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QString ChatModule::answerText(const QString& question) {
    // Folds line breaks into spaces, so the echoed question stays inside its one quoted line of
    // Markdown.
    QString echo = question.simplified();
    if (echo.size() > 160)
        echo = echo.left(159) + QChar(0x2026);
    return QStringLiteral("Here’s an answer from the **development service**.\n\n"
                          "You asked: “%1”\n\n"
                          "## What it can show\n\n"
                          "- *Markdown*: headings, lists, **bold** and `inline code`\n"
                          "- a code block:\n\n"
                          "```python\n"
                          "def greet(name: str) -> str:\n"
                          "    return f\"Hello, {name}!\"\n"
                          "```\n\n"
                          "- and a formula: $e^{i\\pi} + 1 = 0$, or on its own line:\n\n"
                          "$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$\n\n"
                          "Ask for a picture, a video or a song to see the other kinds of answer.")
        .arg(echo);
}

DevReply ChatModule::chat(const DevRequest& request) {
    if (!request.account)
        return unauthorized();
    // Checked before the JSON is parsed, so an oversized body costs no parsing.
    if (request.body.size() > kBodyLimit)
        return DevReply::json(
            413, QJsonObject{{"error", "That conversation is too long to send."}, {"code", "TOO_LARGE"}});
    const QJsonArray messages = request.json().toObject().value("messages").toArray();
    if (messages.isEmpty())
        return badRequest("No messages were sent.");
    const QJsonObject last = messages.last().toObject();
    if (last.value("role") != QJsonValue("user") || !last.value("content").isString())
        return badRequest("The last message must be the user’s.");
    const QString question = last.value("content").toString();
    const QString account = *request.account;
    // A title is sent with the first message of a conversation only.
    const bool firstMessage = messages.size() == 1;

    QString kind = "text";
    // The first match wins, so "draw a music video" is answered with a picture.
    if (mentions(question, {"draw", "image", "picture"}))
        kind = "image";
    else if (mentions(question, {"video", "film"}))
        kind = "video";
    else if (mentions(question, {"song", "music"}))
        kind = "music";
    const int cost = kind == "image"   ? imageCost
                     : kind == "video" ? videoCost
                     : kind == "music" ? musicCost
                                       : textCost;
    // Without an account module the answer is free and nothing is reported as anonymized.
    auto* accounts = m_service->module<AccountModule>();
    // Spent after the request has passed its checks, so a malformed one costs nothing. An answer
    // that is later cut off has still been paid for.
    if (accounts && !accounts->spend(account, cost))
        return insufficientCredits();
    const bool anonymize = accounts && accounts->account(account).anonymize;

    if (kind != "text") {
        QJsonObject body{{"type", kind}, {"prompt", question}};
        if (firstMessage)
            body.insert("title", titleFor(question));
        if (kind == "image") {
            const QByteArray png = picture(256);
            body.insert("dataUrl", "data:image/png;base64," + QString::fromLatin1(png.toBase64()));
            // The picture is always in the reply as a data URL; the file id is added only when a
            // files module is there to store it.
            if (auto* files = m_service->module<FilesModule>())
                body.insert("fileId", files->store(account, png, "image/png"));
            body.insert("route",
                        QJsonObject{{"model", "tesmor-image-dev"}, {"name", "Dev Image"}, {"task", "image"}});
        } else {
            DevJob job;
            job.kind = kind;
            job.pollsUntilDone = jobPolls;
            job.account = account;
            // The film's bytes contain zeros, so their length of 24 is passed explicitly;
            // otherwise the array would end at the first zero. The literal is split after \x18
            // because the "f" that follows would be read as another hex digit.
            if (kind == "video") {
                // Not a playable film: the development service stands in for the job, not the codec.
                job.fileBytes = QByteArray("\0\0\0\x18"
                                           "ftypmp42\0\0\0\0mp42isom",
                                           24);
                job.mediaType = "video/mp4";
                body.insert("model", "tesmor-video-dev");
            } else {
                job.fileBytes = MediaModule::silence(2000);
                job.mediaType = "audio/wav";
                job.lyrics = QStringLiteral(
                    "Streams of text, one piece at a time,\nevery model, one chat, one rhyme.");
                body.insert("model", "tesmor-music-dev");
                body.insert("lyrics", *job.lyrics);
                // Eight hex digits padded with zeros, so 255 becomes req-000000ff.
                body.insert("requestId", QStringLiteral("req-%1").arg(QRandomGenerator::global()->generate(),
                                                                      8, 16, QChar('0')));
            }
            body.insert("job", registerDevJob(*m_service, job));
            // Reads the model back from the body, so both branches above must have inserted it by
            // now.
            body.insert("route", QJsonObject{{"model", body.value("model")}, {"task", kind}});
        }
        DevReply reply = DevReply::json(200, body);
        if (anonymize)
            reply.header("X-Tesmor-Anonymized", QByteArray::number(maskableCount(question)));
        return reply;
    }

    // A streamed answer.
    const bool code = mentions(question, {"code", "program", "function"});
    const bool math = mentions(question, {"formula", "math", "equation"});
    const bool web = mentions(question, {"search", "latest", "news", "look up"});
    const bool fails = mentions(question, {"cut off", "cut-off"});
    const QString task = code ? "code" : math ? "math" : "chat";
    // The limits belong to the easier side: 40 characters are easy, 41 medium, 200 still medium
    // and 201 hard.
    const QString difficulty = question.size() > 200 ? "hard" : question.size() > 40 ? "medium" : "easy";
    const QString model = code ? "tesmor-dev-deep" : "tesmor-dev-fast";

    DevReply reply;
    reply.status = 200;
    reply.chunked = true;
    reply.header("Content-Type", "text/plain; charset=utf-8");
    reply.header("X-Tesmor-Model", model.toUtf8());
    reply.header("X-Tesmor-Model-Name", code ? "Dev Deep" : "Dev Fast");
    reply.header("X-Tesmor-Lab", "Tesmor Dev");
    reply.header("X-Tesmor-Task", task.toUtf8());
    reply.header("X-Tesmor-Difficulty", difficulty.toUtf8());
    reply.header("X-Tesmor-Preference", "balanced");
    reply.header("X-Tesmor-Effort", code ? "high" : "none");
    reply.header("X-Tesmor-Web", web ? "1" : "0");
    // Encoded because a title can hold characters outside ASCII, such as the ellipsis of a
    // shortened one.
    if (firstMessage)
        reply.header("X-Tesmor-Title", QUrl::toPercentEncoding(titleFor(question)));
    if (anonymize)
        reply.header("X-Tesmor-Anonymized", QByteArray::number(maskableCount(question)));
    reply.header(
        "X-Tesmor-Route",
        encoded(QJsonObject{{"task", task},
                            {"difficulty", difficulty},
                            {"candidates", QJsonArray{"tesmor-dev-fast", "tesmor-dev-deep"}},
                            {"chosen", model},
                            {"reason", code ? "Code reads best from the deeper model."
                                            : "A quick question: the fast model answers it well."}}));

    // Without this request header no framed events are sent and the stream starts with the answer
    // text. The other reply headers are the same either way.
    const bool events = request.header("X-Tesmor-Events") == "1";
    QList<DevChunk> chunks;
    auto add = [&](const QByteArray& bytes) { chunks.append(DevChunk{bytes, chunkDelayMs, false}); };
    if (events) {
        add(framed({{"type", "phase"}, {"phase", "thinking"}}));
        if (web) {
            add(framed({{"type", "search"}, {"query", titleFor(question)}}));
            add(framed({{"type", "search"}, {"query", titleFor(question) + " 2026"}}));
        }
        if (code)
            add(framed({{"type", "plan"},
                        {"steps", QJsonArray{"Read the question", "Write the code", "Explain it"}}}));
        add(framed({{"type", "phase"}, {"phase", "writing"}}));
    }
    const QByteArray text = answerText(question).toUtf8();
    // The cut is made on UTF-8 bytes, so a curly quote may be split between two chunks and the
    // client has to join bytes before decoding.
    const QList<QByteArray> parts = pieces(text, 24);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // The status is already 200, so the failure travels in the stream: of 30 pieces the first
        // 15 are sent, then an error record that starts with 0x1E, and nothing after it.
        if (fails && i == parts.size() / 2) {
            add("\x1E" + QJsonDocument(
                             QJsonObject{{"error", "The model stopped partway through. Ask again to retry."}})
                             .toJson(QJsonDocument::Compact));
            break;
        }
        add(parts[i]);
    }
    reply.chunks = chunks;
    return reply;
}
