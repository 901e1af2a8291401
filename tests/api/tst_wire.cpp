/*
 * Checks how a chat is converted between its local form and the form sent to the service, without
 * any network or files. The push tests build a local chat, pass it through WireChat::from and look
 * at the result, either as typed fields or as the JSON that toJson writes. The pull tests go the
 * other way, from JSON through WireChat::fromJson and then local, which takes an optional local
 * copy and a clock. The last tests cover the JSON layer alone: which input decodes at all, and
 * which keys are written. Each test builds its own values, so they share no state and can run in
 * any order.
 */
#include "api/Wire.h"
#include "support/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace tesmor;

namespace {

// Stops the whole run on malformed text, so a typo in a test literal can't be mistaken for a
// decoder that rejects its input.
QJsonObject parseObject(const char* text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad test JSON: %s", text);
    return doc.object();
}

ChatMessage message(const QString& id, const QString& role, const QString& content) {
    ChatMessage m;
    m.id = id;
    m.role = role;
    m.content = content;
    return m;
}

// The fields are filled by position, so a change to the order of Attachment's members has to be
// followed here and in the expected lists below. Leaving out dataUrl or fileId gives the cases the
// conversion tells apart: inline only, uploaded only, or both.
Attachment attachment(const QString& name, std::optional<QString> dataUrl, std::optional<QString> fileId) {
    return Attachment{name, "image/png", std::move(dataUrl), std::move(fileId), std::nullopt};
}

Media media(const QString& type) {
    Media m;
    m.type = type;
    return m;
}

// The two times differ on purpose: 1000 is the creation time and 2000 the update time, so a
// conversion that swapped them would show up.
Chat chat(QList<ChatMessage> messages) {
    return Chat{"chat-1", "Trip", 1000.0, 2000.0, std::move(messages)};
}

// Goes through toJson rather than the typed fields, because only the JSON shows whether a key was
// written at all. An index past the end gives an empty object instead of a failure, so a check
// that a key is absent says nothing unless the message is known to exist.
QJsonObject wireMessageJson(const WireChat& w, int index) {
    return w.toJson().value("messages").toArray().at(index).toObject();
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data supplies the rows for
// the slot with the same name without that ending.
class TestWire : public QObject {
    Q_OBJECT

private slots:
    // ---- Local to wire ----

    void pushLeavesOutPendingAnswers() {
        ChatMessage pending = message("a1", "assistant", "half");
        pending.pending = true;
        ChatMessage finished = message("a0", "assistant", "done");
        finished.pending = false; // false stays
        ChatMessage plain = message("u1", "user", "");

        // With its one message held back, the chat still carries a list, present but empty. It is
        // written as [] and not left out, since a missing key would read as undefined and fail the
        // comparison with an empty array.
        const WireChat onlyPending = WireChat::from(chat({pending}));
        QVERIFY(onlyPending.messages);
        QVERIFY(onlyPending.messages->isEmpty());
        QCOMPARE(onlyPending.toJson().value("messages"), QJsonValue(QJsonArray()));

        // The pending message is skipped and the others keep their order, so three local messages
        // become two: "u1", then "a0".
        const WireChat mixed = WireChat::from(chat({plain, finished, pending}));
        QCOMPARE(mixed.messages->size(), 2);
        QCOMPARE(mixed.messages->at(0).id, "u1");
        QCOMPARE(mixed.messages->at(1).id, "a0");
        // Empty content is still sent; streaming state and activity are not.
        QCOMPARE(wireMessageJson(mixed, 0).value("content"), QJsonValue(""));
        QCOMPARE(mixed.id, "chat-1");
        QCOMPARE(*mixed.title, "Trip");
        QCOMPARE(*mixed.createdAt, 1000.0);
        QCOMPARE(mixed.updatedAt, 2000.0);
    }

    // Covers three outcomes: no list or an empty list writes no key, a list in which nothing has a
    // file id writes [], and otherwise just the entries with a file id are written.
    void pushSendsAttachmentsByFileIdOnly() {
        ChatMessage none = message("m1", "user", "x");
        ChatMessage emptyList = message("m2", "user", "x");
        emptyList.attachments = QList<Attachment>{};
        ChatMessage inlineOnly = message("m3", "user", "x");
        inlineOnly.attachments =
            QList<Attachment>{attachment("a.png", "data:image/png;base64,AAAA", std::nullopt)};
        ChatMessage mixed = message("m4", "user", "x");
        Attachment dropped = attachment("c.png", "data:image/png;base64,CCCC", "f-c");
        // Being dropped locally doesn't hold an attachment back: it has the file id "f-c", so it
        // is still sent.
        dropped.dropped = true;
        mixed.attachments =
            QList<Attachment>{attachment("a.png", "data:image/png;base64,AAAA", std::nullopt),
                              attachment("b.png", "data:image/png;base64,BBBB", "f-b"), dropped};
        ChatMessage withActivity = message("m5", "assistant", "y");
        withActivity.activity = QJsonObject{{"phase", "done"}};
        withActivity.route = QJsonObject{{"model", "m"}};
        withActivity.error = MessageError{"CUT_OFF", "Cut off."};

        const WireChat w = WireChat::from(chat({none, emptyList, inlineOnly, mixed, withActivity}));
        QVERIFY(!wireMessageJson(w, 0).contains("attachments"));
        QVERIFY(!wireMessageJson(w, 1).contains("attachments"));
        // Unlike the empty list of "m2", this message did have an attachment, so the key is
        // written even though nothing in it could be sent.
        QCOMPARE(wireMessageJson(w, 2).value("attachments"), QJsonValue(QJsonArray()));
        // Of the three attachments of "m4", "a.png" falls out for want of a file id. The other two
        // keep their order.
        const QList<WireAttachment> expected{{"b.png", "image/png", "f-b"}, {"c.png", "image/png", "f-c"}};
        QCOMPARE(*w.messages->at(3).attachments, expected);
        // No inline data and no "dropped" go out.
        QCOMPARE(wireMessageJson(w, 3).value("attachments").toArray().at(0).toObject().keys(),
                 QStringList({"fileId", "mediaType", "name"}));
        // QJsonObject returns its keys sorted, so the expected list has to be alphabetical. Route
        // and error are sent, while activity stays local.
        QCOMPARE(wireMessageJson(w, 4).keys(), QStringList({"content", "error", "id", "role", "route"}));
    }

    void pushMedia_data() {
        QTest::addColumn<std::optional<QString>>("url");
        QTest::addColumn<std::optional<QString>>("sentURL");
        QTest::newRow("data URL") << std::optional<QString>("data:image/png;base64,AAAA")
                                  << std::optional<QString>();
        QTest::newRow("plain http") << std::optional<QString>("http://cdn.example/v.mp4")
                                    << std::optional<QString>();
        QTest::newRow("upper-case scheme")
            << std::optional<QString>("HTTPS://cdn.example/v.mp4") << std::optional<QString>();
        QTest::newRow("https") << std::optional<QString>("https://cdn.example/v.mp4")
                               << std::optional<QString>("https://cdn.example/v.mp4");
        QTest::newRow("none") << std::optional<QString>() << std::optional<QString>();
    }
    void pushMedia() {
        QFETCH(std::optional<QString>, url);
        QFETCH(std::optional<QString>, sentURL);
        ChatMessage m = message("a", "assistant", "");
        Media video = media("video");
        video.url = url;
        // The file id is sent in every row, including those where the address is withheld, so the
        // media can still be identified on the other side.
        video.fileId = "f1";
        video.prompt = "a cat";
        video.dropped = true;
        m.media = video;
        // Copies the media out, because the WireChat it belongs to is a temporary that is gone at
        // the end of this statement.
        const WireMedia sent = *WireChat::from(chat({m})).messages->at(0).media;
        QCOMPARE(sent.url, sentURL);
        QCOMPARE(sent.status, std::optional<QString>("done")); // no status is sent as done
        QCOMPARE(sent.fileId, std::optional<QString>("f1"));
        QCOMPARE(sent.prompt, std::optional<QString>("a cat"));
        // The media has neither a job nor an operation, so no operation is made up for it.
        QVERIFY(!sent.operation);
        QVERIFY(!sent.toJson().contains("dropped"));
    }

    void pushCarriesOnlyTheJobToken() {
        ChatMessage m = message("a", "assistant", "");
        Media song = media("music");
        song.status = "pending";
        song.job = "job-1";
        // The token here disagrees with the job field to show which one wins. The operation that
        // is sent is built anew as {"job": "job-1"}, so "secret" and "n" never leave the client.
        song.operation = QJsonObject{{"job", "other"}, {"secret", "x"}, {"n", 3}};
        song.requestId = "r1";
        song.lyrics = "la la";
        song.startedAt = 5.0;
        m.media = song;
        const WireMedia sent = *WireChat::from(chat({m})).messages->at(0).media;
        QCOMPARE(sent.operation, std::optional<QJsonValue>(QJsonObject{{"job", "job-1"}}));
        QCOMPARE(sent.status, std::optional<QString>("pending"));
        QCOMPARE(sent.requestId, std::optional<QString>("r1"));
        QCOMPARE(sent.lyrics, std::optional<QString>("la la"));
        QCOMPARE(sent.startedAt, std::optional<double>(5.0));

        // Without `job`, the token comes from the operation's string member.
        song.job.reset();
        // The message holds its own copy of the media, so each change to `song` has to be assigned
        // again before the next conversion.
        m.media = song;
        QCOMPARE(WireChat::from(chat({m})).messages->at(0).media->operation,
                 std::optional<QJsonValue>(QJsonObject{{"job", "other"}}));
        // A numeric "job" is no token: nothing is sent.
        song.operation = QJsonObject{{"job", 7}};
        m.media = song;
        QVERIFY(!WireChat::from(chat({m})).messages->at(0).media->operation);
    }

    // ---- Wire to local ----

    void pullFillsDefaults() {
        ManualClock clock;
        // The first message has a role that is neither user nor assistant and no content, and the
        // third has a role in the wrong case. Title is present but empty, and createdAt is
        // missing.
        const auto w = WireChat::fromJson(parseObject(R"({"id":"c","updatedAt":50,"title":"",
            "messages":[{"id":"m1","role":"system"},{"id":"m2","role":"assistant","content":"hi"},
                        {"id":"m3","role":"Assistant","content":"x","attachments":[]}]})"));
        QVERIFY(w);
        const Chat local = w->local(std::nullopt, clock);
        QCOMPARE(local.title, "New chat");
        // A missing creation time is taken from updatedAt, here 50.
        QCOMPARE(local.createdAt, 50.0);
        QCOMPARE(local.updatedAt, 50.0);
        QCOMPARE(local.messages.size(), 3);
        QCOMPARE(local.messages[0].role, "user");
        QCOMPARE(local.messages[0].content, "");
        QVERIFY(!local.messages[0].attachments);
        QCOMPARE(local.messages[1].role, "assistant");
        QCOMPARE(local.messages[2].role, "user"); // only exactly "assistant" is an answer
        // An empty list on the wire stays an empty list, distinct from the first message, where
        // the missing key gives no list at all.
        QCOMPARE(local.messages[2].attachments, std::optional<QList<Attachment>>(QList<Attachment>{}));
        QVERIFY(!local.messages[1].pending);
        QVERIFY(!local.messages[1].activity);

        // With createdAt given, 3 is kept although updatedAt is 7. A missing title gets the same
        // default as an empty one, and a missing message list becomes an empty one.
        const auto bare = WireChat::fromJson(parseObject(R"({"id":"c","updatedAt":7,"createdAt":3})"));
        const Chat bareLocal = bare->local(std::nullopt, clock);
        QCOMPARE(bareLocal.title, "New chat");
        QCOMPARE(bareLocal.createdAt, 3.0);
        QVERIFY(bareLocal.messages.isEmpty());
    }

    // Inline data isn't sent, so a pull has to take it from the local copy. The file id is the
    // link between the two, and it is looked up across the whole chat rather than message by
    // message.
    void pullPutsBackInlineDataByFileId() {
        ManualClock clock;
        // The local copy: an uploaded attachment and an image still held inline.
        ChatMessage user = message("u", "user", "look");
        // "b.png" has no file id, so it is lost on push and doesn't come back in the merged list,
        // even though the local copy still holds it.
        user.attachments = QList<Attachment>{attachment("a.png", "data:image/png;base64,AAAA", "f-a"),
                                             attachment("b.png", "data:image/png;base64,BBBB", std::nullopt)};
        ChatMessage answer = message("a", "assistant", "");
        Media image = media("image");
        image.url = "data:image/png;base64,IIII";
        image.fileId = "f-i";
        image.status = "done";
        answer.media = image;
        ChatMessage later = message("u2", "user", "again");
        // Uses the file id of the first message's attachment again with newer data, to settle
        // which data is used when one id occurs twice.
        later.attachments = QList<Attachment>{attachment("a2.png", "data:image/png;base64,NEWER", "f-a")};
        const Chat original = chat({user, answer, later});

        // Goes through actual JSON text and back before comparing, so a field that toJson or
        // fromJson loses or changes breaks the equality.
        const WireChat pushed = WireChat::from(original);
        const auto reread =
            WireChat::fromJson(QJsonDocument::fromJson(QJsonDocument(pushed.toJson()).toJson()).object());
        QVERIFY(reread);
        QCOMPARE(*reread, pushed);

        const Chat merged = reread->local(original, clock);
        // Name and type come from the wire entry of the first message, the data from the later
        // message that shares "f-a".
        const QList<Attachment> expected{
            {"a.png", "image/png", "data:image/png;base64,NEWER", "f-a", std::nullopt}};
        QCOMPARE(*merged.messages[0].attachments, expected); // the later entry for "f-a" wins
        QCOMPARE(merged.messages[1].media->url, std::optional<QString>("data:image/png;base64,IIII"));

        // With no local copy the attachment has no data and the media keeps the wire address.
        QVERIFY(pushed.messages && pushed.messages->size() > 1 && pushed.messages->at(1).media);
        // Works on copies, so `pushed` keeps its media without an address while `withURL` gets
        // one.
        QList<WireMessage> messages = *pushed.messages;
        messages[1].media->url = "https://cdn.example/i.png";
        WireChat withURL = pushed;
        withURL.messages = messages;
        const Chat fresh = withURL.local(std::nullopt, clock);
        QVERIFY(!fresh.messages[0].attachments->at(0).dataUrl);
        QCOMPARE(fresh.messages[1].media->url, std::optional<QString>("https://cdn.example/i.png"));
        // A local copy's data URL replaces the wire address for the same file.
        QCOMPARE(withURL.local(original, clock).messages[1].media->url,
                 std::optional<QString>("data:image/png;base64,IIII"));
    }

    void pullMediaJobAndStart() {
        // The fraction shows the rounding: .6 goes up, so the start time below ends in 001 and not
        // in 000.
        ManualClock clock(1'700'000'000'000.6);
        const auto w = WireChat::fromJson(parseObject(R"({"id":"c","updatedAt":1,"messages":[
            {"id":"v","role":"assistant","media":{"type":"video","status":"pending","operation":{"job":"j-1","x":1}}},
            {"id":"d","role":"assistant","media":{"type":"image","status":"done"}},
            {"id":"n","role":"assistant","media":{"type":"music","operation":{"job":5}}},
            {"id":"s","role":"assistant","media":{"type":"music","status":"pending","startedAt":42}}]})"));
        QVERIFY(w);
        const Chat local = w->local(std::nullopt, clock);
        const Media video = *local.messages[0].media;
        // The token is copied out into job while the operation is kept whole, "x" included. The
        // push direction is stricter and sends the token alone.
        QCOMPARE(video.job, std::optional<QString>("j-1"));
        QCOMPARE(video.operation, std::optional<QJsonValue>(QJsonObject{{"job", "j-1"}, {"x", 1}}));
        QCOMPARE(video.startedAt, std::optional<double>(1'700'000'000'001.0)); // now, whole milliseconds
        // The current time is filled in just for pending media that lacks a start time. Finished
        // media stays without one.
        QVERIFY(!local.messages[1].media->startedAt);
        // As on push, a number under "job" doesn't count as a token.
        QVERIFY(!local.messages[2].media->job);
        QVERIFY(!local.messages[2].media->status); // an absent status stays absent locally
        // Without a status the media isn't treated as pending, so it gets no start time either.
        QVERIFY(!local.messages[2].media->startedAt);
        // A start time from the wire is kept and not replaced by the clock.
        QCOMPARE(local.messages[3].media->startedAt, std::optional<double>(42.0));
    }

    // ---- JSON ----

    void decodingRules_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("minimal") << QByteArray(R"({"id":"c","updatedAt":1})") << true;
        QTest::newRow("nulls are absent")
            << QByteArray(R"({"id":"c","updatedAt":1,"title":null,"createdAt":null,"messages":null})")
            << true;
        QTest::newRow("unknown keys") << QByteArray(R"({"id":"c","updatedAt":1,"extra":[1,2]})") << true;
        QTest::newRow("no updatedAt") << QByteArray(R"({"id":"c"})") << false;
        QTest::newRow("no id") << QByteArray(R"({"updatedAt":1})") << false;
        QTest::newRow("updatedAt as text") << QByteArray(R"({"id":"c","updatedAt":"1"})") << false;
        QTest::newRow("title as number") << QByteArray(R"({"id":"c","updatedAt":1,"title":3})") << false;
        // From here on the fault lies inside a message. One bad message, or one bad part of it,
        // rejects the whole chat; it is not skipped.
        QTest::newRow("message without role")
            << QByteArray(R"({"id":"c","updatedAt":1,"messages":[{"id":"m"}]})") << false;
        // Content may be missing, as the pull tests show, but when it is there it has to be text.
        QTest::newRow("message with numeric content")
            << QByteArray(R"({"id":"c","updatedAt":1,"messages":[{"id":"m","role":"user","content":1}]})")
            << false;
        QTest::newRow("media without type")
            << QByteArray(R"({"id":"c","updatedAt":1,"messages":[{"id":"m","role":"user","media":{}}]})")
            << false;
        QTest::newRow("attachment without mediaType")
            << QByteArray(
                   R"({"id":"c","updatedAt":1,"messages":[{"id":"m","role":"user","attachments":[{"name":"a"}]}]})")
            << false;
        QTest::newRow("error without message")
            << QByteArray(
                   R"({"id":"c","updatedAt":1,"messages":[{"id":"m","role":"user","error":{"code":"X"}}]})")
            << false;
        // The route is carried as it is, so even a mixed array is accepted.
        QTest::newRow("route of any JSON")
            << QByteArray(
                   R"({"id":"c","updatedAt":1,"messages":[{"id":"m","role":"user","route":[true,1,"x"]}]})")
            << true;
    }
    void decodingRules() {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        // Text that doesn't parse becomes an empty object here, which fails for lack of an id.
        // Rows therefore need well-formed JSON, or they test something other than what their name
        // says.
        QCOMPARE(WireChat::fromJson(QJsonDocument::fromJson(json).object()).has_value(), decodes);
    }

    // Unset optional fields leave no key behind, not even a null. For the message that includes
    // content, which is unset here and differs from the empty text that a push sends.
    void absentFieldsAreNotWritten() {
        WireChat w;
        w.id = "c";
        w.updatedAt = 3;
        QCOMPARE(w.toJson(), QJsonObject({{"id", "c"}, {"updatedAt", 3}}));
        WireMessage m;
        m.id = "m";
        m.role = "user";
        // Filled by position with just the type set, so a new or moved member of WireMedia affects
        // this line.
        m.media = WireMedia{"image", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
        QCOMPARE(m.toJson(),
                 QJsonObject({{"id", "m"}, {"role", "user"}, {"media", QJsonObject{{"type", "image"}}}}));
    }
};

// Runs with a core application and no GUI, so the test needs no display. The moc include after it
// is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestWire)
#include "tst_wire.moc"
