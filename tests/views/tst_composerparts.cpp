/*
 * Builds the composer's small widgets directly, puts them in a state through setters or synthetic
 * events, and compares what their accessors report with fixed expectations, so no pixels are
 * compared. A function ending in _data fills a table, and Qt Test runs its namesake once per row,
 * fetching the columns by name and type. The widgets live on the stack of a single run, so no
 * state passes from one row or test to the next.
 */
#include "ComposerFixture.h"
#include "views/AttachmentChip.h"
#include "views/IconButton.h"
#include "views/LevelBars.h"
#include "views/RecordingRow.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QEnterEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace tesmor;

namespace {

// QByteArray::toBase64 keeps the trailing = padding by default, which the rows of thumbnail_data
// about padding rely on.
QString pngDataUrl(QSize size) {
    return QStringLiteral("data:image/png;base64,") +
           QString::fromLatin1(viewtests::pngBytes(size).toBase64());
}

// Delivers the enter event synchronously, so the hover state can be read on return and the real
// cursor plays no part. The three equal points are the local, window and global positions.
void hover(QWidget* w) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(w, &enter);
}

} // namespace

class TestComposerParts : public QObject {
    Q_OBJECT

private slots:
    // A disabled button keeps the resting look even under the pointer: no foreground and a
    // background of 0.0, where an enabled one goes to true and 0.05.
    void iconButtonLook_data() {
        QTest::addColumn<bool>("hover");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("foreground");
        QTest::addColumn<double>("background");
        QTest::newRow("resting") << false << true << false << 0.0;
        QTest::newRow("hovered") << true << true << true << 0.05;
        QTest::newRow("disabled") << false << false << false << 0.0;
        QTest::newRow("disabled, hovered") << true << false << false << 0.0;
    }

    void iconButtonLook() {
        QFETCH(bool, hover);
        QFETCH(bool, enabled);
        QFETCH(bool, foreground);
        QFETCH(double, background);

        IconButton button("plus", "Attach images or PDFs (Ctrl+U)");
        button.setEnabled(enabled);
        // The fetched bool named hover shadows the helper function, so the call needs the global
        // qualifier.
        if (hover)
            ::hover(&button);
        // The hover flag follows the pointer even on a disabled button; it is the look that takes
        // the enabled state into account.
        QCOMPARE(button.isHovered(), hover);
        QCOMPARE(button.look(), (IconButton::Look{foreground, background}));
    }

