// The chats file is read by a fast parser, and the platform's JSON reader judges whatever the
// fast one cannot take as it would: both must agree on every awkward file.

#include "store/ChatsFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;

namespace {

// One chat with one message; each part can be replaced by raw JSON text.
struct File {
    QByteArray title = "\"t\"";
    QByteArray createdAt = "1";
    QByteArray updatedAt = "2";
    QByteArray content = "\"hi\"";
    QByteArray messageExtra;  // further members of the message, each with a leading comma
    QByteArray chatExtra;     // further members of the chat, each with a leading comma
    QByteArray before, after; // bytes around the whole document
    QByteArray bytes() const {
        return before + "[{\"id\":\"c1\",\"title\":" + title + ",\"createdAt\":" + createdAt +
               ",\"updatedAt\":" + updatedAt + chatExtra +
               ",\"messages\":[{\"id\":\"m1\",\"role\":\"user\",\"content\":" + content + messageExtra +
               "}]}]" + after;
    }
};

File with(std::function<void(File&)> change) {
    File f;
    change(f);
    return f;
}

// A route nested so deep that the whole document is `depth` levels deep (the list, the chat, its
// messages and the message take four).
QByteArray nestedRoute(int depth) {
    const int inner = depth - 4;
    return ",\"route\":" + QByteArray(inner, '[') + QByteArray(inner, ']');
}

QString firstTitle(const ChatsFileReading& reading) {
    return reading.chats && !reading.chats->isEmpty() ? reading.chats->first().title : QString();
}

} // namespace

class TestChatsFile : public QObject {
    Q_OBJECT
private slots:
    void bothReadersAgree_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("platformDecides"); // the fast reader hands the file over
        QTest::addColumn<QString>("title");        // the first chat's title, when readable

