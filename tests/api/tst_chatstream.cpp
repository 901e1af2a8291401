/*
 * Feeds raw bytes of a streamed chat answer to ChatStreamReader and checks what comes out: UTF-8
 * text, JSON events enclosed between two 0x1D marks, and an error trailer that starts at 0x1E.
 * feed() takes a piece of the body with its arrival time and returns the reports due at once;
 * finish() comes after the last piece and gives the whole text, the part not yet reported and an
 * optional error. The table-driven test puts each body through many different splits at time 0 and
 * expects identical results. The other tests drive a reader directly with chosen times to pin the
 * 34 ms spacing between text reports. Times are plain arguments, so no test waits.
 */
#include "api/ChatStream.h"

#include <QJsonArray>
#include <QTest>

#include <QJsonDocument>

using namespace tesmor;

namespace tesmor {
// Readable failures: QCOMPARE prints reports through this.
char* toString(const ChatStreamReport& report) {
    // Activity is printed as compact JSON so that a failed comparison stays on one line.
    const QByteArray text = report.kind == ChatStreamReport::Kind::Text
                                ? "text " + report.text.toUtf8()
                                : "activity " + QJsonDocument(report.activity).toJson(QJsonDocument::Compact);
    // Qt Test releases the result with delete[], so it must come from qstrdup, which allocates
    // with new[], and not point into the local array.
    return qstrdup(text.constData());
}
} // namespace tesmor

// Must stand outside any namespace, because the macro specialises a Qt template. The data table
// stores lists of this type as meta-type values, which addColumn and QFETCH pass between the two
// functions.
Q_DECLARE_METATYPE(tesmor::ChatStreamReport)

namespace {

using Reports = QList<ChatStreamReport>;

// The same byte opens and closes an event, so two framed events in a row have two marks between
// them: one closing, one opening.
QByteArray framed(const QByteArray& json) {
    return "\x1D" + json + "\x1D";
}

ChatStreamReport text(const QString& t) {
    return {ChatStreamReport::Kind::Text, t, {}};
}

// The whole activity state, not the change: each event that counts reports phase, searches and
// steps together.
ChatStreamReport activity(const QJsonValue& phase, const QStringList& searches, const QStringList& steps) {
    return {ChatStreamReport::Kind::Activity,
            {},
            QJsonObject{{"phase", phase},
                        {"searches", QJsonArray::fromStringList(searches)},
                        {"steps", QJsonArray::fromStringList(steps)}}};
}

// What one complete run over a body produced, flattened so that runs with different splits can be
// compared field by field.
struct Outcome {
    Reports reports;
    QString text;
    QString reportedText; // every report's new text, and the end's, one after the other
    bool failed = false;
    int status = 0;
    QString code; // "-" when absent
    QString message;
};

// Call this once the last piece has been fed, since it ends the stream. Activity reports have
// empty text, so adding up every report's text plus the end's remainder must give the whole
// answer, with nothing lost or repeated.
Outcome finishInto(ChatStreamReader& reader, Reports reports) {
    const ChatStreamEnd end = reader.finish();
    Outcome outcome;
    outcome.reports = std::move(reports);
    outcome.text = end.text;
    // Goes through outcome.reports because the parameter has already been moved from.
    for (const ChatStreamReport& report : outcome.reports)
        outcome.reportedText += report.text;
    outcome.reportedText += end.added;
    if (end.error) {
        outcome.failed = true;
        outcome.status = end.error->status;
        // An absent code becomes "-", which keeps three parts in the joined error string, as in
        // "502 - No answer came back. Try again."
        outcome.code = end.error->code.value_or("-");
        outcome.message = end.error->message;
    }
    return outcome;
}

// The body in pieces cut at `cuts` (ascending offsets), all arriving at the same moment.
Outcome read(const QByteArray& body, const QList<qsizetype>& cuts) {
    ChatStreamReader reader;
    Reports reports;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        // sliced() needs offsets inside the view, so cuts must ascend and not pass the end of the
        // body. A cut at 0 feeds an empty piece, which must change nothing.
        reports += reader.feed(QByteArrayView(body).sliced(from, cut - from), 0);
        from = cut;
    }
    reports += reader.feed(QByteArrayView(body).sliced(from), 0);
    return finishInto(reader, reports);
}