    void iconButtonActsOnlyWhenEnabled() {
        IconButton button("mic", "Dictate <now> & then");
        button.show();
        QSignalSpy clicked(&button, &QAbstractButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        button.setEnabled(false);
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::keyClick(&button, Qt::Key_Space);
        // Still 1 after a click and a press of Space, so neither mouse nor keyboard gets through
        // while disabled.
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(button.accessibleName(), QStringLiteral("Dictate <now> & then"));
        // Qt shows a tool tip that looks like HTML as rich text, so the label has to be escaped
        // there or the word in angle brackets would be lost as a tag. The accessible name above
        // stays unescaped.
        QVERIFY(button.toolTip().contains("Dictate &lt;now&gt; &amp; then"));
        QCOMPARE(button.size(), QSize(30, 30));
    }

    // A started bar counts as a whole one: 0.01 of 14 bars is 0.14 and lights 1, 0.5 gives exactly
    // 7, and 0.51 gives 7.14 and lights 8.
    void levelBars_data() {
        QTest::addColumn<float>("level");
        QTest::addColumn<int>("lit");
        QTest::newRow("0") << 0.0f << 0;
        QTest::newRow("0.01") << 0.01f << 1;
        QTest::newRow("0.5") << 0.5f << 7;
        QTest::newRow("0.51") << 0.51f << 8;
        QTest::newRow("1") << 1.0f << 14;
    }

    void levelBars() {
        QFETCH(float, level);
        QFETCH(int, lit);
        QCOMPARE(LevelBars::litCount(level), lit);
        // Lit bars are the leading ones.
        for (int i = 0; i < LevelBars::bars; ++i)
            QCOMPARE(LevelBars::isLit(i, level), i < lit);
    }

    // Heights repeat in a cycle of four, so bar 13 has the height of bar 1, which is 9. Comparing
    // the full list also pins the number of bars at 14.
    void levelBarHeights() {
        QList<int> heights;
        for (int i = 0; i < LevelBars::bars; ++i)
            heights.append(LevelBars::barHeight(i));
        QCOMPARE(heights, (QList<int>{6, 9, 12, 15, 6, 9, 12, 15, 6, 9, 12, 15, 6, 9}));
    }

    // Fractions of a second are cut off, not rounded, so 59.9 stays 0:59. Seconds take two digits
    // and minutes as many as they need: 661 is 11 times 60 plus 1, giving 11:01.
    void recordingTime_data() {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("time");
        QTest::newRow("0") << 0.0 << "0:00";
        QTest::newRow("59.9") << 59.9 << "0:59";
        QTest::newRow("65") << 65.0 << "1:05";
        QTest::newRow("300") << 300.0 << "5:00";
        QTest::newRow("661") << 661.0 << "11:01";
    }

    void recordingTime() {
        QFETCH(double, elapsed);
        QFETCH(QString, time);
        QCOMPARE(RecordingRow::time(elapsed), time);
        RecordingRow row;
        row.setElapsed(elapsed);
        QCOMPARE(row.text(), time);
    }

    // As soon as a kept recording goes to transcription the dot dims and the meter goes.
    void recordingRowStates() {
        RecordingRow row;
        row.show();
        row.setState(VoiceRecorder::State::Recording);
        row.setElapsed(12.3);
        row.setLevel(0.5f);
        QCOMPARE(row.text(), QStringLiteral("0:12"));
        QVERIFY(row.showsLevel());
        QCOMPARE(row.dotOpacity(), 1.0);
        QCOMPARE(row.levelBars()->level(), 0.5f);

        // Elapsed time and level are left as set, so the change of state alone has to replace the
        // text and hide the meter.
        row.setState(VoiceRecorder::State::Transcribing);
        QCOMPARE(row.text(), QStringLiteral("Transcribing…"));
        QVERIFY(!row.showsLevel());
        QCOMPARE(row.dotOpacity(), 0.4);
        QCOMPARE(row.height(), 22);
    }

    void thumbnail_data() {
        QTest::addColumn<QString>("mediaType");
        QTest::addColumn<QString>("dataUrl");
        // An invalid QSize() in this column means that no thumbnail is expected.
        QTest::addColumn<QSize>("size");

        const QString png = pngDataUrl(QSize(40, 20));
        // A picture whose base64 ends in padding, to drop it.
        QString padded;
        int width = 0;
        // Padding depends on the byte count modulo 3, which is hard to foresee for a compressed
        // picture, so the width grows until a URL ends in =. The loop leaves width at the value of
        // the picture it kept, which the next row expects.
        while (!padded.endsWith('='))
            padded = pngDataUrl(QSize(++width, 3));
        QTest::newRow("padded") << "image/png" << padded << QSize(width, 3);
        QTest::newRow("an image") << "image/png" << png << QSize(40, 20);
        QTest::newRow("a PDF") << "application/pdf"
                               << "data:application/pdf;base64,JVBERi0xLjQK" << QSize();
        QTest::newRow("an image typed as a PDF") << "application/pdf" << png << QSize();
        QTest::newRow("no comma") << "image/png"
                                  << "data:image/png;base64" << QSize();
        QTest::newRow("no data URL") << "image/png"
                                     << "" << QSize();
        // The prefix with its comma is 22 characters long, so index 40 falls inside the payload.
        // insert() changes a string in place, hence the copy of png. Qt's default base64 decoding
        // skips characters outside the alphabet, so this row and the next demand a stricter one.
        QTest::newRow("damaged base64") << "image/png" << QString(png).insert(40, "*") << QSize();
        QTest::newRow("a line break inside") << "image/png" << QString(png).insert(40, "\n") << QSize();
        // Uses the same picture as the padded row, so the missing = signs are the sole difference
        // between a thumbnail and none.
        QTest::newRow("padding dropped")
            << "image/png" << QString(padded).remove(QRegularExpression("=+$")) << QSize();
        QTest::newRow("bytes that are no image") << "image/png"
                                                 << "data:image/png;base64,aGVsbG8h" << QSize();
    }

    void thumbnail() {
        QFETCH(QString, mediaType);
        QFETCH(QString, dataUrl);
        QFETCH(QSize, size);
        Attachment file{"photo.png", mediaType, {}, {}, {}};
        // An empty column leaves the attachment with no data URL set, rather than with an empty
        // one.
        if (!dataUrl.isEmpty())
            file.dataUrl = dataUrl;
        AttachmentChip chip(file);
        QCOMPARE(chip.thumbnail().isNull(), !size.isValid());
        if (size.isValid())
            QCOMPARE(chip.thumbnail().size(), size);
    }

    void chipName() {
        const QString longName = QString(120, 'n') + ".pdf";
        AttachmentChip chip(Attachment{longName, "application/pdf", {}, {}, {}});
        // The name is cut at its end, so the extension goes and an ellipsis closes it. The width
        // is measured with the chip's own font metrics, which keeps the check valid whatever font
        // the platform supplies.
        QVERIFY(chip.shownName() != longName);
        QVERIFY(chip.shownName().endsWith(QChar(0x2026)));
        QVERIFY(chip.fontMetrics().horizontalAdvance(chip.shownName()) <= AttachmentChip::nameWidth);

        // Names are shown as they are, never as markup.
        AttachmentChip hostile(Attachment{"<b>R</b>&D.png", "image/png", {}, {}, {}});
        QCOMPARE(hostile.shownName(), QStringLiteral("<b>R</b>&D.png"));
        // A QLabel left at its default format guesses rich text from the content, and this name
        // would qualify.
        QCOMPARE(hostile.findChild<QLabel*>()->textFormat(), Qt::PlainText);

        QSignalSpy removed(&chip, &AttachmentChip::removeRequested);
        chip.show();
        QTest::mouseClick(chip.removeButton(), Qt::LeftButton);
        QCOMPARE(removed.count(), 1);
    }
};

// Creates the application object that widgets need before they are constructed, then runs the
// private slots.
QTEST_MAIN(TestComposerParts)
#include "tst_composerparts.moc"
