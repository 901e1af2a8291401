#include "api/ChatStream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>

namespace tesmor {

namespace {

qsizetype indexOfMark(QByteArrayView bytes, qsizetype from, bool trailerToo) {
    const char* data = bytes.data();
    for (qsizetype i = from; i < bytes.size(); ++i) {
        if (data[i] == ChatStreamReader::kEventMark ||
            (trailerToo && data[i] == ChatStreamReader::kTrailerMark))
            return i;
    }
    return -1;
}

} // namespace

QList<ChatStreamReport> ChatStreamReader::feed(QByteArrayView bytes, qint64 monotonicMs) {
    QList<ChatStreamReport> reports;
    qsizetype i = 0;
    while (i < bytes.size()) {
        if (m_trailer) {
            // Everything after the trailer mark belongs to the trailer, framing bytes included.
            m_trailer->append(bytes.sliced(i));
            break;
        }
        if (m_event) {
            // Inside an event only its closing mark counts; a 0x1E here is part of the event.
            const qsizetype close = indexOfMark(bytes, i, false);
            if (close < 0) {
                m_event->append(bytes.sliced(i));
                break;
            }
            m_event->append(bytes.sliced(i, close - i));
            const QByteArray event = *m_event;
            m_event.reset();
            if (handleEvent(event))
                reports.append({ChatStreamReport::Kind::Activity, {}, activity()});
            i = close + 1;
            continue;
        }
        const qsizetype mark = indexOfMark(bytes, i, true);
        const qsizetype end = mark < 0 ? bytes.size() : mark;
        if (end > i)
            appendText(bytes.sliced(i, end - i), monotonicMs, reports);
        if (mark < 0)
            break;
        if (bytes[mark] == kEventMark)
            m_event.emplace();
        else
            m_trailer.emplace();
        i = mark + 1;
    }
    return reports;
}

void ChatStreamReader::appendText(QByteArrayView run, qint64 monotonicMs, QList<ChatStreamReport>& reports) {
    // Every byte of one piece arrived at the same moment, so within a run only its first byte can
    // be the one that comes more than the interval after the last report.
    if (!textDue(monotonicMs)) {
        m_text += m_decoder.decode(run);
        return;
    }
    // A character whose bytes have not all arrived is held back until they have (rather than
    // flickering as a replacement character).
    m_text += m_decoder.decode(run.first(1));
    m_lastFlushMs = monotonicMs;
    reports.append({ChatStreamReport::Kind::Text, takeNewText(), {}});
    m_text += m_decoder.decode(run.sliced(1));
}

std::optional<qint64> ChatStreamReader::heldTextDueMs() const {
    if (!m_lastFlushMs || m_reported == m_text.size())
        return std::nullopt;
    return *m_lastFlushMs + kTextIntervalMs + 1;
}

std::optional<ChatStreamReport> ChatStreamReader::flushHeld(qint64 monotonicMs) {
    if (m_reported == m_text.size() || !textDue(monotonicMs))
        return std::nullopt;
    m_lastFlushMs = monotonicMs;
    return ChatStreamReport{ChatStreamReport::Kind::Text, takeNewText(), {}};
}

// The text decoded since the last report, as a copy of its own: the whole text stays unshared.
QString ChatStreamReader::takeNewText() {
    QString added = m_text.sliced(m_reported);
    m_reported = m_text.size();
    return added;
}

bool ChatStreamReader::handleEvent(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject event = document.object();
    if (event.isEmpty() || !event.value("type").isString())
        return false;
    const QString type = event.value("type").toString();
    if (type == "phase") {
        const QJsonValue phase = event.value("phase");
        m_phase = phase.isString() ? std::optional<QString>(phase.toString()) : std::nullopt;
    } else if (type == "search") {
        const QJsonValue query = event.value("query");
        if (query.isString())
            m_searches.append(query.toString());
    } else if (type == "plan") {
        m_steps.clear();
        const QJsonValue steps = event.value("steps");
        if (steps.isArray()) {
            const QJsonArray list = steps.toArray();
            const bool allText =
                std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isString(); });
            if (allText) {
                for (const QJsonValue& step : list)
                    m_steps.append(step.toString());
            }
        }
    } else {
        return false;
    }
    return true;
}

QJsonObject ChatStreamReader::activity() const {
    return QJsonObject{
        {"phase", m_phase ? QJsonValue(*m_phase) : QJsonValue(QJsonValue::Null)},
        {"searches", QJsonArray::fromStringList(m_searches)},
        {"steps", QJsonArray::fromStringList(m_steps)},
    };
}

ChatStreamEnd ChatStreamReader::finish() {
    m_event.reset();
    // At the end every byte counts: one still waiting for the rest of its character is ill-formed.
    m_text += m_decoder.finish();
    ChatStreamEnd end;
    end.added = takeNewText();
    end.text = std::move(m_text);
    m_text = QString();
    m_reported = 0;
    if (m_trailer) {
        const QJsonDocument document = QJsonDocument::fromJson(*m_trailer);
        const QJsonValue error = document.isObject() ? document.object().value("error") : QJsonValue();
        const QString message =
            error.isString() && !error.toString().isEmpty()
                ? error.toString()
                : QStringLiteral("The answer was cut off before it finished. Ask again to retry.");
        end.error = APIError(502, QStringLiteral("CUT_OFF"), message);
    } else if (end.text.trimmed().isEmpty()) {
        end.error = APIError(502, std::nullopt, QStringLiteral("No answer came back. Try again."));
    }
    return end;
}

} // namespace tesmor
