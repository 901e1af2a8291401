#include "store/ChatSync.h"

#include "api/Config.h"
#include "api/Wire.h"
#include "store/ChatStore.h"
#include "support/Coroutines.h"
#include "support/DataURL.h"
#include "support/Errors.h"
#include "support/FileWriter.h"
#include "support/Json.h"
#include "support/Log.h"

#include <QFile>
#include <QJsonDocument>
#include <cmath>
#include <deque>

namespace tesmor {

using namespace std::chrono_literals;

namespace {

constexpr auto pullInterval = 30s;
constexpr auto editDelay = 1500ms;
constexpr double markerLifetimeMs = 2'592'000'000.0; // 30 days
constexpr double firstUploadRetryMs = 30'000.0;
constexpr double longestUploadRetryMs = 1'800'000.0; // 30 minutes

QJsonObject mapToJson(const QHash<QString, double>& map) {
    QJsonObject o;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

std::optional<QHash<QString, double>> mapFromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    QHash<QString, double> map;
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.value().isDouble())
            return std::nullopt;
        map.insert(it.key(), it.value().toDouble());
    }
    return map;
}

// The history's rule for a refused put or deletion: a 4xx will not change by asking again,
// except 401 (a token about to be refreshed) and 429 (too many requests for now).
bool historyRefusesForGood(int status) {
    return status >= 400 && status <= 499 && status != 401 && status != 429;
}

// The client's own rule for a refused upload, one step more patient than the history's: a 408
// (the service gave up waiting for the bytes) passes with time too, so the file is tried again.
bool uploadRefusedForGood(int status) {
    return historyRefusesForGood(status) && status != 408;
}

// The payload of an inline file is never decoded beyond this many characters (4,000,000 bytes
// of base64, and a little room).
constexpr qsizetype maxPayloadChars = 5'333'339;
constexpr qsizetype maxUploadBytes = 4'000'000;

// Times a double still counts in whole milliseconds. Past ±2^53 ms the touch stamp
// max(now, updatedAt + 1) stops growing, so a chat with such a time could never be edited again
// (every edit would keep the time the service already has, and never be put).
bool isTimeInRange(double ms) {
    return std::isfinite(ms) && std::fabs(ms) <= 9'007'199'254'740'992.0;
}

} // namespace

// ---- State ----

QJsonObject ChatSync::State::toJson() const {
    QJsonObject o{{"confirmed", mapToJson(confirmed)},
                  {"deletes", mapToJson(deletes)},
                  {"sentDeletes", mapToJson(deletionMarkers)}};
    if (!retryUploads.isEmpty())
        o.insert("retryUploads", mapToJson(retryUploads));
    if (!uploadBackoff.isEmpty()) {
        QJsonObject chats;
        for (auto c = uploadBackoff.cbegin(); c != uploadBackoff.cend(); ++c) {
            QJsonObject files;
            for (auto f = c->files.cbegin(); f != c->files.cend(); ++f)
                files.insert(f.key(), QJsonObject{{"notBefore", f->notBefore}, {"delay", f->delayMs}});
            chats.insert(c.key(), QJsonObject{{"version", c->version}, {"files", files}});
        }
        o.insert("uploadBackoff", chats);
    }
    return o;
}

namespace {

// Lenient like "retryUploads": a damaged entry only means that its file is tried sooner.
QHash<QString, ChatSync::State::ChatFileRetries> backoffFromJson(const QJsonValue& value) {
    QHash<QString, ChatSync::State::ChatFileRetries> out;
    const QJsonObject chats = value.toObject();
    for (auto c = chats.begin(); c != chats.end(); ++c) {
        const QJsonObject chat = c.value().toObject();
        if (!chat.value("version").isDouble())
            continue;
        ChatSync::State::ChatFileRetries retries{chat.value("version").toDouble(), {}};
        const QJsonObject files = chat.value("files").toObject();
        for (auto f = files.begin(); f != files.end(); ++f) {
            const QJsonObject file = f.value().toObject();
            if (file.value("notBefore").isDouble() && file.value("delay").isDouble())
                retries.files.insert(f.key(),
                                     {file.value("notBefore").toDouble(), file.value("delay").toDouble()});
        }
        if (!retries.files.isEmpty())
            out.insert(c.key(), retries);
    }
    return out;
}

} // namespace