// The phase before any phase event, and again after a phase event that carries no phase. The key
// stays in the object with a JSON null.
const QJsonValue kNull = QJsonValue(QJsonValue::Null);
// The message expected when a trailer holds no usable error text: not JSON, an empty string or a
// number.
const QString kCutOff = QStringLiteral("The answer was cut off before it finished. Ask again to retry.");
const QString kNoAnswer = QStringLiteral("No answer came back. Try again.");

} // namespace

class TestChatStream : public QObject {
    Q_OBJECT
private slots:
    // Each row gives its values in the order of the columns below. A row must hold for every
    // split, so it lists only reports that do not depend on where the pieces end.
    void anySplitReadsTheSame_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Reports>("reports");
        QTest::addColumn<QString>("finalText");
        QTest::addColumn<QString>("error"); // "status code message", or empty for an answer

        // The first text byte is reported at once; with the clock standing still, nothing else
        // is until the end.
        QTest::newRow("text only") << QByteArray("Hello, world") << Reports{text("H")} << "Hello, world"
                                   << "";
        QTest::newRow("untrimmed text is kept") << QByteArray("  word\n") << Reports{text(" ")} << "  word\n"
                                                << "";

        // Seven events give seven activity reports, even where nothing changes: the search with
        // query 7 adds no search but still repeats the state. The plan without steps clears them,
        // and the phase event without a phase resets it to null. Text after "H" stays held
        // throughout.
        QTest::newRow("events between text")
            << QByteArray(
                   "Hi " + framed(R"({"type":"phase","phase":"searching"})") + "there" +
                   framed(R"({"type":"search","query":"q1"})") + framed(R"({"type":"search","query":"q2"})") +
                   framed(R"({"type":"plan","steps":["a","b"]})") + "!" + framed(R"({"type":"plan"})") +
                   framed(R"({"type":"search","query":7})") + framed(R"({"type":"phase"})"))
            << Reports{text("H"),
                       activity("searching", {}, {}),
                       activity("searching", {"q1"}, {}),
                       activity("searching", {"q1", "q2"}, {}),
                       activity("searching", {"q1", "q2"}, {"a", "b"}),
                       activity("searching", {"q1", "q2"}, {}),
                       activity("searching", {"q1", "q2"}, {}),
                       activity(kNull, {"q1", "q2"}, {})}
            << "Hi there!"
            << "";

        // One bad step discards the whole list, so ["b",2] leaves no steps rather than "b" or the
        // earlier "a".
        QTest::newRow("plan with a step that is not text empties the steps")
            << QByteArray(framed(R"({"type":"plan","steps":["a"]})") + "x" +
                          framed(R"({"type":"plan","steps":["b",2]})"))
            << Reports{activity(kNull, {}, {"a"}), text("x"), activity(kNull, {}, {})} << "x"
            << "";

        QTest::newRow("invalid events are ignored")
            << QByteArray("a" + framed("not json") + framed("[1]") + framed("{}") +
                          framed(R"({"type":"other"})") + framed(R"({"type":5,"phase":"p"})") +
                          framed(R"({"phase":"p"})") + "b")
            << Reports{text("a")} << "ab"
            << "";

        // The 0x1E byte makes the event invalid JSON, so it gives no report, yet the stream goes
        // on and "y" is still text.
        QTest::newRow("trailer mark inside an event belongs to the event")
            << QByteArray("x" + framed("{\"type\":\"phase\",\x1E\"phase\":\"p\"}") + "y")
            << Reports{text("x")} << "xy"
            << "";

        // Bytes after an opening mark never turn into text, and a missing closing mark is no error
        // when there was text before it.
        QTest::newRow("unterminated event is dropped")
            << QByteArray("before" + QByteArray("\x1D{\"type\":\"phase\",\"pha")) << Reports{text("b")}
            << "before"
            << "";

