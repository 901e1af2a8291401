/*
 * Runs TesmorAPI's chat call against an in-process DevService and compares what it reports and how
 * it ends with plain strings. A test scripts a reply, cut into pieces that can be delayed or held
 * back, and runChat() starts the call with callbacks that write to a shared Calls log. outcomeOf()
 * then waits for the call and turns its result or exception into one line. Report timing runs on a
 * ManualClock the tests move by hand, so a clock left still shows what goes out at once and what
 * waits for the end. The last group uses no script and goes through the service's own chat route.
 */
#include "api/TesmorAPI.h"
#include "common/TestSupport.h"
#include "devservice/AccountModule.h"
#include "devservice/ChatModule.h"
#include "devservice/DevService.h"
#include "devservice/FilesModule.h"

#include <QImage>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>

using namespace tesmor;
using namespace std::chrono_literals;
using testsupport::await;

namespace {

// The service never issued this token. Scripted replies are sent regardless, while the service's
// own chat route refuses it, which devRefusals() relies on.
QCoro::Task<QString> fixedToken() {
    co_return QStringLiteral("tok-chat");
}

// The token is taken by value, so the coroutine's frame owns a copy. A reference could dangle once
// the caller's string is gone and the coroutine is still suspended.
QCoro::Task<QString> givenToken(QString token) {
    co_return token;
}

// Both parameters are values, for they must outlive the suspensions at each co_await. A body that
// is not a JSON object gives an empty object, so a later value() reads as undefined and the
// caller's comparison fails.
QCoro::Task<QJsonObject> getJson(TesmorAPI api, QString path) {
    const QByteArray method = QByteArrayLiteral("GET");
    const HttpRequest request = co_await api.request(path, method);
    const HttpReply reply = co_await TesmorAPI::data(request);
    co_return QJsonDocument::fromJson(reply.body).object();
}

// QJsonDocument takes just an object or a list at the top, so other values go through QVariant.
// QJsonObject keeps its keys sorted, which is why the expected strings in these tests list keys
// alphabetically, whatever order they were sent in.
QString compact(const QJsonValue& value) {
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return value.toVariant().toString();
}

// A list, and also text that does not parse, ends up as an array. A mistyped expectation therefore
// becomes "[]" and fails its comparison.
QJsonValue parse(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

// An event travels inside the answer's text, enclosed by a 0x1D byte on each side. Text before and
// after it belongs to the answer.
QByteArray framed(const QByteArray& json) {
    return "\x1D" + json + "\x1D";
}

// Without the second argument the message has no attachment list at all, which is a different
// value from an empty list.
ChatMessage userMessage(const QString& content, std::optional<QList<Attachment>> attachments = std::nullopt) {
    ChatMessage m;
    m.id = IDs::make();
    m.role = "user";
    m.content = content;
    m.attachments = std::move(attachments);
    return m;
}

// An attachment can carry its data inline, a file id, both or neither. messageObjects() uses all
// of these to show which one is sent.
Attachment attachment(const QString& name, const QString& type, std::optional<QString> dataUrl,
                      std::optional<QString> fileId = std::nullopt) {
    return Attachment{name, type, std::move(dataUrl), std::move(fileId), std::nullopt};
}

// Every callback of one call, in order, as "route {...}", "text ..." and "activity {...}". The
// text is logged as a caller that appends each report shows it: the whole text so far.
struct Calls {
    // Each entry is written before the test's own hook runs, so a hook that looks at the log
    // already finds the report it was called for.
    QStringList log;
    QString text;                                  // every report's new text, appended
    QStringList added;                             // each report's new text alone
    std::function<void(const QString&)> onAnyText; // runs inside onText, for tests that act mid-stream
    std::function<void()> onAnyActivity;
    int depth = 0; // callbacks running now, and the most that ever ran at once
    int maxDepth = 0;

    // Raising the depth before taking the maximum makes a callback that starts inside another one
    // record 2. The text and activity callbacks lower it again at their end. The route callback
    // does not take part in this count.
    void enter() { maxDepth = std::max(maxDepth, ++depth); }
};

// Not a coroutine: the callbacks are made here, outside any co_await expression, because GCC 12
// mishandles the lifetime of lambda temporaries inside one.
QCoro::Task<ChatResult> runChat(TesmorAPI api, QList<ChatMessage> messages, std::shared_ptr<Calls> calls,
                                CancellationToken cancel, Clock* clock, bool isPrivate = false) {
    // Each callback holds its own share of the Calls object, so the log stays valid for as long as
    // the call can still report, even if the test has returned early.
    RouteCallback onRoute = [calls](const JSONValue& route) { calls->log.append("route " + compact(route)); };
    TextCallback onText = [calls](const QString& added) {
        calls->enter();
        calls->added.append(added);
        calls->text += added;
        calls->log.append("text " + calls->text);
        if (calls->onAnyText)
            calls->onAnyText(calls->text);
        --calls->depth;
    };
    ActivityCallback onActivity = [calls](const JSONValue& activity) {
        calls->enter();
        calls->log.append("activity " + compact(activity));
        if (calls->onAnyActivity)
            calls->onAnyActivity();
        --calls->depth;
    };
    return api.chat(std::move(messages), isPrivate, std::move(onRoute), std::move(onText),
                    std::move(onActivity), std::move(cancel), clock);
}

// What a call ended with: the result's summary or the error's.
QString outcomeOf(QCoro::Task<ChatResult>&& task) {
    // Fields are joined by spaces and a missing optional is written "-", so positions stay fixed
    // and a test can split the line. Handlers are tried in order, so the general std::exception
    // one has to stay last.
    try {
        const ChatResult r = await(std::move(task));
        switch (r.kind) {
        case ChatResult::Kind::Text:
            return "text " + r.text;
        case ChatResult::Kind::Image:
            return "image " + r.dataUrl + " " + r.fileId.value_or("-") + " " + r.prompt.value_or("-");
        case ChatResult::Kind::Video:
            return "video " + r.job.value_or("-") + " " + r.model.value_or("-") + " " +
                   r.prompt.value_or("-");
        case ChatResult::Kind::Music:
            return "music " + r.job.value_or("-") + " " + r.requestId.value_or("-") + " " +
                   r.model.value_or("-") + " " + r.prompt.value_or("-") + " " + r.lyrics.value_or("-");
        }
    } catch (const APIError& e) {
        return "APIError " + QString::number(e.status) + " " + e.code.value_or("-") + " " + e.message;
    } catch (const NetworkError& e) {
        // The table is indexed by the enum's numeric value, so its order must follow that of the
        // NetworkError kinds. A kind added in the middle needs its name added at the same place.
        static const char* kinds[] = {"NotConnected", "ConnectionLost", "TimedOut", "Cancelled", "Other"};
        return QString("NetworkError ") + kinds[int(e.kind())];
    } catch (const DecodingError&) {
        return "DecodingError";
    } catch (const std::exception& e) {
        return QString("exception ") + e.what();
    }
    // Reached when a result has a kind that no case above handles.
    return "?";
}

// A chunk is its bytes, a delay in milliseconds before it is sent, and whether it is held until
// the test calls release(). With chunked false the reply announces its full length up front.
DevReply streamReply(QList<DevChunk> chunks, bool chunked = true) {
    DevReply r;
    r.status = 200;
    r.header("Content-Type", "text/plain; charset=utf-8");
    r.chunks = std::move(chunks);
    r.chunked = chunked;
    return r;
}

// The data is a run of the letter A, which JSON does not escape, so each extra byte asked for
// makes the encoded message exactly one byte longer. The size test depends on that to hit the
// limit precisely.
QJsonObject bigMessage(const QString& role, qsizetype dataBytes, const QString& type = "application/pdf") {
    return QJsonObject{
        {"role", role},
        {"content", "look"},
        {"attachments", QJsonArray{QJsonObject{
                            {"name", "f.bin"}, {"mediaType", type}, {"dataUrl", QString(dataBytes, 'A')}}}}};
}

// Measures the compact UTF-8 form in bytes. sizePassJustUnderAndOverTheLimit() shows that this is
// the measure fit() goes by, since one byte more changes its answer.
qsizetype listLength(const QJsonArray& list) {
    return QJsonDocument(list).toJson(QJsonDocument::Compact).size();
}

// The key itself must be gone. A message left with an empty attachment list does not count as
// stripped.
bool stripped(const QJsonValue& message) {
    return !message.toObject().contains("attachments");
}

// The client's own text for a 401 reply without a message. When the service does send one, that is
// used instead, as "Unauthorized" is in devRefusals().
const QString kSignedOut = QStringLiteral("Your session ended. Sign in again to keep chatting.");

} // namespace

// Most tests here script POST /api/chat and so exercise the client's reading of a reply. Those
// whose names start with "dev" leave the route to the service and check both sides together.
class TestChatCall : public QObject {
    Q_OBJECT
    DevService service;
    TesmorAPI api;
    // Shared by the tests that do not depend on time passing. cancelMidStream() is the one test
    // that moves it, after its call has ended, so during a call it stands still.
    ManualClock clock;

