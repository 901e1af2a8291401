/*
 * Checks the composer's decisions as plain functions: a ComposerState of recorder state, busy
 * flag, draft and files goes in, and composer::controls gives back what to show and enable, with
 * no widget constructed. The height of the text area, the joining of a transcript to the draft and
 * the message for a failed transcription are covered the same way. All but the failure messages
 * are driven by tables, where a _data function lists the rows and its namesake runs once per row.
 * Nothing is shared between runs.
 */
#include "api/APIError.h"
#include "auth/AuthError.h"
#include "support/Errors.h"
#include "views/ComposerState.h"

#include <QTest>

using namespace tesmor;
using State = VoiceRecorder::State;
using Last = ComposerControls::Last;

// Makes the enums known to Qt's meta-type system, through which table columns are stored and
// fetched by type. The macro specialises a Qt template, so it stands at global scope.
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(Last)

class TestComposerState : public QObject {
    Q_OBJECT

private slots:
    // The dictate column joins symbol and help text with a colon, and an empty placeholder stands
    // for none at all.
    void controls_data() {
        QTest::addColumn<State>("recorder");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("draft");
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("showsText");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<bool>("attach");
        QTest::addColumn<QString>("dictate");
        QTest::addColumn<bool>("dictateEnabled");
        QTest::addColumn<Last>("last");
        QTest::addColumn<bool>("sendEnabled");

        QTest::newRow("idle, empty") << State::Idle << false << "" << 0 << true << "Ask anything" << true
                                     << "mic:Dictate" << true << Last::Send << false;
        QTest::newRow("idle, a word") << State::Idle << false << "hi" << 0 << true << "" << true
                                      << "mic:Dictate" << true << Last::Send << true;
        // Spaces hide the placeholder but give nothing to send.
        QTest::newRow("idle, spaces") << State::Idle << false << "  \n " << 0 << true << "" << true
                                      << "mic:Dictate" << true << Last::Send << false;
        // Files alone are enough to send, but the placeholder depends on the draft, so it stays.
        QTest::newRow("idle, files only") << State::Idle << false << "" << 1 << true << "Ask anything" << true
                                          << "mic:Dictate" << true << Last::Send << true;
        QTest::newRow("idle, busy, empty") << State::Idle << true << "" << 0 << true << "Tesmor is answering…"
                                           << true << "mic:Dictate" << true << Last::Stop << false;
        // While an answer runs the last control is Stop, yet sendEnabled still tells whether there
        // is something to send: false for the empty draft above, true here.
        QTest::newRow("idle, busy, a word") << State::Idle << true << "next" << 0 << true << "" << true
                                            << "mic:Dictate" << true << Last::Stop << true;
        // Recording hides the text, blocks attaching and turns the dictate control into a cancel.
        // The placeholder is still worked out from the draft although the text is hidden.
        QTest::newRow("recording") << State::Recording << false << "" << 0 << false << "Ask anything" << false
                                   << "xmark:Cancel recording" << true << Last::UseWhatYouSaid << false;
        // Recording takes precedence over busy for the last control, so it is not Stop. The draft
        // and files still count towards sendEnabled.
        QTest::newRow("recording, busy") << State::Recording << true << "x" << 2 << false << "" << false
                                         << "xmark:Cancel recording" << true << Last::UseWhatYouSaid << true;
        // Here dictation itself is disabled, and its symbol is back to mic instead of the cancel
        // mark. Busy is true, but Transcribing wins over Stop.
        QTest::newRow("transcribing")
            << State::Transcribing << true << "" << 0 << false << "Tesmor is answering…" << false
            << "mic:Dictate" << false << Last::Transcribing << false;
    }

