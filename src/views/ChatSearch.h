#pragma once

#include "api/Models.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <optional>

namespace tesmor {

// The search form of a text: NFC, then each character's simple case folding, as UTF-8. One
// folded text contains another exactly when the NFC forms contain each other under Qt's
// case-insensitive comparison, so letters match whatever their case and accents stay
// significant ("RÉS" finds "Résumé", "res" does not).
QByteArray foldForSearch(QStringView text);

// Whether `text` contains `query` in the sense above.
bool searchContains(QStringView text, QStringView query);

// The sidebar's search over chat titles and message texts. Searching 5,000 chats of 10 KB
// each character by character takes over 100 ms, so every chat keeps a folded copy, made
// again only when the chat changes, and a query that has more text to read than the main
// thread can afford within a frame runs on a worker thread, each query replacing the last.
// Until a worker's answer arrives, the results stay those of the query answered before.
//
// Main thread only; the worker reads copies of the chats (Qt's shared data) and of the folded
// texts, which are never changed once made.
class ChatSearch : public QObject {
    Q_OBJECT

public:
    explicit ChatSearch(QObject* parent = nullptr);
    ~ChatSearch() override;

    // The direct form, folding as it goes: whether the title or the content of a message
    // contains `query` (trimmed, not empty). Attachments, routes and media are not searched.
    static bool matches(const Chat& chat, const QString& query);

    // The chats to search, after changes of the list. Chats whose title and messages are the
    // very data seen before keep their folded copy. True when the results changed with them.
    bool setChats(const QList<Chat>& chats);
    // The trimmed query; empty ends the search.
    void setQuery(const QString& query);
    const QString& query() const { return m_query; }

    // The query that the results answer; it trails query() while a worker search runs.
    const QString& resultQuery() const { return m_resultQuery; }
    // Whether the chat passes the search of resultQuery(). Meaningless while it is empty.
    bool passes(const QString& chatId) const { return m_matches.contains(chatId); }
    // True while a worker is busy (searching, or folding changed chats ahead of a search).
    bool isWorking() const { return m_jobs > 0; }

    // How many times a chat's text has been folded, on either thread: once per chat and change.
    qint64 foldings() const { return m_foldings->load(); }

    // How much reading the main thread does itself, counted in bytes of folded text (text
    // still to fold counts four times its length). Tests lower it to exercise the worker.
    void setMainThreadBudget(qint64 bytes) { m_budget = bytes; }

    struct Folded;

signals:
    // The results changed without a call from the owner: a worker's answer arrived.
    void resultsChanged();

private:
    enum class JobKind { Fold, Search, Rematch };
    struct Entry;
    struct Job;
    struct JobResult;

    qint64 cost(const Entry& entry) const;
    bool withinBudget(const std::optional<QSet<QString>>& ids) const; // none: every chat
    void matchNow(const QString& id);
    void rematch(const QSet<QString>& ids);
    void startJob(JobKind kind, QByteArray folded, std::optional<QSet<QString>> only);
    void warmUp();
    void apply(const std::shared_ptr<JobResult>& result);

    QHash<QString, Entry> m_entries;
    // The entries as the worker reads them; made again after a chat changes.
    std::shared_ptr<const QList<std::pair<QString, Entry>>> m_snapshot;
    QString m_query;
    QString m_resultQuery;
    QByteArray m_foldedResult;
    QSet<QString> m_matches;
    // Chats that changed while a worker read their older copy.
    QSet<QString> m_changedDuringJobs;
    bool m_warmAgain = false;
    qint64 m_budget = 1'500'000;

    QThreadPool m_pool;
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<quint64>> m_latest = std::make_shared<std::atomic<quint64>>(0);
    int m_jobs = 0;
    std::shared_ptr<std::atomic<qint64>> m_foldings = std::make_shared<std::atomic<qint64>>(0);
};

} // namespace tesmor