    // A failed check leaves a test early: a call on a clock of the test's own must end with it,
    // not run on against a clock that is gone (and crash the tests after it), and nothing it held
    // stays behind.
    auto endOnExit(CancellationToken cancel) {
        // Cancelling comes before releasing, so that the pieces let go are not reported to the
        // test's callbacks. The loop is needed because a released piece can be followed by another
        // held one. The guard must be declared after the clock it protects: locals are destroyed
        // in reverse order, so it then runs while the clock still exists.
        return qScopeGuard([this, cancel] {
            cancel.cancel();
            while (service.heldCount() > 0)
                service.release();
        });
    }

private slots:
    void initTestCase() {
        QVERIFY(service.start());
        api = TesmorAPI{fixedToken, service.baseURL()};
    }
    void init() {
        // Requests of the previous test have to finish first, or they could use up a script or add
        // to the record after both were cleared.
        QVERIFY(service.waitUntilIdle());
        service.clearScripts();
        service.clearRequests();
        // The limits are shared by the whole process, and idleLimitIsNotATotal() shortens one of
        // them. Starting from the defaults keeps that from failing later tests.
        net::timeouts() = net::Timeouts{};
    }

    // ---- The request ----

    void messageObjects() {
        // Every field that serves just the app's display or storage is filled, and the expected
        // object has role and content alone. A new field that leaks into the request would show up
        // here.
        ChatMessage answer;
        answer.id = "a1";
        answer.role = "assistant";
        answer.content = "Earlier answer";
        answer.route = QJsonObject{{"model", "m"}};
        answer.activity = QJsonObject{{"phase", "x"}};
        answer.pending = false;
        answer.error = MessageError{QStringLiteral("E"), QStringLiteral("e")};
        answer.media = Media{};
        answer.media->type = "image";
        // The three cases of an attachment: with both a file id and inline data the id is sent and
        // the data dropped, with neither the attachment is left out, and with inline data alone
        // the data is sent.
        const ChatMessage withFiles = userMessage(
            "See these",
            QList<Attachment>{attachment("both.png", "image/png", "data:image/png;base64,AA", "file-1"),
                              attachment("none.pdf", "application/pdf", std::nullopt),
                              attachment("inline.pdf", "application/pdf", "data:application/pdf;base64,BB")});
        // When no attachment can be sent, the whole "attachments" key is missing, not an empty
        // list.
        const ChatMessage nothingTravels =
            userMessage("Only text", QList<Attachment>{attachment("gone.png", "image/png", std::nullopt)});

        QCOMPARE(compact(chatbody::messageObject(answer)),
                 QString(R"({"content":"Earlier answer","role":"assistant"})"));
        QCOMPARE(
            compact(chatbody::messageObject(withFiles)),
            QString(
                R"({"attachments":[{"fileId":"file-1","mediaType":"image/png","name":"both.png"},)"
                R"({"dataUrl":"data:application/pdf;base64,BB","mediaType":"application/pdf","name":"inline.pdf"}],)"
                R"("content":"See these","role":"user"})"));
        QCOMPARE(compact(chatbody::messageObject(nothingTravels)),
                 QString(R"({"content":"Only text","role":"user"})"));
    }

