#include "views/ChatSearch.h"

#include <QMetaObject>
#include <QRunnable>
#include <optional>
#include <string_view>

namespace tesmor {

namespace {

// 0xFF never occurs in UTF-8, so a folded query never matches across two messages.
constexpr char messageEnd = '\xFF';

bool holds(const QByteArray& text, const QByteArray& folded) {
    return std::string_view(text.constData(), size_t(text.size()))
               .find(std::string_view(folded.constData(), size_t(folded.size()))) != std::string_view::npos;
}

// Qt's shared data: while we hold a copy, the chat store can change its own only by copying it
// first, so the same buffer means the same text.
template <typename T> bool sameData(const T& a, const T& b) {
    return a.constData() == b.constData() && a.size() == b.size();
}

void appendFolded(QString& out, char32_t scalar) {
    const char32_t folded = QChar::toCaseFolded(scalar);
    if (QChar::requiresSurrogates(folded)) {
        out.append(QChar(QChar::highSurrogate(folded)));
        out.append(QChar(QChar::lowSurrogate(folded)));
    } else {
        out.append(QChar(char16_t(folded)));
    }
}

} // namespace

QByteArray foldForSearch(QStringView text) {
    // Almost every text is ASCII, where NFC changes nothing and folding is lower-casing.
    QByteArray ascii(text.size(), Qt::Uninitialized);
    char* out = ascii.data();
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80)
            break;
        out[i] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    if (i == text.size())
        return ascii;

    const QString nfc = text.toString().normalized(QString::NormalizationForm_C);
    QString folded;
    folded.reserve(nfc.size());
    for (qsizetype k = 0; k < nfc.size(); ++k) {
        const QChar c = nfc.at(k);
        if (c.isHighSurrogate() && k + 1 < nfc.size() && nfc.at(k + 1).isLowSurrogate()) {
            appendFolded(folded, QChar::surrogateToUcs4(c, nfc.at(k + 1)));
            ++k;
        } else {
            appendFolded(folded, c.unicode());
        }
    }
    return folded.toUtf8();
}

bool searchContains(QStringView text, QStringView query) {
    return holds(foldForSearch(text), foldForSearch(query));
}

struct ChatSearch::Folded {
    QByteArray title;
    QByteArray content; // every message's content, each followed by messageEnd

    static std::shared_ptr<const Folded> of(const QString& title, const QList<ChatMessage>& messages) {
        auto folded = std::make_shared<Folded>();
        folded->title = foldForSearch(title);
        qsizetype length = 0;
        for (const ChatMessage& m : messages)
            length += m.content.size() + 1;
        folded->content.reserve(length);
        for (const ChatMessage& m : messages) {
            folded->content += foldForSearch(m.content);
            folded->content += messageEnd;
        }
        return folded;
    }

    bool matches(const QByteArray& query) const { return holds(title, query) || holds(content, query); }
};

// The chat's title and messages as last seen, and their folded copy once made.
struct ChatSearch::Entry {
    QString title;
    QList<ChatMessage> messages;
    std::shared_ptr<const Folded> folded;

    bool sameAs(const QString& otherTitle, const QList<ChatMessage>& otherMessages) const {
        return sameData(title, otherTitle) && sameData(messages, otherMessages);
    }
};

// What a worker reads: every entry as it was when the job started (shared by the jobs until a
// chat changes), and which of them to read.
struct ChatSearch::Job {
    JobKind kind = JobKind::Fold;
    quint64 generation = 0;
    QByteArray query; // Search, Rematch: the folded query
    std::shared_ptr<const QList<std::pair<QString, Entry>>> snapshot;
    std::optional<QSet<QString>> only; // the entries to read; all when none
};

struct ChatSearch::JobResult {
    std::shared_ptr<const Job> job;
    QList<std::pair<QString, Entry>> folded; // entries the worker folded
    QSet<QString> matches;
    bool cancelled = false;
};

bool ChatSearch::matches(const Chat& chat, const QString& query) {
    const QByteArray folded = foldForSearch(query);
    if (holds(foldForSearch(chat.title), folded))
        return true;
    for (const ChatMessage& m : chat.messages)
        if (holds(foldForSearch(m.content), folded))
            return true;
    return false;
}

