#include "store/FolderStore.h"

#include "api/Models.h"
#include "store/AccountFiles.h"
#include "support/FileWriter.h"
#include "support/Log.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <cmath>

namespace tesmor {

FolderStore::FolderStore(Clock* clock, QString directory, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_directory(directory.isEmpty() ? chatsDirectory() : std::move(directory))
    , m_save(clock)
    , m_debounce(clock)
    , m_retry(clock)
    , m_writes(
          this, QStringLiteral("folders"), [](const FolderDocument& document) { return document.encoded(); },
          [this](const QString& path) { return m_owner && path == accountFile(*m_owner); },
          [this] { m_savedValid = false; }) {
    randomFactor = [] { return 0.5 + QRandomGenerator::system()->generateDouble(); };
}

// A pass still under way has nothing left to write to: its request is abandoned.
FolderStore::~FolderStore() {
    m_passToken.cancel();
}

QString FolderStore::accountFile(const QString& account) const {
    return tesmor::accountFile(m_directory, account, QStringLiteral(".folders.json"));
}

double FolderStore::stamp() const {
    return std::round(std::round(m_clock->nowMs()) + m_skew);
}

// A row's time only ever moves forward, even when the clock is behind the time it carries, so
// that this edit wins the merge against the copy it replaces.
double FolderStore::editStamp(double previous) const {
    return std::max(stamp(), previous + 1);
}

// The index is derived before either change is announced, so that a reader of either signal
// finds the document and the index in step.
void FolderStore::setDocument(FolderDocument document) {
    if (document == m_document)
        return;
    m_document = std::move(document);
    const bool filedMoved = reindex();
    emit documentChanged();
    if (filedMoved)
        emit filedChanged();
}

void FolderStore::setSyncAvailable(bool available) {
    if (m_syncAvailable == available)
        return;
    m_syncAvailable = available;
    emit syncAvailableChanged();
}

bool FolderStore::reindex() {
    QSet<QString> folderIds;
    for (const Folder& f : m_document.folders)
        folderIds.insert(f.id);
    QHash<QString, QString> filed;
    for (const FolderAssignment& row : m_document.assignments)
        if (row.folderId && folderIds.contains(*row.folderId))
            filed.insert(row.chatId, *row.folderId);
    if (filed == m_filed)
        return false;
    m_filed = std::move(filed);
    return true;
}

void FolderStore::scheduleSave() {
    m_save.schedule(saveDelay, [self = QPointer<FolderStore>(this)] {
        if (self)
            self->flush();
    });
}

void FolderStore::afterEdit(FolderDocument document) {
    setDocument(std::move(document));
    scheduleSave();
    syncSoon(syncDelay);
}

std::optional<QString> FolderStore::create(const QString& name) {
    if (!m_owner)
        return std::nullopt;
    const auto cleaned = FolderDocument::cleanName(name);
    if (!cleaned)
        return std::nullopt;
    if (m_document.folders.size() >= folderLimit) {
        if (onNotice)
            onNotice(QStringLiteral("You can have up to %1 folders.").arg(folderLimit));
        return std::nullopt;
    }
    double order = 0;
    if (!m_document.folders.isEmpty()) {
        double highest = m_document.folders.first().order;
        for (const Folder& f : m_document.folders)
            highest = std::max(highest, f.order);
        order = highest + 1;
    }
    Folder folder;
    folder.id = IDs::make();
    folder.name = *cleaned;
    folder.order = order;
    folder.createdAt = folder.updatedAt = stamp();
    FolderDocument next = m_document;
    next.folders.append(folder);
    afterEdit(std::move(next));
    return folder.id;
}

void FolderStore::rename(const QString& folderId, const QString& name) {
    const auto cleaned = FolderDocument::cleanName(name);
    if (!cleaned)
        return;
    FolderDocument next = m_document;
    for (Folder& f : next.folders) {
        if (f.id != folderId)
            continue;
        if (f.name == *cleaned)
            return;
        f.name = *cleaned;
        f.updatedAt = editStamp(f.updatedAt);
        afterEdit(std::move(next));
        return;
    }
}

void FolderStore::deleteFolder(const QString& folderId) {
    FolderDocument next = m_document;
    const auto found = std::find_if(next.folders.begin(), next.folders.end(),
                                    [&](const Folder& f) { return f.id == folderId; });
    if (found == next.folders.end())
        return;
    // The tombstone must be newer than the folder's last edit, or the merge would revive it.
    const double t = editStamp(found->updatedAt);
    next.folders.erase(found);
    next.deleted.insert(folderId, t);
    for (FolderAssignment& row : next.assignments) {
        if (row.folderId != folderId)
            continue;
        row.folderId.reset();
        row.updatedAt = std::max(t, row.updatedAt + 1);
    }
    afterEdit(std::move(next));
}

bool FolderStore::assign(const QStringList& chatIds, const std::optional<QString>& folderId) {
    const std::optional<QString> target = folder(folderId) ? folderId : std::nullopt;
    const double now = stamp();
    FolderDocument next = m_document;
    bool changed = false;
    QSet<QString> seen;
    for (const QString& chatId : chatIds) {
        if (chatId.isEmpty() || seen.contains(chatId))
            continue;
        seen.insert(chatId);
        const auto current = m_filed.constFind(chatId);
        const std::optional<QString> currentFolder =
            current == m_filed.cend() ? std::nullopt : std::optional<QString>(*current);
        if (currentFolder == target)
            continue;
        const auto row = std::find_if(next.assignments.begin(), next.assignments.end(),
                                      [&](const FolderAssignment& r) { return r.chatId == chatId; });
        if (row != next.assignments.end()) {
            row->folderId = target;
            row->updatedAt = std::max(now, row->updatedAt + 1);
            changed = true;
        } else if (target) {
            next.assignments.append(FolderAssignment{chatId, target, now});
            changed = true;
        }
    }
    if (changed)
        afterEdit(std::move(next));
    return changed;
}

void FolderStore::unfile(const QStringList& chatIds) {
    const QSet<QString> ids(chatIds.begin(), chatIds.end());
    FolderDocument next = m_document;
    bool changed = false;
    for (FolderAssignment& row : next.assignments) {
        if (!row.folderId || !ids.contains(row.chatId))
            continue;
        row.folderId.reset();
        row.updatedAt = editStamp(row.updatedAt);
        changed = true;
    }
    if (changed)
        afterEdit(std::move(next));
}

std::optional<Folder> FolderStore::folder(const std::optional<QString>& folderId) const {
    if (!folderId)
        return std::nullopt;
    for (const Folder& f : m_document.folders)
        if (f.id == *folderId)
            return f;
    return std::nullopt;
}

void FolderStore::flush() {
    m_save.cancel();
    m_writes.writeFailedAgain();
    if (!m_owner || (m_savedValid && m_document == m_savedDocument))
        return;
    m_savedDocument = m_document;
    m_savedValid = true;
    m_writes.write(accountFile(*m_owner), m_document);
}

void FolderStore::claim(const std::optional<QString>& owner) {
    if (owner == m_owner) {
        m_authStopped = false;
        return;
    }
    flush();
    m_account.bump();
    m_debounce.cancel();
    m_retry.cancel();
    m_passToken.cancel();
    m_passToken = CancellationToken();
    // The previous account's pass winds down on its own; this account's first pass does not
    // wait for it.
    m_flight.detach();
    m_failures = 0;
    m_authStopped = false;
    m_shownLimit.reset();

    m_owner = owner;
    m_savedValid = false;
    emit ownerChanged();
    setSyncAvailable(true);
    setDocument(FolderDocument());
    if (!m_owner)
        return;

    const QString path = accountFile(*m_owner);
    if (std::optional<FolderDocument> kept = m_writes.takeFailed(path)) {
        // Left with a write that failed: the document comes back as it was, still to be written.
        setDocument(std::move(*kept));
        return;
    }
    // The account may have been left a moment ago, its last document still on its way.
    FileWriter::shared().waitFor(path);
    QFile file(path);
    if (!file.exists()) {
        // Nothing to write either until something changes.
        m_savedDocument = m_document;
        m_savedValid = true;
        return;
    }
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    const auto decoded = FolderDocument::decode(bytes);
    if (!decoded) {
        // The next flush writes the empty document here; folder edits the service has not seen
        // yet would go with the old file, so it is kept aside first.
        const auto aside = keepUnreadableAside(path, m_clock->nowMs());
        logLine(aside ? QStringLiteral("folders file could not be read; kept as ") + *aside
                      : QStringLiteral("folders file could not be read and could not be kept aside"));
    }
    setDocument(FolderDocument::merge({decoded.value_or(FolderDocument())}, stamp()));
    // What the file holds needs no writing; what the merge tidied does, with the next save.
    if (decoded) {
        m_savedDocument = *decoded;
        m_savedValid = true;
    }
}

} // namespace tesmor
