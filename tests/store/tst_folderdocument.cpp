/*
 * Checks FolderDocument as a chain: JSON is decoded leniently, documents are merged at a given
 * time, and the result is encoded as canonical text. Most expectations are that exact text, so the
 * order of rows and keys and the form of numbers are tested along with the values. Table rows pin
 * single boundaries, while a seeded generator checks general laws of merging, such as independence
 * from the order of the inputs. The last tests cover hashing, number formatting and the cleaning
 * of folder names.
 */
#include "store/FolderDocument.h"
#include "support/Errors.h"

#include <QJsonDocument>
#include <QSet>
#include <QTest>
#include <cmath>
#include <limits>
#include <random>

using namespace tesmor;

namespace {

// A fixed "now" handed to merge(), so that no result depends on the clock. Whole milliseconds of
// this size are exact in a double, so adding or subtracting 1 gives a truly different time.
constexpr double kNow = 1'700'000'000'000.0;
// Taken from the class, so the boundary rows move along if the pruning span changes.
constexpr double kYear = FolderDocument::pruneAfterMs;

// Stops the whole program when the text does not decode, because a broken literal is a mistake in
// the test and not a result to compare.
FolderDocument doc(const char* json) {
    auto decoded = FolderDocument::decode(QByteArray(json));
    if (!decoded)
        qFatal("test document does not decode: %s", json);
    return *decoded;
}

// Encoded text shows differences in row order, which the tests want to see: merging must sort, and
// decoding must not.
QString canonical(const FolderDocument& document) {
    return QString::fromUtf8(document.encoded());
}

// Documents drawn from small pools of ids, names, orders and times, so that equal ids, equal
// times and tombstones meet often. A folder's createdAt follows from its id: then two copies with
// equal time, name and order are the same folder, and no tie is left to the order of merging.
struct Generator {
    // The fixed seed makes a failing round repeatable. The distribution's algorithm is left to the
    // standard library, so another library may draw other documents.
    std::mt19937 random{20261219};

    // Returns 0 to n - 1, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    double time() {
        // The three values around -kYear lie on the pruning cutoff and one millisecond to either
        // side of it. The small offsets make equal and nearly equal times likely, and 3 lies in
        // the future.
        static const double offsets[] = {0, -1, -2, -5, -1000, -kYear, -kYear + 1, -kYear - 1, 3};
        return kNow + offsets[pick(std::size(offsets))];
    }

    FolderDocument next() {
        // The pool holds a name that is a prefix of another, an empty one, and two whose order
        // differs between UTF-16 units and code points.
        static const QStringList names = {
            "a", "ab", "Work", "", QString::fromUtf8("😀"), QString::fromUtf8("ｗ")};
        // 9 and 10 order differently as numbers and as text, which matters for breaking ties.
        static const double orders[] = {0, 1, 9, 10, 2.5, -1};
        FolderDocument d;
        // Up to five folders share the ids f0 to f4, so one document often holds the same id
        // twice.
        for (int i = pick(6); i > 0; --i) {
            Folder f;
            const int n = pick(5);
            f.id = QStringLiteral("f%1").arg(n);
            f.name = names[pick(names.size())];
            f.order = orders[pick(std::size(orders))];
            f.createdAt = kNow - 10'000 - n;
            f.updatedAt = time();
            d.folders.append(f);
        }
        for (int i = pick(8); i > 0; --i) {
            FolderAssignment a;
            a.chatId = QStringLiteral("c%1").arg(pick(6));
            // About one row in three stays unfiled.
            if (pick(3) != 0)
                a.folderId = QStringLiteral("f%1").arg(pick(6)); // f5 never exists
            a.updatedAt = time();
            d.assignments.append(a);
        }
        for (int i = pick(3); i > 0; --i)
            d.deleted.insert(QStringLiteral("f%1").arg(pick(5)), time());
        return d;
    }
};

} // namespace