        const auto row = [](const char* name, const File& f, bool readable, bool platform, QString title) {
            QTest::newRow(name) << f.bytes() << readable << platform << title;
        };
        row("plain", File{}, true, false, "t");
        row("byte-order mark at the start", with([](File& f) { f.before = "\xEF\xBB\xBF"; }), true, false,
            "t");
        row("byte-order mark after a space", with([](File& f) { f.before = " \xEF\xBB\xBF"; }), false, true,
            {});
        row("every escape",
            with([](File& f) { f.title = "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\""; }), true,
            false, QString::fromUtf8("\"\\/\b\f\n\r\t\u00e9\U0001F600"));
        row("escaped NUL", with([](File& f) { f.title = "\"a\\u0000b\""; }), true, false,
            QStringView(u"a\u0000b", 3).toString());
        row("lone high surrogate", with([](File& f) { f.title = "\"a\\ud800\""; }), true, true,
            QStringView(u"a\xD800", 2).toString());
        row("lone low surrogate", with([](File& f) { f.title = "\"\\udc00b\""; }), true, true,
            QStringView(u"\xDC00"
                        "b",
                        2)
                .toString());
        row("raw tab in a text", with([](File& f) { f.content = "\"a\tb\""; }), true, true, "t");
        row("unknown escape", with([](File& f) { f.title = "\"\\x\""; }), true, true, "x");
        row("invalid UTF-8", with([](File& f) { f.title = "\"\xFF\""; }), false, true, {});
        row("surrogate written as UTF-8", with([](File& f) { f.title = "\"\xED\xA0\x80\""; }), false, true,
            {});
        row("escaped U+FEFF at the start of a text", with([](File& f) { f.title = "\"\\ufeffx\""; }), true,
            false, QStringView(u"\uFEFFx").toString());
        row("U+FEFF inside a text", with([](File& f) { f.title = "\"x\xEF\xBB\xBFy\""; }), true, false,
            QStringView(u"x\uFEFFy").toString());
        row("number too large", with([](File& f) { f.updatedAt = "1e999"; }), false, true, {});
        row("number too small for a double", with([](File& f) { f.updatedAt = "1e-400"; }), false, true, {});
        row("number too small, in an unknown member",
            with([](File& f) { f.chatExtra = ",\"extra\":{\"x\":[2e-324]}"; }), false, true, {});
        row("zero with a fraction", with([](File& f) { f.createdAt = "0.0"; }), true, true, "t");
        row("smallest double", with([](File& f) { f.createdAt = "4.9e-324"; }), true, false, "t");
        row("whole number beyond 64 bits",
            with([](File& f) { f.updatedAt = "123456789012345678901234567890"; }), true, true, "t");
        row("largest unsigned 64-bit number", with([](File& f) { f.updatedAt = "18446744073709551615"; }),
            true, false, "t");
        row("more digits than a double holds",
            with([](File& f) { f.createdAt = "0.1000000000000000055511151231257827021181583404541015625"; }),
            true, false, "t");
        row("whole number beyond 2^53 in a route",
            with([](File& f) { f.messageExtra = ",\"route\":{\"n\":9007199254740993,\"m\":-0}"; }), true,
            false, "t");
        row("nested 1,024 deep", with([](File& f) { f.messageExtra = nestedRoute(1024); }), true, false, "t");
        row("nested 1,025 deep", with([](File& f) { f.messageExtra = nestedRoute(1025); }), false, true, {});
        row("repeated key, the last one counts", with([](File& f) { f.chatExtra = ",\"title\":\"second\""; }),
            true, false, "second");
        row("repeated key, the last one bad", with([](File& f) { f.chatExtra = ",\"title\":5"; }), false,
            true, {});
        row("repeated key, the first one bad", with([](File& f) {
                f.title = "5";
                f.chatExtra = ",\"title\":\"good\"";
            }),
            true, true, "good");
        row("null optional", with([](File& f) { f.messageExtra = ",\"pending\":null,\"media\":null"; }), true,
            false, "t");
        row("optional of the wrong type", with([](File& f) { f.messageExtra = ",\"pending\":\"yes\""; }),
            false, true, {});
        row("required text missing", with([](File& f) { f.title = "null"; }), false, true, {});
        row("trailing garbage", with([](File& f) { f.after = " x"; }), false, true, {});
        row("trailing white space", with([](File& f) { f.after = " \r\n\t"; }), true, false, "t");
        QTest::newRow("an object, not a list") << QByteArray("{\"id\":\"c1\"}") << false << true << QString();
        QTest::newRow("empty file") << QByteArray() << false << true << QString();
        QTest::newRow("empty list") << QByteArray("[]") << true << false << QString();
    }
    void bothReadersAgree() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        QFETCH(bool, platformDecides);
        QFETCH(QString, title);
        const ChatsFileReading platform = readChatsFileWithPlatformReader(bytes);
        const ChatsFileReading reading = readChatsFile(bytes);
        QCOMPARE(bool(reading.chats), readable);
        QCOMPARE(bool(platform.chats), readable);
        QCOMPARE(reading.platformReader, platformDecides);
        QCOMPARE(reading.chats, platform.chats);
        QCOMPARE(firstTitle(reading), title);
        QCOMPARE(reading.error.isEmpty(), readable);
    }

    // A large file is built on several threads, each from its own stretch of the list: the
    // chats come out in the file's order, and a fault in any stretch counts as in a small file.
    void aLargeFileReadsAsASmallOne_data() {
        QTest::addColumn<QByteArray>("lastChat");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("platformDecides");
        const QByteArray message = "\"messages\":[{\"id\":\"m\",\"role\":\"user\",\"content\":\"x\"}]";
        QTest::newRow("every chat good")
            << "{\"id\":\"last\",\"title\":\"t\",\"createdAt\":1,\"updatedAt\":2," + message + "}" << true
            << false;
        QTest::newRow("the last chat lacks its title")
            << "{\"id\":\"last\",\"createdAt\":1,\"updatedAt\":2," + message + "}" << false << true;
        QTest::newRow("the last chat wants the platform reader")
            << "{\"id\":\"last\",\"title\":\"t\",\"createdAt\":0.0,\"updatedAt\":2," + message + "}" << true
            << true;
    }
    void aLargeFileReadsAsASmallOne() {
        QFETCH(QByteArray, lastChat);
        QFETCH(bool, readable);
        QFETCH(bool, platformDecides);
        QByteArray bytes = "[";
        for (int i = 0; i < 2999; ++i)
            bytes += "{\"id\":\"c" + QByteArray::number(i) +
                     "\",\"title\":\"t\",\"createdAt\":1,\"updatedAt\":" + QByteArray::number(5000 - i) +
                     ",\"messages\":[{\"id\":\"m\",\"role\":\"user\",\"content\":\"x\"}]},";
        bytes += lastChat + "]";
        const ChatsFileReading reading = readChatsFile(bytes);
        const ChatsFileReading platform = readChatsFileWithPlatformReader(bytes);
        QCOMPARE(bool(reading.chats), readable);
        QCOMPARE(reading.platformReader, platformDecides);
        QCOMPARE(reading.chats, platform.chats);
        if (readable) {
            QCOMPARE(reading.chats->size(), 3000);
            for (int i = 0; i < 2999; ++i)
                QCOMPARE(reading.chats->at(i).id, "c" + QString::number(i));
            QCOMPARE(reading.chats->last().id, QString("last"));
        }
    }

    // A file is read in place where its last page has room for what the parser reads beyond
    // the end, and into memory where it has not: both read alike, also an empty file.
    void aFileReadsAlikeWhereverItEnds_data() {
        QTest::addColumn<qint64>("size");
        const qint64 page = 4096;
        QTest::newRow("room left in the last page") << page - 200;
        QTest::newRow("too little room left") << page - 10;
        QTest::newRow("ends on a page's end") << 2 * page;
        QTest::newRow("empty") << qint64(0);
    }
    void aFileReadsAlikeWhereverItEnds() {
        QFETCH(qint64, size);
        QTemporaryDir dir;
        const QString path = dir.filePath("chats.json");
        QByteArray bytes = size == 0 ? QByteArray() : File{}.bytes();
        bytes.append(QByteArray(qsizetype(size) - bytes.size(), ' '));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        const ChatsFileReading reading = readChatsFileAt(path);
        QCOMPARE(bool(reading.chats), size > 0);
        QCOMPARE(reading.chats, readChatsFileWithPlatformReader(bytes).chats);
        if (size > 0)
            QCOMPARE(firstTitle(reading), QString("t"));
        QVERIFY(!readChatsFileAt(dir.filePath("missing.json")).error.isEmpty());
    }

    // The one difference: a U+FEFF written as it is at the start of a text, which the platform
    // reader drops as if it were a byte-order mark, is kept, as the escaped one is.
    void aRawByteOrderMarkAtTheStartOfATextIsKept() {
        const QByteArray bytes = with([](File& f) { f.title = "\"\xEF\xBB\xBFx\""; }).bytes();
        const ChatsFileReading reading = readChatsFile(bytes);
        QVERIFY(!reading.platformReader);
        QCOMPARE(firstTitle(reading), QStringView(u"\uFEFFx").toString());
        QCOMPARE(firstTitle(readChatsFileWithPlatformReader(bytes)), QString("x"));
    }

    // The parser reads the file in place when it has room after its end, and copies it when not.
    void paddedAndUnpaddedBytesReadAlike() {
        const QByteArray tight = File{}.bytes();
        QByteArray roomy;
        roomy.reserve(tight.size() + chatsFilePadding());
        roomy.append(tight);
        QVERIFY(roomy.capacity() - roomy.size() >= chatsFilePadding());
        QCOMPARE(readChatsFile(roomy).chats,
                 readChatsFile(QByteArray(tight.constData(), tight.size())).chats);
        QCOMPARE(firstTitle(readChatsFile(roomy)), QString("t"));
    }
};

QTEST_GUILESS_MAIN(TestChatsFile)
#include "tst_chatsfile.moc"
