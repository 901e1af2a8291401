/*
 * Drives a ComposerTextView in a real window with synthetic keys, input-method events and
 * clipboard data, and checks its signals, text, height and focus. Each test slot builds its own
 * Window, so no view state carries over between tests; the system clipboard is the one thing they
 * share, and a test that pastes fills it first. A slot whose name ends in _data supplies rows, and
 * Qt Test runs the slot of the same name once per row. Focus changes and heights after setText
 * arrive on a later pass of the event loop, so those checks use the QTRY macros or processEvents.
 */
#include "views/ComposerTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

using namespace tesmor;

namespace {

// A window holding the text view under a line edit, so that focus can be taken away.
struct Window {
    // Has to stay the first member: the two widgets below take its address as their parent while
    // they are initialised. The parent also deletes them, which is why nothing here does.
    QWidget window;
    QLineEdit* other = new QLineEdit(&window);
    ComposerTextView* view = new ComposerTextView(&window);

    Window() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(other);
        layout->addWidget(view);
        // The fixed width decides where text wraps; heights() relies on a short text staying on
        // one line at 400.
        view->setFixedSize(400, 240);
        window.show();
        window.activateWindow();
    }
};

// What a paste is expected to lead to. paste() checks both signals and the text against it, so one
// outcome also rules the others out.
enum class Outcome { Nothing, Files, Image, Text };

} // namespace

// Test columns store their values by meta-type, so both types must be known to it. The macro
// specialises a global Qt template and therefore stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)
Q_DECLARE_METATYPE(Outcome)

class TestComposerTextView : public QObject {
    Q_OBJECT

private slots:
    // In a submitting row the text stays "hi": the view only emits the signal and leaves clearing
    // to its owner. In the others the key adds a line break, giving "hi\n".
    void returnKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("composing");
        QTest::addColumn<bool>("submits");
        QTest::addColumn<QString>("text");

        const Qt::KeyboardModifiers none;
        QTest::newRow("Return") << int(Qt::Key_Return) << none << false << true << "hi";
        // The keypad's Enter carries KeypadModifier by itself, so that flag must not count as a
        // held modifier.
        QTest::newRow("keypad Enter")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false << true << "hi";
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                     << false << true << "hi";
        QTest::newRow("Shift+Return")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false << false << "hi\n";
        QTest::newRow("Alt+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::AltModifier) << false
                                    << false << "hi\n";
        QTest::newRow("Meta+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::MetaModifier)
                                     << false << false << "hi\n";
        // Shift outweighs Ctrl: Ctrl alone submits, both together break the line.
        QTest::newRow("Ctrl+Shift+Return")
            << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << false
            << false << "hi\n";
        QTest::newRow("Shift+keypad Enter")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier | Qt::ShiftModifier) << false
            << false << "hi\n";
        // Text still being composed is not part of the document, so "ka" is missing from the
        // expected text.
        QTest::newRow("Return while composing") << int(Qt::Key_Return) << none << true << false << "hi\n";
    }

