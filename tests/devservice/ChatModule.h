#pragma once

#include "DevService.h"

#include <QByteArray>
#include <QString>

// The chat endpoint, POST "/api/chat", for a signed-in account.
//
// The newest user message picks the kind of answer:
// - it mentions a picture ("draw", "image", "picture"): an image reply with a generated PNG,
//   stored under the account's files;
// - "video" or "film": a started video job; "song" or "music": a started song job. Both are
//   registered in the job table of DevJobs.h, so the media module's "/api/<kind>?job=" reports
//   on them;
// - "cut off": a streamed answer that stops partway with an error trailer;
// - anything else: a streamed answer in Markdown with a list, a code block and a formula.
// Streamed answers carry the routing headers, and activity events when "X-Tesmor-Events" is "1"
// (a phase, searches when the message asks to look something up, a plan for code). The first
// message of a chat gets a title. Each answer costs credits when the account module keeps a
// balance; a body over the size limit is refused with 413.
class ChatModule : public DevModule {
public:
    void install(DevService& service) override;

    int chunkDelayMs = 25; // between the pieces of a streamed answer
    int jobPolls = 2;      // polls a started job answers "pending"
    int textCost = 1;
    int imageCost = 5;
    int videoCost = 20;
    int musicCost = 10;
    static constexpr qsizetype kBodyLimit = 4'000'000 + 64; // the message list plus its wrapper

    // A small generated PNG (a colour gradient), `size` pixels square.
    static QByteArray picture(int size);
    // The answer text of a streamed reply to `question`.
    static QString answerText(const QString& question);

private:
    DevReply chat(const DevRequest& request);

    DevService* m_service = nullptr;
};
