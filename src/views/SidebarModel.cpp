#include "views/SidebarModel.h"

#include "app/AppModel.h"
#include "auth/Auth.h"
#include "store/ChatStore.h"
#include "store/FolderStore.h"
#include "support/Text.h"
#include "views/SidebarMenus.h"

#include <QTimer>
#include <algorithm>

namespace tesmor {

namespace {

using Row = SidebarModel::Row;
using RowKind = SidebarModel::RowKind;

// More separate steps than this and the change is told as one new layout (a search typed or
// cleared over a large account), which keeps the current row and selection as well.
constexpr int maxSteps = 64;

const QString unfiledPrefix = QStringLiteral("unfiled:");

struct RowId {
    RowKind kind;
    QString key;
    bool operator==(const RowId&) const = default;
};

size_t qHash(const RowId& id, size_t seed = 0) {
    return qHashMulti(seed, int(id.kind), id.key);
}

RowId idOf(const Row& row) {
    return {row.kind, row.key};
}

bool sameRow(const Row& a, const Row& b) {
    return a.kind == b.kind && a.key == b.key;
}

// For each element, whether it belongs to one longest strictly increasing subsequence: the
// rows that keep their order while the others move around them.
QList<bool> longestIncreasing(const QList<int>& values) {
    const qsizetype n = values.size();
    QList<qsizetype> tails;         // index of the smallest tail of an increasing run of each length
    QList<qsizetype> before(n, -1); // the previous element of the run ending at each index
    for (qsizetype i = 0; i < n; ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                         [&](qsizetype t, int v) { return values[t] < v; });
        if (at != tails.begin())
            before[i] = *(at - 1);
        if (at == tails.end())
            tails.append(i);
        else
            *at = i;
    }
    QList<bool> stays(n, false);
    for (qsizetype i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = before[i])
        stays[i] = true;
    return stays;
}

QString plainToolTip(const QString& text) {
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace

SidebarModel::SidebarModel(AppModel* model, Preferences* preferences, QObject* parent)
    : QAbstractListModel(parent)
    , m_app(model)
    , m_preferences(preferences)
    , m_zone(QTimeZone::systemTimeZone())
    , m_collapsed(preferences->collapsedFolderIds()) {
    ChatStore* store = model->store();
    FolderStore* folders = model->folders();
    connect(store, &ChatStore::ownerChanged, this, [this] {
        catchUpSearchSoon();
        rebuild();
    });
    connect(store, &ChatStore::chatsChanged, this, &SidebarModel::chatsChanged);
    // The filed index is current when the document change is announced.
    connect(folders, &FolderStore::documentChanged, this, [this] {
        followFiling();
        rebuild();
    });
    connect(model, &AppModel::runsChanged, this, &SidebarModel::rebuild);
    connect(model, &AppModel::selectionChanged, this, &SidebarModel::followSelection);
    connect(&m_search, &ChatSearch::resultsChanged, this, &SidebarModel::rebuild);
    // One value for every window and account: a change made elsewhere shows here too.
    connect(preferences, &Preferences::collapsedFoldersChanged, this, [this] {
        const QSet<QString> stored = m_preferences->collapsedFolderIds();
        if (stored == m_collapsed)
            return;
        m_collapsed = stored;
        rebuild();
    });

    m_owner = store->owner();
    m_selectedFolder = folderOf(model->selection());
    catchUpSearchSoon();
    rebuild();
}

// A newly shown account's chats reach the search a moment later, so that the first rows are
// not held up by it; its folded copies are then made on the worker. A query typed before that
// catches up first.
void SidebarModel::catchUpSearchSoon() {
    m_searchBehind = true;
    QTimer::singleShot(0, this, [this] {
        if (!m_searchBehind || !m_app)
            return;
        m_searchBehind = false;
        if (m_search.setChats(m_app->store()->chats()))
            rebuild();
    });
}

// A streamed answer changes its chat about 30 times a second without touching what its row
// shows: then neither the rows nor, while nothing is searched, the search need to hear of it.
void SidebarModel::chatsChanged() {
    const QList<Chat>& chats = m_app->store()->chats();
    bool listed = m_listed.size() == chats.size();
    for (qsizetype i = 0; listed && i < chats.size(); ++i)
        listed = m_listed[i].sameAs(chats[i]);
    bool results = false;
    if (!m_search.query().isEmpty())
        results = m_search.setChats(chats);
    else
        m_searchBehind = true;
    if (!listed || results)
        rebuild();
}

SidebarModel::~SidebarModel() = default;

int SidebarModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.parent().isValid() || index.row() >= m_rows.size())
        return {};
    const Row& r = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return r.text;
    case Qt::ToolTipRole:
        if (r.kind == RowKind::Chat || r.kind == RowKind::Folder)
            return plainToolTip(r.text);
        return {};
    case Qt::AccessibleTextRole:
        if (r.kind == RowKind::Folder)
            return r.text + QStringLiteral(", folder, ") +
                   (r.count == 1 ? QStringLiteral("1 chat")
                                 : QString::number(r.count) + QStringLiteral(" chats"));
        return r.text;
    case Qt::AccessibleDescriptionRole:
        if (r.kind == RowKind::Folder)
            return QString::fromUtf8(folderHint);
        return {};
    case KindRole:
        return QVariant::fromValue(r.kind);
    case KeyRole:
        return r.key;
    case FolderIdRole:
        return r.folderId;
    case CountRole:
        return r.count;
    case ExpandedRole:
        return r.expanded;
    case BusyRole:
        return r.busy;
    case TargetedRole:
        return m_dropTarget && dropKey(index.row()) == m_dropTarget;
    default:
        return {};
    }
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.parent().isValid() || index.row() >= m_rows.size())
        return Qt::NoItemFlags;
    // Folder labels and section headers take focus and drops but are never selected.
    if (m_rows[index.row()].kind == RowKind::Chat)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