std::optional<ChatSync::State> ChatSync::State::fromJson(const QJsonValue& value) {
    const QJsonObject o = value.toObject();
    auto confirmed = mapFromJson(o.value("confirmed"));
    auto deletes = mapFromJson(o.value("deletes"));
    auto deletionMarkers = mapFromJson(o.value("sentDeletes"));
    if (!value.isObject() || !confirmed || !deletes || !deletionMarkers)
        return std::nullopt;
    // Optional and lenient: a damaged entry list only costs a retry.
    auto retries = mapFromJson(o.value("retryUploads")).value_or(QHash<QString, double>{});
    return State{std::move(*confirmed), std::move(*deletes), std::move(*deletionMarkers), std::move(retries),
                 backoffFromJson(o.value("uploadBackoff"))};
}

// ---- Engine ----

ChatSync::ChatSync(ChatStore* store, Clock* clock, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_clock(clock)
    , m_push(clock)
    , m_writes(
          this, QStringLiteral("sync state"), [](const State& state) { return encodeJson(state.toJson()); },
          [this](const QString& path) { return m_owner && path == accountFile(*m_owner); },
          [this] { m_savedValid = false; }) {}

ChatSync::~ChatSync() {
    // Stale first: a pass woken by the cancellations below must find nothing to write to.
    m_account.bump();
    m_push.cancel();
    m_loopToken.cancel();
    m_passToken.cancel();
}

QString ChatSync::accountFile(const QString& account) const {
    return m_store->accountFile(account, QStringLiteral(".sync.json"));
}

// The store keeps its index by id up to date with every change, so a lookup costs no scan.
std::optional<Chat> ChatSync::storedChat(const QString& id) {
    if (const Chat* chat = m_store->find(id))
        return *chat;
    return std::nullopt;
}

void ChatSync::claim(const std::optional<QString>& account) {
    if (account == m_owner)
        return;
    save(true);
    m_push.cancel();
    m_loopToken.cancel();
    // Only a change of account stops a running pass: its requests are aborted, and each one's
    // reply is dropped by the pass's account check.
    m_account.bump();
    m_passToken.cancel();
    m_loopToken = CancellationToken();
    m_passToken = CancellationToken();
    m_flight.dropAgain();
    m_refused.clear();
    m_enabled = true;
    m_owner = account;
    m_state = State();
    m_savedValid = false;
    if (!m_owner)
        return;
    const QString path = accountFile(*m_owner);
    if (std::optional<State> kept = m_writes.takeFailed(path)) {
        // Left with a write that failed: the state comes back as it was, still to be written.
        m_state = std::move(*kept);
    } else {
        // The account may have been left a moment ago, its last state still on its way.
        FileWriter::shared().waitFor(path);
        QFile f(path);
        if (!f.exists()) {
            // Nothing to write either until something changes.
            m_savedState = m_state;
            m_savedValid = true;
        } else if (f.open(QIODevice::ReadOnly)) {
            const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
            if (auto loaded = State::fromJson(doc.object()); loaded && doc.isObject()) {
                m_state = std::move(*loaded);
                m_savedState = m_state;
                m_savedValid = true;
            }
        }
    }
    startTimer();
}

void ChatSync::recordDeletes(const QStringList& ids) {
    if (!m_owner)
        return;
    const double now = m_clock->nowMs();
    for (const QString& id : ids) {
        m_state.deletes.insert(id, now);
        m_state.confirmed.remove(id);
        forgetUploadRetries(id);
    }
    save();
    syncSoon(editDelay);
}

void ChatSync::syncSoon(Milliseconds after) {
    if (!m_owner || !api)
        return;
    m_push.schedule(after, [self = QPointer<ChatSync>(this)] {
        if (self)
            self->sync();
    });
}

void ChatSync::startTimer() {
    m_loopToken.cancel();
    m_loopToken = CancellationToken();
    pullLoop(QPointer<ChatSync>(this), m_clock, m_loopToken);
}

QCoro::Task<> ChatSync::pullLoop(QPointer<ChatSync> self, Clock* clock, CancellationToken token) {
    try {
        while (!token.isCancelled()) {
            co_await clock->sleep(pullInterval, token);
            if (token.isCancelled() || !self)
                co_return;
            if (self->m_active)
                co_await self->sync();
        }
    } catch (...) {
    }
}

// Hands the state to the writer when it differs from the one last written. A state that is still
// shared with that copy compares at once.
void ChatSync::save(bool always) {
    m_writes.writeFailedAgain();
    if (!m_owner)
        return;
    // Unchanged, and still on disk (a stat costs next to nothing): nothing to write.
    if (!always && m_savedValid && m_state == m_savedState && QFile::exists(accountFile(*m_owner)))
        return;
    m_savedState = m_state;
    m_savedValid = true;
    m_writes.write(accountFile(*m_owner), m_state);
}

QCoro::Task<> ChatSync::sync() {
    if (!m_owner || !api || !m_enabled)
        co_return;
    const QPointer<ChatSync> self(this);
    QCoro::Task<> loop = m_flight.run([self] { return runPass(self); });
    co_await std::move(loop);
}

QCoro::Task<> ChatSync::runPass(QPointer<ChatSync> self) {
    // Each pass of the loop reads the account and the client afresh.
    if (!self || !self->m_owner || !self->api)
        co_return;
    const Pass pass{self->m_account.stamp(), *self->api, self->m_passToken};
    try {
        co_await self->syncOnce(pass);
    } catch (const APIError& e) {
        if (self && e.status != 401)
            logLine(QStringLiteral("history sync failed: ") + e.message);
    } catch (...) {
        // Signed out, offline, cancelled, an unreadable reply: the next trigger tries again.
    }
    // A pass whose account changed meanwhile writes nothing.
    if (self && pass.holds())
        self->save();
}

// ---- The pass ----

QCoro::Task<> ChatSync::syncOnce(Pass pass) {
    // 1. The index. Its failure is the pass's.
    const ChatList list = co_await pass.client.listChats(pass.token);
    if (!pass.holds())
        co_return;
    if (!list.enabled) {
        m_enabled = false;
        co_return;
    }
    const bool pulled = co_await pullIndex(list.chats, pass);
    if (!pulled)
        co_return;
    const bool sent = co_await sendDeletions(pass);
    if (!sent)
        co_return;
    pruneMarkers();
    co_await pushChats(pass);
}

namespace {

// How many copies of index rows are asked for ahead of their turn.
constexpr qsizetype fetchesAhead = 4;

} // namespace

// A copy asked for ahead of its row's turn; a failure counts as no copy, as for a fetch made at
// the row's turn. Touches nothing of the engine, so that it may outlive the pass.
QCoro::Task<std::optional<WireChat>> ChatSync::fetchAhead(TesmorAPI client, QString id,
                                                          CancellationToken token) {
    std::optional<WireChat> fetched;
    try {
        fetched = co_await client.getChat(id, token);
    } catch (...) {
        fetched.reset();
    }
    co_return fetched;
}

// Whether the row, met now, would ask for the service's copy (the same checks as pullRow's).
bool ChatSync::wouldFetch(const ChatListEntry& row) const {
    if (!IDs::isSyncable(row.id) || !isTimeInRange(row.updatedAt) || row.deleted.value_or(false))
        return false;
    const State& st = m_state;
    if (const Chat* local = m_store->find(row.id))
        return !ChatStore::hasPendingMessage(*local) && local->updatedAt < row.updatedAt;
    if (st.deletes.contains(row.id))
        return row.updatedAt > st.deletes.value(row.id);
    if (st.deletionMarkers.contains(row.id))
        return row.updatedAt > st.deletionMarkers.value(row.id);
    return true;
}

// 2. Index rows, in the order of the reply; onPulled once when any local chat changed. A new
// device fetches thousands of copies: a few are asked for ahead, so that the service prepares
// the next ones while this one is stored. Each is still applied at its row's turn, by the checks
// of that moment; one the row no longer wants is dropped.
QCoro::Task<bool> ChatSync::pullIndex(QList<ChatListEntry> rows, Pass pass) {
    bool changed = false;
    TimeSlice slice;
    std::deque<std::pair<qsizetype, QCoro::Task<std::optional<WireChat>>>> ahead; // by row, in order
    qsizetype considered = 0; // rows looked at for a fetch ahead
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (slice.due()) {
            QCoro::Task<> pause = slice.pause();
            co_await std::move(pause);
        }
        if (!pass.holds())
            co_return false;
        while (!ahead.empty() && ahead.front().first < i)
            ahead.pop_front();
        considered = std::max(considered, i + 1);
        while (qsizetype(ahead.size()) < fetchesAhead && considered < rows.size()) {
            const ChatListEntry& next = rows.at(considered);
            if (wouldFetch(next))
                ahead.emplace_back(considered, fetchAhead(pass.client, next.id, pass.token));
            ++considered;
        }
        std::optional<QCoro::Task<std::optional<WireChat>>> mine;
        if (!ahead.empty() && ahead.front().first == i) {
            mine = std::move(ahead.front().second);
            ahead.pop_front();
        }
        const bool rowChanged = co_await pullRow(rows.at(i), pass, std::move(mine));
        changed = changed || rowChanged;
    }
    if (!pass.holds())
        co_return false;
    if (changed && onPulled)
        onPulled();
    co_return true;
}