ChatSearch::ChatSearch(QObject* parent)
    : QObject(parent) {
    m_pool.setMaxThreadCount(1);
}

ChatSearch::~ChatSearch() {
    // The worker posts its answer to this object: it must be done before the object goes.
    m_latest->store(~quint64(0));
    m_pool.waitForDone();
}

qint64 ChatSearch::cost(const Entry& entry) const {
    if (entry.folded)
        return entry.folded->title.size() + entry.folded->content.size();
    qint64 length = entry.title.size();
    for (const ChatMessage& m : entry.messages)
        length += m.content.size();
    return 4 * length;
}

bool ChatSearch::withinBudget(const std::optional<QSet<QString>>& ids) const {
    qint64 total = 0;
    const auto add = [&](const Entry& entry) {
        total += cost(entry);
        return total <= m_budget;
    };
    if (!ids) {
        for (const Entry& entry : m_entries)
            if (!add(entry))
                return false;
        return true;
    }
    for (const QString& id : *ids)
        if (!add(m_entries[id]))
            return false;
    return true;
}

void ChatSearch::matchNow(const QString& id) {
    auto it = m_entries.find(id);
    if (it == m_entries.end()) {
        m_matches.remove(id);
        return;
    }
    if (!it->folded) {
        it->folded = Folded::of(it->title, it->messages);
        ++*m_foldings;
    }
    if (it->folded->matches(m_foldedResult))
        m_matches.insert(id);
    else
        m_matches.remove(id);
}

bool ChatSearch::setChats(const QList<Chat>& chats) {
    const QSet<QString> before = m_matches;
    QStringList changed;
    for (const Chat& chat : chats) {
        auto it = m_entries.find(chat.id);
        if (it == m_entries.end()) {
            m_entries.insert(chat.id, Entry{chat.title, chat.messages, {}});
            changed.append(chat.id);
        } else if (!it->sameAs(chat.title, chat.messages)) {
            *it = Entry{chat.title, chat.messages, {}};
            changed.append(chat.id);
        }
    }
    // Every chat of the list has its entry now; any more entries belong to chats gone.
    bool removed = false;
    if (m_entries.size() > chats.size()) {
        QSet<QString> present;
        present.reserve(chats.size());
        for (const Chat& chat : chats)
            present.insert(chat.id);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (present.contains(it.key())) {
                ++it;
                continue;
            }
            m_matches.remove(it.key());
            it = m_entries.erase(it);
            removed = true;
        }
    }
    if (changed.isEmpty() && !removed)
        return false;
    m_snapshot.reset();
    if (!changed.isEmpty()) {
        // A worker read the older copies: these are read again when its answer comes.
        if (m_jobs > 0)
            m_changedDuringJobs += QSet<QString>(changed.begin(), changed.end());
        if (m_resultQuery.isEmpty())
            warmUp();
        else
            rematch(QSet<QString>(changed.begin(), changed.end()));
    }
    return m_matches != before;
}

void ChatSearch::setQuery(const QString& query) {
    if (query == m_query)
        return;
    m_query = query;
    m_latest->store(++m_generation); // what runs for an older query stops
    if (m_query.isEmpty()) {
        m_resultQuery.clear();
        m_foldedResult.clear();
        m_matches.clear();
        return;
    }
    const QByteArray folded = foldForSearch(m_query);
    // A query holding the one answered can only match chats that matched that one.
    const bool narrowing = !m_foldedResult.isEmpty() && holds(folded, m_foldedResult);
    const std::optional<QSet<QString>> only =
        narrowing ? std::optional<QSet<QString>>(m_matches) : std::nullopt;
    if (!withinBudget(only)) {
        startJob(JobKind::Search, folded, only);
        return;
    }
    const QSet<QString> candidates = only.value_or(QSet<QString>(m_entries.keyBegin(), m_entries.keyEnd()));
    m_foldedResult = folded;
    m_resultQuery = m_query;
    m_matches.clear();
    for (const QString& id : candidates)
        matchNow(id);
}