    void controls() {
        QFETCH(State, recorder);
        QFETCH(bool, busy);
        QFETCH(QString, draft);
        QFETCH(int, files);
        QFETCH(bool, showsText);
        QFETCH(QString, placeholder);
        QFETCH(bool, attach);
        QFETCH(QString, dictate);
        QFETCH(bool, dictateEnabled);
        QFETCH(Last, last);
        QFETCH(bool, sendEnabled);

        ComposerState state{recorder, busy, draft, {}};
        for (int i = 0; i < files; ++i)
            state.files.append(Attachment{QStringLiteral("f%1.pdf").arg(i), "application/pdf", {}, {}, {}});
        const ComposerControls c = composer::controls(state);
        QCOMPARE(c.showsText, showsText);
        QCOMPARE(c.placeholder.value_or(QString()), placeholder);
        // value_or makes a missing placeholder and an empty one look alike, so presence is checked
        // separately: an optional holding an empty string fails here.
        QCOMPARE(c.placeholder.has_value(), !placeholder.isEmpty());
        QCOMPARE(c.attachEnabled, attach);
        QCOMPARE(c.dictateSymbol + ":" + c.dictateHelp, dictate);
        QCOMPARE(c.dictateEnabled, dictateEnabled);
        QCOMPARE(c.last, last);
        QCOMPARE(c.sendEnabled, sendEnabled);
    }

    // The reported height is raised to a minimum, 22 normally and 44 when large, and limited to
    // 240. So 20 becomes 22 or 44, 36 is kept normally but raised to 44 when large, 54 passes
    // unchanged, and 1200 is cut to 240.
    void textAreaHeight_data() {
        QTest::addColumn<int>("reported");
        QTest::addColumn<bool>("large");
        QTest::addColumn<int>("height");
        QTest::newRow("one line") << 20 << false << 22;
        QTest::newRow("one line, large") << 20 << true << 44;
        QTest::newRow("two lines") << 36 << false << 36;
        QTest::newRow("two lines, large") << 36 << true << 44;
        QTest::newRow("three lines, large") << 54 << true << 54;
        QTest::newRow("at the top") << 240 << false << 240;
        QTest::newRow("beyond scrolls") << 1200 << true << 240;
    }

    void textAreaHeight() {
        QFETCH(int, reported);
        QFETCH(bool, large);
        QFETCH(int, height);
        QCOMPARE(composer::textAreaHeight(reported, large), height);
    }

    // The transcript is trimmed at both ends, the draft is kept exactly as typed, and one space
    // joins them unless the draft is empty. A draft that already ends in a space therefore gets a
    // second one. A transcript that trims to nothing adds no joining space, so the draft comes
    // back unchanged.
    void withTranscript_data() {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("result");
        QTest::newRow("empty draft") << ""
                                     << "  hello there \n"
                                     << "hello there";
        QTest::newRow("a word") << "Note"
                                << " to self "
                                << "Note to self";
        QTest::newRow("a trailing newline stays") << "Line\n"
                                                  << "next"
                                                  << "Line\n next";
        QTest::newRow("a trailing space stays") << "a "
                                                << "b"
                                                << "a  b";
        QTest::newRow("empty transcript") << "keep"
                                          << ""
                                          << "keep";
        QTest::newRow("white space transcript") << "keep"
                                                << " \n\t "
                                                << "keep";
        // Spaces do not make an empty draft: these two plus the joining one give three before the
        // x.
        QTest::newRow("spaces only draft") << "  "
                                           << "x"
                                           << "   x";
    }

    void withTranscript() {
        QFETCH(QString, draft);
        QFETCH(QString, transcript);
        QFETCH(QString, result);
        QCOMPARE(composer::withTranscript(draft, transcript), result);
    }

    void transcriptionFailure() {
        // The generic parameter keeps the static type of the error passed in, so
        // make_exception_ptr stores that full type instead of a copy sliced to a base class.
        const auto text = [](auto error) {
            return composer::transcriptionFailure(std::make_exception_ptr(error));
        };
        // The wording is the composer's own; the message carried by the error does not appear.
        QCOMPARE(text(APIError(402, QStringLiteral("INSUFFICIENT_CREDITS"), "Not enough credits")),
                 QStringLiteral("You’re out of credits."));
        const QString again = QStringLiteral("Couldn’t hear that. Try again.");
        // Status 402 without the code is not enough, and neither is the code in lower case under
        // status 500. Being signed out, a timeout and an unrelated exception end in the same
        // general text.
        QCOMPARE(text(APIError(402, std::nullopt, "Payment required")), again);
        QCOMPARE(text(APIError(500, QStringLiteral("insufficient_credits"), "x")), again);
        QCOMPARE(text(AuthError::signedOut()), again);
        QCOMPARE(text(NetworkError(NetworkError::Kind::TimedOut)), again);
        QCOMPARE(text(std::runtime_error("odd")), again);
    }
};

QTEST_MAIN(TestComposerState)
#include "tst_composerstate.moc"