// One row: the local chat removed when the service holds it as deleted, fetched when the
// service's copy is newer or missing here, confirmed when both hold the same version. True when
// a local chat changed.
QCoro::Task<bool> ChatSync::pullRow(ChatListEntry row, Pass pass,
                                    std::optional<QCoro::Task<std::optional<WireChat>>> fetched) {
    const QString id = row.id;
    if (!IDs::isSyncable(id))
        co_return false;
    State& st = m_state;
    const double u = row.updatedAt;
    if (!isTimeInRange(u)) {
        refuse(id, QStringLiteral("its time in the index is out of range"));
        co_return false;
    }
    const std::optional<Chat> local = storedChat(id);
    if (row.deleted.value_or(false))
        co_return noteDeletedAtService(id, u, local);
    if (!local) {
        // Deleted here, or known deleted at the service: only a copy newer than the deletion
        // comes back.
        std::optional<double> marker;
        if (st.deletes.contains(id))
            marker = st.deletes.value(id);
        else if (st.deletionMarkers.contains(id))
            marker = st.deletionMarkers.value(id);
        if (marker) {
            if (u <= *marker)
                co_return false;
            st.deletes.remove(id);
            st.deletionMarkers.remove(id);
        }
    } else {
        if (ChatStore::hasPendingMessage(*local))
            co_return false;
        if (local->updatedAt == u) {
            // Written only when it differs, so that a pass that changes nothing leaves the state
            // shared with the copy last saved.
            if (!st.retryUploads.contains(id) && st.confirmed.value(id, -1) != u)
                st.confirmed.insert(id, u);
            co_return false;
        }
        if (local->updatedAt > u)
            co_return false; // the push step puts it
    }
    co_return co_await fetchRow(id, pass, std::move(fetched));
}