    void returnKeys() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, composing);
        QFETCH(bool, submits);
        QFETCH(QString, text);

        Window w;
        QTest::keyClicks(w.view, "hi");
        if (composing) {
            QInputMethodEvent preedit(QStringLiteral("ka"), {});
            // sendEvent delivers at once and takes no ownership, so the event can live on the
            // stack.
            QApplication::sendEvent(w.view, &preedit);
            QVERIFY(w.view->isComposing());
        }
        // The spies start after "hi" was typed, so they count only what the tested key causes.
        QSignalSpy submitted(w.view, &ComposerTextView::submitted);
        QSignalSpy edited(w.view, &ComposerTextView::textEdited);
        QTest::keyClick(w.view, Qt::Key(key), modifiers);

        QCOMPARE(submitted.count(), submits ? 1 : 0);
        QCOMPARE(w.view->text(), text);
        // Only a change of the text is reported, with the text as read.
        QCOMPARE(edited.count(), submits ? 0 : 1);
        if (!submits)
            QCOMPARE(edited.last().at(0).toString(), text);
    }

    void committedInputNoLongerBlocksSubmitting() {
        Window w;
        QInputMethodEvent preedit(QStringLiteral("ka"), {});
        QApplication::sendEvent(w.view, &preedit);
        // An event with an empty preedit and a commit string ends the composition and puts the
        // string into the text in one step.
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("か"));
        QApplication::sendEvent(w.view, &commit);
        QVERIFY(!w.view->isComposing());
        QSignalSpy submitted(w.view, &ComposerTextView::submitted);
        QTest::keyClick(w.view, Qt::Key_Return);
        QCOMPARE(submitted.count(), 1);
        QCOMPARE(w.view->text(), QStringLiteral("か"));
    }

    // A typed no-break space stays one, and a pasted line separator reads as a line break.
    void theDraftKeepsWhatWasTyped() {
        Window w;
        QSignalSpy edited(w.view, &ComposerTextView::textEdited);
        QTest::keyClicks(w.view, QStringLiteral("a\u00a0b"));
        auto* mime = new QMimeData;
        mime->setText(QStringLiteral("c\u2028d\u2029e"));
        // The clipboard takes ownership of the mime data.
        QGuiApplication::clipboard()->setMimeData(mime);
        w.view->paste();
        const QString expected = QStringLiteral("a\u00a0bc\nd\ne");
        QCOMPARE(w.view->text(), expected);
        QCOMPARE(edited.last().at(0).toString(), expected);
    }

    void paste_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("image");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::addColumn<Outcome>("outcome");

        const QStringList noFiles;
        // Local files win over an image and text offered with them. The web address among them is
        // dropped, so two of the three URLs are reported.
        QTest::newRow("files") << QStringList{"/tmp/a photo.png", "/tmp/b.pdf", "https://tesmor.test/c.png"}
                               << true << "a photo.png"
                               << "" << Outcome::Files;
        QTest::newRow("an image alone") << noFiles << true << ""
                                        << "" << Outcome::Image;
        // Text beside an image wins: the caption goes in and no image is reported.
        QTest::newRow("an image and text") << noFiles << true << "caption"
                                           << "" << Outcome::Text;
        QTest::newRow("styled text") << noFiles << false << "bold words"
                                     << "<b>bold</b> <i>words</i>" << Outcome::Text;
        // Qt offers a web address as text as well, and it goes in as its text.
        QTest::newRow("a web address and an image") << QStringList{"https://tesmor.test/c.png"} << true << ""
                                                    << "" << Outcome::Text;
    }

    void paste() {
        QFETCH(QStringList, files);
        QFETCH(bool, image);
        QFETCH(QString, text);
        QFETCH(QString, html);
        QFETCH(Outcome, outcome);

        Window w;
        QTest::keyClicks(w.view, "x");
        auto* mime = new QMimeData;
        QList<QUrl> urls;
        // A leading slash marks a local path; the other strings are parsed as complete URLs.
        for (const QString& f : files)
            urls.append(f.startsWith('/') ? QUrl::fromLocalFile(f) : QUrl(f));
        // Only the formats a row has are set, so that an empty one is not offered to the view as
        // present.
        if (!urls.isEmpty())
            mime->setUrls(urls);
        QImage picture(12, 8, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        if (image)
            mime->setImageData(picture);
        if (!text.isEmpty())
            mime->setText(text);
        if (!html.isEmpty())
            mime->setHtml(html);
        QGuiApplication::clipboard()->setMimeData(mime);

        QSignalSpy pastedFiles(w.view, &ComposerTextView::filesPasted);
        QSignalSpy pastedImage(w.view, &ComposerTextView::imagePasted);
        w.view->paste();

        QCOMPARE(pastedFiles.count(), outcome == Outcome::Files ? 1 : 0);
        QCOMPARE(pastedImage.count(), outcome == Outcome::Image ? 1 : 0);
        const QString inserted = urls.isEmpty() ? text : urls.first().toString();
        QCOMPARE(w.view->text(), outcome == Outcome::Text ? "x" + inserted : QStringLiteral("x"));
        if (outcome == Outcome::Files)
            QCOMPARE(pastedFiles.first().at(0).value<QList<QUrl>>(), urls.mid(0, 2));
        if (outcome == Outcome::Image)
            QCOMPARE(pastedImage.first().at(0).value<QImage>().size(), picture.size());
        if (outcome == Outcome::Text) {
            // Pasted without its formatting: every fragment in the view's own font.
            for (QTextBlock b = w.view->document()->begin(); b.isValid(); b = b.next())
                for (auto it = b.begin(); !it.atEnd(); ++it) {
                    QCOMPARE(it.fragment().charFormat().fontWeight(), int(QFont::Normal));
                    QVERIFY(!it.fragment().charFormat().fontItalic());
                }
        }
    }

    void writesOnlyWhatDiffers() {
        Window w;
        QTest::keyClicks(w.view, "abc");
        // The view takes the focus a little after it is made; waiting here keeps that from falling
        // between the checks below.
        QTRY_COMPARE(w.view->hasFocus(), true);
        QSignalSpy edited(w.view, &ComposerTextView::textEdited);
        QSignalSpy undo(w.view->document(), &QTextDocument::undoAvailable);
        const QTextCursor before = w.view->textCursor();

        // The draft as the model echoes it back: nothing is written, the cursor stays.
        w.view->setText("abc");
        QCOMPARE(w.view->textCursor().position(), before.position());
        // Replacing the whole plain text of a QTextDocument clears its undo history, so a
        // surviving undo step shows that the equal text was not written again.
        QCOMPARE(w.view->document()->isUndoAvailable(), true);

        // A draft changed elsewhere (sent, dictated) replaces the text without reporting it back.
        w.view->setText("abc and more");
        QCOMPARE(w.view->text(), QStringLiteral("abc and more"));
        QCOMPARE(edited.count(), 0);
    }

    // Heights: at least 20, growing by whole pixels with each line, measured one hop after a
    // text set from outside and again when the width changes.
    void heights() {
        Window w;
        // Lets the first measurement settle, so the spy below starts from a quiet view.
        QTRY_COMPARE(w.view->reportedHeight(), ComposerTextView::leastReportedHeight);
        QSignalSpy measured(w.view, &ComposerTextView::heightMeasured);
        const qreal line = QFontMetricsF(w.view->font()).height();

        w.view->setText("one\ntwo\nthree");
        // Nothing is reported inside setText itself; the single report comes once the event loop
        // runs.
        QCOMPARE(measured.count(), 0);
        QTRY_COMPARE(measured.count(), 1);
        const int three = w.view->reportedHeight();
        // Lines are laid out on whole pixels: within a pixel of the font's line height each.
        QVERIFY2(std::abs(three - 3 * line) <= 3, qPrintable(QString::number(three)));

        QTest::keyClick(w.view, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(measured.count(), 2); // after typing: at once
        const int four = w.view->reportedHeight();
        // The tolerance grows with the text, one pixel per line, because each line may be rounded.
        QVERIFY2(four > three && std::abs(four - 4 * line) <= 4, qPrintable(QString::number(four)));
        QTest::keyClick(w.view, Qt::Key_Backspace);
        QCOMPARE(w.view->reportedHeight(), three);

        // A long line wraps when the view narrows.
        w.view->setText(QString(30, 'w'));
        // The one-line height must be reached before narrowing, or the three-line height left from
        // before could satisfy the next check.
        QTRY_COMPARE(w.view->reportedHeight(), ComposerTextView::leastReportedHeight);
        w.view->setFixedWidth(120);
        QTRY_VERIFY(w.view->reportedHeight() >= int(std::ceil(3 * line)));

        w.view->setText(QString());
        QTRY_COMPARE(w.view->reportedHeight(), ComposerTextView::leastReportedHeight);
    }

    // The layout height is rounded up to a whole pixel and never falls below 20: 17.6 gives 20,
    // 20.2 gives 21 and 52.8 gives 53. Rounding down would cut off part of the last line.
    void heightFor_data() {
        QTest::addColumn<double>("layout");
        QTest::addColumn<int>("reported");
        QTest::newRow("nothing") << 0.0 << 20;
        QTest::newRow("one line") << 17.6 << 20;
        QTest::newRow("exactly 20") << 20.0 << 20;
        QTest::newRow("just over") << 20.2 << 21;
        QTest::newRow("three lines") << 52.8 << 53;
    }

    void heightFor() {
        QFETCH(double, layout);
        QFETCH(int, reported);
        QCOMPARE(ComposerTextView::heightFor(layout), reported);
    }

    void focusFollowsTheCounter() {
        Window w;
        // A widget has the keyboard focus only while its window is active, so the focus checks
        // wait for that.
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        // A new text view takes the focus by itself, one hop after it was made.
        QTRY_VERIFY(w.view->hasFocus());

        w.view->setFocusCounter(5); // the first value only notes where the counter stands
        w.other->setFocus();
        // Gives a postponed focus change the chance to run; without it the next check would pass
        // even if one were pending.
        QCoreApplication::processEvents();
        QVERIFY(w.other->hasFocus());

        // Repeating a value asks for nothing; only a changed counter moves the focus.
        w.view->setFocusCounter(5);
        QCoreApplication::processEvents();
        QVERIFY(w.other->hasFocus());

        w.view->setFocusCounter(6);
        QVERIFY(w.other->hasFocus()); // one hop later
        QTRY_VERIFY(w.view->hasFocus());
    }

    void aViewMadeHiddenTakesTheFocusWhenFirstShown() {
        // The signed-in pane is built behind the sign-in screen; its composer gets the keys once
        // the pane comes on screen, not the first field of the sidebar.
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.other->setFocus();
        auto* holder = new QWidget(&w.window);
        // Hidden before the view is made, so the view is not on screen when its own focus request
        // would run.
        holder->hide();
        auto* late = new ComposerTextView(holder);
        w.window.layout()->addWidget(holder);
        QCoreApplication::processEvents();
        QVERIFY(w.other->hasFocus());

        holder->show();
        QTRY_VERIFY(late->hasFocus());

        // Only the first showing counts.
        w.other->setFocus();
        // The view has had its first showing by now, so this second one must leave the focus with
        // the line edit.
        holder->hide();
        holder->show();
        QCoreApplication::processEvents();
        QVERIFY(w.other->hasFocus());
    }

    void tabLeavesTheText() {
        Window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        QTRY_VERIFY(w.view->hasFocus());
        QTest::keyClick(w.view, Qt::Key_Tab);
        QVERIFY(!w.view->hasFocus());
        // An empty text shows that Tab was not inserted as a character.
        QCOMPARE(w.view->text(), QString());
    }
};

// Creates the QApplication that widgets and the clipboard need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestComposerTextView)
#include "tst_composertextview.moc"