int SidebarModel::rowOf(RowKind kind, const QString& key) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].kind == kind && m_rows[i].key == key)
            return i;
    return -1;
}

void SidebarModel::setQuery(const QString& query) {
    if (query == m_query)
        return;
    m_query = query;
    const QString trimmed = trimSpacesAndTabs(query);
    if (m_searchBehind && !trimmed.isEmpty()) {
        m_search.setChats(m_app->store()->chats());
        m_searchBehind = false;
    }
    m_search.setQuery(trimmed);
    emit queryChanged();
    // A search on the worker shows when its answer comes.
    if (m_search.resultQuery() == trimmed)
        rebuild();
}

void SidebarModel::setEmptyText(const QString& text) {
    if (text == m_emptyText)
        return;
    m_emptyText = text;
    emit emptyTextChanged();
}

// ---- Rows ----

void SidebarModel::rebuild() {
    if (!m_app)
        return;
    // Rows change to a new search only once its results are in.
    if (trimSpacesAndTabs(m_query) == m_search.resultQuery())
        m_shownQuery = m_query;
    const QList<Chat>& chats = m_app->store()->chats();
    const FolderStore* folders = m_app->folders();
    const SidebarOutline outline = SidebarOutline::build({
        .chats = chats,
        .folders = folders->document().folders,
        .filed = folders->filed(),
        .query = m_shownQuery,
        .passes = [this](const Chat& chat) { return m_search.passes(chat.id); },
        .nowMs = m_app->clock()->nowMs(),
        .zone = m_zone,
        .locale = QLocale(),
    });
    m_searching = outline.searching;
    QList<Row> next = std::move(m_spare);
    rowsFor(outline, next);
    m_listed.resize(chats.size());
    for (qsizetype i = 0; i < chats.size(); ++i) {
        Listed& listed = m_listed[i];
        if (!listed.sameAs(chats[i]))
            listed = Listed{chats[i].id, chats[i].title, chats[i].updatedAt};
    }

    const std::optional<QString> owner = m_app->store()->owner();
    if (owner != m_owner) {
        m_owner = owner;
        beginResetModel();
        m_rows = std::move(next);
        m_dropTarget.reset();
        endResetModel();
    } else {
        apply(next);
        m_spare = std::move(next);
    }
    setEmptyText(outline.emptyText);
    emit rowsUpdated();
}

