/*
 * Compares textFromUtf8, which decodes a whole array, with Utf8Stream, which takes it in pieces.
 * The helper feeds one stream the pieces between given cuts, and the data test runs each row whole
 * and cut at many places, expecting the same text every time. The last test looks at what the
 * stream returns call by call, which the joined text cannot show.
 */
#include "support/Utf8.h"

#include <QTest>

using namespace tesmor;

namespace {

// Cuts are offsets from the start of bytes, ascending and at most bytes.size(), not piece lengths.
// With five bytes, {1, 3} gives pieces of 1, 2 and 2 bytes.
QString streamed(const QByteArray& bytes, const QList<qsizetype>& cuts) {
    Utf8Stream stream;
    QString text;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        text += stream.decode(QByteArrayView(bytes).sliced(from, cut - from));
        from = cut;
    }
    text += stream.decode(QByteArrayView(bytes).sliced(from));
    // finish() has to follow the last piece, since only then is it certain that a held sequence
    // stays incomplete.
    return text + stream.finish();
}

} // namespace

class TestUtf8 : public QObject {
    Q_OBJECT
private slots:
    void decodesAsSent_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QByteArray("plain") << "plain";
        QTest::newRow("U+FEFF first")
            << QByteArray("\xEF\xBB\xBFstart") << QStringView(u"\uFEFFstart").toString();
        QTest::newRow("U+FEFF inside")
            << QByteArray("word\xEF\xBB\xBFjoined") << QStringView(u"word\uFEFFjoined").toString();
        QTest::newRow("two of them") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF")
                                     << QStringView(u"\uFEFF\uFEFF").toString();
        QTest::newRow("multi-byte") << QByteArray("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")
                                    << QString::fromUtf8("été € 😀");
        // The literal is split because a hex escape takes in every hex digit after it, and b is
        // one.
        QTest::newRow("a stray byte") << QByteArray("a\xFF"
                                                    "b")
                                      << QStringView(u"a\uFFFDb").toString();
        QTest::newRow("a sequence cut short, then text") << QByteArray("x\xE2"
                                                                       "yz")
                                                         << QStringView(u"x\uFFFDyz").toString();
        QTest::newRow("a sequence cut short, then another character")
            << QByteArray("x\xE2\xE2\x82\xAC") << QStringView(u"x\uFFFD€").toString();
        QTest::newRow("cut short at the end")
            << QByteArray("b\xF0\x9F\x98") << QString::fromUtf8("b\xF0\x9F\x98");
        QTest::newRow("a surrogate's bytes") << QByteArray("\xED\xA0\x80"
                                                           "a")
                                             << QString::fromUtf8("\xED\xA0\x80"
                                                                  "a");
    }
    // Whole or in pieces cut anywhere, the text is the same.
    void decodesAsSent() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(textFromUtf8(bytes), text);
        QCOMPARE(streamed(bytes, {}), text);
        // Cuts at 0 and at the end hand the stream an empty piece, which must change nothing.
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut)
            QCOMPARE(streamed(bytes, {cut}), text);
        for (qsizetype a = 1; a < bytes.size(); ++a)
            for (qsizetype b = a; b < bytes.size(); ++b)
                QCOMPARE(streamed(bytes, {a, b}), text);
        QList<qsizetype> everyByte;
        for (qsizetype cut = 1; cut < bytes.size(); ++cut)
            everyByte.append(cut);
        QCOMPARE(streamed(bytes, everyByte), text);
    }

    void holdsASplitCharacterUntilItIsComplete() {
        Utf8Stream stream;
        // E2 82 begins a three-byte character, so only the a comes out; AC in the next call
        // completes the euro sign.
        QCOMPARE(stream.decode("a\xE2\x82"), QString("a"));
        QCOMPARE(stream.decode("\xAC!"), QString::fromUtf8("€!"));
        QCOMPARE(stream.decode("\xEF"), QString());
        QCOMPARE(stream.finish(), QStringView(u"\uFFFD").toString());
        // The first finish() gave up the held EF, so a second one has nothing left to return.
        QCOMPARE(stream.finish(), QString());
    }
};

QTEST_APPLESS_MAIN(TestUtf8)
#include "tst_utf8.moc"
