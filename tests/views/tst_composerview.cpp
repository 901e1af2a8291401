#include "ComposerFixture.h"
#include "app/Attachments.h"
#include "common/MediaFakes.h"
#include "devservice/AccountModule.h"
#include "devservice/MediaModule.h"
#include "views/AttachmentChip.h"
#include "views/ComposerTextView.h"
#include "views/ComposerView.h"
#include "views/IconButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAudioDevice>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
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
    viewtest::ViewFixture f;
    bool started = f.start();
    FakePicker picker;
    AppModel* model = f.makeModel();
    QWidget window;
    QLineEdit* search = new QLineEdit(&window);
    QVBoxLayout* layout = new QVBoxLayout(&window);
    ComposerView* composer = nullptr;
    QList<std::weak_ptr<VoiceRecorder>> recorders;

    // With `signIn`, Alice is signed in.
    explicit Card(bool large = false, bool signIn = false) {
        if (signIn) {
            f.signIn("alice", "Alice");
            signedIn = model->store()->owner() == std::optional<QString>("alice");
        }
        layout->addWidget(search);
        composer = makeComposer(large);
        window.resize(760, 500);
        window.show();
        window.activateWindow();
    }

    // Every recorder on a fake microphone of its own, on the fixture's clock.
    QList<std::shared_ptr<testsupport::FakeRecorderState>> microphones;
    ComposerServices services() {
        ComposerServices s;
        s.picker = &picker;
        s.makeRecorder = [this] {
            auto state = std::make_shared<testsupport::FakeRecorderState>();
            microphones.append(state);
            auto recorder = std::make_shared<VoiceRecorder>(
                std::make_unique<testsupport::FakeRecorderBackend>(&f.clock, state), nullptr, &f.clock);
            recorders.append(recorder);
            return recorder;
        };
        return s;
    }
    // The microphone of the recorder `n` made (0: the first composer's), and whether it records.
    bool isRecording(int n = 0) const { return microphones.at(n)->starts > microphones.at(n)->stops; }
    ComposerView* makeComposer(bool large = false) {
        auto* c = new ComposerView(model, large, services(), &window);
        layout->addWidget(c);
        return c;
    }

    // Starts a recording and lets it run for `seconds`.
    void record(double seconds, ComposerView* on = nullptr) {
        ComposerView* c = on ? on : composer;
        c->toggleVoice();
        QTRY_COMPARE(c->recorder()->state(), VoiceRecorder::State::Recording);
        for (int ms = 0; ms < seconds * 1000; ms += 100) {
            f.clock.advance(std::chrono::milliseconds(100));
            QCoreApplication::processEvents();
        }
    }

    bool signedIn = false;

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