void SidebarModel::rowsFor(const SidebarOutline& outline, QList<Row>& rows) const {
    const QList<Chat>& chats = m_app->store()->chats();
    const auto& runs = m_app->runs();
    const QSet<QString>& closed = m_collapsed;
    rows.clear(); // keeps its memory: a large account's rows are made again at every change
    rows.reserve(outline.filtered.size() + outline.groups.size() + 2 * outline.folderGroups.size() + 1);
    const auto chatRow = [&](int i, const QString& folderId) {
        const Chat& chat = chats[i];
        rows.append(Row{RowKind::Chat, chat.id, chat.title, folderId, 0, false,
                        !runs.isEmpty() && runs.contains(chat.id)});
    };
    if (!outline.folderGroups.isEmpty())
        rows.append(Row{RowKind::FoldersHeader, {}, QStringLiteral("Folders"), {}, 0, false, false});
    for (const auto& group : outline.folderGroups) {
        const bool open = outline.searching || !closed.contains(group.folder.id);
        rows.append(Row{RowKind::Folder, group.folder.id, group.folder.name, group.folder.id,
                        int(group.chats.size()), open, false});
        if (open)
            for (int i : group.chats)
                chatRow(i, group.folder.id);
    }
    for (const auto& section : outline.groups) {
        rows.append(Row{RowKind::Section, section.title, section.title, {}, 0, false, false});
        for (int i : section.chats)
            chatRow(i, {});
    }
}

void SidebarModel::apply(QList<Row>& next) {
    // Rows alike at both ends are left alone; only the stretch between them is compared.
    const int count = int(m_rows.size());
    int head = 0;
    while (head < count && head < next.size() && sameRow(m_rows[head], next[head]))
        ++head;
    int tail = 0;
    while (tail < count - head && tail < next.size() - head &&
           sameRow(m_rows[count - 1 - tail], next[next.size() - 1 - tail]))
        ++tail;
    const int oldEnd = count - tail;
    const int newEnd = int(next.size()) - tail;

    const auto sameStretch = [&](int from, int to, int length) {
        for (int k = 0; k < length; ++k)
            if (!sameRow(m_rows[from + k], next[to + k]))
                return false;
        return true;
    };
    if (head == oldEnd && head < newEnd) {
        beginInsertRows({}, head, newEnd - 1);
        if (m_rows.isEmpty())
            m_rows = next; // shared, not copied: the first rows of a large account
        else
            m_rows = m_rows.first(head) + next.sliced(head, newEnd - head) + m_rows.sliced(head);
        endInsertRows();
    } else if (head == newEnd && head < oldEnd) {
        beginRemoveRows({}, head, oldEnd - 1);
        m_rows.remove(head, oldEnd - head);
        endRemoveRows();
    } else if (head < oldEnd && oldEnd - head == newEnd - head && sameRow(m_rows[oldEnd - 1], next[head]) &&
               sameStretch(head, head + 1, oldEnd - head - 1)) {
        // One row moved up, as a chat touched to the top of its section.
        beginMoveRows({}, oldEnd - 1, oldEnd - 1, {}, head);
        m_rows.move(oldEnd - 1, head);
        endMoveRows();
    } else if (head < oldEnd && oldEnd - head == newEnd - head && sameRow(m_rows[head], next[newEnd - 1]) &&
               sameStretch(head + 1, head, oldEnd - head - 1)) {
        beginMoveRows({}, head, head, {}, oldEnd);
        m_rows.move(head, oldEnd - 1);
        endMoveRows();
    } else if (head < oldEnd || head < newEnd) {
        if (!reorder(next, head, oldEnd, newEnd))
            return;
    }

    // What rows now show.
    Q_ASSERT(m_rows.size() == next.size());
    for (int j = 0; j < next.size(); ++j) {
        if (m_rows[j] == next[j])
            continue;
        int last = j;
        while (last + 1 < next.size() && !(m_rows[last + 1] == next[last + 1]))
            ++last;
        for (int k = j; k <= last; ++k)
            m_rows[k] = next[k];
        emit dataChanged(index(j), index(last));
        j = last;
    }
}

