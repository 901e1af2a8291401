/*
 * Takes chats, messages, media and attachments to JSON and back, and checks the rules that go with
 * them: which input is refused, what counts as equal, where a media item finds its job token and
 * which ids may be synced. Decoders return an optional, so a refused value shows as an empty
 * result and must be tested before it is dereferenced. The round-trip tests start from model
 * values built by fullMessage, while the tests of odd or broken input write JSON by hand and read
 * it through parse.
 */
#include "api/Models.h"

#include <QJsonDocument>
#include <QSet>
#include <QTest>

using namespace tesmor;

namespace {
// Wraps the text in an array and takes the first element, so that a bare value such as "video" can
// be parsed like an object. Text that is not JSON stops the run through qFatal; otherwise a typing
// slip in a row could pass for a decode failure.
QJsonValue parse(const char* text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text + "]", &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", text);
    return doc.array().at(0);
}

// Fills the optional fields too, so a field lost on the way out or back breaks the equality
// checks. An optional field added to the message is covered by the round trip only once it is set
// here.
ChatMessage fullMessage() {
    ChatMessage m;
    m.id = "m1";
    m.role = "assistant";
    m.content = "hi";
    m.attachments =
        QList<Attachment>{{"a.png", "image/png", "data:image/png;base64,AAAA", std::nullopt, false}};
    m.route = QJsonObject{{"model", "x"}, {"n", 1.5}};
    // The null among the steps has to survive as an element; dropping it would shorten the list
    // and move the 1 to the front.
    m.activity = QJsonObject{{"phase", "done"}, {"steps", QJsonArray{QJsonValue::Null, 1}}};
    // False rather than true, since false is the value most easily confused with an absent field.
    m.pending = false;
    m.error = MessageError{"STOPPED", "Stopped."};
    Media media;
    media.type = "video";
    media.status = "pending";
    media.operation = QJsonObject{{"job", "j1"}};
    // Too large for a 32-bit integer, yet well below 2^53, so a double holds it exactly and the
    // comparison after the trip through text can be exact.
    media.startedAt = 1700000000123.0;
    m.media = media;
    return m;
}
} // namespace

class TestModels : public QObject {
    Q_OBJECT
private slots:
    void roundTripKeepsEveryField() {
        // The second message has none of the optional fields, so one chat covers both the fullest
        // and the barest form.
        Chat chat{"c1", "T", 1.0, 2.0, {fullMessage(), {"m2", "user", "", std::nullopt, {}, {}, {}, {}, {}}}};
        const QJsonArray json = toJson(QList<Chat>{chat});
        // Through text, as the chats file goes.
        const QJsonValue reread = QJsonDocument::fromJson(QJsonDocument(json).toJson()).array();
        const auto back = chatsFromJson(reread);
        QVERIFY(back);
        QCOMPARE(back->size(), 1);
        QVERIFY(back->at(0) == chat);
        // Absent optionals are left out, never written as null.
        const QJsonObject second = json.at(0).toObject().value("messages").toArray().at(1).toObject();
        // QJsonObject returns its keys sorted, hence the alphabetical order here instead of the
        // order of the fields.
        QCOMPARE(second.keys(), QStringList({"content", "id", "role"}));
    }

