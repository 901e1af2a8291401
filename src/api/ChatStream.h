#pragma once

#include "api/APIError.h"
#include "support/Utf8.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tesmor {

// One thing a streamed answer reports, in the order of the stream.
struct ChatStreamReport {
    enum class Kind { Text, Activity };
    Kind kind = Kind::Text;
    QString text;         // Text: the answer text that arrived since the last report (not all of it)
    QJsonObject activity; // Activity: {"phase", "searches", "steps"} accumulated so far

    bool operator==(const ChatStreamReport&) const = default;
};

// How a streamed answer ended.
struct ChatStreamEnd {
    QString added;                 // the text not reported yet; always reported, even when empty
    QString text;                  // the whole answer text
    std::optional<APIError> error; // an error trailer, or an answer with no visible text
};

// Reads the body of a streamed answer: answer text, with activity events framed by 0x1D on both
// sides and an optional error trailer that runs from a 0x1E to the end of the body.
//
// It is fed the body in whatever pieces the network hands over. How the body is split never
// changes what it reports: every byte is judged by the same state machine, and the text throttle
// looks only at the time a text byte arrived (and, for text it held back, at the time asked). Each byte is
// looked at once and decoded once, by one decoder for the whole text, and each report hands out only the text
// that is new since the last one: a report costs the same at the end of a long answer as at its start. The
// whole text is kept here for the end, and never handed out before, so appending to it never copies it.
class ChatStreamReader {
public:
    static constexpr char kEventMark = 0x1D;
    static constexpr char kTrailerMark = 0x1E;
    // A text report goes out when a text byte arrives more than this long after the last one,
    // or for text that came sooner, once this long has passed; so a fast stream costs the main
    // thread about thirty updates a second.
    static constexpr qint64 kTextIntervalMs = 33;

    // Reads the next piece of the body, received at `monotonicMs` (a clock that never steps
    // back: a wall clock set backwards would hold the text back for as long as it was set back).
    QList<ChatStreamReport> feed(QByteArrayView bytes, qint64 monotonicMs);

    // Text that came within the interval waits for its end, not for the next byte: a stream that
    // pauses (a search, a tool call, a slow model) would otherwise keep its last words hidden.
    // When text waits, the monotonic time from which flushHeld() hands it on; none otherwise.
    std::optional<qint64> heldTextDueMs() const;
    // The report of the waiting text, when some waits and its time has come by `monotonicMs`.
    std::optional<ChatStreamReport> flushHeld(qint64 monotonicMs);

    // The end of the body. An event that was opened and never closed is dropped.
    ChatStreamEnd finish();

    // The activity object of a fresh answer: no phase, no searches, no steps.
    QJsonObject activity() const;

private:
    bool textDue(qint64 monotonicMs) const {
        return !m_lastFlushMs || monotonicMs - *m_lastFlushMs > kTextIntervalMs;
    }
    void appendText(QByteArrayView run, qint64 monotonicMs, QList<ChatStreamReport>& reports);
    QString takeNewText();
    bool handleEvent(const QByteArray& bytes);

    Utf8Stream m_decoder;
    QString m_text;           // the whole text so far, as far as its characters are complete
    qsizetype m_reported = 0; // how much of it the reports have handed out
    std::optional<QByteArray> m_event;
    std::optional<QByteArray> m_trailer;
    std::optional<QString> m_phase;
    QStringList m_searches;
    QStringList m_steps;
    std::optional<qint64> m_lastFlushMs; // none yet: the first text byte goes out at once
};

} // namespace tesmor