bool ChatSync::noteDeletedAtService(const QString& id, double u, const std::optional<Chat>& local) {
    State& st = m_state;
    // A chat changed after the deletion, or one with an answer still arriving, stays; without
    // its confirmation the push step puts it again.
    const bool remove = local && local->updatedAt <= u && !ChatStore::hasPendingMessage(*local);
    if (remove)
        m_store->removeQuiet(id);
    st.deletionMarkers.insert(id, u);
    st.deletes.remove(id);
    st.confirmed.remove(id);
    if (!local || remove)
        forgetUploadRetries(id);
    return remove;
}

// The service's copy of one row, applied when it is still newer than the local chat once it
// arrives. A failed fetch, or a chat the service no longer has, skips the row.
QCoro::Task<bool> ChatSync::fetchRow(QString id, Pass pass,
                                     std::optional<QCoro::Task<std::optional<WireChat>>> early) {
    // A failed fetch yields no copy: the next pass meets the row again.
    QCoro::Task<std::optional<WireChat>> fetch =
        early ? std::move(*early) : fetchAhead(pass.client, id, pass.token);
    const std::optional<WireChat> fetched = co_await std::move(fetch);
    if (!pass.holds() || !fetched || !isStorable(*fetched, id))
        co_return false;
    const State& st = m_state;
    const double w = fetched->updatedAt;
    const std::optional<Chat> now = storedChat(id);
    if (now && (ChatStore::hasPendingMessage(*now) || w <= now->updatedAt))
        co_return false;
    // Deleted here while the copy was on its way: the deletion stands.
    if (!now &&
        (st.deletes.contains(id) || (st.deletionMarkers.contains(id) && st.deletionMarkers.value(id) >= w)))
        co_return false;
    adopt(*fetched, now);
    co_return true;
}

// A copy the service sent for `id` (an id the history takes) that this client can store: the
// same id, ids the history takes for each of its messages, and a time in range. Anything else
// would overwrite another chat, add one nobody asked for, or stamp a chat beyond editing; it
// counts as an unreadable reply for that row.
bool ChatSync::isStorable(const WireChat& copy, const QString& id) {
    const auto messages = copy.messages.value_or(QList<WireMessage>());
    const bool storable = copy.id == id && isTimeInRange(copy.updatedAt) &&
                          std::all_of(messages.begin(), messages.end(),
                                      [](const WireMessage& m) { return IDs::isSyncable(m.id); });
    if (!storable)
        refuse(id, QStringLiteral("the service sent a copy that cannot be stored"));
    return storable;
}

// Logs the first refusal of each chat the account holds; the next passes meet it again quietly.
// The id is one the client asked for, never the service's words.
void ChatSync::refuse(const QString& id, const QString& why) {
    if (m_refused.contains(id))
        return;
    m_refused.insert(id);
    logLine(QStringLiteral("chat ") + id + QStringLiteral(" skipped: ") + why);
}

