/*
 * Sends questions through the app model to a scripted service and checks the stored chat, the
 * requests that went out and side effects such as scrolling, balance requests and calls for
 * attention. A typical test scripts a reply, sends, waits until runs() is empty and then looks at
 * the last message. To see an answer half-way, it holds pieces of the stream back with the service
 * and alternates release() with moves of the manual clock. Replies must be scripted before the
 * send that uses them, and the service must outlive the rig built on it.
 */
#include "appmodel_fixture.h"

#include "auth/AuthError.h"
#include "devservice/ChatModule.h"

#include <QSignalSpy>

using namespace apptest;

namespace {

// A held piece waits for svc->release() before its own bytes go out, so "Hel" followed by a held
// "lo, " leaves the answer at "Hel". The arguments put hold before the delay, while DevChunk has
// them the other way round.
DevChunk piece(const QByteArray& bytes, bool hold = false, int delayMs = 0) {
    return DevChunk{bytes, delayMs, hold};
}

const DevHeaders kRoute{
    {"X-Tesmor-Model", "dev-fast"}, {"X-Tesmor-Model-Name", "Dev Fast"}, {"X-Tesmor-Web", "0"}};

// A chat of a few turns already answered, as an earlier session left it.
Chat earlierChat(const QString& id) {
    // Both answers have text and an error, but only the second carries the code CUT_OFF. That code
    // decides whether an answer goes back to the service: the first is left out of the history and
    // the second is sent.
    ChatMessage failed = messageOf("assistant", "never finished");
    failed.error = MessageError{std::nullopt, "The model fell over."};
    ChatMessage cut = messageOf("assistant", "half an answer");
    cut.error = MessageError{QString("CUT_OFF"), "cut"};
    return Chat{id,
                "earlier",
                1000,
                2000,
                {messageOf("user", "first question"), failed, messageOf("user", "second question"), cut}};
}

// The model's clock is a manual one that stands still unless a test moves it, so of a burst of
// text only its first character is reported at once; the rest waits for the next report, which
// comes with the first text after the report interval, or at the end.

enum class Step { Nothing, StopBeforeText, StopAfterText, ExpiredSession, ShortTimeout };

} // namespace

// Data tables keep their columns in QVariant, which needs these types declared. The macro
// specializes a template of Qt's and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(DevReply)
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(Step)

class TestAppModelRuns : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> svc;

    QList<DevRequest> chatRequests() const { return svc->requestsTo("POST", "/api/chat"); }
    // Counts the exact target only, so ordinary balance requests without "?fresh" do not disturb
    // the numbers.
    int freshBalances() const {
        int n = 0;
        for (const DevRequest& r : svc->requestsTo("GET", "/api/billing"))
            n += r.target == "/api/billing?fresh";
        return n;
    }