    // A large list: every chat comes back in its place, and one that does not decode, wherever
    // it is, fails the whole list.
    void aLargeListKeepsItsOrderAndFailsWhole_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("broken"); // -1: none
        QTest::newRow("whole") << 1000 << -1;
        // 777 is odd, so a list handled in equal halves would leave one chat over, and losing it
        // would show here.
        QTest::newRow("uneven") << 777 << -1;
        QTest::newRow("first broken") << 1000 << 0;
        // Index 999 is the last of 1000, so the failure must be noticed even after every other
        // chat has decoded.
        QTest::newRow("last broken") << 1000 << 999;
        QTest::newRow("middle broken") << 777 << 400;
    }
    void aLargeListKeepsItsOrderAndFailsWhole() {
        QFETCH(int, count);
        QFETCH(int, broken);
        QList<Chat> chats;
        for (int i = 0; i < count; ++i)
            chats.append(
                Chat{QString("c%1").arg(i), QString("T%1").arg(i), double(i), double(i), {fullMessage()}});
        QJsonArray json = toJson(chats);
        if (broken >= 0) {
            // This is a copy; removing the title changes nothing in the list until replace puts
            // the object back.
            QJsonObject chat = json.at(broken).toObject();
            chat.remove("title");
            json.replace(broken, chat);
        }
        const auto back = chatsFromJson(json);
        if (broken >= 0) {
            // The result is empty, not a list of the 999 or 776 good chats, so a caller cannot
            // take a partial list for the whole. The return keeps the empty optional from being
            // dereferenced below.
            QVERIFY(!back);
            return;
        }
        QVERIFY(back);
        // Id, title and times all come from the index, so two chats that changed places would make
        // the lists differ.
        QVERIFY(*back == chats);
    }

    void pendingFalseDiffersFromAbsent() {
        ChatMessage a{"m", "assistant", "x", {}, {}, {}, false, {}, {}};
        ChatMessage b = a;
        b.pending.reset();
        // An optional holding false is not equal to an empty one, and the JSON keeps them apart by
        // writing the key or leaving it out.
        QVERIFY(!(a == b));
        QVERIFY(a.toJson().contains("pending"));
        QCOMPARE(a.toJson().value("pending"), QJsonValue(false));
        QVERIFY(!b.toJson().contains("pending"));
        QVERIFY(ChatMessage::fromJson(a.toJson()) == a);
        QVERIFY(ChatMessage::fromJson(b.toJson()) == b);
    }

    void nullsAndFreeFormValues() {
        // A null optional is absent; a null inside a free-form value stays null.
        const auto media = Media::fromJson(parse(R"({"type":"image","operation":null,"url":null})"));
        QVERIFY(media);
        QVERIFY(!media->operation);
        QVERIFY(!media->url);
        const auto inner = Media::fromJson(parse(R"({"type":"image","operation":{"a":null,"b":[null]}})"));
        QVERIFY(inner && inner->operation);
        // A missing key would give an undefined value, for which isNull is false, so this also
        // shows that the key was kept.
        QVERIFY(inner->operation->toObject().value("a").isNull());
        QVERIFY(inner->operation->toObject().value("b").toArray().at(0).isNull());

        const auto route = ChatMessage::fromJson(
            parse(R"({"id":"m","role":"assistant","content":"","route":[true,1,1.5,"1",null,{},[]]})"));
        QVERIFY(route && route->route);
        const QJsonArray a = route->route->toArray();
        // Seven elements, the null counted: it holds its place, so the indexes below match the
        // text above.
        QCOMPARE(a.size(), 7);
        QVERIFY(a[0].isBool());
        QVERIFY(a[1].isDouble() && a[1].toDouble() == 1.0);
        QVERIFY(a[2].isDouble() && a[2].toDouble() == 1.5);
        QVERIFY(a[3].isString());
        QVERIFY(a[4].isNull());
        QVERIFY(a[5].isObject() && a[5].toObject().isEmpty());
        QVERIFY(a[6].isArray() && a[6].toArray().isEmpty());
        // true is never the number 1; 1 and 1.0 are the same number.
        QVERIFY(QJsonValue(true) != QJsonValue(1));
        QVERIFY(QJsonValue(1) == QJsonValue(1.0));
    }

    void decodeFailures_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("json");
        QTest::newRow("chat without messages") << "chat"
                                               << R"({"id":"c","title":"t","createdAt":1,"updatedAt":1})";
        // "1" is not converted to the number 1; the types must match as they stand.
        QTest::newRow("chat time as text")
            << "chat"
            << R"({"id":"c","title":"t","createdAt":"1","updatedAt":1,"messages":[]})";
        // The fault lies one level down, in a message, and still fails the whole chat.
        QTest::newRow("message without content")
            << "chat"
            << R"({"id":"c","title":"t","createdAt":1,"updatedAt":1,"messages":[{"id":"m","role":"user"}]})";
        QTest::newRow("pending as number") << "message"
                                           << R"({"id":"m","role":"user","content":"","pending":1})";
        // The attachment has a name but no mediaType. One bad entry fails the message instead of
        // being skipped.
        QTest::newRow("bad attachment")
            << "message"
            << R"({"id":"m","role":"user","content":"","attachments":[{"name":"a"}]})";
        QTest::newRow("attachments not a list")
            << "message"
            << R"({"id":"m","role":"user","content":"","attachments":{}})";
        QTest::newRow("error without message")
            << "message"
            << R"({"id":"m","role":"user","content":"","error":{"code":"X"}})";
        QTest::newRow("media without type") << "message"
                                            << R"({"id":"m","role":"user","content":"","media":{}})";
        QTest::newRow("media startedAt as bool") << "media"
                                                 << R"({"type":"video","startedAt":true})";
        QTest::newRow("not an object") << "media"
                                       << R"("video")";
        QTest::newRow("dropped as text") << "attachment"
                                         << R"({"name":"a","mediaType":"b","dropped":"true"})";
    }
    void decodeFailures() {
        QFETCH(QString, kind);
        QFETCH(QString, json);
        // The temporary from toUtf8 lives until the end of this statement, which is long enough
        // because parse uses the pointer only during the call.
        const QJsonValue v = parse(json.toUtf8().constData());
        bool decoded = true;
        // A broken chat must be refused both alone and as the only element of a list; if either
        // decoder accepts it, the check below fails.
        if (kind == "chat")
            decoded = Chat::fromJson(v).has_value() || chatsFromJson(QJsonArray{v}).has_value();
        else if (kind == "message")
            decoded = ChatMessage::fromJson(v).has_value();
        else if (kind == "media")
            decoded = Media::fromJson(v).has_value();
        else
            decoded = Attachment::fromJson(v).has_value();
        QVERIFY(!decoded);
    }

    void unknownKeysAreIgnored() {
        const auto a =
            Attachment::fromJson(parse(R"({"name":"a","mediaType":"b","extra":[1],"fileId":"f"})"));
        QVERIFY(a);
        // The unknown "extra" leaves no trace, while fileId lands in the fourth field and the
        // absent third and fifth stay empty.
        QVERIFY(*a == (Attachment{"a", "b", std::nullopt, "f", std::nullopt}));
    }

    void jobToken_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("token"); // "-" for none
        QTest::newRow("operation string") << R"({"type":"video","operation":{"job":"op"}})"
                                          << "op";
        // The item itself decodes, because operation may hold any JSON; the number 5 just does not
        // count as a token.
        QTest::newRow("operation number") << R"({"type":"video","operation":{"job":5}})"
                                          << "-";
        QTest::newRow("operation not object") << R"({"type":"video","operation":"op"})"
                                              << "-";
        // Both places hold a string, and the item's own job is taken before the one inside
        // operation.
        QTest::newRow("job wins") << R"({"type":"video","job":"own","operation":{"job":"op"}})"
                                  << "own";
        QTest::newRow("nothing") << R"({"type":"video"})"
                                 << "-";
    }
    void jobToken() {
        QFETCH(QString, json);
        QFETCH(QString, token);
        const auto media = Media::fromJson(parse(json.toUtf8().constData()));
        QVERIFY(media);
        QCOMPARE(media->jobToken().value_or("-"), token);
    }

    void attachmentHashFollowsEquality() {
        // The two differ only in which field holds an empty string and which is absent, so neither
        // equality nor the set may treat the two states alike.
        const Attachment a{"a", "b", std::nullopt, "", std::nullopt};
        const Attachment b{"a", "b", "", std::nullopt, std::nullopt};
        QVERIFY(!(a == b));
        QSet<Attachment> set{a, b, a};
        QCOMPARE(set.size(), 2);
        // Equal values must hash alike. Nothing is asked of the hashes of a and b, since unequal
        // values may collide.
        QCOMPARE(qHash(a), qHash(Attachment(a)));
    }

    void makeIds() {
        QSet<QString> seen;
        // Starts as 36 zeros, one counter for each character of the alphabet, at the same index.
        QList<int> counts(36);
        const QString alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (int i = 0; i < 2000; ++i) {
            const QString id = IDs::make();
            QCOMPARE(id.size(), 12);
            for (QChar c : id) {
                const int at = alphabet.indexOf(c);
                QVERIFY2(at >= 0, qPrintable(id));
                ++counts[at];
            }
            QVERIFY(IDs::isSyncable(id));
            seen.insert(id);
        }
        // With 36^12 possible ids, about 4.7 * 10^18, a repeat among 2000 by chance is out of the
        // question in practice.
        QCOMPARE(seen.size(), 2000);
        // 24,000 draws over 36 characters: each near 667; a stuck or skewed draw would fall far out.
        for (int c : counts)
            QVERIFY2(c > 450 && c < 900, qPrintable(QString::number(c)));
    }

    void syncable_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("ok");
        // Both limits are inclusive: 4 and 64 characters pass, 3 and 65 do not. This row also
        // shows that capitals, hyphen and underscore are allowed, though makeIds expects none of
        // them.
        QTest::newRow("4") << "aB-_" << true;
        QTest::newRow("64") << QString(64, 'x') << true;
        QTest::newRow("3") << "abc" << false;
        QTest::newRow("65") << QString(65, '9') << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "abc.def" << false;
        QTest::newRow("space") << "abc def" << false;
        QTest::newRow("slash") << "abc/def" << false;
        // Being a letter in Unicode is not enough: é is refused, and so is the plain e followed by
        // a combining accent in the next row.
        QTest::newRow("accent") << QString::fromUtf8("abcdé") << false;
        QTest::newRow("combining") << QString::fromUtf8("abcde\u0301") << false;
    }
    void syncable() {
        QFETCH(QString, id);
        QFETCH(bool, ok);
        QCOMPARE(IDs::isSyncable(id), ok);
    }
};

QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