// Stores the service's copy in place of `local`, keeping the files that exist only here, and
// notes the service's version as confirmed.
void ChatSync::adopt(const WireChat& copy, const std::optional<Chat>& local) {
    State& st = m_state;
    m_store->upsertQuiet(keepLocalOnlyFiles(copy.local(local, *m_clock), local));
    st.confirmed.insert(copy.id, copy.updatedAt);
    // A file kept from the local copy still has to go up, with a version of our own: this one
    // stays unconfirmed, and the service is known to hold it without the file.
    if (st.retryUploads.contains(copy.id)) {
        st.confirmed.remove(copy.id);
        st.retryUploads.insert(copy.id, copy.updatedAt);
    }
}

// 3. Pending deletions, each sent once; settled when the service took it or refused it for good.
QCoro::Task<bool> ChatSync::sendDeletions(Pass pass) {
    const QHash<QString, double> deletions = m_state.deletes;
    for (auto it = deletions.cbegin(); it != deletions.cend(); ++it) {
        if (!pass.holds())
            co_return false;
        const QString id = it.key();
        const double at = it.value();
        bool settle = !IDs::isSyncable(id);
        if (!settle) {
            try {
                co_await pass.client.deleteChat(id, at, pass.token);
                settle = true;
            } catch (const APIError& e) {
                settle = historyRefusesForGood(e.status);
            } catch (...) {
                settle = false; // no network, signed out, cancelled: the next pass sends it again
            }
            if (!pass.holds())
                continue;
        }
        if (settle) {
            State& st = m_state;
            st.deletes.remove(id);
            st.deletionMarkers.insert(id, at);
            st.confirmed.remove(id);
            forgetUploadRetries(id);
        }
    }
    co_return pass.holds();
}

// 4. Markers older than 30 days are forgotten.
void ChatSync::pruneMarkers() {
    const double cutoff = m_clock->nowMs() - markerLifetimeMs;
    m_state.deletionMarkers.removeIf(
        [cutoff](const QHash<QString, double>::iterator& e) { return e.value() <= cutoff; });
}

// 5. Every local chat changed since the service last confirmed it, in the store's order.
QCoro::Task<> ChatSync::pushChats(Pass pass) {
    QStringList ids;
    ids.reserve(m_store->chats().size());
    for (const Chat& c : m_store->chats())
        ids.append(c.id);
    TimeSlice slice;
    for (const QString& id : ids) {
        if (slice.due()) {
            QCoro::Task<> pause = slice.pause();
            co_await std::move(pause);
        }
        if (!pass.holds())
            co_return;
        const bool goOn = co_await pushChat(id, pass);
        if (!goOn)
            co_return;
    }
}

// Puts one chat, after its inline files went up, and acts on the answer. False when the pass
// ends here (the history was switched off, or the account changed).
QCoro::Task<bool> ChatSync::pushChat(QString id, Pass pass) {
    if (!IDs::isSyncable(id))
        co_return true;
    const std::optional<Chat> chat = storedChat(id);
    // A chat with an answer still arriving is put once the answer ends.
    if (!chat || ChatStore::hasPendingMessage(*chat) || !(chat->updatedAt > m_state.confirmed.value(id, 0.0)))
        co_return true;
    // The service holds this version already, without files that could not go up: it is put
    // again only once one of them went up, and they are tried only when their wait has ended.
    const auto held = m_state.retryUploads.constFind(id);
    const bool filesOnly = held != m_state.retryUploads.cend() && chat->updatedAt <= *held;
    bool anyDue = false;
    const QSet<QString> waiting = filesWaiting(*chat, &anyDue);
    if (filesOnly && !anyDue && !waiting.isEmpty())
        co_return true;
    Uploaded prepared = co_await uploadFiles(*chat, pass.client, pass.token, pass.account, waiting);
    if (!pass.holds())
        co_return false;
    noteUploads(*chat, prepared);
    // Nothing went up: the put would bring the service nothing it lacks. (A file that went up
    // before, in a put the service answered with a copy of its own, still goes with this one.)
    if (filesOnly && !prepared.gotFileIds && prepared.transientFailure)
        co_return true;
    stampFileOnlyPut(prepared);
    ChatPutOutcome outcome;
    try {
        outcome = co_await pass.client.putChat(WireChat::from(prepared.chat), pass.token);
    } catch (const APIError& e) {
        if (!pass.holds())
            co_return false;
        if (e.status == 503) {
            m_enabled = false;
            co_return false;
        }
        if (historyRefusesForGood(e.status)) {
            // Logged once per version: this version is not put again.
            logLine(QStringLiteral("chat ") + id + QStringLiteral(" not synced: ") + e.message);
            m_state.confirmed.insert(id, prepared.chat.updatedAt);
            forgetUploadRetries(id);
        }
        co_return true;
    } catch (...) {
        co_return true; // the next pass puts it again
    }
    if (!pass.holds())
        co_return false;
    applyPutOutcome(prepared, outcome);
    co_return true;
}

