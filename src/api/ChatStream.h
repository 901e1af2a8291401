#pragma once

#include "api/APIError.h"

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
    QString text;         // Text: the whole answer text so far
    QJsonObject activity; // Activity: {"phase", "searches", "steps"} accumulated so far

    bool operator==(const ChatStreamReport&) const = default;
};

// How a streamed answer ended.
struct ChatStreamEnd {
    QString text;                  // the whole answer text; always reported once more
    std::optional<APIError> error; // an error trailer, or an answer with no visible text
};

// Reads the body of a streamed answer: answer text, with activity events framed by 0x1D on both
// sides and an optional error trailer that runs from a 0x1E to the end of the body.
//
// It is fed the body in whatever pieces the network hands over. How the body is split never
// changes what it reports: every byte is judged by the same state machine, and the text throttle
// looks only at the time a text byte arrived. Each byte is looked at once and appended once;
// text is decoded incrementally, so the cost stays linear in the length of the answer apart from
// the cumulative text each report hands out.
class ChatStreamReader {
public:
    static constexpr char kEventMark = 0x1D;
    static constexpr char kTrailerMark = 0x1E;
    // A text report goes out only when a text byte arrives more than this long after the last
    // one, so a fast stream costs the main thread about thirty updates a second.
    static constexpr qint64 kTextIntervalMs = 33;

    // Reads the next piece of the body, received at `monotonicMs` (a clock that never steps
    // back: a wall clock set backwards would hold the text back for as long as it was set back).
    QList<ChatStreamReport> feed(QByteArrayView bytes, qint64 monotonicMs);

    // The end of the body. An event that was opened and never closed is dropped.
    ChatStreamEnd finish();

    // The activity object of a fresh answer: no phase, no searches, no steps.
    QJsonObject activity() const;

private:
    void appendText(QByteArrayView run, qint64 monotonicMs, QList<ChatStreamReport>& reports);
    QString decodedText(bool all);
    bool handleEvent(const QByteArray& bytes);

    QByteArray m_textBytes;
    qsizetype m_decodedBytes = 0; // m_text holds the decoding of m_textBytes up to here
    QString m_text;
    std::optional<QByteArray> m_event;
    std::optional<QByteArray> m_trailer;
    std::optional<QString> m_phase;
    QStringList m_searches;
    QStringList m_steps;
    std::optional<qint64> m_lastFlushMs; // none yet: the first text byte goes out at once
};

} // namespace tesmor