        // The trailer supplies only the message: its own code is not passed on, and the result
        // carries CUT_OFF. Text received before the trailer is kept.
        QTest::newRow("trailer with an error and a code")
            << QByteArray("partial\x1E{\"error\":\"The model is overloaded.\",\"code\":\"OVERLOADED\"}")
            << Reports{text("p")} << "partial"
            << "502 CUT_OFF The model is overloaded.";
        QTest::newRow("trailer with an error alone")
            << QByteArray("partial\x1E{\"error\":\"Stopped early.\"}") << Reports{text("p")} << "partial"
            << "502 CUT_OFF Stopped early.";
        QTest::newRow("trailer that is not JSON")
            << QByteArray("partial\x1Eoops") << Reports{text("p")} << "partial"
            << "502 CUT_OFF " + kCutOff;
        QTest::newRow("trailer with an empty error")
            << QByteArray("partial\x1E{\"error\":\"\"}") << Reports{text("p")} << "partial"
            << "502 CUT_OFF " + kCutOff;
        QTest::newRow("trailer with a number error")
            << QByteArray("partial\x1E{\"error\":5}") << Reports{text("p")} << "partial"
            << "502 CUT_OFF " + kCutOff;
        // After the trailer mark an event mark is just a trailer byte: no event, no text.
        QTest::newRow("event mark inside the trailer")
            << QByteArray("ab\x1E{\"error\":\"boom\"}" + framed(R"({"type":"phase","phase":"late"})") + "cd")
            << Reports{text("a")} << "ab"
            << "502 CUT_OFF " + kCutOff;
        // The trailer's error takes precedence over the no-answer message, although no text came.
        QTest::newRow("trailer with no text before it")
            << QByteArray("\x1E{\"error\":\"Nothing came.\"}") << Reports{} << ""
            << "502 CUT_OFF Nothing came.";

        // White space is reported and kept like other text, but alone it does not count as an
        // answer when the stream ends.
        QTest::newRow("white space only") << QByteArray(" \n\t \r\n") << Reports{text(" ")} << " \n\t \r\n"
                                          << "502 - " + kNoAnswer;
        QTest::newRow("events only") << framed(R"({"type":"phase","phase":"thinking"})")
                                     << Reports{activity("thinking", {}, {})} << ""
                                     << "502 - " + kNoAnswer;
        QTest::newRow("empty body") << QByteArray() << Reports{} << ""
                                    << "502 - " + kNoAnswer;