double ChatSync::nextUploadDelayMs(double previousMs) {
    if (!(previousMs > 0))
        return firstUploadRetryMs;
    return std::min(previousMs * 2, longestUploadRetryMs);
}

void ChatSync::forgetUploadRetries(const QString& id) {
    m_state.retryUploads.remove(id);
    m_state.uploadBackoff.remove(id);
}

QSet<QString> ChatSync::filesWaiting(const Chat& chat, bool* anyDue) {
    auto& backoff = m_state.uploadBackoff;
    auto entry = backoff.find(chat.id);
    // A change of the chat ends every wait.
    if (entry != backoff.end() && entry->version != chat.updatedAt) {
        backoff.erase(entry);
        entry = backoff.end();
    }
    const double now = m_clock->nowMs();
    QSet<QString> waiting;
    *anyDue = false;
    const auto consider = [&](const QString& key) {
        if (entry != backoff.end()) {
            const auto file = entry->files.constFind(key);
            // A wait that ends further off than its own length means that the clock went back.
            if (file != entry->files.cend() && now < file->notBefore &&
                file->notBefore - now <= file->delayMs) {
                waiting.insert(key);
                return;
            }
        }
        *anyDue = true;
    };
    for (const ChatMessage& m : chat.messages) {
        if (m.attachments) {
            for (qsizetype ai = 0; ai < m.attachments->size(); ++ai) {
                const Attachment& a = m.attachments->at(ai);
                if (!a.fileId && a.dataUrl)
                    consider(m.id + QLatin1Char('/') + QString::number(ai));
            }
        }
        if (m.media && m.media->type == QStringLiteral("image") && !m.media->fileId && m.media->url &&
            m.media->url->startsWith(QStringLiteral("data:")))
            consider(m.id + QStringLiteral("/media"));
    }
    return waiting;
}

// Each file that failed for a passing reason waits longer before its next try; one that went
// up waits no more.
void ChatSync::noteUploads(const Chat& chat, const Uploaded& result) {
    if (result.failed.isEmpty() && result.uploaded.isEmpty())
        return;
    State::ChatFileRetries& entry = m_state.uploadBackoff[chat.id];
    if (entry.version != chat.updatedAt)
        entry = State::ChatFileRetries{chat.updatedAt, {}};
    for (const QString& key : result.uploaded)
        entry.files.remove(key);
    const double now = m_clock->nowMs();
    for (const QString& key : result.failed) {
        const double delay = nextUploadDelayMs(entry.files.value(key).delayMs);
        entry.files.insert(key, State::FileRetry{now + delay, delay});
    }
    if (entry.files.isEmpty())
        m_state.uploadBackoff.remove(chat.id);
}

// A version the service holds already, put again only to add the file ids its copy lacks, goes
// out one millisecond later than its own time (not now, so that the list order does not jump):
// at the same time, the other devices, which hold that version, would count themselves in step
// and never fetch the files.
void ChatSync::stampFileOnlyPut(Uploaded& prepared) {
    Chat& put = prepared.chat;
    const auto held = m_state.retryUploads.constFind(put.id);
    // Such a put goes out only to bring files: one that went up now, or earlier in a put the
    // service answered with a copy of its own.
    if (held == m_state.retryUploads.cend() || put.updatedAt > *held)
        return;
    // Edited meanwhile: the edit is a newer version anyway, and goes with the next pass.
    std::optional<Chat> stored = storedChat(put.id);
    if (!stored || stored->updatedAt != put.updatedAt)
        return;
    put.updatedAt += 1;
    stored->updatedAt = put.updatedAt;
    m_store->upsertQuiet(*stored);
    // Our own stamp is no change of the chat: the files still waiting keep their waits.
    if (const auto entry = m_state.uploadBackoff.find(put.id); entry != m_state.uploadBackoff.end())
        entry->version = put.updatedAt;
}