// The rows from `head` to `oldEnd` become those of `next` from `head` to `newEnd`, in as few
// moves, removals and insertions as can be; too many, and it is told as one new layout
// (false: the rows are all in place already).
bool SidebarModel::reorder(QList<Row>& next, int head, int oldEnd, int newEnd) {
    QHash<RowId, int> target;
    target.reserve(newEnd - head);
    for (int i = head; i < newEnd; ++i)
        target.insert(idOf(next[i]), i);
    QSet<RowId> shown;
    shown.reserve(oldEnd - head);
    for (int i = head; i < oldEnd; ++i)
        shown.insert(idOf(m_rows[i]));

    // Count the steps first.
    QList<int> order; // the new place of every row that stays, in the present order
    int steps = 0;
    bool leaving = false;
    for (int i = head; i < oldEnd; ++i) {
        const int t = target.value(idOf(m_rows[i]), -1);
        if (t < 0 && !leaving)
            ++steps;
        leaving = t < 0;
        if (t >= 0)
            order.append(t);
    }
    const QList<bool> stays = longestIncreasing(order);
    steps += int(std::count(stays.begin(), stays.end(), false));
    QList<bool> known(next.size(), true);
    bool arriving = false;
    for (int i = head; i < newEnd; ++i) {
        known[i] = shown.contains(idOf(next[i]));
        if (!known[i] && !arriving)
            ++steps;
        arriving = !known[i];
    }
    if (steps > maxSteps) {
        relayout(next);
        return false;
    }

    // 1. Rows that leave, in runs, the last run first.
    for (int i = oldEnd - 1; i >= head; --i) {
        if (target.contains(idOf(m_rows[i])))
            continue;
        const int last = i;
        while (i > head && !target.contains(idOf(m_rows[i - 1])))
            --i;
        beginRemoveRows({}, i, last);
        m_rows.remove(i, last - i + 1);
        endRemoveRows();
    }

    // 2. Rows out of order, in their new order, each moved right after the row it follows.
    QList<int> moving;
    for (int k = 0; k < order.size(); ++k)
        if (!stays[k])
            moving.append(order[k]);
    std::sort(moving.begin(), moving.end());
    const auto positionOf = [this, head](const RowId& id) {
        for (int p = head; p < m_rows.size(); ++p)
            if (idOf(m_rows[p]) == id)
                return p;
        return -1;
    };
    for (int t : std::as_const(moving)) {
        const int from = positionOf(idOf(next[t]));
        int after = t - 1;
        while (after >= head && !known[after])
            --after;
        const int to = after < head ? head : positionOf(idOf(next[after])) + 1;
        if (to == from || to == from + 1)
            continue;
        beginMoveRows({}, from, from, {}, to);
        m_rows.move(from, to > from ? to - 1 : to);
        endMoveRows();
    }

    // 3. New rows, in runs, where they belong.
    for (int j = head; j < newEnd; ++j) {
        if (known[j])
            continue;
        int last = j;
        while (last + 1 < newEnd && !known[last + 1])
            ++last;
        beginInsertRows({}, j, last);
        m_rows = m_rows.first(j) + next.sliced(j, last - j + 1) + m_rows.sliced(j);
        endInsertRows();
        j = last;
    }
    return true;
}

void SidebarModel::relayout(QList<Row>& next) {
    QHash<RowId, int> target;
    target.reserve(next.size());
    for (int i = 0; i < next.size(); ++i)
        target.insert(idOf(next[i]), i);
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& old : from) {
        const int t = target.value(idOf(m_rows[old.row()]), -1);
        to.append(t < 0 ? QModelIndex() : createIndex(t, 0));
    }
    m_rows = std::move(next);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QList<int> SidebarModel::busyRows() const {
    QList<int> rows;
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].busy)
            rows.append(i);
    return rows;
}

