/*
 * Pins down which characters trimSpacesAndTabs removes from the ends of a text: tabs and Unicode
 * space separators go, while line breaks, a vertical tab and a zero-width space stay.
 */
#include "support/Text.h"

#include <QTest>

using namespace tesmor;

class TestText : public QObject {
    Q_OBJECT
private slots:
    void trimSpacesAndTabs_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("nothing to trim") << "a b"
                                         << "a b";
        // Tabs and spaces may be mixed in any order: three characters go in front and two behind,
        // and the space between a and b stays.
        QTest::newRow("spaces and tabs") << " \t a b\t "
                                         << "a b";
        QTest::newRow("only spaces") << "   \t"
                                     << "";
        QTest::newRow("empty") << ""
                               << "";
        // Every space separator goes, not only U+0020.
        QTest::newRow("no-break, ideographic, thin") << QString::fromUtf8("\u00A0\u3000x\u2009\u202F") << "x";
        QTest::newRow("ogham space mark") << QString::fromUtf8("\u1680x") << "x";
        // Line breaks and other white space stay, unlike QString::trimmed().
        QTest::newRow("line feed kept") << " x\n"
                                        << "x\n";
        QTest::newRow("carriage return kept") << "\rx "
                                              << "\rx";
        // U+2028 is a line separator, not a space separator, so it stops the trimming as a line
        // feed does.
        QTest::newRow("line separator kept") << QString::fromUtf8("x\u2028") << QString::fromUtf8("x\u2028");
        QTest::newRow("vertical tab kept") << "\vx"
                                           << "\vx";
        QTest::newRow("zero-width space kept")
            << QString::fromUtf8("\u200Bx") << QString::fromUtf8("\u200Bx");
        QTest::newRow("inner spaces kept") << "\ta \t b\t"
                                           << "a \t b";
    }
    void trimSpacesAndTabs() {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        // This slot has the same name and would hide the function under test, so the call needs
        // the namespace in front.
        QCOMPARE(tesmor::trimSpacesAndTabs(text), trimmed);
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