class TestFolderDocument : public QObject {
    Q_OBJECT
private slots:
    void decodesLeniently_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty object")
            << QByteArray("{}") << R"({"assignments":[],"deleted":{},"folders":[]})";
        QTest::newRow("sections of the wrong type")
            << QByteArray(R"({"folders":{"id":"x"},"assignments":"no","deleted":[1]})")
            << R"({"assignments":[],"deleted":{},"folders":[]})";
        // A folder needs a non-empty string id and a string name. A row failing either is dropped
        // alone, so of the six here only "c" remains.
        QTest::newRow("bad folder rows are skipped, later rows still load")
            << QByteArray(
                   R"({"folders":[{"id":"","name":"x","order":1},{"id":"a"},{"id":7,"name":"n"},)"
                   R"("nope",{"id":"b","name":5},{"id":"c","name":"Keep","order":2,"createdAt":1,"updatedAt":3}]})")
            << R"({"assignments":[],"deleted":{},"folders":[{"createdAt":1,"id":"c","name":"Keep","order":2,"updatedAt":3}]})";
        // A missing createdAt takes the value of updatedAt, here 9. Numbers in quotes are not
        // parsed, so order "3" becomes 0. An empty name is still a name, and the row stays.
        QTest::newRow("missing numbers take their defaults")
            << QByteArray(
                   R"({"folders":[{"id":"a","name":"","updatedAt":9},{"id":"b","name":"B","order":"3","createdAt":null}]})")
            << R"({"assignments":[],"deleted":{},"folders":[{"createdAt":9,"id":"a","name":"","order":0,"updatedAt":9},)"
               R"({"createdAt":0,"id":"b","name":"B","order":0,"updatedAt":0}]})";
        // Only a bad chatId drops the row. The folderId 3 in "c2" is read as null, and missing
        // times become 0.
        QTest::newRow("assignments: empty or odd folderId reads as unfiled, bad rows skipped")
            << QByteArray(
                   R"({"assignments":[{"chatId":"c1","folderId":"","updatedAt":5},{"chatId":"","folderId":"f"},)"
                   R"({"folderId":"f"},{"chatId":"c2","folderId":3},{"chatId":"c3","folderId":"f"}]})")
            << R"({"assignments":[{"chatId":"c1","folderId":null,"updatedAt":5},{"chatId":"c2","folderId":null,"updatedAt":0},)"
               R"({"chatId":"c3","folderId":"f","updatedAt":0}],"deleted":{},"folders":[]})";
        QTest::newRow("tombstones: non-numbers and the empty key are dropped")
            << QByteArray(R"({"deleted":{"a":"5","":7,"b":null,"c":1700000000000}})")
            << R"({"assignments":[],"deleted":{"c":1700000000000},"folders":[]})";
        // Both copies of "b" stay, in their places; folding and sorting are left to merge().
        QTest::newRow("decoding neither sorts nor removes duplicates")
            << QByteArray(
                   R"({"folders":[{"id":"b","name":"2"},{"id":"a","name":"1"},{"id":"b","name":"3"}]})")
            << R"({"assignments":[],"deleted":{},"folders":[{"createdAt":0,"id":"b","name":"2","order":0,"updatedAt":0},)"
               R"({"createdAt":0,"id":"a","name":"1","order":0,"updatedAt":0},{"createdAt":0,"id":"b","name":"3","order":0,"updatedAt":0}]})";
    }
    void decodesLeniently() {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        const auto decoded = FolderDocument::decode(input);
        QVERIFY(decoded.has_value());
        QCOMPARE(canonical(*decoded), expected);
        // The canonical text reads back as the same document.
        QCOMPARE(FolderDocument::decode(decoded->encoded()), decoded);
    }

    // Refusal gives nullopt and not an empty document, so a caller can tell unreadable text from
    // "{}", which decodes to a document without folders.
    void refusesWhatIsNotAnObject_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("not JSON") << QByteArray("{\"folders\":");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("string") << QByteArray("\"x\"");
        // Qt rejects the whole text for one out-of-range number, so nothing of it can be read.
        QTest::newRow("number out of range")
            << QByteArray(R"({"folders":[{"id":"a","name":"x","order":1e999}]})");
    }
    void refusesWhatIsNotAnObject() {
        QFETCH(QByteArray, input);
        QCOMPARE(FolderDocument::decode(input), std::nullopt);
    }

    // JSON has no form for NaN or the infinities. Each row spoils one of the places where a
    // document holds a number.
    void encodingRefusesNumbersJsonCannotHold_data() {
        QTest::addColumn<int>("where");
        QTest::newRow("folder order") << 0;
        QTest::newRow("assignment time") << 1;
        QTest::newRow("tombstone") << 2;
    }
    void encodingRefusesNumbersJsonCannotHold() {
        QFETCH(int, where);
        FolderDocument d =
            doc(R"({"folders":[{"id":"a","name":"A"}],"assignments":[{"chatId":"c","folderId":"a"}],)"
                R"("deleted":{"x":1}})");
        // Proves that the document encodes while its numbers are finite, so the exception below
        // can only come from the spoiled one.
        QVERIFY(!d.encoded().isEmpty());
        // Case 0 uses infinity, case 1 NaN, and case 2 negates infinity below, so all three values
        // are covered.
        const double bad =
            where == 1 ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
        if (where == 0)
            d.folders[0].order = bad;
        else if (where == 1)
            d.assignments[0].updatedAt = bad;
        else
            d.deleted["x"] = -bad;
        QVERIFY_THROWS_EXCEPTION(EncodingError, d.encoded());
    }

    void mergeBoundaries_data() {
        QTest::addColumn<QList<QByteArray>>("inputs");
        QTest::addColumn<QString>("expected");
        // Format 'f' with no decimals writes every digit. The default format would shorten the
        // time to 1.7e+12 and lose the milliseconds that the cutoff rows depend on.
        const QByteArray now = QByteArray::number(kNow, 'f', 0);
        const QByteArray atCutoff = QByteArray::number(kNow - kYear, 'f', 0);
        const QByteArray pastCutoff = QByteArray::number(kNow - kYear + 1, 'f', 0);
        const QByteArray empty = R"({"assignments":[],"deleted":{},"folders":[]})";

        QTest::newRow("no documents") << QList<QByteArray>{} << QString(empty);
        QTest::newRow("tombstone exactly at the cutoff is forgotten, one ms newer is kept")
            << QList<QByteArray>{R"({"deleted":{"old":)" + atCutoff + R"(,"new":)" + pastCutoff + "}}"}
            << QString(R"({"assignments":[],"deleted":{"new":)" + pastCutoff + R"(},"folders":[]})");
        // The newest time sits in the middle document, so taking simply the first or the last one
        // would fail.
        QTest::newRow("tombstones: the newest time wins")
            << QList<QByteArray>{R"({"deleted":{"x":5}})", R"({"deleted":{"x":)" + now + "}}",
                                 R"({"deleted":{"x":7}})"}
            << QString(R"({"assignments":[],"deleted":{"x":)" + now + R"(},"folders":[]})");
        QTest::newRow("folder edited at its deletion time is deleted")
            << QList<QByteArray>{R"({"folders":[{"id":"f","name":"F","updatedAt":)" + now + "}]}",
                                 R"({"deleted":{"f":)" + now + "}}"}
            << QString(R"({"assignments":[],"deleted":{"f":)" + now + R"(},"folders":[]})");
        // A folder survives only if its edit is strictly later than the deletion; the row above
        // has equal times and loses it. The input has no createdAt, so the output shows kNow + 1
        // there too.
        QTest::newRow("folder edited one ms after its deletion survives, the tombstone goes")
            << QList<QByteArray>{R"({"deleted":{"f":)" + now + "}}",
                                 R"({"folders":[{"id":"f","name":"F","updatedAt":)" +
                                     QByteArray::number(kNow + 1, 'f', 0) + "}]}"}
            << QString(R"({"assignments":[],"deleted":{},"folders":[{"createdAt":)" +
                       QByteArray::number(kNow + 1, 'f', 0) +
                       R"(,"id":"f","name":"F","order":0,"updatedAt":)" +
                       QByteArray::number(kNow + 1, 'f', 0) + "}]}");
        QTest::newRow("the newer folder edit wins whichever document holds it")
            << QList<QByteArray>{R"({"folders":[{"id":"f","name":"Old","updatedAt":1}]})",
                                 R"({"folders":[{"id":"f","name":"New","updatedAt":2}]})"}
            << R"({"assignments":[],"deleted":{},"folders":[{"createdAt":2,"id":"f","name":"New","order":0,"updatedAt":2}]})";
        // "9" comes after "10" as text, so order 9 wins, from either side.
        for (bool swap : {false, true}) {
            QList<QByteArray> pair{R"({"folders":[{"id":"f","name":"N","order":9,"updatedAt":5}]})",
                                   R"({"folders":[{"id":"f","name":"N","order":10,"updatedAt":5}]})"};
            if (swap)
                std::swap(pair[0], pair[1]);
            QTest::addRow("equal times, orders 9 and 10 (%s)", swap ? "swapped" : "as given")
                << pair
                << R"({"assignments":[],"deleted":{},"folders":[{"createdAt":5,"id":"f","name":"N","order":9,"updatedAt":5}]})";
        }
        // With equal times the name that sorts later as text wins: "ab" follows its own prefix
        // "a". Swapping the inputs shows that position does not decide.
        for (bool swap : {false, true}) {
            QList<QByteArray> pair{R"({"folders":[{"id":"f","name":"a","updatedAt":5}]})",
                                   R"({"folders":[{"id":"f","name":"ab","updatedAt":5}]})"};
            if (swap)
                std::swap(pair[0], pair[1]);
            QTest::addRow("equal times, names a and ab (%s)", swap ? "swapped" : "as given")
                << pair
                << R"({"assignments":[],"deleted":{},"folders":[{"createdAt":5,"id":"f","name":"ab","order":0,"updatedAt":5}]})";
        }
        // Only createdAt differs here, and it takes no part in breaking ties, so the earlier input
        // wins with 1. This is the one case where the order of the documents matters.
        QTest::newRow("a full tie keeps the earlier document's folder")
            << QList<QByteArray>{R"({"folders":[{"id":"f","name":"a","createdAt":1,"updatedAt":5}]})",
                                 R"({"folders":[{"id":"f","name":"a","createdAt":2,"updatedAt":5}]})"}
            << R"({"assignments":[],"deleted":{},"folders":[{"createdAt":1,"id":"f","name":"a","order":0,"updatedAt":5}]})";
        // The folder has to be present in the filing rows below, because a row that names an
        // unknown folder comes out unfiled.
        const QByteArray folderF = R"("folders":[{"id":"f","name":"F","createdAt":1,"updatedAt":1}])";
        const QByteArray folderFOut =
            R"("folders":[{"createdAt":1,"id":"f","name":"F","order":0,"updatedAt":1}])";
        for (bool swap : {false, true}) {
            QList<QByteArray> pair{
                "{" + folderF + R"(,"assignments":[{"chatId":"c","folderId":null,"updatedAt":)" + now + "}]}",
                R"({"assignments":[{"chatId":"c","folderId":"f","updatedAt":)" + now + "}]}"};
            if (swap)
                std::swap(pair[0], pair[1]);
            QTest::addRow("equal filing times, filed beats unfiled (%s)", swap ? "swapped" : "as given")
                << pair
                << QString(R"({"assignments":[{"chatId":"c","folderId":"f","updatedAt":)" + now +
                           R"(}],"deleted":{},)" + folderFOut + "}");
        }
        // Time is compared before anything else: being filed helps only when both times are equal.
        QTest::newRow("the newer unfiling beats an older filing")
            << QList<QByteArray>{"{" + folderF +
                                     R"(,"assignments":[{"chatId":"c","folderId":"f","updatedAt":5}]})",
                                 R"({"assignments":[{"chatId":"c","folderId":null,"updatedAt":)" + now +
                                     "}]}"}
            << QString(R"({"assignments":[{"chatId":"c","folderId":null,"updatedAt":)" + now +
                       R"(}],"deleted":{},)" + folderFOut + "}");
        // The tombstone removes "f" first, which turns rows pointing at it into unfiled ones that
        // keep their times. Pruning follows: "old", at the cutoff, goes, and "new", one
        // millisecond later, stays. "ghost" names a folder that never existed and is treated the
        // same way.
        QTest::newRow("filed into a deleted folder: unfiled, and gone once past the cutoff")
            << QList<QByteArray>{R"({"folders":[{"id":"f","name":"F","updatedAt":10}],"assignments":[)"
                                 R"({"chatId":"new","folderId":"f","updatedAt":)" +
                                     pastCutoff +
                                     R"(},)"
                                     R"({"chatId":"old","folderId":"f","updatedAt":)" +
                                     atCutoff +
                                     R"(},)"
                                     R"({"chatId":"ghost","folderId":"nowhere","updatedAt":)" +
                                     now + "}]}",
                                 R"({"deleted":{"f":)" + now + "}}"}
            << QString(R"({"assignments":[{"chatId":"ghost","folderId":null,"updatedAt":)" + now + "}," +
                       R"({"chatId":"new","folderId":null,"updatedAt":)" + pastCutoff +
                       R"(}],"deleted":{"f":)" + now + R"(},"folders":[]})");
        // Age removes only unfiled rows. This one has time 1, far before the cutoff, and stays
        // because its folder exists.
        QTest::newRow("old rows that are still filed are kept")
            << QList<QByteArray>{"{" + folderF +
                                 R"(,"assignments":[{"chatId":"c","folderId":"f","updatedAt":1}]})"}
            << QString(R"({"assignments":[{"chatId":"c","folderId":"f","updatedAt":1}],"deleted":{},)" +
                       folderFOut + "}");
        // The two "z" rows fold into the one with time 4, whose order -1 puts it first. Then "b"
        // comes before the others by createdAt, 2 against 3. The last two tie on both, so ids
        // decide: the emoji starts with unit D83D, below FF57, although its code point is the
        // higher one. For chat "c2", time 2 beats time 1.
        QTest::newRow("one document: duplicates folded, sorted by order, createdAt, then id in UTF-16 order")
            << QList<QByteArray>{QByteArray(
                   R"({"folders":[)"
                   R"({"id":"z","name":"late","order":1,"createdAt":1,"updatedAt":1},)"
                   R"({"id":"ｗ","name":"w","order":0,"createdAt":3,"updatedAt":3},)"
                   R"({"id":"😀","name":"e","order":0,"createdAt":3,"updatedAt":3},)"
                   R"({"id":"b","name":"b","order":0,"createdAt":2,"updatedAt":2},)"
                   R"({"id":"z","name":"later","order":-1,"createdAt":1,"updatedAt":4}],)"
                   R"("assignments":[{"chatId":"c2","folderId":"b","updatedAt":1},)"
                   R"({"chatId":"c1","folderId":"b","updatedAt":1},{"chatId":"c2","folderId":"z","updatedAt":2}]})")}
            << QString::fromUtf8(R"({"assignments":[{"chatId":"c1","folderId":"b","updatedAt":1},)"
                                 R"({"chatId":"c2","folderId":"z","updatedAt":2}],"deleted":{},"folders":[)"
                                 R"({"createdAt":1,"id":"z","name":"later","order":-1,"updatedAt":4},)"
                                 R"({"createdAt":2,"id":"b","name":"b","order":0,"updatedAt":2},)"
                                 R"({"createdAt":3,"id":"😀","name":"e","order":0,"updatedAt":3},)"
                                 R"({"createdAt":3,"id":"ｗ","name":"w","order":0,"updatedAt":3}]})");
    }
    void mergeBoundaries() {
        QFETCH(QList<QByteArray>, inputs);
        QFETCH(QString, expected);
        QList<FolderDocument> documents;
        for (const QByteArray& input : inputs)
            documents.append(doc(input.constData()));
        QCOMPARE(canonical(FolderDocument::merge(documents, kNow)), expected);
    }

    void mergeProperties() {
        Generator gen;
        for (int round = 0; round < 400; ++round) {
            const FolderDocument a = gen.next();
            const FolderDocument b = gen.next();
            // Merging even a single document folds duplicates and drops expired rows, so the laws
            // are stated against this merged form and not against the raw input.
            const FolderDocument ma = FolderDocument::merge({a}, kNow);

            // Merging a document with itself changes nothing, and a merged document is stable.
            QCOMPARE(FolderDocument::merge({ma}, kNow), ma);
            QCOMPARE(FolderDocument::merge({ma, ma}, kNow), ma);
            QCOMPARE(FolderDocument::merge({a, a}, kNow), ma);
            QCOMPARE(FolderDocument::decode(ma.encoded()), ma);

            // Either order gives the same document.
            const FolderDocument ab = FolderDocument::merge({a, b}, kNow);
            QCOMPARE(FolderDocument::merge({b, a}, kNow), ab);
            // A folder missing from the other copy is never taken for deleted: only a tombstone
            // at or after its last edit removes it.
            for (const Folder& f : ma.folders) {
                // Only b's tombstones need a look, since those of a were already applied in ma.
                // One at or before the cutoff has expired and deletes nothing. When a tombstone
                // does count, nothing is asserted, because b may also hold a newer edit that keeps
                // the folder.
                const bool tombstoned = b.deleted.contains(f.id) && b.deleted[f.id] >= f.updatedAt &&
                                        b.deleted[f.id] > kNow - kYear;
                const auto found = std::find_if(ab.folders.begin(), ab.folders.end(),
                                                [&](const Folder& g) { return g.id == f.id; });
                if (!tombstoned)
                    QVERIFY2(found != ab.folders.end() && found->updatedAt >= f.updatedAt, qPrintable(f.id));
            }
            // Nor is a chat's filing dropped for being absent elsewhere: a row within the year
            // stays until a newer change of that chat replaces it.
            for (const FolderAssignment& row : ma.assignments) {
                const auto found =
                    std::find_if(ab.assignments.begin(), ab.assignments.end(),
                                 [&](const FolderAssignment& r) { return r.chatId == row.chatId; });
                // Only the time is compared, not the folder: if b deletes the folder, the row
                // remains but becomes unfiled with its time unchanged.
                if (row.updatedAt > kNow - kYear)
                    QVERIFY2(found != ab.assignments.end() && found->updatedAt >= row.updatedAt,
                             qPrintable(row.chatId));
            }
            // Every filed row of the result names a folder of the result.
            for (const FolderAssignment& row : ab.assignments)
                if (row.folderId)
                    QVERIFY(std::any_of(ab.folders.begin(), ab.folders.end(),
                                        [&](const Folder& f) { return f.id == *row.folderId; }));
        }
    }

    // 0.0 and -0.0 compare equal but differ in their bits, so hashing the raw bits would break
    // QSet, which needs equal keys to hash alike. The set keeps one of a and b plus the folder
    // whose last field is 3, which makes 2.
    void foldersHashLikeTheyCompare() {
        const Folder a{"f", "Name", 0.0, 1, 2};
        Folder b = a;
        b.order = -0.0;
        QCOMPARE(a, b);
        QCOMPARE(qHash(a), qHash(b));
        const QSet<Folder> set{a, b, Folder{"f", "Name", 0.0, 1, 3}};
        QCOMPARE(set.size(), 2);
    }

    // The text follows JavaScript's number formatting: the shortest digits that read back as the
    // same double. Plain notation runs from 1e-6 to just below 1e21, with rows on both sides of
    // each limit. Exponents carry a sign and no padding, so "1e-7" and not "1e-07".
    void jsNumber_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "0";
        QTest::newRow("-0") << -0.0 << "0";
        QTest::newRow("1") << 1.0 << "1";
        QTest::newRow("1.5") << 1.5 << "1.5";
        QTest::newRow("100") << 100.0 << "100";
        QTest::newRow("-2.5") << -2.5 << "-2.5";
        QTest::newRow("0.1") << 0.1 << "0.1";
        QTest::newRow("123.456") << 123.456 << "123.456";
        QTest::newRow("1e-6") << 0.000001 << "0.000001";
        QTest::newRow("1.5e-6") << 0.0000015 << "0.0000015";
        QTest::newRow("1e-7") << 1e-7 << "1e-7";
        QTest::newRow("1.23e-18") << 1.23e-18 << "1.23e-18";
        QTest::newRow("a time") << 1700000000123.0 << "1700000000123";
        QTest::newRow("1e20") << 1e20 << "100000000000000000000";
        QTest::newRow("1e21") << 1e21 << "1e+21";
        QTest::newRow("1.5e300") << 1.5e300 << "1.5e+300";
        QTest::newRow("max") << std::numeric_limits<double>::max() << "1.7976931348623157e+308";
        QTest::newRow("smallest") << std::numeric_limits<double>::denorm_min() << "5e-324";
        // The non-finite values have a text here, although encoded() refuses them with an
        // exception.
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "NaN";
        QTest::newRow("Infinity") << std::numeric_limits<double>::infinity() << "Infinity";
        QTest::newRow("-Infinity") << -std::numeric_limits<double>::infinity() << "-Infinity";
    }
    void jsNumber() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(FolderDocument::jsNumber(value), text);
    }

    void cleanName_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // a null string: no name
        // Each of these must act as a single space between words, control characters and the byte
        // order mark U+FEFF included.
        const char32_t separators[] = {0x0000, 0x0001, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x001F,
                                       0x0020, 0x007F, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                                       0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                       0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
        QString allSeparators;
        for (char32_t c : separators) {
            // All values in the table lie below U+10000, so one UTF-16 unit holds each. Building
            // the string from a QChar also keeps U+0000, which would end a C string.
            const QString s = QChar(char16_t(c));
            allSeparators += s;
            QTest::addRow("separator U+%04X", unsigned(c)) << "a" + s + "b"
                                                           << "a b";
        }
        // Not separators here, though some are white space elsewhere.
        for (char32_t c :
             {char32_t(0x0085), char32_t(0x180E), char32_t(0x200B), char32_t(0x200D), char32_t(0x00AD)}) {
            // QChar::isSpace accepts U+0085, which must stay in the name here, so the separators
            // cannot simply be taken from that function.
            const QString s = QChar(char16_t(c));
            QTest::addRow("kept U+%04X", unsigned(c)) << "a" + s + "b"
                                                      << "a" + s + "b";
        }
        QTest::newRow("runs collapse, ends vanish") << "  Work \t\n stuff  "
                                                    << "Work stuff";
        QTest::newRow("a run of every separator") << "x" + allSeparators + "y"
                                                  << "x y";
        // The null QString stands for "no name" in this table. An empty literal is not null, so
        // the two must not be exchanged in the expected column.
        QTest::newRow("only separators") << allSeparators << QString();
        QTest::newRow("spaces, tabs and no-break spaces") << QString::fromUtf8(" \t\u00a0 \t") << QString();
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("61 scalars cut to 60") << QString(61, 'x') << QString(60, 'x');
        // The run collapses to one space, which is the 60th scalar. The cut would leave it at the
        // end, so it has to be trimmed after cutting, leaving 59 letters.
        QTest::newRow("60th scalar a collapsed space") << QString(59, 'x') + "   yz" << QString(59, 'x');
        const QString emoji = QString::fromUtf8("😀");
        // Each emoji takes two UTF-16 units, so 60 of them have a size() of 120. Cutting by size()
        // would leave only 30.
        QTest::newRow("70 scalars outside the BMP cut to 60 scalars")
            << emoji.repeated(70) << emoji.repeated(60);
        // The leading U+3000 vanishes and the tabs become one space, giving 58 + 1 + 5 = 64
        // scalars. The cut at 60 leaves 58, the space and one emoji.
        QTest::newRow("astral words with runs")
            << "\u3000" + emoji.repeated(58) + "\t\t" + emoji.repeated(5) << emoji.repeated(58) + " " + emoji;
        // The cut counts scalars, so it can part a letter from its combining mark.
        QTest::newRow("cut inside a combined character")
            << QString(59, 'x') + QString::fromUtf8("e\u0301") << QString(59, 'x') + "e";
    }
    void cleanName() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const auto cleaned = FolderDocument::cleanName(input);
        // A name with nothing left must come back as nullopt, not as an empty string.
        if (expected.isNull()) {
            QCOMPARE(cleaned, std::nullopt);
        } else {
            QVERIFY(cleaned.has_value());
            QCOMPARE(*cleaned, expected);
            // toUcs4() gives one element per scalar, the unit in which the limit is counted.
            QVERIFY(cleaned->toUcs4().size() <= FolderDocument::maxNameScalars);
        }
    }
};

QTEST_GUILESS_MAIN(TestFolderDocument)
#include "tst_folderdocument.moc"