    void requestAsSent_data() {
        QTest::addColumn<bool>("isPrivate");
        QTest::newRow("ordinary chat") << false;
        QTest::newRow("private chat") << true;
    }
    void requestAsSent() {
        QFETCH(bool, isPrivate);
        service.script("POST", "/api/chat", streamReply({{"ok", 0, false}}));
        const QList<ChatMessage> messages{
            userMessage("Hi",
                        QList<Attachment>{attachment("a.png", "image/png", "data:image/png;base64,AA")}),
            userMessage("Again")};
        QCOMPARE(outcomeOf(runChat(api, messages, std::make_shared<Calls>(), {}, &clock, isPrivate)),
                 "text ok");

        const auto sent = service.requestsTo("POST", "/api/chat");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].header("Authorization"), QByteArray("Bearer tok-chat"));
        QCOMPARE(sent[0].header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent[0].header("X-Tesmor-Events"), QByteArray("1"));
        // In an ordinary chat the header must be absent. Sending it with another value would not
        // pass.
        QCOMPARE(sent[0].hasHeader("X-Tesmor-Private"), isPrivate);
        if (isPrivate)
            QCOMPARE(sent[0].header("X-Tesmor-Private"), QByteArray("1"));
        // Two small messages lie within both the message window and the size limit, so the body
        // must be the message objects unchanged and in order.
        QJsonArray expected;
        for (const auto& m : messages)
            expected.append(chatbody::messageObject(m));
        QCOMPARE(sent[0].json(), QJsonValue(QJsonObject{{"messages", expected}}));
    }

    void windowKeepsNewestSixAndTheNewestImage() {
        // Even numbers are the user's messages and odd ones the assistant's. The files are named
        // by id and not carried inline, which keeps the list small, so the size limit plays no
        // part in this test.
        auto withFile = [](int i, const QString& type) {
            return QJsonObject{{"role", i % 2 ? "assistant" : "user"},
                               {"content", QString("m%1").arg(i)},
                               {"attachments", QJsonArray{QJsonObject{{"name", QString("f%1").arg(i)},
                                                                      {"mediaType", type},
                                                                      {"fileId", QString("id%1").arg(i)}}}}};
        };
        QJsonArray eight;
        for (int i = 0; i < 8; ++i)
            eight.append(withFile(i, "application/pdf"));
        QJsonArray fitted = chatbody::fit(eight);
        // Of eight messages the newest six, numbers 2 to 7, keep their files. In the two older
        // ones each file turns into a note after the content, set off by an empty line.
        QCOMPARE(fitted[0].toObject(),
                 (QJsonObject{{"role", "user"}, {"content", "m0\n\n[attached earlier: f0]"}}));
        QCOMPARE(fitted[1].toObject(),
                 (QJsonObject{{"role", "assistant"}, {"content", "m1\n\n[attached earlier: f1]"}}));
        for (int i = 2; i < 8; ++i)
            QCOMPARE(fitted[i], eight[i]);

        // The newest message with an image keeps it even outside the window.
        eight[1] = withFile(1, "image/jpeg");
        fitted = chatbody::fit(eight);
        QVERIFY(stripped(fitted[0]));
        QCOMPARE(fitted[1], eight[1]);

        // A placeholder stands alone when there is no content; a missing name reads "file".
        QJsonArray odd = eight;
        // This message also lacks a role, and the result reads "user". Its two notes are joined by
        // a space, without the empty line that would follow any content.
        odd[0] = QJsonObject{
            {"content", ""},
            {"attachments", QJsonArray{QJsonObject{{"mediaType", "x/y"}}, QJsonObject{{"name", "b"}}}}};
        fitted = chatbody::fit(odd);
        QCOMPARE(
            fitted[0].toObject(),
            (QJsonObject{{"role", "user"}, {"content", "[attached earlier: file] [attached earlier: b]"}}));
    }

    void sizePassJustUnderAndOverTheLimit() {
        // Three messages; the first two carry 1.5 MB each, the third pads the list to the limit.
        QJsonArray list{bigMessage("user", 1'500'000, "image/png"), bigMessage("assistant", 1'500'000),
                        bigMessage("user", 0)};
        // The length with an empty third file is measured first, and the rest of the limit is then
        // filled with data. If base were 3,000,400 bytes, the padding would be the limit less
        // 3,000,400, and the sum would land exactly on the limit.
        const qsizetype base = listLength(list);
        list[2] = bigMessage("user", chatbody::kSizeLimit - base);
        // Checks the padding itself, because the next comparison proves nothing if the list is not
        // exactly at the limit.
        QCOMPARE(listLength(list), chatbody::kSizeLimit);
        QCOMPARE(chatbody::fit(list), list); // exactly at the limit: nothing changes

        // One byte over the limit is the smallest excess. Three messages are fewer than the
        // window's six, so whatever is stripped here is the work of the size limit.
        list[2] = bigMessage("user", chatbody::kSizeLimit - base + 1);
        QJsonArray fitted = chatbody::fit(list);
        // The oldest goes first, even though it holds the newest image; one step is enough.
        QVERIFY(stripped(fitted[0]));
        QCOMPARE(fitted[0].toObject().value("content").toString(),
                 QString("look\n\n[attached earlier: f.bin]"));
        QCOMPARE(fitted[1], list[1]);
        QCOMPARE(fitted[2], list[2]);
        QVERIFY(listLength(fitted) <= chatbody::kSizeLimit);

        // Still over after two steps: the newest message is never stripped, whatever its size.
        list[2] = bigMessage("user", 5'000'000);
        fitted = chatbody::fit(list);
        QVERIFY(stripped(fitted[0]));
        QVERIFY(stripped(fitted[1]));
        QCOMPARE(fitted[2], list[2]);
        QVERIFY(listLength(fitted) > chatbody::kSizeLimit);

        // With one message there is nothing older to give up, so the list comes back whole and
        // over the limit. devRefusals() shows the service then answering 413.
        const QJsonArray single{bigMessage("user", 5'000'000)};
        QCOMPARE(chatbody::fit(single), single);
    }

    // ---- Streamed answers ----

    void streamedAnswerInOrder_data() {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("chunked") << true;
        QTest::newRow("with a length") << false;
    }
    void streamedAnswerInOrder() {
        QFETCH(bool, chunked);
        // The second event is split inside the word "search", and its closing mark arrives in the
        // same piece as "wor". The client must join an event across pieces and return to text
        // right after its end.
        DevReply reply = streamReply({{"Hel", 0, false},
                                      {"lo " + framed(R"({"type":"phase","phase":"searching"})"), 20, false},
                                      {QByteArray("\x1D") + R"({"type":"sear)", 20, false},
                                      {R"(ch","query":"qt streams"})"
                                       "\x1D"
                                       "wor",
                                       20, false},
                                      {"ld", 20, false}},
                                     chunked);
        reply.header("X-Tesmor-Model", "m-1").header("X-Tesmor-Title", "Greeting");
        service.script("POST", "/api/chat", reply);
        auto calls = std::make_shared<Calls>();
        // The clock stands still: the first text goes out at once, the rest at the end.
        QCOMPARE(outcomeOf(runChat(api, {userMessage("Hi")}, calls, {}, &clock)), "text Hello world");
        // Events are not held back by the report interval. The text "ello " came before the first
        // event in the stream, yet it is reported after both activities, so the order between text
        // and activities in the log is not that of the stream. Each activity carries the whole
        // state so far: the second still has the phase of the first.
        QCOMPARE(calls->log, QStringList({
                                 R"(route {"model":"m-1","title":"Greeting","web":false})",
                                 "text H",
                                 R"(activity {"phase":"searching","searches":[],"steps":[]})",
                                 R"(activity {"phase":"searching","searches":["qt streams"],"steps":[]})",
                                 "text Hello world",
                             }));
    }

    void throttleRunsOnTheMonotonicClock() {
        // On this clock "a" is reported at 0 ms and "ab" at 34 ms. At 44 ms "c" arrives and has to
        // wait, while its event goes out at once. At 74 ms "c" is due and is reported although no
        // new piece has come.
        ManualClock local;
        const CancellationToken cancel;
        const auto stop = endOnExit(cancel);
        service.script("POST", "/api/chat",
                       streamReply({{"a", 0, false},
                                    {"b", 0, true},
                                    {"c" + framed(R"({"type":"phase","phase":"p"})"), 0, true},
                                    {"d", 0, true}}));
        auto calls = std::make_shared<Calls>();
        auto task = runChat(api, {userMessage("Hi")}, calls, cancel, &local);
        QTRY_COMPARE(calls->log.size(), 2); // route, "a"
        // Waiting until the next piece is held makes sure the earlier ones have been sent before
        // the clock moves. Without it the clock could run ahead of a piece still on its way and
        // change which reports are due.
        QTRY_COMPARE(service.heldCount(), 1);
        // The wall clock is set back an hour; text must keep flowing regardless.
        local.setWallMs(local.nowMs() - 3'600'000);
        local.advance(34ms);
        service.release();
        QTRY_COMPARE(calls->log.size(), 3);
        QCOMPARE(calls->log.last(), QString("text ab"));
        QTRY_COMPARE(service.heldCount(), 1);
        local.advance(10ms); // 10 ms after the last report: "c" waits
        service.release();
        QTRY_COMPARE(calls->log.size(), 4);
        QCOMPARE(calls->log.last(), QString(R"(activity {"phase":"p","searches":[],"steps":[]})"));
        QTRY_COMPARE(service.heldCount(), 1);
        local.advance(30ms); // 40 ms after the last report: "c" has gone out on its own
        QTRY_COMPARE(calls->log.size(), 5);
        QCOMPARE(calls->log.last(), QString("text abc"));
        service.release(); // "d" comes 6 ms after that report, and waits for the end
        QCOMPARE(outcomeOf(std::move(task)), "text abcd");
        QCOMPARE(calls->log.mid(5), QStringList({"text abcd"}));
        // Each report handed out only its new text.
        QCOMPARE(calls->added, QStringList({"a", "b", "c", "d"}));
    }

    // An answer that pauses mid-stream (a search, a tool call, a slow model) must not keep the
    // words the report interval held back hidden until it goes on: they follow once it is over.
    void heldTextFollowsWhenTheStreamPauses() {
        ManualClock local;
        const CancellationToken cancel;
        const auto stop = endOnExit(cancel);
        service.script("POST", "/api/chat", streamReply({{"Hello", 0, false}, {" world", 0, true}}));
        auto calls = std::make_shared<Calls>();
        auto task = runChat(api, {userMessage("Hi")}, calls, cancel, &local);
        // Route and first text. The first report holds just the "H" of "Hello"; "ello" falls
        // within the interval that this report starts and is kept back.
        QTRY_COMPARE(calls->log.size(), 2);
        QCOMPARE(calls->log.last(), QString("text H"));
        QTRY_COMPARE(service.heldCount(), 1);
        local.advance(33ms); // not more than the interval after the report
        // Real time passes here so that a report sent too early would have the chance to arrive.
        // Exactly 33 ms must not be enough, and the one millisecond added below is.
        QTest::qWait(20);
        QCOMPARE(calls->log.size(), 2);
        local.advance(1ms);
        QTRY_COMPARE(calls->log.size(), 3);
        QCOMPARE(calls->log.last(), QString("text Hello"));
        QCOMPARE(service.heldCount(), 1); // the stream is still paused

        service.release();
        QCOMPARE(outcomeOf(std::move(task)), "text Hello world");
        QCOMPARE(calls->added, QStringList({"H", "ello", " world"}));
        // Nothing waits on the clock once the call is over, and nothing more is reported.
        QCOMPARE(local.sleepers(), 0);
        // A waiting report left behind by the finished call would wake now and add a fifth entry.
        // The four are the route and the three texts.
        local.advance(1s);
        QTest::qWait(20);
        QCOMPARE(calls->log.size(), 4);
    }

    // The interval can end while a callback spins an event loop of its own: the held text is
    // handed on after that callback has returned, never inside it.
    void heldTextWaitsForARunningCallback() {
        ManualClock local;
        const CancellationToken cancel;
        const auto stop = endOnExit(cancel);
        service.script("POST", "/api/chat",
                       streamReply({{"Hello", 0, false},
                                    {framed(R"({"type":"phase","phase":"p"})"), 20, false},
                                    {" world", 0, true}}));
        auto calls = std::make_shared<Calls>();
        // The hook moves the clock well past the interval and then runs the event loop, so the
        // held "ello" becomes due in the middle of the activity callback. The hook refers to the
        // local clock, which endOnExit() keeps valid by ending the call first.
        calls->onAnyActivity = [&local] {
            local.advance(100ms);
            QTest::qWait(50);
        };
        auto task = runChat(api, {userMessage("Hi")}, calls, cancel, &local);
        QTRY_COMPARE(calls->log.size(), 4);
        QCOMPARE(calls->log.mid(1),
                 QStringList({"text H", R"(activity {"phase":"p","searches":[],"steps":[]})", "text Hello"}));
        // A report made while the hook was waiting would have raised the depth to 2. The order of
        // the log alone would not show that, since the activity is logged before its hook runs.
        QCOMPARE(calls->maxDepth, 1);
        service.release();
        QCOMPARE(outcomeOf(std::move(task)), "text Hello world");
    }

    void callbacksNeverOverlap() {
        // The first text callback spins an event loop of its own while the rest of the answer
        // and its end arrive; nothing may be handed out inside it.
        service.script("POST", "/api/chat",
                       streamReply({{"Hello", 0, false},
                                    {framed(R"({"type":"phase","phase":"p"})"), 20, false},
                                    {" world", 20, false}}));
        auto calls = std::make_shared<Calls>();
        // The hook keeps a plain pointer because it is stored inside Calls itself; holding the
        // shared pointer here would form a cycle that is never freed. At two entries, the route
        // and the first text, it waits 200 ms, long enough for the two later pieces with their 20
        // ms delays to arrive.
        calls->onAnyText = [log = &calls->log](const QString&) {
            if (log->size() == 2)
                QTest::qWait(200);
        };
        QCOMPARE(outcomeOf(runChat(api, {userMessage("Hi")}, calls, {}, &clock)), "text Hello world");
        QCOMPARE(calls->maxDepth, 1);
        QCOMPARE(calls->log.mid(1),
                 QStringList(
                     {"text H", R"(activity {"phase":"p","searches":[],"steps":[]})", "text Hello world"}));
    }

    void streamEndings_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("lastText");
        const QString noAnswer = "APIError 502 - No answer came back. Try again.";
        // An answer without any visible character is an error even though the HTTP status was 200.
        // The white space row shows that the blank text is still handed to the callback before the
        // call fails.
        QTest::newRow("empty body") << QByteArray() << false << noAnswer << "";
        QTest::newRow("empty chunked body") << QByteArray() << true << noAnswer << "";
        QTest::newRow("white space") << QByteArray(" \n ") << false << noAnswer << " \n ";
        // A 0x1E byte ends the text and starts a trailer that says why the answer stopped. Its
        // message is used when it has one and a general sentence otherwise. The text before the
        // byte is reported in both cases, so a caller can keep the partial answer.
        QTest::newRow("trailer") << QByteArray("Half an ans\x1E{\"error\":\"The model stopped.\"}") << true
                                 << "APIError 502 CUT_OFF The model stopped."
                                 << "Half an ans";
        QTest::newRow("trailer without text")
            << QByteArray("Half\x1E{}") << false
            << "APIError 502 CUT_OFF The answer was cut off before it finished. Ask again to retry."
            << "Half";
        // An event whose closing mark never comes is dropped, and the call still succeeds with the
        // text in front of it.
        QTest::newRow("unterminated event") << QByteArray("Done.\x1D{\"type\":") << true << "text Done."
                                            << "Done.";
    }
    void streamEndings() {
        QFETCH(QByteArray, body);
        QFETCH(bool, chunked);
        QFETCH(QString, outcome);
        QFETCH(QString, lastText);
        // An empty body becomes a reply with no pieces at all, not one piece of no bytes.
        DevReply reply =
            streamReply(body.isEmpty() ? QList<DevChunk>{} : QList<DevChunk>{{body, 0, false}}, chunked);
        service.script("POST", "/api/chat", reply);
        auto calls = std::make_shared<Calls>();
        QCOMPARE(outcomeOf(runChat(api, {userMessage("Hi")}, calls, {}, &clock)), outcome);
        QVERIFY(calls->log.first().startsWith("route "));
        QCOMPARE(calls->log.last(), "text " + lastText); // the final text is always reported
    }

    void routeFromHeaders_data() {
        QTest::addColumn<QByteArray>("headers"); // "Name: value" lines
        QTest::addColumn<QByteArray>("route");
        // A streamed reply always yields "title" and "web" in its route, here as an empty text and
        // false. The other keys appear when their header has a usable value.
        QTest::newRow("none") << QByteArray() << QByteArray(R"({"title":"","web":false})");
        // The first header name is in lower case, since names are matched without regard to case.
        // The title and the decision are percent-decoded, and a "+" stays a plus sign and does not
        // become a space.
        QTest::newRow("all")
            << QByteArray("x-tesmor-model: m1\nX-Tesmor-Model-Name: Model One\nX-Tesmor-Lab: Lab\n"
                          "X-Tesmor-Task: code\nX-Tesmor-Difficulty: hard\n"
                          "X-Tesmor-Preference: speed\nX-Tesmor-Effort: high\nX-Tesmor-Web: 1\n"
                          "X-Tesmor-Title: Caf%C3%A9%20plans+more\nX-Tesmor-Anonymized: 3\n"
                          "X-Tesmor-Route: %7B%22tier%22%3A%22fast%22%2C%22n%22%3A2%7D")
            << QByteArray(R"({"anonymized":3,"decision":{"n":2,"tier":"fast"},"difficulty":"hard",)"
                          R"("effort":"high","lab":"Lab","model":"m1","name":"Model One",)"
                          R"("preference":"speed","task":"code","title":"Café plans+more","web":true})");
        QTest::newRow("none means absent") << QByteArray("X-Tesmor-Preference: none\nX-Tesmor-Effort: none")
                                           << QByteArray(R"({"title":"","web":false})");
        QTest::newRow("web is exactly 1")
            << QByteArray("X-Tesmor-Web: true") << QByteArray(R"({"title":"","web":false})");
        // "%C3" alone is the first half of a two-byte UTF-8 character. A title that cannot be
        // decoded completely is given up as a whole, so "Caf" is not shown either.
        QTest::newRow("incomplete escape")
            << QByteArray("X-Tesmor-Title: Caf%C3") << QByteArray(R"({"title":"","web":false})");
        QTest::newRow("bad escape") << QByteArray("X-Tesmor-Title: 100%")
                                    << QByteArray(R"({"title":"","web":false})");
        QTest::newRow("escapes that are not UTF-8")
            << QByteArray("X-Tesmor-Title: %FF%FE") << QByteArray(R"({"title":"","web":false})");
        QTest::newRow("plus sign count") << QByteArray("X-Tesmor-Anonymized: +4")
                                         << QByteArray(R"({"anonymized":4,"title":"","web":false})");
        // The count must be a whole decimal number above zero with at most one sign in front. The
        // long value is 2 to the power of 63, one more than a signed 64-bit number can hold. In
        // each row the "anonymized" key is left out and the call goes on.
        for (const char* bad : {"0", "-2", "1.5", "4x", "0x5", "9223372036854775808", "++1"})
            QTest::addRow("count %s", bad)
                << QByteArray("X-Tesmor-Anonymized: ") + bad << QByteArray(R"({"title":"","web":false})");
        QTest::newRow("decision array") << QByteArray("X-Tesmor-Route: %5B1%2Ctrue%5D")
                                        << QByteArray(R"({"decision":[1,true],"title":"","web":false})");
        QTest::newRow("decision not JSON")
            << QByteArray("X-Tesmor-Route: %7Bnope") << QByteArray(R"({"title":"","web":false})");
        // A decision is kept when it is an object or a list, as the rows above show. A bare string
        // is valid JSON but is left out.
        QTest::newRow("decision a bare string")
            << QByteArray("X-Tesmor-Route: %22x%22") << QByteArray(R"({"title":"","web":false})");
        // Texts as received: a leading U+FEFF is part of the value.
        QTest::newRow("U+FEFF first")
            << QByteArray("X-Tesmor-Model-Name: \xEF\xBB\xBFNamed\nX-Tesmor-Title: %EF%BB%BFTitled")
            << QByteArray(R"({"name":"\ufeffNamed","title":"\ufeffTitled","web":false})");
    }

    // An answer keeps every U+FEFF: the first character of the answer, and one that arrives at
    // the start of a piece of its own.
    void invisibleCharactersStay_data() {
        // The UTF-8 form of U+FEFF is the three bytes EF BB BF. A decoder started afresh for each
        // piece would take them for a byte order mark and drop them, and would break the character
        // in the row that splits after EF. One decoder state has to last through the whole answer.
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QString>("text");
        QTest::newRow("split just before one")
            << QList<QByteArray>{"word", "\xEF\xBB\xBFjoined"} << QStringView(u"word\uFEFFjoined").toString();
        QTest::newRow("split inside one")
            << QList<QByteArray>{"word\xEF", "\xBB\xBFjoined"} << QStringView(u"word\uFEFFjoined").toString();
        QTest::newRow("the answer begins with one")
            << QList<QByteArray>{"\xEF\xBB\xBF", "start"} << QStringView(u"\uFEFFstart").toString();
    }
    void invisibleCharactersStay() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QString, text);
        QList<DevChunk> chunks;
        // Every piece after the first waits 80 ms, so that it arrives on its own and is not merged
        // with the one before. The split in the row would otherwise not reach the decoder.
        for (const QByteArray& piece : pieces)
            chunks.append({piece, chunks.isEmpty() ? 0 : 80, false});
        service.script("POST", "/api/chat", streamReply(chunks));
        auto calls = std::make_shared<Calls>();
        // The system clock lets the 80 ms gaps pass the report interval, so text can go out in
        // several reports. The check on calls->text below then shows that the reports, put
        // together, also keep the character.
        QCOMPARE(outcomeOf(runChat(api, {userMessage("Hi")}, calls, {}, Clock::system())), "text " + text);
        QCOMPARE(calls->text, text);
    }
    void routeFromHeaders() {
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, route);
        DevReply reply = streamReply({{"ok", 0, false}}, false);
        for (const QByteArray& line : headers.split('\n')) {
            if (line.isEmpty())
                continue;
            const qsizetype colon = line.indexOf(':');
            // Skips the colon and the single space after it, so every row has to use the form
            // "Name: value".
            reply.header(line.left(colon), line.mid(colon + 2));
        }
        service.script("POST", "/api/chat", reply);
        auto calls = std::make_shared<Calls>();
        QCOMPARE(outcomeOf(runChat(api, {userMessage("Hi")}, calls, {}, &clock)), "text ok");
        QCOMPARE(calls->log.first(), "route " + compact(parse(route)));
    }

    // ---- Media and error replies ----

    void mediaReplies_data() {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("route"); // empty: onRoute must not be called
        QTest::addColumn<QString>("outcome");
        const QByteArray json = "application/json";
        // The content type is recognised with a charset behind it. The title beside the route
        // replaces the one inside it, so "old" becomes "Dogs". The model in the route does not
        // become the result's model, which stays missing.
        QTest::newRow("video with a charset")
            << QByteArray("application/json; charset=utf-8")
            << QByteArray(
                   R"({"type":"video","job":"job-1","route":{"model":"veo","title":"old"},"title":"Dogs"})")
            << R"({"model":"veo","title":"Dogs"})"
            << "video job-1 - -";
        QTest::newRow("music, everything")
            << json
            << QByteArray(R"({"type":"music","job":"j2","requestId":"r2","model":"song-1","prompt":"a tune",)"
                          R"("lyrics":"la la","route":"not an object"})")
            << "{}"
            << "music j2 r2 song-1 a tune la la";
        // A job that is not text counts as missing. The call still succeeds, so a caller has to be
        // ready for a music result without a job.
        QTest::newRow("music without a job") << json << QByteArray(R"({"type":"music","job":7})") << "{}"
                                             << "music - - - - -";
        QTest::newRow("image") << json
                               << QByteArray(R"({"type":"image","dataUrl":"data:image/png;base64,AAAA",)"
                                             R"("fileId":"f1","prompt":"a cat"})")
                               << "{}"
                               << "image data:image/png;base64,AAAA f1 a cat";
        // The route is reported before the result is judged, so this failing reply still calls
        // onRoute once. The same holds for an unknown type below, while a body that is not JSON
        // fails before any callback.
        QTest::newRow("image without data")
            << json << QByteArray(R"({"type":"image","fileId":"f1"})") << "{}"
            << QString("APIError 502 - The image didn’t come back. Try again.");
        const QString unknown =
            "APIError 502 - Tesmor sent something this app doesn’t understand yet. Update the app.";
        QTest::newRow("unknown type") << json << QByteArray(R"({"type":"gif"})") << "{}" << unknown;
        QTest::newRow("type not text")
            << json << QByteArray(R"({"type":1,"title":"T"})") << R"({"title":"T"})" << unknown;
        QTest::newRow("a JSON list") << json << QByteArray("[1]") << "{}" << unknown;
        QTest::newRow("not JSON") << json << QByteArray("<html>") << ""
                                  << "DecodingError";
    }
    void mediaReplies() {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(QString, route);
        QFETCH(QString, outcome);
        // Routing headers other than the count are not read for media replies.
        service.script(
            "POST", "/api/chat",
            DevReply::text(200, body, type).header("X-Tesmor-Model", "ignored").header("X-Tesmor-Web", "1"));
        auto calls = std::make_shared<Calls>();
        QCOMPARE(outcomeOf(runChat(api, {userMessage("Draw")}, calls, {}, &clock)), outcome);
        QCOMPARE(calls->log, route.isEmpty() ? QStringList() : QStringList{"route " + route});
    }

    void mediaRouteCountsAnonymized() {
        // The count from the header is added to the route object of the body. "web" and an empty
        // "title" are not filled in here, unlike in the route of a streamed answer.
        service.script(
            "POST", "/api/chat",
            DevReply::json(200, QJsonObject{{"type", "video"}, {"route", QJsonObject{{"model", "v"}}}})
                .header("X-Tesmor-Anonymized", "2"));
        auto calls = std::make_shared<Calls>();
        QCOMPARE(outcomeOf(runChat(api, {userMessage("Film")}, calls, {}, &clock)), "video - - -");
        QCOMPARE(calls->log, QStringList{R"(route {"anonymized":2,"model":"v"})"});
    }

    void errorReplies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("401 empty") << 401 << QByteArray("text/plain") << QByteArray()
                                   << "APIError 401 SIGNED_OUT " + kSignedOut;
        QTest::newRow("402 credits") << 402 << QByteArray("application/json")
                                     << QByteArray(
                                            R"({"error":"Out of credits.","code":"INSUFFICIENT_CREDITS"})")
                                     << "APIError 402 INSUFFICIENT_CREDITS Out of credits.";
        // The error can be a plain text with the code beside it, as in the row above, or an object
        // that holds both. The two forms give the same kind of error.
        QTest::newRow("413 nested") << 413 << QByteArray("application/json")
                                    << QByteArray(R"({"error":{"message":"Too large.","code":"TOO_LARGE"}})")
                                    << "APIError 413 TOO_LARGE Too large.";
        // The body of a reply that is not JSON is not shown. The message is made from the status
        // number instead, and no code is set.
        QTest::newRow("500 html") << 500 << QByteArray("text/html") << QByteArray("<h1>oops</h1>")
                                  << "APIError 500 - Request failed (500)";
        // Qt reports these as a proxy and a protocol error; they are the service's replies.
        QTest::newRow("407") << 407 << QByteArray("application/json")
                             << QByteArray(R"({"error":"No proxy."})") << "APIError 407 - No proxy.";
        QTest::newRow("308 without Location")
            << 308 << QByteArray("text/plain") << QByteArray() << "APIError 308 - Request failed (308)";
    }
    void errorReplies() {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        // The body arrives in pieces and must be read whole.
        DevReply reply;
        reply.status = status;
        reply.header("Content-Type", type);
        // The first four bytes come alone and the rest 20 ms later. An error read from the first
        // piece would hold broken JSON and lose the message and code.
        if (body.size() > 4)
            reply.chunks = {{body.left(4), 0, false}, {body.mid(4), 20, false}};
        else
            reply.body = body;
        service.script("POST", "/api/chat", reply);
        auto calls = std::make_shared<Calls>();
        QCOMPARE(outcomeOf(runChat(api, {userMessage("Hi")}, calls, {}, &clock)), outcome);
        QCOMPARE(calls->log, QStringList()); // an error reply calls nothing
    }

    // ---- Broken transfers, cancellation and the idle limit ----

    void lostConnection_data() {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("cutAfter");
        // The pieces have 5 and 13 bytes. A cut after 7 leaves the announced 18 unfulfilled, or
        // stops inside the second chunk. A cut after 5 falls between two chunks, where just the
        // missing end mark tells a lost connection from a finished answer.
        QTest::newRow("short of its length") << false << 7;
        QTest::newRow("chunked, cut mid-chunk") << true << 7;
        QTest::newRow("chunked, cut between chunks") << true << 5;
    }
    void lostConnection() {
        QFETCH(bool, chunked);
        QFETCH(int, cutAfter);
        DevReply reply = streamReply({{"Hello", 0, false}, {" there, world", 30, false}}, chunked);
        reply.cutAfter = cutAfter;
        service.script("POST", "/api/chat", reply);
        auto calls = std::make_shared<Calls>();
        // A broken stream is a lost connection, never an answer, and gets no final text.
        QCOMPARE(outcomeOf(runChat(api, {userMessage("Hi")}, calls, {}, &clock)),
                 "NetworkError ConnectionLost");
        // "ello" had arrived but was still held back by the interval, and it stays unreported when
        // the transfer breaks.
        QCOMPARE(calls->log.mid(1), QStringList{"text H"});
    }

    void droppedBeforeAnyReply() {
        DevReply reply;
        reply.closeWithoutReply = true;
        // Every attempt is dropped: Qt may retry once on a fresh connection.
        service.script("POST", "/api/chat", reply, -1);
        auto calls = std::make_shared<Calls>();
        QCOMPARE(outcomeOf(runChat(api, {userMessage("Hi")}, calls, {}, &clock)),
                 "NetworkError ConnectionLost");
        // Without a reply there are no headers, so not even the route is reported.
        QCOMPARE(calls->log, QStringList());
    }

    void cancelMidStream() {
        service.script("POST", "/api/chat",
                       streamReply({{"First part", 0, false},
                                    {framed(R"({"type":"phase","phase":"x"})") + "more", 0, true}}));
        auto calls = std::make_shared<Calls>();
        CancellationToken cancel;
        auto task = runChat(api, {userMessage("Hi")}, calls, cancel, &clock);
        QTRY_COMPARE(calls->log.size(), 2);
        // The second piece is now held at the service. Cancelling before it is released means that
        // its event and text must not be reported, even if the bytes still get through.
        QTRY_COMPARE(service.heldCount(), 1);
        cancel.cancel();
        service.release();
        QCOMPARE(outcomeOf(std::move(task)), "NetworkError Cancelled");
        // Text the report interval held back stays back: a cancelled call reports nothing more.
        QCOMPARE(clock.sleepers(), 0);
        clock.advance(1s);
        QTest::qWait(50); // anything still in flight would arrive now
        QCOMPARE(calls->log.mid(1), QStringList{"text F"});
    }

    void cancelInsideACallback() {
        // Two events arrive in one piece; cancelling in the first activity callback must stop
        // the report of the second, and the final text.
        service.script("POST", "/api/chat",
                       streamReply({{"A" + framed(R"({"type":"phase","phase":"x"})") +
                                         framed(R"({"type":"search","query":"q"})") + "B",
                                     0, false}}));
        auto calls = std::make_shared<Calls>();
        CancellationToken cancel;
        // The lambda holds a copy of the token. Copies share one state, so cancelling this one
        // stops the call that was given another copy.
        calls->onAnyActivity = [cancel] { cancel.cancel(); };
        QCOMPARE(outcomeOf(runChat(api, {userMessage("Hi")}, calls, cancel, &clock)),
                 "NetworkError Cancelled");
        QTest::qWait(30);
        QCOMPARE(calls->log.mid(1),
                 QStringList({"text A", R"(activity {"phase":"x","searches":[],"steps":[]})"}));
    }

    void cancelBeforeTheReply() {
        DevReply reply = streamReply({{"late", 0, false}});
        // The whole reply is held, headers included, so the client is still waiting for the first
        // byte when the token is cancelled.
        reply.hold = true;
        service.script("POST", "/api/chat", reply);
        auto calls = std::make_shared<Calls>();
        CancellationToken cancel;
        auto task = runChat(api, {userMessage("Hi")}, calls, cancel, &clock);
        QTRY_COMPARE(service.heldCount(), 1);
        cancel.cancel();
        // The call must end while the service is still holding its reply. Releasing it afterwards
        // checks that a late reply does not reach the callbacks.
        QCOMPARE(outcomeOf(std::move(task)), "NetworkError Cancelled");
        service.release();
        QTest::qWait(30);
        QCOMPARE(calls->log, QStringList());
        // A token cancelled beforehand sends nothing at all.
        const int before = service.countOf("POST", "/api/chat");
        QCOMPARE(outcomeOf(runChat(api, {userMessage("Hi")}, calls, cancel, &clock)),
                 "NetworkError Cancelled");
        QCOMPARE(service.countOf("POST", "/api/chat"), before);
    }

    void idleLimitIsNotATotal() {
        // Each of the six pieces comes 150 ms after the last, well under 400, while the whole
        // answer takes 900 ms. A limit on the total would end it partway.
        net::timeouts().stream = 400;
        QList<DevChunk> slow;
        for (int i = 0; i < 6; ++i)
            slow.append({QByteArray("w") + QByteArray::number(i), 150, false});
        service.script("POST", "/api/chat", streamReply(slow));
        auto calls = std::make_shared<Calls>();
        // 900 ms in all, never more than 150 ms without a byte.
        QCOMPARE(outcomeOf(runChat(api, {userMessage("Hi")}, calls, {}, &clock)), "text w0w1w2w3w4w5");

        // The stream falls silent after its first byte, and now the limit does end the call. The
        // manual clock stands still meanwhile, so this limit is measured in real time and not on
        // the clock passed in.
        service.script("POST", "/api/chat", streamReply({{"w", 0, false}, {"never", 0, true}}));
        QCOMPARE(outcomeOf(runChat(api, {userMessage("Hi")}, calls, {}, &clock)), "NetworkError TimedOut");
        // Lets the held piece go, so that it does not remain at the service for the tests that
        // follow.
        service.release();
    }

    // ---- The development service's own chat route ----

    void devStreamedAnswer() {
        service.module<ChatModule>()->chunkDelayMs = 1;
        auto calls = std::make_shared<Calls>();
        // The wording picks what the service's route does: it answers with code, and it reports
        // searches and web use. Changing the question changes the expected route and activities
        // below.
        const QString question = "Show me some code and search the latest news";
        QString outcome = outcomeOf(runChat(signedIn("dev-a"), {userMessage(question)}, calls, {}, &clock));
        // Comparing the first characters separately prints the whole outcome when the call ended
        // in an error, before the full comparison is made.
        QVERIFY2(outcome.startsWith(QString("text ") + ChatModule::answerText(question).left(20)),
                 qPrintable(outcome));
        QCOMPARE(outcome, "text " + ChatModule::answerText(question));
        QVERIFY(outcome.contains("```python") && outcome.contains("$$"));

        // Dropping six characters removes the word "route" and its space, which leaves the JSON
        // that the log recorded.
        const QJsonObject route = parse(calls->log.first().mid(6).toUtf8()).toObject();
        QCOMPARE(route.value("model").toString(), QString("tesmor-dev-deep"));
        QCOMPARE(route.value("task").toString(), QString("code"));
        QCOMPARE(route.value("web").toBool(), true);
        // The title is the first six of the question's nine words, without "the latest news".
        QCOMPARE(route.value("title").toString(), QString("Show me some code and search"));
        QCOMPARE(route.value("decision").toObject().value("chosen").toString(), QString("tesmor-dev-deep"));
        QCOMPARE(route.value("preference").toString(), QString("balanced"));
        QCOMPARE(route.value("effort").toString(), QString("high"));
        const QStringList activities = calls->log.filter(QRegularExpression("^activity "));
        // Reports replace each other and are not differences: the last one lists both searches and
        // all three steps that the earlier ones built up.
        QCOMPARE(activities.size(), 5);
        QCOMPARE(
            activities.last(),
            QString(R"(activity {"phase":"writing","searches":["Show me some code and search",)"
                    R"("Show me some code and search 2026"],"steps":["Read the question","Write the code",)"
                    R"("Explain it"]})"));

        // A later message of the chat gets no title.
        calls = std::make_shared<Calls>();
        outcome = outcomeOf(
            runChat(signedIn("dev-a"), {userMessage("Hi"), userMessage("And now?")}, calls, {}, &clock));
        QVERIFY(outcome.startsWith("text "));
        QCOMPARE(parse(calls->log.first().mid(6).toUtf8()).toObject().value("title").toString(), QString());
    }

    void devCutOffAnswer() {
        service.module<ChatModule>()->chunkDelayMs = 1;
        auto calls = std::make_shared<Calls>();
        QCOMPARE(
            outcomeOf(runChat(signedIn("dev-a"), {userMessage("Show a cut off answer")}, calls, {}, &clock)),
            "APIError 502 CUT_OFF The model stopped partway through. Ask again to retry.");
        // Dropping five characters removes "text" and its space. What was reported before the cut
        // must be the unchanged beginning of the full answer, although the call itself ended in an
        // error.
        QVERIFY(ChatModule::answerText("Show a cut off answer").startsWith(calls->log.last().mid(5)));
    }

    void devImage() {
        const TesmorAPI api = signedIn("dev-img");
        auto calls = std::make_shared<Calls>();
        const QString outcome =
            outcomeOf(runChat(api, {userMessage("Draw a lighthouse")}, calls, {}, &clock));
        // Splitting at spaces is enough for the first three parts, since neither the data URL nor
        // the file id has a space in it. A prompt behind them may be split into several parts.
        const QStringList parts = outcome.split(' ');
        QCOMPARE(parts.value(0), QString("image"));
        QVERIFY(parts.value(1).startsWith("data:image/png;base64,"));
        // The prefix "data:image/png;base64," is 22 characters long, and the picture's base64 text
        // starts right after it.
        const QByteArray png = QByteArray::fromBase64(parts.value(1).mid(22).toLatin1());
        QImage image;
        QVERIFY(image.loadFromData(png, "PNG"));
        QCOMPARE(image.size(), QSize(256, 256));
        // The image sent inline and the file stored under the returned id must hold the same
        // bytes, so a client can use either one.
        const auto stored = service.module<FilesModule>()->file("dev-img", parts.value(2));
        QVERIFY(stored);
        QCOMPARE(stored->bytes, png);
        QCOMPARE(calls->log,
                 QStringList{R"(route {"model":"tesmor-image-dev","name":"Dev Image","task":"image",)"
                             R"("title":"Draw a lighthouse"})"});
    }

    void devMediaJobs_data() {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("kind");
        QTest::newRow("video") << "Make a video of waves"
                               << "video";
        QTest::newRow("song") << "Write a song about trains"
                              << "music";
    }
    void devMediaJobs() {
        QFETCH(QString, question);
        QFETCH(QString, kind);
        // One poll before completion makes the first status request below return "pending" and the
        // second one "completed". The order of the two requests matters, because each of them
        // advances the job.
        service.module<ChatModule>()->jobPolls = 1;
        const TesmorAPI api = signedIn("dev-jobs");
        const QString outcome =
            outcomeOf(runChat(api, {userMessage(question)}, std::make_shared<Calls>(), {}, &clock));
        const QStringList parts = outcome.split(' ');
        QCOMPARE(parts.value(0), kind);
        QVERIFY(parts.value(1).startsWith("job-"));
        if (kind == "music") {
            // A music outcome has the request id directly after the job. The lyrics are looked for
            // in the whole line because they contain spaces and have no fixed position after the
            // split.
            QVERIFY(parts.value(2).startsWith("req-"));
            QVERIFY(outcome.contains("Streams of text"));
        }
        // The job the chat started is the one the media routes report on.
        const QString path = "/api/" + kind + "?job=" + TesmorAPI::queryValue(parts.value(1));
        QCOMPARE(await(getJson(api, path)).value("status").toString(), QString("pending"));
        const QJsonObject done = await(getJson(api, path));
        QCOMPARE(done.value("status").toString(), QString("completed"));
        QVERIFY(done.value("fileId").isString());
    }

    void devRefusals() {
        // An unknown token, an empty balance and a newest message too large for any fitting.
        auto calls = std::make_shared<Calls>();
        // The client with the fixed token is used on purpose, and no script is set, so the service
        // itself looks at the token and refuses it.
        QCOMPARE(outcomeOf(runChat(api, {userMessage("Hi")}, calls, {}, &clock)),
                 "APIError 401 SIGNED_OUT Unauthorized");
        service.module<AccountModule>()->account("dev-poor").balance = 0;
        QCOMPARE(outcomeOf(runChat(signedIn("dev-poor"), {userMessage("Hi")}, calls, {}, &clock)),
                 QString("APIError 402 INSUFFICIENT_CREDITS You’re out of credits."));
        // The fitting step does not strip the newest message, so these 4,100,000 characters are
        // sent in full and the refusal comes from the service.
        const QList<Attachment> huge{attachment("big.pdf", "application/pdf", QString(4'100'000, 'A'))};
        QCOMPARE(outcomeOf(runChat(signedIn("dev-a"), {userMessage("Read this", huge)}, calls, {}, &clock)),
                 "APIError 413 TOO_LARGE That conversation is too long to send.");
        // The three calls share one log, and none of them may have reported a route before it
        // failed.
        QCOMPARE(calls->log, QStringList());
    }

private:
    TesmorAPI signedIn(const QString& account) {
        const QString token = service.issueAccessToken(account);
        // The lambda is not a coroutine itself. It passes its token to givenToken(), whose frame
        // keeps a copy, so a suspended token request does not depend on the lambda still being
        // alive.
        return TesmorAPI{[token] { return givenToken(token); }, service.baseURL()};
    }
};

QTEST_GUILESS_MAIN(TestChatCall)
#include "tst_chatcall.moc"