// ---- Drop targets ----

std::optional<QString> SidebarModel::dropKey(int row) const {
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    const Row& r = m_rows[row];
    if (r.kind == RowKind::Folder)
        return r.key;
    if (r.kind == RowKind::Section)
        return unfiledPrefix + r.key;
    return std::nullopt;
}

void SidebarModel::setDropTarget(std::optional<QString> key) {
    if (key == m_dropTarget)
        return;
    const std::optional<QString> old = std::exchange(m_dropTarget, std::move(key));
    for (int i = 0; i < m_rows.size(); ++i) {
        const auto k = dropKey(i);
        if (k && (k == old || k == m_dropTarget))
            emit dataChanged(index(i), index(i), {TargetedRole});
    }
}

bool SidebarModel::drop(const QStringList& texts, const std::optional<QString>& folderId) {
    if (!m_app)
        return false;
    QStringList ids;
    for (const QString& text : texts)
        if (m_app->store()->chat(text))
            ids.append(text);
    if (ids.isEmpty())
        return false;
    return m_app->folders()->assign(ids, folderId);
}

bool SidebarModel::dropOn(int row, const QStringList& texts) {
    if (row < 0 || row >= m_rows.size())
        return false;
    const Row& r = m_rows[row];
    switch (r.kind) {
    case RowKind::Folder:
        return drop(texts, r.key);
    case RowKind::Section:
        return drop(texts, std::nullopt);
    case RowKind::Chat:
        return drop(texts, r.folderId.isEmpty() ? std::nullopt : std::optional<QString>(r.folderId));
    case RowKind::FoldersHeader:
        break;
    }
    return false;
}

// ---- Folder disclosure ----

QSet<QString> SidebarModel::collapsed() const {
    return m_collapsed;
}

bool SidebarModel::expansion(const QString& folderId) const {
    return m_searching || !m_collapsed.contains(folderId);
}

void SidebarModel::setOpen(const QString& folderId, bool open) {
    QSet<QString> ids = m_collapsed;
    if (open && ids.contains(folderId))
        ids.remove(folderId);
    else if (!open && !ids.contains(folderId))
        ids.insert(folderId);
    else
        return;
    // Ids of folders that are gone leave the stored text at this change.
    m_collapsed.clear();
    for (const Folder& folder : m_app->folders()->document().folders)
        if (ids.contains(folder.id))
            m_collapsed.insert(folder.id);
    if (m_preferences)
        m_preferences->setCollapsedFolderIds(m_collapsed);
    rebuild();
}

std::optional<QString> SidebarModel::folderOf(const std::optional<QString>& chatId) const {
    if (!chatId)
        return std::nullopt;
    const auto& filed = m_app->folders()->filed();
    const auto it = filed.constFind(*chatId);
    return it == filed.cend() ? std::nullopt : std::optional<QString>(*it);
}

void SidebarModel::followSelection() {
    m_selectedFolder = folderOf(m_app->selection());
    if (m_selectedFolder)
        setOpen(*m_selectedFolder, true);
    emit rowsUpdated();
}

void SidebarModel::followFiling() {
    const std::optional<QString> folder = folderOf(m_app->selection());
    if (folder == m_selectedFolder)
        return;
    m_selectedFolder = folder;
    if (folder)
        setOpen(*folder, true);
}

// ---- Actions ----

QList<MenuEntry> SidebarModel::menu(int row) const {
    if (!m_app || row < 0 || row >= m_rows.size())
        return {};
    const Row& r = m_rows[row];
    if (r.kind == RowKind::Chat) {
        if (const auto chat = m_app->store()->chat(r.key))
            return chatMenu(m_app, *chat);
    } else if (r.kind == RowKind::Folder) {
        if (const auto folder = m_app->folders()->folder(r.key))
            return folderMenu(m_app, *folder);
    }
    return {};
}

void SidebarModel::newFolder() {
    if (m_app && m_app->auth()->isSignedIn())
        m_app->setFolderPrompt(AppModel::FolderPrompt::create(std::nullopt));
}

} // namespace tesmor
