#include "views/ChatSearch.h"

#include <QMetaObject>
#include <QRunnable>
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
};

// What a worker reads: copies of the entries it is to fold or search.
struct ChatSearch::Job {
    quint64 generation = 0;
    QByteArray query; // empty: fold only
    bool fromScratch = false;
    QList<std::pair<QString, Entry>> items;
};

struct ChatSearch::JobResult {
    Job job; // with every item folded, unless cancelled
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

void ChatSearch::foldNow(Entry& entry) {
    if (!entry.folded)
        entry.folded = Folded::of(entry.title, entry.messages);
}

void ChatSearch::matchNow(const QString& id, Entry& entry) {
    foldNow(entry);
    if (entry.folded->matches(m_foldedResult))
        m_matches.insert(id);
    else
        m_matches.remove(id);
}

void ChatSearch::setChats(const QList<Chat>& chats) {
    QStringList changed;
    for (const Chat& chat : chats) {
        auto it = m_entries.find(chat.id);
        if (it == m_entries.end()) {
            m_entries.insert(chat.id, Entry{chat.title, chat.messages, {}});
            changed.append(chat.id);
            continue;
        }
        if (sameData(it->title, chat.title) && sameData(it->messages, chat.messages))
            continue;
        *it = Entry{chat.title, chat.messages, {}};
        changed.append(chat.id);
    }
    // Every chat of the list has its entry now; any more entries belong to chats gone.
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
        }
    }
    if (changed.isEmpty())
        return;
    // A worker searching for the query typed read the older copies: read these again then.
    if (m_resultQuery != m_query)
        m_changedDuringQuery += QSet<QString>(changed.begin(), changed.end());
    if (m_resultQuery.isEmpty())
        warmUp();
    else
        rematch(changed);
}

void ChatSearch::setQuery(const QString& query) {
    if (query == m_query)
        return;
    m_query = query;
    m_latest->store(++m_generation); // what runs for an older query stops
    m_changedDuringQuery.clear();
    if (m_query.isEmpty()) {
        m_resultQuery.clear();
        m_foldedResult.clear();
        m_matches.clear();
        return;
    }
    runQuery();
}

void ChatSearch::runQuery() {
    const QByteArray folded = foldForSearch(m_query);
    // A query holding the last one can only match chats that matched that one.
    QList<QString> candidates;
    if (!m_foldedResult.isEmpty() && holds(folded, m_foldedResult))
        candidates = QList<QString>(m_matches.begin(), m_matches.end());
    else
        candidates = m_entries.keys();
    qint64 total = 0;
    for (const QString& id : candidates)
        total += cost(m_entries[id]);
    if (total > m_budget) {
        startJob(folded, candidates, true);
        return;
    }
    m_foldedResult = folded;
    m_resultQuery = m_query;
    QSet<QString> matches;
    for (const QString& id : candidates) {
        Entry& entry = m_entries[id];
        foldNow(entry);
        if (entry.folded->matches(folded))
            matches.insert(id);
    }
    m_matches = std::move(matches);
}

void ChatSearch::rematch(const QStringList& ids) {
    qint64 total = 0;
    for (const QString& id : ids)
        total += cost(m_entries[id]);
    if (total > m_budget) {
        startJob(m_foldedResult, ids, false);
        return;
    }
    for (const QString& id : ids)
        matchNow(id, m_entries[id]);
}

void ChatSearch::warmUp() {
    if (m_jobs > 0) {
        m_warmAgain = true;
        return;
    }
    QList<QString> stale;
    qint64 total = 0;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it->folded)
            continue;
        stale.append(it.key());
        total += cost(*it);
    }
    // A few changed chats are folded when a search needs them; a newly loaded account is
    // folded ahead, so that its first search does not wait for it.
    if (total > m_budget)
        startJob({}, stale, false);
}

void ChatSearch::startJob(QByteArray folded, const QList<QString>& ids, bool fromScratch) {
    auto job = std::make_shared<Job>();
    job->generation = m_generation;
    job->query = std::move(folded);
    job->fromScratch = fromScratch;
    job->items.reserve(ids.size());
    for (const QString& id : ids)
        job->items.append({id, m_entries.value(id)});
    ++m_jobs;
    const std::shared_ptr<std::atomic<quint64>> latest = m_latest;
    ChatSearch* self = this; // kept alive until the pool is done (see the destructor)
    m_pool.start([job, latest, self] {
        auto result = std::make_shared<JobResult>();
        for (auto& [id, entry] : job->items) {
            if (latest->load() != job->generation) {
                result->cancelled = true;
                break;
            }
            if (!entry.folded)
                entry.folded = Folded::of(entry.title, entry.messages);
            if (!job->query.isEmpty() && entry.folded->matches(job->query))
                result->matches.insert(id);
        }
        result->job = std::move(*job);
        QMetaObject::invokeMethod(
            self, [self, result] { self->apply(result); }, Qt::QueuedConnection);
    });
}

void ChatSearch::apply(const std::shared_ptr<JobResult>& result) {
    --m_jobs;
    const Job& job = result->job;
    QStringList changedSince;
    for (const auto& [id, item] : job.items) {
        auto it = m_entries.find(id);
        if (it == m_entries.end())
            continue;
        if (!sameData(it->title, item.title) || !sameData(it->messages, item.messages)) {
            changedSince.append(id);
            continue;
        }
        if (!it->folded && item.folded)
            it->folded = item.folded;
    }
    const bool current = !result->cancelled && job.generation == m_generation && !job.query.isEmpty();
    if (current && job.fromScratch) {
        m_foldedResult = job.query;
        m_resultQuery = m_query;
        m_matches = result->matches;
        for (const QString& id : std::as_const(m_changedDuringQuery))
            if (m_entries.contains(id) && !changedSince.contains(id))
                changedSince.append(id);
        m_changedDuringQuery.clear();
    } else if (current && job.query == m_foldedResult) {
        for (const auto& [id, item] : job.items) {
            if (!m_entries.contains(id))
                continue;
            if (result->matches.contains(id))
                m_matches.insert(id);
            else
                m_matches.remove(id);
        }
    }
    if (current) {
        // Chats that changed while the worker read their older copy are read again.
        if (!changedSince.isEmpty())
            rematch(changedSince);
        emit resultsChanged();
    }
    if (m_jobs == 0 && (m_warmAgain || result->cancelled)) {
        m_warmAgain = false;
        if (m_resultQuery.isEmpty())
            warmUp();
    }
}

} // namespace tesmor
