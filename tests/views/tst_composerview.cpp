#include "ViewsFixture.h"
#include "views/AttachmentChip.h"
#include "views/ComposerTextView.h"
#include "views/ComposerView.h"
#include "views/IconButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace tesmor;
using namespace viewtests;

namespace {

// A composer in a window, beside a search field, over the real model.
struct Card {
    Models models;
    FakePicker picker;
    std::unique_ptr<AppModel> model = models.make();
    QWidget window;
    QLineEdit* search = new QLineEdit(&window);
    ComposerView* composer;

    explicit Card(bool large = false) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(search);
        ComposerServices services;
        services.picker = &picker;
        composer = new ComposerView(model.get(), large, services, &window);
        layout->addWidget(composer);
        window.resize(760, 500);
        window.show();
        window.activateWindow();
    }

    Attachment pdf(const QString& name) { return Attachment{name, "application/pdf", {}, {}, {}}; }
    QStringList fileNames() const {
        QStringList names;
        for (const Attachment& f : model->draftFiles())
            names.append(f.name);
        return names;
    }
    // Selects a chat of its own with an answer running.
    void answering() {
        Chat c = chat("Busy", {message("user", "hi")});
        model->store()->upsertQuiet(c);
        model->setSelection(c.id);
        model->addRun(c.id, CancellationToken());
    }
};

} // namespace

class TestComposerView : public QObject {
    Q_OBJECT

private slots:
    // The placeholder, the send button and the stop button follow the draft and the busy flag.
    void theCardFollowsTheModel() {
        Card card;
        QCOMPARE(card.composer->placeholder()->text(), QStringLiteral("Ask anything"));
        QVERIFY(card.composer->placeholder()->isVisible());
        QVERIFY(card.composer->sendButton()->isVisible());
        QVERIFY(!card.composer->sendButton()->isEnabled());

        QTest::keyClicks(card.composer->textView(), "  ");
        QCOMPARE(card.model->draft(), QStringLiteral("  "));
        QVERIFY(!card.composer->placeholder()->isVisible());
        QVERIFY(!card.composer->sendButton()->isEnabled());

        card.model->setDraft(QString());
        QCOMPARE(card.composer->textView()->text(), QString());
        card.model->setDraftFiles({card.pdf("a.pdf")});
        QVERIFY(card.composer->sendButton()->isEnabled()); // files alone can be sent
        QCOMPARE(card.composer->chips().size(), 1);

        card.model->setDraftFiles({});
        card.answering();
        QCOMPARE(card.composer->placeholder()->text(), QStringLiteral("Tesmor is answering…"));
        QVERIFY(card.composer->stopButton()->isVisible());
        QVERIFY(!card.composer->sendButton()->isVisible());
        QCOMPARE(card.composer->stopButton()->accessibleName(), QStringLiteral("Stop"));
        QVERIFY(card.composer->stopButton()->toolTip().contains("Stop (Ctrl+.)"));
    }

    void textAreaHeights() {
        for (const bool large : {false, true}) {
            Card card(large);
            QTRY_COMPARE(card.composer->textView()->reportedHeight(), ComposerTextView::leastReportedHeight);
            QCOMPARE(card.composer->textAreaHeight(), large ? 44 : 22);
            QCOMPARE(card.composer->textView()->height(), large ? 44 : 22);

            QStringList lines;
            for (int i = 0; i < 30; ++i)
                lines.append(QString::number(i));
            card.model->setDraft(lines.join('\n'));
            QTRY_COMPARE(card.composer->textAreaHeight(), 240);
            QCOMPARE(card.composer->textView()->height(), 240);
            QVERIFY(card.composer->textView()->verticalScrollBar()->maximum() > 0);
        }
    }

    // Whatever the picker ends with, the focus comes back to the text.
    void thePickerReturnsTheFocus() {
        Card card;
        QVERIFY(QTest::qWaitForWindowActive(&card.window));
        const int focus = card.model->focusComposer();
        card.composer->attachButton()->click();
        QCOMPARE(card.picker.requests.size(), 1);
        QCOMPARE(card.picker.requests.first().message,
                 QStringLiteral("Attach images or PDFs (up to 8 MB each)"));
        card.search->setFocus();
        card.picker.answer(); // cancelled
        QCOMPARE(card.model->focusComposer(), focus + 1);
        QCOMPARE(card.model->draftFiles().size(), 0);
        QTRY_VERIFY(card.composer->textView()->hasFocus());

        card.composer->pickFiles();
        card.picker.answer(
            {card.models.file("one.png", pngBytes()), card.models.file("two.png", pngBytes())});
        QCOMPARE(card.fileNames(), (QStringList{"one.png", "two.png"}));
        QCOMPARE(card.model->focusComposer(), focus + 2);
    }

    // Chips are known by their place: removing the middle one keeps the others in order.
    void chipsRemoveByPlace() {
        Card card;
        card.model->setDraftFiles({card.pdf("a.pdf"), card.pdf("a.pdf"), card.pdf("c.pdf")});
        QCOMPARE(card.composer->chips().size(), 3);
        card.composer->chips().at(1)->removeButton()->click();
        QCOMPARE(card.fileNames(), (QStringList{"a.pdf", "c.pdf"}));
        QCOMPARE(card.composer->chips().size(), 2);
        card.composer->chips().at(1)->removeButton()->click();
        card.composer->chips().at(0)->removeButton()->click();
        QCOMPARE(card.fileNames(), QStringList());
        QVERIFY(card.composer->chips().isEmpty());
    }

    // A pasted image is attached as "Pasted image.png"; a seventh file is refused with a toast
    // and the focus stays where it was.
    void pastedImages() {
        Card card;
        auto* mime = new QMimeData;
        mime->setImageData(QImage::fromData(pngBytes()));
        QGuiApplication::clipboard()->setMimeData(mime);
        const int focus = card.model->focusComposer();
        card.composer->textView()->paste();
        QCOMPARE(card.fileNames(), QStringList{"Pasted image.png"});
        QVERIFY(card.model->draftFiles().first().dataUrl->startsWith("data:image/png;base64,"));

        QList<Attachment> six;
        for (int i = 0; i < 6; ++i)
            six.append(card.pdf(QStringLiteral("%1.pdf").arg(i)));
        card.model->setDraftFiles(six);
        card.composer->textView()->paste();
        QCOMPARE(card.model->draftFiles().size(), 6);
        QCOMPARE(card.model->toast(), QStringLiteral("Attach up to 6 files per message."));
        QCOMPARE(card.model->focusComposer(), focus);
        QCOMPARE(card.composer->textView()->text(), QString());
    }

    // Tab goes from the text to attach, dictate and send; every button has a name.
    void keyboard() {
        Card card;
        QVERIFY(QTest::qWaitForWindowActive(&card.window));
        QTRY_VERIFY(card.composer->textView()->hasFocus());
        QTest::keyClicks(card.composer->textView(), "hi");
        QTest::keyClick(card.composer->textView(), Qt::Key_Tab);
        QVERIFY(card.composer->attachButton()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(card.composer->dictateButton()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(card.composer->sendButton()->hasFocus());

        for (QAbstractButton* b : card.composer->findChildren<QAbstractButton*>())
            QVERIFY2(!b->accessibleName().isEmpty(), qPrintable(b->metaObject()->className()));
        QCOMPARE(card.composer->attachButton()->accessibleName(),
                 QStringLiteral("Attach images or PDFs (Ctrl+U)"));
        QCOMPARE(card.composer->dictateButton()->accessibleName(), QStringLiteral("Dictate"));
    }
};

QTEST_MAIN(TestComposerView)
#include "tst_composerview.moc"
