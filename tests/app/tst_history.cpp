/*
 * Checks which messages of a chat AppModel::history() sends back to the service and in what form.
 * Most cases are rows of one table, each a JSON message with the JSON expected for it, or null
 * when it must be left out. A row is parsed into a ChatMessage, run through history() as a list of
 * one, and compared again as JSON. A second test uses several messages to check that dropping one
 * leaves the others in order.
 */
#include "app/AppModel.h"

#include <QJsonArray>
#include <QTest>

using namespace tesmor;

namespace {

// A row that doesn't parse is a mistake in the table, so the run ends here rather than
// dereferencing an empty result.
ChatMessage message(const QJsonObject& json) {
    auto m = ChatMessage::fromJson(json);
    if (!m)
        qFatal("bad message in the table");
    return *m;
}

QJsonObject base(const char* role, const char* content) {
    return QJsonObject{{"id", "m1"}, {"role", role}, {"content", content}};
}

// Takes the object by value, so the caller's copy stays as it was and calls can be nested to set
// several keys. A key already there is replaced.
QJsonObject with(QJsonObject object, const char* key, const QJsonValue& value) {
    object.insert(key, value);
    return object;
}

} // namespace

Q_DECLARE_METATYPE(QJsonObject)

class TestHistory : public QObject {
    Q_OBJECT

private slots:
    // Each message alone: what goes back to the service (null: left out).
    void eachMessage_data() {
        QTest::addColumn<QJsonObject>("in");
        // A QJsonValue rather than an object, because a default one is null and can stand for a
        // dropped message.
        QTest::addColumn<QJsonValue>("out");
        const QJsonObject cutOff{{"code", "CUT_OFF"}, {"message", "cut"}};
        const QJsonObject other{{"code", "RATE_LIMIT"}, {"message", "slow down"}};
        const QJsonObject noCode{{"message", "failed"}};
        const QJsonObject pdf{{"name", "a.pdf"}, {"mediaType", "application/pdf"}, {"fileId", "file1"}};
        const QJsonObject image{
            {"type", "image"}, {"prompt", "a cat"}, {"fileId", "img1"}, {"status", "done"}};
        const QJsonObject fromFile{
            {"name", "generated-image.png"}, {"mediaType", "image/png"}, {"fileId", "img1"}};
        const QString webp = "data:image/webp;base64,AAAA";

        QTest::newRow("plain user text stays") << base("user", "hi") << QJsonValue(base("user", "hi"));
        // Only a truly empty string counts as empty; the content isn't trimmed first.
        QTest::newRow("one space is content") << base("user", " ") << QJsonValue(base("user", " "));
        QTest::newRow("empty, nothing else: dropped") << base("assistant", "") << QJsonValue();
        QTest::newRow("empty with a file stays")
            << with(base("user", ""), "attachments", QJsonArray{pdf})
            << QJsonValue(with(base("user", ""), "attachments", QJsonArray{pdf}));
        QTest::newRow("empty with an empty file list: dropped")
            << with(base("user", ""), "attachments", QJsonArray{}) << QJsonValue();
        // CUT_OFF is the one code in this table that lets a message with an error through, and
        // only when it has text. The error goes back along with it.
        QTest::newRow("cut off with text stays, error and all")
            << with(base("assistant", "half"), "error", cutOff)
            << QJsonValue(with(base("assistant", "half"), "error", cutOff));
        QTest::newRow("cut off without text: dropped")
            << with(base("assistant", ""), "error", cutOff) << QJsonValue();
        QTest::newRow("another code: dropped")
            << with(base("assistant", "text"), "error", other) << QJsonValue();
        QTest::newRow("no code: dropped") << with(base("assistant", "text"), "error", noCode) << QJsonValue();
        QTest::newRow("pending with text: dropped")
            << with(base("assistant", "so far"), "pending", true) << QJsonValue();
        // It is the value of pending that counts, not whether the key is there, and the key is
        // kept in the output.
        QTest::newRow("not pending any more stays")
            << with(base("assistant", "done"), "pending", false)
            << QJsonValue(with(base("assistant", "done"), "pending", false));

        // The empty content is filled with words built from the prompt, and the file id becomes an
        // attachment. The media has no mediaType, so image/png is assumed, and the media itself
        // stays in the message.
        QJsonObject imageOut = with(base("assistant", "[Tesmor generated an image: a cat]"), "media", image);
        imageOut.insert("attachments", QJsonArray{fromFile});
        QTest::newRow("image by file id")
            << with(base("assistant", ""), "media", image) << QJsonValue(imageOut);

        // The type must come from mediaType and not from the WebP data URL, and the attachment
        // must carry the file id alone.
        QJsonObject jpeg = image;
        jpeg.insert("mediaType", "image/jpeg");
        jpeg.insert("url", webp); // a file id wins over a data URL
        QJsonObject jpegOut = with(base("assistant", "Here it is."), "media", jpeg);
        jpegOut.insert("attachments", QJsonArray{pdf, QJsonObject{{"name", "generated-image.png"},
                                                                  {"mediaType", "image/jpeg"},
                                                                  {"fileId", "img1"}}});
        // Text that is already there isn't replaced by the generated words, and the image goes
        // after the PDF rather than in its place.
        QJsonObject jpegIn = with(base("assistant", "Here it is."), "media", jpeg);
        jpegIn.insert("attachments", QJsonArray{pdf});
        QTest::newRow("text kept, image appended to its files") << jpegIn << QJsonValue(jpegOut);

        // Without a file id or mediaType the type is read from the URL, between "data:" and the
        // semicolon. There is no prompt either, so the words end without a colon.
        const QJsonObject inline_{{"type", "image"}, {"url", webp}};
        QTest::newRow("image by data URL")
            << with(base("assistant", ""), "media", inline_)
            << QJsonValue(with(
                   with(base("assistant", "[Tesmor generated an image]"), "media", inline_), "attachments",
                   QJsonArray{QJsonObject{
                       {"name", "generated-image.png"}, {"mediaType", "image/webp"}, {"dataUrl", webp}}}));
        // Nothing stands between "data:" and the semicolon, so the type falls back to image/png
        // while the URL is passed on unaltered.
        const QJsonObject untyped{{"type", "image"}, {"url", "data:;base64,AAAA"}};
        QTest::newRow("data URL without a type is PNG")
            << with(base("assistant", ""), "media", untyped)
            << QJsonValue(with(with(base("assistant", "[Tesmor generated an image]"), "media", untyped),
                               "attachments",
                               QJsonArray{QJsonObject{{"name", "generated-image.png"},
                                                      {"mediaType", "image/png"},
                                                      {"dataUrl", "data:;base64,AAAA"}}}));
        // With no semicolon to stop at, the type runs to the end of the URL: image/gif.
        const QJsonObject noSemicolon{{"type", "image"}, {"url", "data:image/gif"}};
        QTest::newRow("data URL without a semicolon")
            << with(base("assistant", "x"), "media", noSemicolon)
            << QJsonValue(with(with(base("assistant", "x"), "media", noSemicolon), "attachments",
                               QJsonArray{QJsonObject{{"name", "generated-image.png"},
                                                      {"mediaType", "image/gif"},
                                                      {"dataUrl", "data:image/gif"}}}));
        // A web address is neither a file id nor a data URL, so no attachments key may appear at
        // all.
        const QJsonObject webImage{{"type", "image"}, {"url", "https://example.com/a.png"}};
        QTest::newRow("image only on the web: words, no file")
            << with(base("assistant", ""), "media", webImage)
            << QJsonValue(with(base("assistant", "[Tesmor generated an image]"), "media", webImage));
        // The file id is there, yet only images become attachments; a song is sent as words.
        const QJsonObject song{{"type", "music"}, {"status", "done"}, {"fileId", "song1"}};
        QTest::newRow("song without a prompt: no colon, no file")
            << with(base("assistant", ""), "media", song)
            << QJsonValue(with(base("assistant", "[Tesmor generated a song]"), "media", song));
        const QJsonObject video{{"type", "video"}, {"prompt", "waves"}, {"fileId", "vid1"}};
        QTest::newRow("video with a prompt")
            << with(base("assistant", ""), "media", video)
            << QJsonValue(with(base("assistant", "[Tesmor generated a video: waves]"), "media", video));
        const QJsonObject odd{{"type", "hologram"}};
        QTest::newRow("any other type reads as a video")
            << with(base("assistant", ""), "media", odd)
            << QJsonValue(with(base("assistant", "[Tesmor generated a video]"), "media", odd));
    }
    void eachMessage() {
        QFETCH(QJsonObject, in);
        QFETCH(QJsonValue, out);
        const QList<ChatMessage> sent = AppModel::history({message(in)});
        // Null means the message must be gone from the list, not sent in an emptied form.
        if (out.isNull()) {
            QVERIFY(sent.isEmpty());
            return;
        }
        // Must come before sent[0] is read, since QCOMPARE leaves the test when the list is empty.
        QCOMPARE(sent.size(), 1);
        // Comparing whole objects also catches a key that was added or lost, while the order of
        // keys doesn't matter.
        QCOMPARE(sent[0].toJson(), out.toObject());
    }

    void listsKeepTheirOrder() {
        QVERIFY(AppModel::history({}).isEmpty());
        QJsonObject a = base("user", "first");
        QJsonObject b = with(base("assistant", ""), "pending", true);
        QJsonObject c = base("user", "second");
        // base() gives every message the id m1, so these two need their own for the last check to
        // tell which one came through. The pending m2 in the middle is dropped, leaving m1 and m3.
        b["id"] = "m2";
        c["id"] = "m3";
        const auto sent = AppModel::history({message(a), message(b), message(c)});
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].content, QString("first"));
        QCOMPARE(sent[1].id, QString("m3"));
    }
};

// history() is called here without a model, so no application object is needed.
QTEST_APPLESS_MAIN(TestHistory)
#include "tst_history.moc"