void ChatSearch::rematch(const QSet<QString>& ids) {
    if (!withinBudget(ids)) {
        startJob(JobKind::Rematch, m_foldedResult, ids);
        return;
    }
    for (const QString& id : ids)
        matchNow(id);
}

void ChatSearch::warmUp() {
    if (m_jobs > 0) {
        m_warmAgain = true;
        return;
    }
    // A few changed chats are folded when a search needs them; a newly loaded account is
    // folded ahead, so that its first search does not wait for it.
    qint64 total = 0;
    for (const Entry& entry : std::as_const(m_entries)) {
        if (!entry.folded)
            total += cost(entry);
        if (total > m_budget) {
            startJob(JobKind::Fold, {}, std::nullopt);
            return;
        }
    }
}

void ChatSearch::startJob(JobKind kind, QByteArray folded, std::optional<QSet<QString>> only) {
    if (!m_snapshot) {
        auto snapshot = std::make_shared<QList<std::pair<QString, Entry>>>();
        snapshot->reserve(m_entries.size());
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            snapshot->append({it.key(), *it});
        m_snapshot = std::move(snapshot);
    }
    auto job = std::make_shared<Job>();
    job->kind = kind;
    job->generation = m_generation;
    job->query = std::move(folded);
    job->snapshot = m_snapshot;
    job->only = std::move(only);
    ++m_jobs;
    const std::shared_ptr<std::atomic<quint64>> latest = m_latest;
    const std::shared_ptr<std::atomic<qint64>> foldings = m_foldings;
    ChatSearch* self = this; // alive until the pool is done (see the destructor)
    m_pool.start([job = std::shared_ptr<const Job>(job), latest, foldings, self] {
        auto result = std::make_shared<JobResult>();
        result->job = job;
        for (const auto& [id, entry] : *job->snapshot) {
            if (latest->load() != job->generation) {
                result->cancelled = true;
                break;
            }
            if (job->only && !job->only->contains(id))
                continue;
            std::shared_ptr<const Folded> folded = entry.folded;
            if (!folded) {
                folded = Folded::of(entry.title, entry.messages);
                ++*foldings;
                result->folded.append({id, Entry{entry.title, entry.messages, folded}});
            }
            if (job->kind != JobKind::Fold && folded->matches(job->query))
                result->matches.insert(id);
        }
        QMetaObject::invokeMethod(
            self, [self, result] { self->apply(result); }, Qt::QueuedConnection);
    });
}

void ChatSearch::apply(const std::shared_ptr<JobResult>& result) {
    --m_jobs;
    // Folded copies of what a chat still holds are kept, whatever else became of the job.
    for (const auto& [id, entry] : std::as_const(result->folded)) {
        auto it = m_entries.find(id);
        if (it != m_entries.end() && !it->folded && it->sameAs(entry.title, entry.messages)) {
            it->folded = entry.folded;
            m_snapshot.reset(); // the next job reads the folded copy, not the text again
        }
    }
    const Job& job = *result->job;
    const bool current = !result->cancelled && job.generation == m_generation;
    QSet<QString> reread;
    if (current && job.kind == JobKind::Search) {
        m_foldedResult = job.query;
        m_resultQuery = m_query;
        m_matches = result->matches;
        reread = m_changedDuringJobs;
    } else if (current && job.kind == JobKind::Rematch && job.query == m_foldedResult) {
        for (const QString& id : *job.only) {
            if (m_changedDuringJobs.contains(id))
                reread.insert(id);
            else if (result->matches.contains(id))
                m_matches.insert(id);
            else
                m_matches.remove(id);
        }
    }
    if (m_jobs == 0)
        m_changedDuringJobs.clear();
    if (current && job.kind != JobKind::Fold) {
        if (!reread.isEmpty())
            rematch(reread);
        emit resultsChanged();
    }
    if (m_jobs == 0 && (m_warmAgain || result->cancelled)) {
        m_warmAgain = false;
        if (m_resultQuery.isEmpty())
            warmUp();
    }
}

} // namespace tesmor
