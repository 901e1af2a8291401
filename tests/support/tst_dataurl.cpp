/*
 * Checks decodeBase64() and DataURL by tables of accepted and refused text, then by a round trip
 * through toString() and parse(). Both parsers answer with an optional, so a refusal stays
 * distinct from a valid but empty result. The URL table builds on the first one: a well-formed
 * prefix does not save a payload that the strict decoding refuses.
 */
#include "support/DataURL.h"

#include <QTest>

using namespace tesmor;

class TestDataURL : public QObject {
    Q_OBJECT
private slots:
    void strictBase64_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("padded") << "aGVsbG8=" << true << QByteArray("hello");
        QTest::newRow("two padding") << "aGk=" << true << QByteArray("hi");
        QTest::newRow("one padding") << "aGV5" << true << QByteArray("hey");
        // Empty text is valid and gives an engaged optional holding no bytes, unlike the refused
        // rows below.
        QTest::newRow("empty") << "" << true << QByteArray();
        // The values 62, 63, 62, 63 are 24 bits, 111110 111111 111110 111111, which regroup into
        // the bytes fb ff bf.
        QTest::newRow("plus and slash") << "+/+/" << true << QByteArray("\xfb\xff\xbf", 3);
        QTest::newRow("unpadded") << "aGVsbG8" << false << QByteArray();
        QTest::newRow("lone letter") << "a" << false << QByteArray();
        // Eight characters, so a check of the length alone would let this through; the place of
        // the padding refuses it.
        QTest::newRow("padding inside") << "AA==AAAA" << false << QByteArray();
        QTest::newRow("three padding") << "A===" << false << QByteArray();
        // Qt's fromBase64() skips characters outside the alphabet by default; this row and the
        // next pin that they are refused instead.
        QTest::newRow("space") << "aGVs bG8=" << false << QByteArray();
        QTest::newRow("line break") << "aGVs\nbG8=" << false << QByteArray();
        QTest::newRow("URL alphabet") << "-_-_" << false << QByteArray();
        QTest::newRow("not ASCII") << QString::fromUtf8("aGVsé==x") << false << QByteArray();
    }
    void strictBase64() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, bytes);
        const auto decoded = decodeBase64(text);
        QCOMPARE(decoded.has_value(), accepted);
        // A refused row has nothing to dereference, and its `bytes` column is only a filler.
        if (accepted)
            QCOMPARE(*decoded, bytes);
    }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        // A negative limit switches the length check off.
        const qsizetype none = -1;
        QTest::newRow("png") << "data:image/png;base64,aGk=" << none << true << "image/png"
                             << QByteArray("hi");
        // The media type ends at the first semicolon, so the charset is not part of it.
        QTest::newRow("parameters before base64") << "data:text/plain;charset=utf-8;base64,aGk=" << none
                                                  << true << "text/plain" << QByteArray("hi");
        QTest::newRow("no type") << "data:;base64,aGk=" << none << true << "" << QByteArray("hi");
        QTest::newRow("empty payload")
            << "data:image/gif;base64," << none << true << "image/gif" << QByteArray();
        // The limit counts the payload's base64 characters, not the decoded bytes or the whole
        // URL: "aGk=" is 4 characters for 2 bytes, so 4 admits it and 3 does not.
        QTest::newRow("payload at the limit")
            << "data:image/png;base64,aGk=" << qsizetype(4) << true << "image/png" << QByteArray("hi");
        QTest::newRow("payload over the limit")
            << "data:image/png;base64,aGk=" << qsizetype(3) << false << "" << QByteArray();
        QTest::newRow("not base64") << "data:image/png,hi" << none << false << "" << QByteArray();
        QTest::newRow("marker in capitals")
            << "data:image/png;BASE64,aGk=" << none << false << "" << QByteArray();
        QTest::newRow("scheme in capitals")
            << "DATA:image/png;base64,aGk=" << none << false << "" << QByteArray();
        QTest::newRow("no comma") << "data:image/png;base64" << none << false << "" << QByteArray();
        QTest::newRow("bad payload") << "data:image/png;base64,aGk" << none << false << "" << QByteArray();
        QTest::newRow("https") << "https://cdn.example/a.png" << none << false << "" << QByteArray();
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(qsizetype, limit);
        QFETCH(bool, accepted);
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        const auto parsed = DataURL::parse(text, limit);
        QCOMPARE(parsed.has_value(), accepted);
        if (!parsed)
            return;
        QCOMPARE(parsed->mediaType, type);
        QCOMPARE(parsed->bytes, bytes);
    }

    void roundTrip() {
        // The length is given because the bytes include a NUL, where a plain literal would end: 9
        // characters of text, then 00 and ff, make 11.
        const DataURL url{QStringLiteral("application/pdf"), QByteArray("%PDF-1.7\n\x00\xff", 11)};
        QCOMPARE(url.toString(), QStringLiteral("data:application/pdf;base64,JVBERi0xLjcKAP8="));
        QCOMPARE(DataURL::parse(url.toString()), std::optional(url));
    }
};

QTEST_GUILESS_MAIN(TestDataURL)
#include "tst_dataurl.moc"