        // A character whose bytes have not all arrived is held back rather than shown broken.
        QTest::newRow("multi-byte text") << QByteArray("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")
                                         << Reports{text("")} << QString::fromUtf8("été € 😀") << "";
        // Every U+FEFF stays, the first one too, however the pieces are cut (one cut falls just
        // before the second one, another inside it).
        QTest::newRow("U+FEFF first and inside")
            << QByteArray("\xEF\xBB\xBFword\xEF\xBB\xBFjoined") << Reports{text("")}
            << QStringView(u"\uFEFFword\uFEFFjoined").toString() << "";
        // Ill-formed bytes become replacement characters, as many as the decoder makes of the whole.
        QTest::newRow("ill-formed UTF-8") << QByteArray("a\xFF"
                                                        "b\xE2\x82")
                                          << Reports{text("a")}
                                          << QString::fromUtf8("a\xFF"
                                                               "b\xE2\x82")
                                          << "";
        // 0xE2 announces a three-byte character, but "y" cannot continue it. One U+FFFD takes its
        // place and "y" is kept, also when the cut falls between the two.
        QTest::newRow("a character cut short, then text")
            << QByteArray("x\xE2"
                          "yz")
            << Reports{text("x")} << QStringView(u"x\uFFFDyz").toString() << "";
    }

    void anySplitReadsTheSame() {
        QFETCH(QByteArray, body);
        QFETCH(Reports, reports);
        QFETCH(QString, finalText);
        QFETCH(QString, error);

        // A failing QVERIFY2 returns from this lambda only, so the remaining splits still run,
        // each failure naming its own split.
        auto check = [&](const Outcome& got, const QString& how) {
            QVERIFY2(got.reports == reports, qPrintable(how));
            QVERIFY2(got.text == finalText, qPrintable(how + ": " + got.text));
            // Each report hands out only what is new: together they are the whole text.
            QVERIFY2(got.reportedText == finalText, qPrintable(how + ": " + got.reportedText));
            const QString gotError =
                got.failed ? QString::number(got.status) + " " + got.code + " " + got.message : QString();
            QVERIFY2(gotError == error, qPrintable(how + ": " + gotError));
        };

        check(read(body, {}), "whole");
        // Includes both ends, so the empty piece comes once first and once last.
        for (qsizetype cut = 0; cut <= body.size(); ++cut)
            check(read(body, {cut}), "cut at " + QString::number(cut));
        QList<qsizetype> everyByte;
        // A three-byte body gets cuts 1 and 2, hence three pieces of one byte.
        for (qsizetype cut = 1; cut < body.size(); ++cut)
            everyByte.append(cut);
        check(read(body, everyByte), "byte by byte");
    }

    void textIsThrottledByArrivalTime() {
        ChatStreamReader reader;
        QCOMPARE(reader.feed("ab", 1000), Reports{text("a")});
        QCOMPARE(reader.feed("c", 1033), Reports{});             // not more than the interval yet
        // The interval has passed when "d" is read, so "bcd" goes out at 1034. "e", from the same
        // piece, starts a new wait.
        QCOMPARE(reader.feed("de", 1034), Reports{text("bcd")}); // what is new since "a"
        // Events never flush text, and do not count as a report of text.
        QCOMPARE(reader.feed(framed(R"({"type":"phase","phase":"p"})"), 2000),
                 Reports{activity("p", {}, {})});
        // "e" has been held since 1034. Had the event at 2000 flushed it or restarted the
        // interval, "ef" could not come out here.
        QCOMPARE(reader.feed("f", 2000), Reports{text("ef")});
        QCOMPARE(reader.feed("g", 2010), Reports{});
        const ChatStreamEnd end = reader.finish();
        QCOMPARE(end.added, QString("g"));
        QCOMPARE(end.text, QString("abcdefg"));
        QVERIFY(!end.error);
    }

    // Text the interval holds back is due when the interval ends, whether or not more arrives.
    void heldTextIsDueWhenTheIntervalEnds() {
        using Due = std::optional<qint64>;
        ChatStreamReader reader;
        QCOMPARE(reader.heldTextDueMs(), Due());
        QCOMPARE(reader.feed("ab", 1000), Reports{text("a")});
        // Last text report plus the interval: 1000 + 34.
        QCOMPARE(reader.heldTextDueMs(), Due(1034));
        QVERIFY(!reader.flushHeld(1033));
        QCOMPARE(reader.flushHeld(1034), std::optional(text("b")));
        QCOMPARE(reader.heldTextDueMs(), Due());
        QVERIFY(!reader.flushHeld(5000));
        // That flush was a report like any other: text right after it waits again.
        QCOMPARE(reader.feed("c", 1050), Reports{});
        // 1034 + 34, which also shows that the flush at 5000, having nothing to give, did not move
        // the time of the last report.
        QCOMPARE(reader.heldTextDueMs(), Due(1068));
        // Bytes of a character still incomplete are not text yet, and nothing waits for them.
        QCOMPARE(reader.feed("\xE2\x82", 1100), Reports{text("c")});
        QCOMPARE(reader.heldTextDueMs(), Due());
        QCOMPARE(reader.feed("\xAC", 1110), Reports{}); // complete now: it waits like any text
        // Counted from the report of "c" at 1100, not from the arrival of the last byte at 1110.
        QCOMPARE(reader.heldTextDueMs(), Due(1134));
        QCOMPARE(reader.finish().text, QString::fromUtf8("abc€"));
        QCOMPARE(reader.heldTextDueMs(), Due());
    }

    void splitCharacterShowsWhenComplete() {
        ChatStreamReader reader;
        QCOMPARE(reader.feed("a\xE2\x82", 0), Reports{text("a")});
        // The euro sign is complete after the first byte of this piece and goes out at once, as
        // 100 ms have passed since "a". The "!" right behind it is held until finish().
        QCOMPARE(reader.feed("\xAC!", 100), Reports{text(QString::fromUtf8("€"))});
        const ChatStreamEnd end = reader.finish();
        QCOMPARE(end.added, QString("!"));
        QCOMPARE(end.text, QString::fromUtf8("a€!"));
    }
};

// Runs the private slots under a QCoreApplication, with no display needed. The moc output is
// included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestChatStream)
#include "tst_chatstream.moc"