void ChatSync::applyPutOutcome(const Uploaded& prepared, const ChatPutOutcome& outcome) {
    State& st = m_state;
    const Chat& put = prepared.chat;
    const QString& id = put.id;
    switch (outcome.kind) {
    case ChatPutOutcome::Kind::Saved:
        // A file that could not go up for a passing reason is only here; leaving this version
        // unconfirmed puts the chat again, with the upload retried, in the next pass.
        if (prepared.transientFailure) {
            st.retryUploads.insert(id, put.updatedAt);
        } else {
            st.confirmed.insert(id, put.updatedAt);
            forgetUploadRetries(id);
        }
        return;
    case ChatPutOutcome::Kind::Deleted: {
        // A message sent, or an answer begun, while the put was on its way is newer than the
        // version the service refused: keep it, and the next pass puts it again.
        const std::optional<Chat> now = storedChat(id);
        if (now && (ChatStore::hasPendingMessage(*now) || now->updatedAt > put.updatedAt)) {
            st.confirmed.remove(id);
            return;
        }
        if (now)
            m_store->removeQuiet(id);
        st.deletionMarkers.insert(id, m_clock->nowMs());
        st.confirmed.remove(id);
        forgetUploadRetries(id);
        return;
    }
    case ChatPutOutcome::Kind::Newer: {
        const WireChat& newer = *outcome.chat;
        if (!isStorable(newer, id))
            return; // unconfirmed: put again in the next pass
        const std::optional<Chat> now = storedChat(id);
        if (now && !ChatStore::hasPendingMessage(*now) && now->updatedAt <= newer.updatedAt) {
            adopt(newer, now);
            if (onPulled)
                onPulled();
        }
        return;
    }
    }
}

// ---- Pulled copies ----

Chat ChatSync::keepLocalOnlyFiles(Chat pulled, const std::optional<Chat>& local) {
    if (!local)
        return pulled;
    QHash<QString, const ChatMessage*> localById;
    for (const ChatMessage& m : local->messages)
        if (!localById.contains(m.id))
            localById.insert(m.id, &m);
    for (ChatMessage& m : pulled.messages) {
        const ChatMessage* mine = localById.value(m.id);
        if (!mine)
            continue;
        const QList<Attachment> localAttachments = mine->attachments.value_or(QList<Attachment>{});
        QList<Attachment> pulledAttachments = m.attachments.value_or(QList<Attachment>{});
        const auto pulledHas = [&](const QString& fileId) {
            return std::any_of(pulledAttachments.begin(), pulledAttachments.end(),
                               [&](const Attachment& p) { return p.fileId == fileId; });
        };
        // A file that went up but whose put failed has an id no copy at the service refers to;
        // its bytes are still only here, like those of a file that never went up.
        const auto onlyHere = [&](const Attachment& a) {
            return !a.fileId || (a.dataUrl && !pulledHas(*a.fileId));
        };
        if (std::any_of(localAttachments.begin(), localAttachments.end(), onlyHere)) {
            // The local order, with the pulled record for every file the service has.
            QList<Attachment> merged;
            for (const Attachment& a : localAttachments) {
                if (!a.fileId) {
                    merged.append(a);
                    continue;
                }
                const auto found = std::find_if(pulledAttachments.begin(), pulledAttachments.end(),
                                                [&](const Attachment& p) { return p.fileId == a.fileId; });
                if (found != pulledAttachments.end()) {
                    merged.append(*found);
                    pulledAttachments.erase(found);
                } else if (a.dataUrl) {
                    merged.append(a);
                }
            }
            merged.append(pulledAttachments);
            m.attachments = merged;
        }
        // Uploaded or not: while the pulled copy has no content of its own, the bytes here win.
        const bool inlineImage = mine->media && mine->media->type == QStringLiteral("image") &&
                                 mine->media->url && mine->media->url->startsWith(QStringLiteral("data:"));
        const bool pulledHasContent =
            m.media && (m.media->fileId || (m.media->url && !m.media->url->isEmpty()));
        if (inlineImage && !pulledHasContent)
            m.media = mine->media;
    }
    return pulled;
}

// ---- Inline files ----

const QSet<QString>& ChatSync::uploadTypes() {
    // The types a chat can carry at all.
    return Config::attachmentTypes();
}

QCoro::Task<std::optional<QString>> ChatSync::upload(QString dataUrl, TesmorAPI client) {
    const Upload result = co_await uploadOne(std::move(dataUrl), std::move(client), {});
    co_return result.fileId;
}

QCoro::Task<Chat> ChatSync::withFileIds(Chat chat, TesmorAPI client) {
    const Uploaded result = co_await uploadFiles(std::move(chat), std::move(client), {}, std::nullopt, {});
    co_return result.chat;
}

