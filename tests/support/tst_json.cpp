/*
 * Round-trips values through encodeJson and Qt's own parser, then checks that values it cannot
 * encode raise EncodingError.
 */
#include "support/Errors.h"
#include "support/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tesmor;

class TestJson : public QObject {
    Q_OBJECT
private slots:
    // What is written reads back as it was, texts that begin with U+FEFF included.
    void writesWhatReadsBack_data() {
        QTest::addColumn<QJsonValue>("value");
        // Made from a UTF-16 literal, so no UTF-8 decoding can drop a leading U+FEFF from the
        // value to be written.
        const QString feff = QStringView(u"\uFEFF").toString();
        QTest::newRow("plain") << QJsonValue(
            QJsonObject{{"a", "x"}, {"b", QJsonArray{1, true, QJsonValue()}}});
        QTest::newRow("U+FEFF first") << QJsonValue(QJsonObject{{"content", feff + "answer"}});
        QTest::newRow("U+FEFF alone, in a key and inside")
            << QJsonValue(QJsonArray{feff, QJsonObject{{feff + "key", "in" + feff + "side"}}});
        QTest::newRow("other characters") << QJsonValue(QJsonArray{"é€😀\u2028\"\\"});
    }
    void writesWhatReadsBack() {
        QFETCH(QJsonValue, value);
        const QByteArray json = encodeJson(value);
        QJsonParseError error;
        const QJsonDocument read = QJsonDocument::fromJson(json, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The parser returns a document, so its object or array is wrapped in a QJsonValue again
        // before it can be compared with the row.
        QCOMPARE(read.isObject() ? QJsonValue(read.object()) : QJsonValue(read.array()), value);
    }

    void refusesWhatJsonCannotHold() {
        // JSON has no infinity; this must throw, not write a substitute such as null.
        QVERIFY_THROWS_EXCEPTION(EncodingError, encodeJson(QJsonObject{{"n", qInf()}}));
        QVERIFY_THROWS_EXCEPTION(EncodingError, encodeJson(QJsonValue("text")));
    }
};

QTEST_APPLESS_MAIN(TestJson)
#include "tst_json.moc"