private slots:
    void init() {
        svc = startService();
        QVERIFY(svc);
        // Answers made by the chat module itself arrive without pauses; a scripted piece can still
        // bring its own delay.
        svc->module<ChatModule>()->chunkDelayMs = 0;
    }
    void cleanup() {
        svc.reset();
        // The time-outs are shared by the whole process and one row of endings() shortens them.
        // Putting them back here works even when that test fails half-way.
        net::timeouts() = net::Timeouts{};
    }

    void failuresAsStored_data() {
        // Holding exception pointers lets one column carry errors of unrelated types, just as a
        // catch block would hand them on.
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<QString>("code"); // empty: none
        QTest::addColumn<QString>("message");
        const QString offline = "You’re offline. Check your connection and try again.";
        // The generic parameter keeps each error's own type. Taken through a common base class,
        // the copy made for the pointer would lose it, and the rows would no longer differ in what
        // is thrown.
        auto row = [](const char* name, auto error, const QString& code, const QString& message) {
            QTest::newRow(name) << std::make_exception_ptr(error) << code << message;
        };
        row("service error with a code", APIError(402, QString("INSUFFICIENT_CREDITS"), "No credits."),
            "INSUFFICIENT_CREDITS", "No credits.");
        row("service error without one", APIError(500, std::nullopt, "Broken."), "", "Broken.");
        // The reply's body offers no text, and a 401 gets the same code and wording as a session
        // that has ended.
        row("a 401 reply", APIError::from(401, "{}"), "SIGNED_OUT",
            "Your session ended. Sign in again to keep chatting.");
        row("signed out", AuthError::signedOut(), "SIGNED_OUT",
            "Your session ended. Sign in again to keep chatting.");
        // Only being signed out gets the SIGNED_OUT code. Any other sign-in failure keeps its own
        // text and has no code.
        row("another sign-in failure", AuthError::server("The provider is down."), "",
            "The provider is down.");
        row("not connected", NetworkError(NetworkError::Kind::NotConnected), "OFFLINE", offline);
        row("connection lost", NetworkError(NetworkError::Kind::ConnectionLost), "OFFLINE", offline);
        row("timed out", NetworkError(NetworkError::Kind::TimedOut), "OFFLINE", offline);
        // Transport failures outside the three kinds above are not called offline; they keep the
        // standard text for their kind and carry no code.
        row("another transport failure", NetworkError(NetworkError::Kind::Other), "",
            NetworkError::textFor(NetworkError::Kind::Other));
        row("an unreadable reply", DecodingError("Tesmor sent a reply this app couldn’t read. Try again."),
            "", "Tesmor sent a reply this app couldn’t read. Try again.");
        // An exception of no known type is stored with its what() text.
        row("anything else", std::runtime_error("disk on fire"), "", "disk on fire");
    }
    void failuresAsStored() {
        QFETCH(std::exception_ptr, failure);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const MessageError error = AppModel::messageError(failure);
        // A missing code has to be stored as no value. An empty string would compare unequal here.
        QCOMPARE(error.code, code.isEmpty() ? std::nullopt : std::optional<QString>(code));
        QCOMPARE(error.message, message);
    }

    void sendingTheDraft() {
        ModelRig rig(*svc);
        AppModel& model = *rig.model;
        // The order of steps inside sendDraft() cannot be seen from its result, so the state is
        // noted each time the store reports a change.
        QList<std::pair<QString, QString>> seenAtChanges; // (draft, selection) at each chat change
        connect(model.store(), &ChatStore::chatsChanged, this, [&] {
            seenAtChanges.append({model.draft(), rig.selected()});
        });
        model.setDraft("  word \n");
        model.sendDraft();
        // Everything up to the wait for runs() is checked right after the call, without returning
        // to the event loop, so sendDraft() must have done it all before it returned.
        QVERIFY(model.draft().isEmpty());
        QCOMPARE(model.store()->chats().size(), 1);
        const Chat chat = model.store()->chats()[0];
        QCOMPARE(chat.title, QString("word"));
        QCOMPARE(rig.selected(), chat.id);
        QCOMPARE(chat.messages.size(), 2);
        QCOMPARE(chat.messages[0].content, QString("word"));
        // No attachments means no list at all, not an empty one.
        QVERIFY(!chat.messages[0].attachments);
        QCOMPARE(chat.messages[1].role, QString("assistant"));
        // The answer is stored as an empty pending message together with its question, so there is
        // something to patch when the text comes.
        QCOMPARE(chat.messages[1].pending, std::optional<bool>(true));
        QVERIFY(chat.messages[1].content.isEmpty());
        // The draft was emptied before anything changed, and the new chat selected before its
        // messages went in.
        QCOMPARE(seenAtChanges.first().first, QString());
        // The first change is the creation of the chat, which happens before it is selected, so it
        // is left out.
        for (const auto& [draft, selection] : seenAtChanges.mid(1))
            QCOMPARE(selection, chat.id);
        QCOMPARE(rig.page.scrolls, 1);
        QVERIFY(model.isBusy());

        QTRY_VERIFY(model.runs().isEmpty());
        QCOMPARE(chatRequests().size(), 1);
        const DevRequest& request = chatRequests()[0];
        // The pending answer is already in the chat at this time but must not be sent; the
        // question goes alone and trimmed.
        QCOMPARE(sentMessages(request), QJsonArray{userMessage("word")});
        QCOMPARE(request.header("X-Tesmor-Events"), QByteArray("1"));
        QVERIFY(!request.hasHeader("X-Tesmor-Private"));
        QCOMPARE(rig.lastMessage(chat.id).content, ChatModule::answerText("word"));
    }

    void sendingEdgeCases() {
        ModelRig rig(*svc);
        AppModel& model = *rig.model;

        // Nothing to send: nothing happens.
        model.setDraft(" \n ");
        model.sendDraft();
        // A draft that is not sent stays exactly as typed, spaces and line break included.
        QCOMPARE(model.draft(), QString(" \n "));
        QVERIFY(model.store()->chats().isEmpty());

        // Only spaces and a file, nothing selected: the chat is named after the file.
        Attachment file{
            "notes.pdf", "application/pdf", QString("data:application/pdf;base64,JVBERi0="), {}, {}};
        model.send("   ", {file});
        QCOMPARE(model.store()->chats().size(), 1);
        const QString filed = rig.selected();
        QCOMPARE(rig.chat(filed).title, QString("notes.pdf"));
        // The spaces are trimmed away to an empty text, so the file alone makes the message worth
        // sending and its name becomes the title.
        QCOMPARE(rig.chat(filed).messages[0].content, QString());
        QCOMPARE(rig.chat(filed).messages[0].attachments, std::optional<QList<Attachment>>({file}));

        // While it answers, nothing more is sent there and the draft stays.
        model.setDraft("and another thing");
        model.sendDraft();
        model.send("directly", {});
        // All three ways of asking are refused while the chat has a run: the message count stays
        // at two and a single request reaches the service.
        model.retry();
        QCOMPARE(model.draft(), QString("and another thing"));
        QCOMPARE(rig.chat(filed).messages.size(), 2);
        QTRY_VERIFY(model.runs().isEmpty());
        QCOMPARE(chatRequests().size(), 1);
        const QJsonObject sent = sentMessages(chatRequests()[0])[0].toObject();
        QCOMPARE(sent.value("content").toString(), QString());
        // The service gets the file's whole data URL, not just its name.
        QCOMPARE(sent.value("attachments").toArray()[0].toObject().value("dataUrl").toString(),
                 *file.dataUrl);

        // A selection whose chat has gone: a new chat.
        model.store()->remove(filed);
        QCOMPARE(rig.selected(), filed);
        model.send("fresh start", {});
        QVERIFY(rig.selected() != filed);
        QCOMPARE(rig.chat(rig.selected()).title, QString("fresh start"));
        QTRY_VERIFY(model.runs().isEmpty());

        // Signed out, nothing is sent at all.
        const int before = int(chatRequests().size());
        model.signOut();
        model.send("hello?", {});
        QVERIFY(model.store()->chats().isEmpty());
        QTest::qWait(30);
        QCOMPARE(chatRequests().size(), before);
    }

    // The history sent is the chat as it was, without what the service cannot take back.
    void historyGoesWithTheQuestion() {
        const QString id = "chatearlier1";
        ModelRig rig(*svc, "alice", [&](ModelRig& r) { r.seedChats("alice", {earlierChat(id)}); });
        rig.model->setSelection(id);
        rig.model->send("third question", {});
        QTRY_VERIFY(rig.model->runs().isEmpty());
        // The answer with the uncoded error is missing, so two user messages follow each other.
        // The cut-off answer is kept and the new question comes last.
        QCOMPARE(sentMessages(chatRequests()[0]),
                 QJsonArray({userMessage("first question"), userMessage("second question"),
                             assistantMessage("half an answer"), userMessage("third question")}));
        QCOMPARE(rig.chat(id).title, QString("earlier")); // no first exchange, no rename
    }

    void retrying() {
        const QString id = "chatretry001";
        Chat endsWithQuestion = earlierChat(id);
        // Without the cut-off answer the chat ends in a question, which leaves retry() no answer
        // to replace.
        endsWithQuestion.messages.removeLast();
        ModelRig rig(*svc, "alice", [&](ModelRig& r) { r.seedChats("alice", {endsWithQuestion}); });
        AppModel& model = *rig.model;
        model.setSelection(id);
        model.retry(); // the last message is the user's
        QTest::qWait(30);
        QVERIFY(chatRequests().isEmpty());
        QVERIFY(model.runs().isEmpty());

        model.send("please answer", {});
        QTRY_VERIFY(model.runs().isEmpty());
        const ChatMessage first = rig.lastMessage(id);
        // Three earlier messages plus the new question and its answer make five. Asking again must
        // leave it at five, because the old answer is replaced and not followed by another.
        const int messages = int(rig.chat(id).messages.size());
        model.retry();
        QCOMPARE(rig.chat(id).messages.size(), messages);
        // The replacement gets an id of its own, so patches meant for the old answer cannot land
        // in it.
        QVERIFY(rig.lastMessage(id).id != first.id);
        QCOMPARE(rig.lastMessage(id).pending, std::optional<bool>(true));
        QTRY_VERIFY(model.runs().isEmpty());
        QCOMPARE(chatRequests().size(), 2);
        // The same history as the first time: the answer being replaced is not in it.
        QCOMPARE(sentMessages(chatRequests()[1]), sentMessages(chatRequests()[0]));
        QCOMPARE(rig.page.scrolls, 1); // asking again does not scroll
    }

    // The route's title names a chat on its first exchange only; asking again on a chat of one
    // question and one answer is a first exchange again.
    void firstExchangeRenames() {
        ModelRig rig(*svc);
        AppModel& model = *rig.model;
        // The title header is percent-encoded UTF-8: "%20" is a space and "%E2%9C%93" the check
        // mark. Until it arrives the chat is named after its question.
        svc->script("POST", "/api/chat",
                    streamed({piece("Hi.")}, {{"X-Tesmor-Title", "Greetings%20%E2%9C%93"}}));
        model.send("hello there", {});
        const QString id = rig.selected();
        QTRY_VERIFY(model.runs().isEmpty());
        QCOMPARE(rig.chat(id).title, QString("Greetings ✓"));

        svc->script("POST", "/api/chat", streamed({piece("Again.")}, {{"X-Tesmor-Title", "Asked%20again"}}));
        model.retry();
        QTRY_VERIFY(model.runs().isEmpty());
        QCOMPARE(rig.chat(id).title, QString("Asked again"));

        // The chat already holds a question and an answer here, so this is a second exchange and
        // its title must be ignored.
        svc->script("POST", "/api/chat", streamed({piece("More.")}, {{"X-Tesmor-Title", "Never%20used"}}));
        model.send("and more", {});
        QTRY_VERIFY(model.runs().isEmpty());
        QCOMPARE(rig.chat(id).title, QString("Asked again"));

        // An empty title renames nothing.
        svc->script("POST", "/api/chat", streamed({piece("Hi.")}, {{"X-Tesmor-Title", ""}}));
        // With nothing selected the next send starts a new chat, which makes it a first exchange
        // and leaves the empty title as the one reason not to rename.
        model.setSelection(std::nullopt);
        model.send("untitled", {});
        QTRY_VERIFY(model.runs().isEmpty());
        QCOMPARE(rig.chat(rig.selected()).title, QString("untitled"));
    }

    void aStreamedAnswer_data() {
        QTest::addColumn<bool>("active");
        QTest::newRow("in the background") << false;
        QTest::newRow("in the foreground") << true;
    }
    void aStreamedAnswer() {
        QFETCH(bool, active);
        const QString id = "chatstream01";
        ModelRig rig(*svc, "alice", [&](ModelRig& r) { r.seedChats("alice", {earlierChat(id)}); });
        AppModel& model = *rig.model;
        model.setActive(active);
        // The activation's own balance request has to arrive before balancesBefore is read. Coming
        // later, it would be mistaken for the one that follows the answer.
        QTRY_COMPARE(freshBalances(), active ? 1 : 0); // an activation asks for the balance too
        model.setSelection(id);
        // The two held pieces cut the stream into three parts: "Hel", then "lo, " with the phase
        // event, then "world.". The event between the \x1D marks must end up in the activity and
        // leave no trace in the text.
        svc->script(
            "POST", "/api/chat",
            streamed({piece("Hel"), piece("lo, ", true),
                      piece("\x1D{\"type\":\"phase\",\"phase\":\"writing\"}\x1D"), piece("world.", true)},
                     kRoute));
        // Notes a time only when it differs from the last one, so patches that leave updatedAt
        // alone add nothing however many there are.
        QList<double> stamps;
        connect(model.store(), &ChatStore::chatsChanged, this, [&] {
            const double at = rig.chat(id).updatedAt;
            if (stamps.isEmpty() || stamps.last() != at)
                stamps.append(at);
        });
        const int balancesBefore = freshBalances();
        const double before = rig.chat(id).updatedAt;

        model.send("say hello", {});
        const QString answer = rig.lastMessage(id).id;
        QTRY_COMPARE(rig.lastMessage(id).content, QString("H"));
        ChatMessage m = rig.lastMessage(id);
        QCOMPARE(m.pending, std::optional<bool>(true));
        // The route comes from the reply's headers, so it is known while the answer has just its
        // first character.
        QCOMPARE(m.route->toObject().value("name").toString(), QString("Dev Fast"));
        QCOMPARE(m.route->toObject().value("title").toString(), QString());
        QVERIFY(model.isBusy());

        rig.clock.advance(50ms); // past the report interval: the rest of the first piece follows
        QTRY_COMPARE(rig.lastMessage(id).content, QString("Hel"));
        svc->release();
        // The phase is seen without moving the clock. It follows "lo, " in the stream, so that
        // text must have arrived too and just waits for its report.
        QTRY_COMPARE(rig.lastMessage(id).activity->toObject().value("phase").toString(), QString("writing"));
        rig.clock.advance(50ms);
        QTRY_COMPARE(rig.lastMessage(id).content, QString("Hello, "));
        QCOMPARE(rig.lastMessage(id).pending, std::optional<bool>(true));
        QCOMPARE(rig.attention.requests, 0);
        svc->release();
        QTRY_VERIFY(model.runs().isEmpty());
        m = rig.lastMessage(id);
        // The run fills in the message it created at the send; it does not put a new one in its
        // place.
        QCOMPARE(m.id, answer);
        QCOMPARE(m.content, QString("Hello, world."));
        QVERIFY(!m.pending.value_or(false));
        QVERIFY(!m.error);
        QVERIFY(!model.isBusy());

        // The chat's time moved at the send and at the end, never for the streamed patches.
        QCOMPARE(stamps.size(), 2);
        QVERIFY(stamps[0] > before && stamps[1] > stamps[0]);
        // A finished answer asks for the balance exactly once more.
        QTRY_COMPARE(freshBalances(), balancesBefore + 1);
        // Attention is asked for when the answer is complete, and not when the user is already
        // looking at the app.
        QCOMPARE(rig.attention.requests, active ? 0 : 1);
    }

    void endings_data() {
        QTest::addColumn<DevReply>("reply");
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("code"); // empty: none
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("sentAgain"); // the answer is part of the next question's history
        const QString offline = "You’re offline. Check your connection and try again.";
        DevReply held = streamed({piece("")});
        // The reply is held as a whole and not at one of its pieces, so the stop comes before any
        // text, and heldCount() shows when the request has reached the service.
        held.hold = true;
        QTest::newRow("stopped before any text") << held << Step::StopBeforeText << ""
                                                 << "STOPPED"
                                                 << "Stopped before an answer came back." << false;
        // The whole first piece had arrived, but with the clock standing still only "S" was
        // reported, and the stop adds nothing to it. Having some text, the answer gets no error
        // and stays in the history.
        QTest::newRow("stopped after some text")
            << streamed({piece("Some text"), piece(" more", true)}) << Step::StopAfterText << "S"
            << ""
            << "" << true;
        QTest::newRow("service error with a code")
            << DevReply::json(
                   402, QJsonObject{{"error", "You’re out of credits."}, {"code", "INSUFFICIENT_CREDITS"}})
            << Step::Nothing << ""
            << "INSUFFICIENT_CREDITS"
            << "You’re out of credits." << false;
        QTest::newRow("service error without a code")
            << DevReply::json(500, QJsonObject{{"error", "Something broke."}}) << Step::Nothing << ""
            << ""
            << "Something broke." << false;
        // The scripted reply is there to prove the opposite: the run must fail at the refresh,
        // before any chat request is made.
        QTest::newRow("refresh refused") << streamed({piece("never sent")}) << Step::ExpiredSession << ""
                                         << "SIGNED_OUT"
                                         << "Your session ended. Sign in again to keep chatting." << false;
        // The second piece comes 50 ms after the first, so "H" is reported before the connection
        // breaks. Its text is kept in the chat, but an OFFLINE answer is not sent back as history.
        DevReply dropped = streamed({piece("Half an answer"), piece("and the rest of it", false, 50)});
        dropped.cutAfter = 20;
        QTest::newRow("dropped connection") << dropped << Step::Nothing << "H"
                                            << "OFFLINE" << offline << false;
        // The second piece is never released, so the stream falls silent until the shortened
        // time-out ends it. It is stored just like a dropped connection.
        QTest::newRow("short stream time-out")
            << streamed({piece("Waiting"), piece("forever", true)}) << Step::ShortTimeout << "W"
            << "OFFLINE" << offline << false;
        // The part after \x1E is a trailer and not text. The stream itself ends normally, so the
        // whole "Partial answer" is reported at the end, and it goes into the next question's
        // history in spite of its error.
        QTest::newRow("cut-off trailer")
            << streamed({piece("Partial answer"), piece("\x1E{\"error\":\"The model stopped.\"}")})
            << Step::Nothing << "Partial answer"
            << "CUT_OFF"
            << "The model stopped." << true;
        // Blank text counts as no answer. It is stored as it came, but gets an error without a
        // code and stays out of the history.
        QTest::newRow("an answer with no text") << streamed({piece(" \n ")}) << Step::Nothing << " \n "
                                                << ""
                                                << "No answer came back. Try again." << false;
    }
    void endings() {
        QFETCH(DevReply, reply);
        QFETCH(Step, step);
        QFETCH(QString, content);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(bool, sentAgain);
        // The session has to be spoiled while the rig is being set up, since the stored tokens are
        // what the model starts from.
        ModelRig rig(*svc, "alice", [&](ModelRig& r) {
            if (step == Step::ExpiredSession) {
                r.seedSession("alice", 1000); // due for a refresh ...
                const auto tokens = authtest::storedTokens(r.secrets);
                r.service.module<IdentityModule>()->forgetRefreshToken(*tokens->refreshToken); // ... refused
            }
        });
        AppModel& model = *rig.model;
        if (step == Step::ShortTimeout)
            net::timeouts().stream = 300;
        svc->script("POST", "/api/chat", reply);
        model.send("a question", {});
        const QString id = rig.selected();
        if (step == Step::StopBeforeText) {
            // Waiting until the service holds the request makes sure the stop hits a call that is
            // under way, not one still to be sent.
            QTRY_COMPARE(svc->heldCount(), 1);
            model.stop();
            // stop() only asks the run to end; the run takes itself off the list when it has
            // finished.
            QVERIFY(model.runs().contains(id)); // until the run's own end
        } else if (step == Step::StopAfterText) {
            QTRY_COMPARE(rig.lastMessage(id).content, QString("S"));
            model.stop();
        }
        QTRY_VERIFY(model.runs().isEmpty());
        const ChatMessage answer = rig.lastMessage(id);
        QCOMPARE(answer.content, content);
        QVERIFY(!answer.pending.value_or(false));
        // An empty message in the table means that no error may be stored at all, not an error
        // with an empty text.
        if (message.isEmpty()) {
            QVERIFY(!answer.error);
        } else {
            QVERIFY(answer.error);
            QCOMPARE(answer.error->code, code.isEmpty() ? std::nullopt : std::optional<QString>(code));
            QCOMPARE(answer.error->message, message);
        }
        if (step == Step::ExpiredSession) {
            QVERIFY(chatRequests().isEmpty());
            return; // signed out: nothing more can be asked
        }
        // What the first answer counts for shows in the next request. The first question is sent
        // again in each case; the answer goes between the two questions only where the row says
        // so.
        model.send("a follow-up", {});
        QTRY_VERIFY(model.runs().isEmpty());
        QJsonArray expected{userMessage("a question")};
        if (sentAgain)
            expected.append(assistantMessage(content));
        expected.append(userMessage("a follow-up"));
        QCOMPARE(sentMessages(chatRequests().last()), expected);
    }

    void mediaAnswers() {
        ModelRig rig(*svc);
        AppModel& model = *rig.model;
        // The dev service goes by the wording of the question: this one is answered with a
        // finished picture, the later one with a video job still to be checked.
        model.send("draw a lighthouse", {});
        const QString drawn = rig.selected();
        QTRY_VERIFY(model.runs().isEmpty());
        ChatMessage m = rig.lastMessage(drawn);
        QVERIFY(!m.pending.value_or(false));
        QCOMPARE(m.media->type, QString("image"));
        QCOMPARE(m.media->status, std::optional<QString>("done"));
        QVERIFY(m.media->url->startsWith("data:image/png;base64,"));
        QVERIFY(m.media->fileId);
        QCOMPARE(m.media->prompt, std::optional<QString>("draw a lighthouse"));
        // A picture comes back done, so no poll may be started for it.
        QVERIFY(model.videoPolls().isEmpty());

        // One check is answered as still running and the next as done. That makes two requests,
        // the first after 4 s and the second 6 s later.
        svc->module<ChatModule>()->jobPolls = 1;
        model.setSelection(std::nullopt);
        model.send("make a video of the sea", {});
        const QString filmed = rig.selected();
        QTRY_VERIFY(model.runs().isEmpty());
        m = rig.lastMessage(filmed);
        QVERIFY(!m.pending.value_or(false));
        QCOMPARE(m.media->type, QString("video"));
        QCOMPARE(m.media->status, std::optional<QString>("pending"));
        // The clock stands still during the run, so the start time can be compared exactly.
        QCOMPARE(m.media->startedAt, std::optional<double>(rig.clock.nowMs()));
        QCOMPARE(m.media->model, std::optional<QString>("tesmor-video-dev"));
        QVERIFY(m.media->job);
        QVERIFY(model.videoPolls().contains(m.id));
        rig.clock.advance(4s);
        QTRY_COMPARE(svc->countOf("GET", "/api/video"), 1);
        // The second wait begins once the first reply has been handled. Moving the clock before it
        // is registered would leave the poll waiting.
        QTRY_VERIFY(rig.clock.pendingDurations().contains(6000));
        rig.clock.advance(6s);
        QTRY_COMPARE(rig.lastMessage(filmed).media->status, std::optional<QString>("done"));
        QVERIFY(rig.lastMessage(filmed).media->fileId);
        QTRY_VERIFY(model.videoPolls().isEmpty());
    }

    void aPrivateChatAnswers() {
        ModelRig rig(*svc);
        AppModel& model = *rig.model;
        model.newPrivateChat();
        const QString id = rig.selected();
        model.send("keep this between us", {});
        QTRY_VERIFY(model.runs().isEmpty());
        QCOMPARE(chatRequests()[0].header("X-Tesmor-Private"), QByteArray("1"));
        QCOMPARE(rig.chat(id).messages.size(), 2);
        QCOMPARE(rig.lastMessage(id).content, ChatModule::answerText("keep this between us"));
        // Saving is delayed, so the file is written out now. Otherwise the text could be missing
        // merely because nothing had been saved yet.
        model.store()->flush();
        QVERIFY(!rig.fileOnDisk("alice").contains("between us"));
    }

    // An account change during a run: the pending answer is finished, and nothing of the run
    // reaches the next account's files or requests.
    void accountChangeDuringARun_data() {
        QTest::addColumn<bool>("switchAccount");
        QTest::newRow("sign-out") << false;
        QTest::newRow("another account") << true;
    }
    void accountChangeDuringARun() {
        QFETCH(bool, switchAccount);
        ModelRig rig(*svc);
        AppModel& model = *rig.model;
        // The second piece stays held, so the account changes in the middle of a stream with "A"
        // already stored.
        svc->script("POST", "/api/chat",
                    streamed({piece("Alice's answer"), piece(" goes on", true)}, kRoute));
        model.send("alice asks", {});
        const QString id = rig.selected();
        QTRY_COMPARE(rig.lastMessage(id).content, QString("A"));
        // Holds the number of the last request made before the change; the loop at the end looks
        // at the later ones only.
        const int firstRequestAfter = svc->requests().last().sequence;
        if (switchAccount)
            rig.signIn("bob");
        else
            model.signOut();
        // No waiting here: the change of account itself must end the runs.
        QVERIFY(model.runs().isEmpty());
        // Now the rest of the answer may go out, and the pauses and the clock give a leftover run
        // its chance to write or to ask for something.
        svc->release();
        QTest::qWait(100);
        rig.clock.advance(5s);
        QTest::qWait(100);
        model.store()->flush();

        ChatStore alice(&rig.clock, rig.chatsDir());
        alice.claim("alice");
        const ChatMessage answer = alice.chat(id)->messages.last();
        QCOMPARE(answer.content, QString("A"));
        QVERIFY(!answer.pending.value_or(false));
        // The answer already had some text, so it is closed as it stands, without the STOPPED
        // error that an empty one gets in aLateVideoResult().
        QVERIFY(!answer.error);
        QVERIFY(!rig.fileOnDisk("bob").contains("alice"));
        for (const DevRequest& r : svc->requests()) {
            if (r.sequence <= firstRequestAfter)
                continue;
            QVERIFY2(!r.body.contains("Alice"), r.method + " " + r.target);
            QVERIFY2(r.target != "/api/billing?fresh", r.method + " " + r.target);
            // Requests under alice's name are allowed only outside /api/, as signing out may still
            // need some.
            QVERIFY2(r.account != QString("alice") || !r.path.startsWith("/api/"), r.method + " " + r.target);
        }
    }

    // A video answer that has arrived when the account signs out, but whose run resumes only
    // after: its media goes nowhere, and the poll started for it ends at its first check.
    void aLateVideoResult() {
        ModelRig rig(*svc);
        AppModel& model = *rig.model;
        model.send("make a video of rain", {});
        const QString id = rig.selected();
        // The poll may come and go before the test can look at videoPolls(), so the changes are
        // counted instead.
        QSignalSpy polls(&model, &AppModel::videoPollsChanged);
        // The route is reported just before the result is handed back: the sign-out is queued
        // behind it, to run after the call ended and before the run resumes.
        bool queued = false;
        connect(model.store(), &ChatStore::chatsChanged, this, [&] {
            if (queued || !rig.lastMessage(id).route)
                return;
            // The sign-out causes chat changes of its own, so the flag keeps it from being queued
            // a second time.
            queued = true;
            // Called directly, signOut() would run in the middle of the store's own signal.
            // Queued, it runs when control is back in the event loop.
            QMetaObject::invokeMethod(
                this, [&] { model.signOut(); }, Qt::QueuedConnection);
        });
        QTRY_VERIFY(queued);
        QTRY_COMPARE(model.store()->owner(), std::nullopt);
        QTest::qWait(50);
        QCOMPARE(polls.count(), 2); // started, and ended at once
        QVERIFY(model.videoPolls().isEmpty());
        rig.clock.advance(30s);
        QTest::qWait(50);
        QCOMPARE(svc->countOf("GET", "/api/video"), 0);
        ChatStore alice(&rig.clock, rig.chatsDir());
        alice.claim("alice");
        const ChatMessage answer = alice.chat(id)->messages.last();
        // The result was there in time but its run resumed too late, so the saved answer has no
        // media. It also had no text at the sign-out, and is therefore stored as stopped.
        QVERIFY(!answer.media);
        QCOMPARE(answer.error->code, std::optional<QString>("STOPPED"));
    }

    // A long answer patches its chat faster than the save delay: the question and the answer so
    // far still reach the disk while it streams, at most about 5 s after the send.
    void theQuestionIsOnDiskWhileTheAnswerStreams() {
        ModelRig rig(*svc);
        AppModel& model = *rig.model;
        QList<DevChunk> pieces;
        // The first piece goes out at once and the other 29 are held. The loop releases 20 of
        // them, so 9 are left and the run is still going when the file is read.
        for (int i = 0; i < 30; ++i)
            pieces.append(piece("more ", i > 0));
        svc->script("POST", "/api/chat", streamed(pieces));
        model.send("the question that must not be lost", {});
        const QString id = rig.selected();
        QTRY_COMPARE(rig.lastMessage(id).content, QString("m"));
        for (int i = 0; i < 20; ++i) { // 6 s of patches, 0.3 s apart
            const QString before = rig.lastMessage(id).content;
            // The clock moves before the release, so the new piece arrives past the report
            // interval and is reported without a further move.
            rig.clock.advance(300ms);
            svc->release();
            QTRY_VERIFY(rig.lastMessage(id).content != before);
        }
        QVERIFY(model.runs().contains(id)); // still streaming
        // No flush() here: the save has to come about by itself although each patch follows the
        // last after 0.3 s.
        QTRY_VERIFY(rig.fileOnDisk("alice").contains("the question that must not be lost"));
        const auto onDisk = chatsFromJson(QJsonDocument::fromJson(rig.fileOnDisk("alice")).array());
        QVERIFY(onDisk && onDisk->size() == 1);
        const ChatMessage saved = onDisk->at(0).messages.last();
        // The file shows the answer as it was in mid-stream, still pending and with at least two
        // pieces of its text.
        QCOMPARE(saved.pending, std::optional<bool>(true));
        QVERIFY(saved.content.startsWith("more more"));
        // The remaining pieces are never released, so the run has to be stopped for the test to
        // end cleanly.
        model.stop();
        QTRY_VERIFY(model.runs().isEmpty());
    }

    // An answer that begins with an invisible U+FEFF keeps it, on the way in and on disk.
    void anInvisibleFirstCharacterStays() {
        ModelRig rig(*svc);
        // The three bytes are U+FEFF in UTF-8, which decoders often drop at the start of a text as
        // a byte order mark. The 50 ms delay lets them arrive on their own, so the first report
        // consists of nothing else.
        svc->script("POST", "/api/chat",
                    streamed({piece("\xEF\xBB\xBF"), piece("starts unseen", false, 50)}));
        rig.model->send("a question", {});
        const QString id = rig.selected();
        QTRY_VERIFY(rig.model->runs().isEmpty());
        // Built from UTF-16, so that no UTF-8 decoding can take the character out of the expected
        // text as well.
        const QString expected = QStringView(u"\uFEFFstarts unseen").toString();
        QCOMPARE(rig.lastMessage(id).content, expected);
        rig.model->store()->flush();
        // A second store reads the file afresh, which shows that the character also survives being
        // saved and loaded.
        ChatStore reader(&rig.clock, rig.chatsDir());
        reader.claim("alice");
        QCOMPARE(reader.chat(id)->messages.last().content, expected);
    }

    void aRunOfADeletedChatWritesNothing() {
        ModelRig rig(*svc);
        AppModel& model = *rig.model;
        svc->script("POST", "/api/chat", streamed({piece("Going"), piece(" on", true)}));
        model.send("soon deleted", {});
        const QString id = rig.selected();
        QTRY_COMPARE(rig.lastMessage(id).content, QString("G"));
        model.deleteChat(rig.chat(id));
        // The held piece is not released, so the run ends because of the deletion and not because
        // its stream is over. A poll, by contrast, lives on until its next check.
        QTRY_VERIFY(model.runs().isEmpty());
        // No late patch or closing step of the run may bring the chat back.
        QVERIFY(!model.store()->chat(id));
        QVERIFY(model.store()->chats().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAppModelRuns)
#include "tst_appmodel_runs.moc"