QCoro::Task<ChatSync::Upload> ChatSync::uploadOne(QString dataUrl, TesmorAPI client,
                                                  CancellationToken token) {
    const Upload refused{std::nullopt, UploadFailure::Refused};
    const std::optional<DataURL> file = DataURL::parse(dataUrl, maxPayloadChars);
    if (!file || !uploadTypes().contains(file->mediaType) || file->bytes.isEmpty() ||
        file->bytes.size() > maxUploadBytes)
        co_return refused;
    const QByteArray bytes = file->bytes;
    const QString mediaType = file->mediaType;

    QPointer<ChatSync> self(this);
    QString fileId;
    try {
        fileId = co_await client.uploadFile(bytes, mediaType, token);
    } catch (const APIError& e) {
        co_return Upload{std::nullopt,
                         uploadRefusedForGood(e.status) ? UploadFailure::Refused : UploadFailure::Transient};
    } catch (...) {
        // No network, signed out, cancelled, an unreadable reply.
        co_return Upload{std::nullopt, UploadFailure::Transient};
    }
    if (self && onUploaded)
        onUploaded(bytes, mediaType, fileId);
    co_return Upload{fileId, UploadFailure::None};
}

QCoro::Task<ChatSync::Uploaded> ChatSync::uploadFiles(Chat chat, TesmorAPI client, CancellationToken token,
                                                      std::optional<Generation::Stamp> account,
                                                      QSet<QString> waiting) {
    QPointer<ChatSync> self(this);
    Uploaded result;
    result.chat = chat;
    QHash<QString, QHash<qsizetype, QString>> attachmentIds;
    QHash<QString, QString> mediaIds;
    for (qsizetype mi = 0; mi < chat.messages.size(); ++mi) {
        const ChatMessage& message = std::as_const(chat.messages)[mi];
        if (message.attachments) {
            for (qsizetype ai = 0; ai < message.attachments->size(); ++ai) {
                const Attachment& a = message.attachments->at(ai);
                if (a.fileId || !a.dataUrl)
                    continue;
                const QString key = message.id + QLatin1Char('/') + QString::number(ai);
                if (waiting.contains(key)) {
                    result.transientFailure = true;
                    continue;
                }
                const Upload up = co_await uploadOne(*a.dataUrl, client, token);
                if (!self)
                    co_return result;
                if (up.fileId) {
                    (*result.chat.messages[mi].attachments)[ai].fileId = up.fileId;
                    attachmentIds[message.id].insert(ai, *up.fileId);
                    result.gotFileIds = true;
                    result.uploaded.append(key);
                } else if (up.failure == UploadFailure::Transient) {
                    result.transientFailure = true;
                    result.failed.append(key);
                }
            }
        }
        const auto& media = message.media;
        const QString mediaKey = message.id + QStringLiteral("/media");
        const bool inlineImage = media && media->type == QStringLiteral("image") && !media->fileId &&
                                 media->url && media->url->startsWith(QStringLiteral("data:"));
        if (inlineImage && waiting.contains(mediaKey)) {
            result.transientFailure = true;
        } else if (inlineImage) {
            const Upload up = co_await uploadOne(*media->url, client, token);
            if (!self)
                co_return result;
            if (up.fileId) {
                result.chat.messages[mi].media->fileId = up.fileId;
                mediaIds.insert(message.id, *up.fileId);
                result.gotFileIds = true;
                result.uploaded.append(mediaKey);
            } else if (up.failure == UploadFailure::Transient) {
                result.transientFailure = true;
                result.failed.append(mediaKey);
            }
        }
    }
    if (attachmentIds.isEmpty() && mediaIds.isEmpty())
        co_return result;
    // Another account's chats are in the store now: nothing of this one goes into them.
    if (account && !account->isCurrent())
        co_return result;
    m_store->updateQuiet(chat.id, [&](Chat& stored) {
        for (ChatMessage& m : stored.messages) {
            if (const auto it = attachmentIds.constFind(m.id); it != attachmentIds.cend() && m.attachments) {
                for (auto p = it->cbegin(); p != it->cend(); ++p) {
                    if (p.key() < m.attachments->size() && !(*m.attachments)[p.key()].fileId)
                        (*m.attachments)[p.key()].fileId = p.value();
                }
            }
            if (const auto it = mediaIds.constFind(m.id);
                it != mediaIds.cend() && m.media && !m.media->fileId)
                m.media->fileId = *it;
        }
    });
    co_return result;
}

} // namespace tesmor
