/*
 * Turns the composer's state into the values its widget draws, and holds the small text, height
 * and error rules beside it, as functions that keep no state between calls.
 */
#include "views/ComposerState.h"

#include "api/APIError.h"

#include <algorithm>

namespace tesmor::composer {

bool canSend(const QString& draft, const QList<Attachment>& files) {
    return !draft.trimmed().isEmpty() || !files.isEmpty();
}

ComposerControls controls(const ComposerState& state) {
    using State = VoiceRecorder::State;
    ComposerControls c;
    c.showsText = state.recorder == State::Idle;
    if (state.draft.isEmpty())
        c.placeholder = state.busy ? QStringLiteral("Tesmor is answering…") : QStringLiteral("Ask anything");
    c.attachEnabled = state.recorder == State::Idle;
    const bool recording = state.recorder == State::Recording;
    c.dictateSymbol = recording ? QStringLiteral("xmark") : QStringLiteral("mic");
    c.dictateHelp = recording ? QStringLiteral("Cancel recording") : QStringLiteral("Dictate");
    // Stays enabled while recording, since the same button then cancels.
    c.dictateEnabled = state.recorder != State::Transcribing;
    switch (state.recorder) {
    case State::Recording:
        c.last = ComposerControls::Last::UseWhatYouSaid;
        break;
    case State::Transcribing:
        c.last = ComposerControls::Last::Transcribing;
        break;
    case State::Idle:
        // Only an idle recorder lets `busy` choose the control; during recording or transcribing,
        // Stop is not offered even if an answer runs.
        c.last = state.busy ? ComposerControls::Last::Stop : ComposerControls::Last::Send;
        break;
    }
    // Set whatever `last` is, so it can be true while Stop shows.
    c.sendEnabled = canSend(state.draft, state.files);
    return c;
}

int textAreaHeight(int reported, bool large) {
    // A reported 30 stays 30, or becomes 44 when large; 300 becomes 240.
    return std::min(std::max(reported, large ? 44 : 22), 240);
}

QString withTranscript(const QString& draft, const QString& transcript) {
    const QString text = transcript.trimmed();
    if (text.isEmpty())
        return draft;
    if (draft.isEmpty())
        return text;
    // "Hi " with " there " gives two spaces between the words, as only the transcript is trimmed.
    return draft + QLatin1Char(' ') + text;
}

QString transcriptionFailure(std::exception_ptr error) {
    try {
        // Rethrowing a null pointer is undefined, so null skips to the general message.
        if (error)
            std::rethrow_exception(error);
    } catch (const APIError& e) {
        if (e.code == u"INSUFFICIENT_CREDITS")
            return QStringLiteral("You’re out of credits.");
    } catch (...) {
    }
    return QStringLiteral("Couldn’t hear that. Try again.");
}

} // namespace tesmor::composer
