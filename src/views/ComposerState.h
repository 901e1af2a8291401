#pragma once

#include "api/Models.h"
#include "app/VoiceRecorder.h"

#include <QString>
#include <exception>
#include <optional>

namespace tesmor {

// What the composer card shows, as a plain function of the model's draft and busy flag and of
// the composer's own recorder. The widget only draws what this says.
struct ComposerState {
    VoiceRecorder::State recorder = VoiceRecorder::State::Idle;
    bool busy = false; // the selected chat has an answer running
    QString draft;
    QList<Attachment> files;
};

struct ComposerControls {
    // The last control of the action row.
    enum class Last { Send, Stop, UseWhatYouSaid, Transcribing };

    bool showsText = true;              // the text area; otherwise the recording row
    std::optional<QString> placeholder; // only while the draft is exactly empty
    bool attachEnabled = true;
    QString dictateSymbol;
    QString dictateHelp;
    bool dictateEnabled = true;
    Last last = Last::Send;
    bool sendEnabled = false; // canSend: the send button's state and colour

    bool operator==(const ComposerControls&) const = default;
};

namespace composer {

inline const QString attachHelp = QStringLiteral("Attach images or PDFs (Ctrl+U)");
inline const QString stopHelp = QStringLiteral("Stop (Ctrl+.)");
inline const QString sendHelp = QStringLiteral("Send (Return)");
inline const QString useHelp = QStringLiteral("Use what you said");
inline const QString pickerMessage = QStringLiteral("Attach images or PDFs (up to 8 MB each)");
inline const QString pastedImageName = QStringLiteral("Pasted image.png");

// True when the draft holds more than white space, or files wait.
bool canSend(const QString& draft, const QList<Attachment>& files);

ComposerControls controls(const ComposerState& state);

// The text area's height for the text view's reported height: at least 22 (44 in the large
// form), at most 240, beyond which the text scrolls.
int textAreaHeight(int reported, bool large);

// The draft after a transcription: the transcript without its outer white space, after one
// space when the draft is not empty (whatever the draft ends with). An empty transcript
// changes nothing.
QString withTranscript(const QString& draft, const QString& transcript);

// The toast for a failed transcription.
QString transcriptionFailure(std::exception_ptr error);

} // namespace composer
} // namespace tesmor