// A microphone that needs time to finish its file: a stop holds until finish().
class SlowStop : public RecorderBackend {
public:
    SlowStop(Clock* clock, std::shared_ptr<testsupport::FakeRecorderState> state)
        : m_inner(clock, std::move(state)) {}
    void start(const QString& path) override { m_inner.start(path); }
    void stop() override {
        if (m_inner.phase() != Phase::Idle)
            m_stopping = true;
    }
    Phase phase() const override { return m_stopping ? Phase::Stopping : m_inner.phase(); }
    double currentTime() const override { return m_inner.currentTime(); }
    float averagePower() override { return m_inner.averagePower(); }
    QString location() const override { return m_inner.location(); }
    void finish() {
        m_stopping = false;
        m_inner.stop();
    }

private:
    testsupport::FakeRecorderBackend m_inner;
    bool m_stopping = false;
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
            {writeFile(card.f.dir, "one.png", pngBytes()), writeFile(card.f.dir, "two.png", pngBytes())});
        QCOMPARE(card.fileNames(), (QStringList{"one.png", "two.png"}));
        QCOMPARE(card.model->focusComposer(), focus + 2);
    }

    // Chips are known by their place: removing the middle one keeps the others in order. A
    // chip outlives changes of the list around it, so its picture is decoded once.
    void chipsRemoveByPlace() {
        Card card;
        card.model->setDraftFiles({card.pdf("a.pdf"), card.pdf("a.pdf"), card.pdf("c.pdf")});
        QCOMPARE(card.composer->chips().size(), 3);
        const QPointer<AttachmentChip> first = card.composer->chips().at(0);
        const QPointer<AttachmentChip> last = card.composer->chips().at(2);
        card.composer->chips().at(1)->removeButton()->click();
        QCOMPARE(card.fileNames(), (QStringList{"a.pdf", "c.pdf"}));
        QCOMPARE(card.composer->chips(), (QList<AttachmentChip*>{first, last}));

        QList<Attachment> more = card.model->draftFiles();
        more.append(card.pdf("d.pdf"));
        card.model->setDraftFiles(more);
        QCOMPARE(card.composer->chips().size(), 3);
        QCOMPARE(card.composer->chips().at(0), first.data());
        QCOMPARE(card.composer->chips().at(1), last.data());

        card.composer->chips().at(1)->removeButton()->click();
        card.composer->chips().at(1)->removeButton()->click();
        card.composer->chips().at(0)->removeButton()->click();
        QCOMPARE(card.fileNames(), QStringList());
        QVERIFY(card.composer->chips().isEmpty());
        QTRY_VERIFY(!first && !last); // let go once their clicks were over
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

    void dictation_data() {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<int>("status"); // 0: the service's own answer
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("toast");
        QTest::newRow("appended") << "Note"
                                  << " to self \n"
                                  << 0 << "Note to self"
                                  << "";
        QTest::newRow("into an empty draft") << ""
                                             << "Hello there." << 0 << "Hello there."
                                             << "";
        QTest::newRow("after a newline") << "List:\n"
                                         << "milk" << 0 << "List:\n milk"
                                         << "";
        QTest::newRow("nothing heard") << "keep"
                                       << "  " << 0 << "keep"
                                       << "";
        QTest::newRow("out of credits") << "keep"
                                        << "x" << 402 << "keep"
                                        << "You’re out of credits.";
        QTest::newRow("the service failed") << "keep"
                                            << "x" << 500 << "keep"
                                            << "Couldn’t hear that. Try again.";
        QTest::newRow("refused") << "keep"
                                 << "x" << 415 << "keep"
                                 << "Couldn’t hear that. Try again.";
    }

    // A kept recording goes to the service as audio/mp4; the transcript lands in the draft, or
    // a failure is told; either way the recorder is handed back and the focus returns.
    void dictation() {
        QFETCH(QString, draft);
        QFETCH(QString, transcript);
        QFETCH(int, status);
        QFETCH(QString, result);
        QFETCH(QString, toast);

        Card card(false, true);
        DevService& service = card.f.service;
        QVERIFY(card.signedIn);
        service.module<MediaModule>()->transcript = transcript;
        if (status == 402)
            service.module<AccountModule>()->account("alice").balance = 0;
        else if (status)
            service.script("POST", "/api/transcribe", DevReply::json(status, QJsonObject{{"error", "no"}}));
        card.model->setDraft(draft);
        const int focus = card.model->focusComposer();

        card.record(1.5);
        QVERIFY(card.composer->useButton()->isVisible());
        QVERIFY(!card.composer->attachButton()->isEnabled());
        card.composer->useButton()->click();
        QTRY_COMPARE(card.composer->recorder()->state(), VoiceRecorder::State::Idle);

        QCOMPARE(service.countOf("POST", "/api/transcribe"), 1);
        const DevRequest sent = service.requestsTo("POST", "/api/transcribe").first();
        QCOMPARE(sent.header("Content-Type"), QByteArray("audio/mp4"));
        QVERIFY(!sent.body.isEmpty());
        QCOMPARE(card.model->draft(), result);
        QCOMPARE(card.model->toast().value_or(QString()), toast);
        QCOMPARE(card.model->focusComposer(), focus + 1);
        // The whole recording as the microphone wrote it: its header and 1.5 s of sound.
        QCOMPARE(sent.body, QByteArray("ftyp aac of 1.5"));
        // The recording is gone once it was used.
        QVERIFY(!QFile::exists(card.microphones.first()->locations.last()));
    }

    // Return sends the draft; while the answer runs the card offers Stop, which ends it.
    void returnSendsAndStopStops() {
        Card card(false, true);
        DevService& service = card.f.service;
        DevReply held = DevReply::text(200, "Hello back");
        held.hold = true;
        service.script("POST", "/api/chat", held);
        QVERIFY(QTest::qWaitForWindowActive(&card.window));
        QTRY_VERIFY(card.composer->textView()->hasFocus());
        QTest::keyClicks(card.composer->textView(), "First line");
        QTest::keyClick(card.composer->textView(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(card.composer->textView(), "second line");
        QTest::keyClick(card.composer->textView(), Qt::Key_Return);

        QCOMPARE(card.model->draft(), QString());
        QCOMPARE(card.composer->textView()->text(), QString());
        const std::optional<Chat> sent = card.model->store()->chat(card.model->selection());
        QVERIFY(sent);
        QCOMPARE(sent->messages.first().content, QStringLiteral("First line\nsecond line"));
        QTRY_COMPARE(service.heldCount(), 1);
        QVERIFY(card.model->isBusy());
        QVERIFY(card.composer->stopButton()->isVisible());
        QCOMPARE(card.composer->placeholder()->text(), QStringLiteral("Tesmor is answering…"));

        // Return while the chat answers sends nothing, and the text stays.
        QTest::keyClicks(card.composer->textView(), "next");
        QTest::keyClick(card.composer->textView(), Qt::Key_Return);
        QCOMPARE(card.model->draft(), QStringLiteral("next"));

        card.composer->stopButton()->click();
        QTRY_VERIFY(!card.model->isBusy());
        QVERIFY(card.composer->sendButton()->isVisible());
        const Chat stopped = *card.model->store()->chat(card.model->selection());
        QCOMPARE(stopped.messages.last().error->code, std::optional<QString>("STOPPED"));
        service.release();
    }

    // While a kept recording is still being written, a second "use what you said" (the button,
    // Return) does nothing: one stop, one transcription.
    void aSecondFinishWaitsForTheFirst() {
        Card card(false, true);
        DevService& service = card.f.service;
        auto state = std::make_shared<testsupport::FakeRecorderState>();
        SlowStop* backend = nullptr;
        ComposerServices services = card.services();
        services.makeRecorder = [&] {
            auto slow = std::make_unique<SlowStop>(&card.f.clock, state);
            backend = slow.get();
            return std::make_shared<VoiceRecorder>(std::move(slow), nullptr, &card.f.clock);
        };
        delete card.composer;
        card.composer = new ComposerView(card.model, false, services, &card.window);
        card.layout->addWidget(card.composer);
        card.composer->show();
        card.record(1);

        card.composer->finishVoice();
        QCOMPARE(card.composer->recorder()->state(), VoiceRecorder::State::Recording); // still writing
        card.composer->finishVoice();
        card.composer->useButton()->click();
        QTest::keyClick(card.search, Qt::Key_Return);
        backend->finish();
        card.f.clock.advance(std::chrono::milliseconds(100));
        QTRY_COMPARE(service.countOf("POST", "/api/transcribe"), 1);
        QTRY_COMPARE(card.composer->recorder()->state(), VoiceRecorder::State::Idle);
        QCOMPARE(state->stops, 1);
        QTest::qWait(20);
        QCOMPARE(service.countOf("POST", "/api/transcribe"), 1);
        QCOMPARE(card.model->draft(), service.module<MediaModule>()->transcript);
    }

    // The desktop's own microphone, where the machine has one: a second of sound reaches the
    // service as MPEG-4 audio and comes back into the draft.
    void aRealMicrophone() {
        if (QMediaDevices::audioInputs().isEmpty())
            QSKIP("this machine has no audio input");
        Card card(false, true);
        DevService& service = card.f.service;
        delete card.composer;
        ComposerServices services = card.services();
        services.makeRecorder = nullptr; // the microphone itself
        card.composer = new ComposerView(card.model, false, services, &card.window);
        card.layout->addWidget(card.composer);
        card.composer->show();

        card.composer->toggleVoice();
        QTRY_COMPARE_WITH_TIMEOUT(card.composer->recorder()->state(), VoiceRecorder::State::Recording, 5000);
        QTest::qWait(1000);
        card.composer->finishVoice();
        QTRY_COMPARE_WITH_TIMEOUT(service.countOf("POST", "/api/transcribe"), 1, 10000);
        const QByteArray audio = service.requestsTo("POST", "/api/transcribe").first().body;
        QCOMPARE(audio.mid(4, 4), QByteArray("ftyp"));
        QTRY_COMPARE_WITH_TIMEOUT(card.composer->recorder()->state(), VoiceRecorder::State::Idle, 5000);
        QCOMPARE(card.model->draft(), service.module<MediaModule>()->transcript);
    }

    // A recording of 0.3 s or less is dropped: no request, nothing shown, the focus stays.
    void aShortRecordingSendsNothing() {
        Card card(false, true);
        DevService& service = card.f.service;
        const int focus = card.model->focusComposer();
        card.record(0.2);
        card.composer->finishVoice();
        QCOMPARE(card.composer->recorder()->state(), VoiceRecorder::State::Idle);
        QTest::qWait(50);
        QCOMPARE(service.countOf("POST", "/api/transcribe"), 0);
        QCOMPARE(card.model->toast(), std::nullopt);
        QCOMPARE(card.model->focusComposer(), focus);
        QVERIFY(card.composer->textView()->isVisibleTo(&card.window));
    }

    // Words dictated before a sign-out never reach the next account: the transcription that
    // comes back after Bob signed in leaves his draft alone and shows nothing.
    void dictationNeverLandsInTheNextAccount_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("a transcript") << 200;
        QTest::newRow("a failure") << 500;
    }

    void dictationNeverLandsInTheNextAccount() {
        QFETCH(int, status);
        Card card(false, true);
        DevService& service = card.f.service;
        DevReply held = status == 200 ? DevReply::json(200, QJsonObject{{"text", "alice's secret"}})
                                      : DevReply::json(status, QJsonObject{{"error", "no"}});
        held.hold = true;
        service.script("POST", "/api/transcribe", held);
        card.model->setDraft("for alice");
        card.record(2);
        card.composer->finishVoice();
        QTRY_COMPARE(service.heldCount(), 1);

        card.model->signOut();
        card.f.signIn("bob", "Bob");
        QCOMPARE(card.model->store()->owner(), std::optional<QString>("bob"));
        card.model->setDraft("bob's own words");
        service.release();

        QTRY_COMPARE(card.composer->recorder()->state(), VoiceRecorder::State::Idle);
        QTest::qWait(20);
        QCOMPARE(card.model->draft(), QStringLiteral("bob's own words"));
        QCOMPARE(card.model->toast(), std::nullopt);
    }

    // A transcription still running when its composer goes lands in the shared draft and hands
    // its recorder back.
    void aTranscriptionOutlivesItsComposer() {
        Card card(false, true);
        DevService& service = card.f.service;
        DevReply held = DevReply::json(200, QJsonObject{{"text", "later"}});
        held.hold = true;
        service.script("POST", "/api/transcribe", held);
        card.record(1);
        card.composer->finishVoice();
        QTRY_COMPARE(service.heldCount(), 1);
        std::shared_ptr<VoiceRecorder> recorder = card.recorders.first().lock();
        delete card.composer;
        ComposerView* next = card.makeComposer(true);
        service.release();
        QTRY_COMPARE(card.model->draft(), QStringLiteral("later"));
        QCOMPARE(recorder->state(), VoiceRecorder::State::Idle);
        QCOMPARE(next->textView()->text(), QStringLiteral("later"));
    }

    // A recording nobody sees any more is stopped and kept from the service: the composer going
    // away, or the account it was recorded for signing out.
    void aRecordingEndsWithItsComposer() {
        Card card(false, true);
        DevService& service = card.f.service;
        card.record(3);
        // Held elsewhere too, as a transcription would hold it: the microphone still goes off.
        std::shared_ptr<VoiceRecorder> recorder = card.recorders.first().lock();
        QVERIFY(card.isRecording(0));
        delete card.composer;
        QTRY_VERIFY(!card.isRecording(0));
        QCOMPARE(recorder->state(), VoiceRecorder::State::Idle);

        ComposerView* second = card.makeComposer();
        card.record(3, second);
        QVERIFY(card.isRecording(1));
        card.model->signOut();
        QTRY_VERIFY(!card.isRecording(1));
        QCOMPARE(second->recorder()->state(), VoiceRecorder::State::Idle);
        QTest::qWait(20);
        QCOMPARE(service.countOf("POST", "/api/transcribe"), 0);
    }

    // Return ends a recording from anywhere in the window, and only while recording; the rest of
    // the time it belongs to the focused field.
    void returnUsesWhatYouSaid() {
        Card card(false, true);
        DevService& service = card.f.service;
        QVERIFY(QTest::qWaitForWindowActive(&card.window));
        QSignalSpy returned(card.search, &QLineEdit::returnPressed);
        card.search->setFocus();
        QTest::keyClick(card.search, Qt::Key_Return);
        QCOMPARE(returned.count(), 1);

        card.record(2);
        card.search->setFocus();
        QTest::keyClick(card.search, Qt::Key_Return);
        QCOMPARE(returned.count(), 1);
        QTRY_COMPARE(card.model->draft(), service.module<MediaModule>()->transcript);
        QCOMPARE(service.countOf("POST", "/api/transcribe"), 1);

        card.search->setFocus();
        QTest::keyClick(card.search, Qt::Key_Return);
        QCOMPARE(returned.count(), 2);
    }

    // The menu's attach request opens the picker of the composer on screen, while it records
    // too; a composer out of sight does not answer.
    void theAttachRequest() {
        Card card(false, true);
        ComposerView* hidden = card.makeComposer();
        hidden->hide();
        card.record(1);
        emit card.model->tesmorAttach();
        QCOMPARE(card.picker.requests.size(), 1);
        QCOMPARE(card.composer->recorder()->state(), VoiceRecorder::State::Recording);
        card.picker.answer();
        QCOMPARE(card.composer->recorder()->state(), VoiceRecorder::State::Recording);
    }
};

int main(int argc, char** argv) {
    // The microphone is recorded as the program does it, through the ffmpeg backend, which
    // writes AAC in MPEG-4.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    TestComposerView test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_composerview.moc"
