/*
 * Counts stored answers by the model that gave them and lays the service's pool out three to a
 * row, each offered to views as a Qt item model. The RouteUsage functions hold no state between
 * calls; the two models keep the data and call them again when a view asks for a role.
 * RouteRowsModel rebuilds its rows on every chatsChanged, and PoolGridModel takes a new pool
 * through setPool, which load calls once its request ends. Rows and their total are replaced
 * together, because each percentage divides one by the other.
 */
#include "views/RoutesUsage.h"

#include "store/ChatStore.h"

#include <QHash>
#include <algorithm>
#include <cmath>

namespace tesmor {

namespace RouteUsage {

// Builds the rows in first-seen order in one pass and sorts them at the end. The hash holds
// positions in `out`, not pointers, because an append may move the rows.
QList<Row> rows(const QList<Chat>& chats) {
    QList<Row> out;
    QHash<QString, qsizetype> byName;
    for (const Chat& chat : chats) {
        for (const ChatMessage& message : chat.messages) {
            if (message.role != u"assistant" || !message.route || !message.route->isObject())
                continue;
            const QJsonObject route = message.route->toObject();
            const QJsonValue name = route.value(QStringLiteral("name"));
            if (route.isEmpty() || !name.isString())
                continue;
            auto found = byName.constFind(name.toString());
            qsizetype at;
            if (found == byName.cend()) {
                // The lab is read only when a name first appears; a later answer with another lab
                // leaves it as it was.
                const QJsonValue lab = route.value(QStringLiteral("lab"));
                out.append(Row{name.toString(), lab.isString() ? lab.toString() : QString(), 0, {}});
                at = out.size() - 1;
                byName.insert(name.toString(), at);
            } else {
                at = *found;
            }
            // Taken after the append above, which could have invalidated an earlier reference.
            Row& row = out[at];
            ++row.count;
            const QJsonValue task = route.value(QStringLiteral("task"));
            // An answer without a text task is already counted, so the task counts can add up to
            // less than row.count.
            if (!task.isString())
                continue;
            auto counted = std::find_if(row.tasks.begin(), row.tasks.end(),
                                        [&](const auto& t) { return t.first == task.toString(); });
            if (counted == row.tasks.end())
                row.tasks.append({task.toString(), 1});
            else
                ++counted->second;
        }
    }
    // Sorting has to wait until counting ends, since it makes the positions in `byName` stale.
    std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.count > b.count; });
    return out;
}

int total(const QList<Row>& rows) {
    int sum = 0;
    for (const Row& row : rows)
        sum += row.count;
    return sum;
}

// Each share is rounded alone, so a list need not add up to 100: three equal rows give (200 + 3) /
// 6 = 33 each. The 64-bit step keeps 200 * count from overflowing an int, and a total of zero
// gives 0 instead of a division by zero.
int percent(int count, int total) {
    if (total <= 0)
        return 0;
    // Whole numbers, so that exact halves (1 of 8 is 12.5) round up without floating error.
    return int((200 * qint64(count) + total) / (2 * qint64(total)));
}

QString summary(const Row& row) {
    // A copy is sorted, so the row keeps its first-seen order, which its equality test compares.
    auto tasks = row.tasks;
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList parts;
    for (const auto& [code, count] : tasks)
        parts.append(taskLabel(code) + u' ' + QString::number(count));
    return parts.join(QStringLiteral(" · "));
}

QString taskLabel(const QString& code) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("quick"), QStringLiteral("quick answer")},
        {QStringLiteral("writing"), QStringLiteral("writing")},
        {QStringLiteral("code"), QStringLiteral("code")},
        {QStringLiteral("reasoning"), QStringLiteral("reasoning")},
        {QStringLiteral("math"), QStringLiteral("maths")},
        {QStringLiteral("data"), QStringLiteral("structured data")},
        {QStringLiteral("long_context"), QStringLiteral("long document")},
        {QStringLiteral("translation"), QStringLiteral("translation")},
        {QStringLiteral("image"), QStringLiteral("image")},
        {QStringLiteral("video"), QStringLiteral("video")},
    };
    // The second argument is the fallback, so an unknown code comes back unchanged.
    return labels.value(code, code);
}

std::optional<QString> latency(const PoolModel& model) {
    if (!model.health || !model.health->samples || *model.health->samples < 1 || !model.health->ttft)
        return std::nullopt;
    // The fraction is cut before the range test, so 812.9 becomes 812. The test has to precede the
    // cast below, because converting a double outside the integer's range is undefined.
    const double ms = std::trunc(*model.health->ttft);
    // 2^63 is exact as a double; anything at or beyond it (or not a number) has no integer form.
    if (!std::isfinite(ms) || ms >= 9223372036854775808.0 || ms < -9223372036854775808.0)
        return std::nullopt;
    return QStringLiteral("· ") + QString::number(qint64(ms)) + QStringLiteral(" ms");
}

// A model without health data or without an error rate counts as not failing.
bool isFailing(const PoolModel& model) {
    return model.health && model.health->errorRate && *model.health->errorRate > 0.4;
}

} // namespace RouteUsage

// ---- Usage rows ----

RouteRowsModel::RouteRowsModel(ChatStore* store, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store) {
    // The first fill emits no signal; a view attached later reads the rows directly. `store` must
    // not be null here.
    m_rows = RouteUsage::rows(store->chats());
    m_total = RouteUsage::total(m_rows);
    connect(store, &ChatStore::chatsChanged, this, &RouteRowsModel::reread);
}

// Chooses the smallest notification that fits the change: none for equal rows, dataChanged when
// only figures differ, and a full reset when names or their order differ.
void RouteRowsModel::reread() {
    if (!m_store)
        return;
    QList<RouteUsage::Row> next = RouteUsage::rows(m_store->chats());
    const int nextTotal = RouteUsage::total(next);
    // Equal rows have equal totals, so m_total needs no update on this path.
    if (next == m_rows)
        return;
    // Read before m_total is overwritten, for the comparison at the end.
    const bool wasEmpty = m_total == 0;
    const bool sameNames = next.size() == m_rows.size() &&
                           std::equal(next.cbegin(), next.cend(), m_rows.cbegin(),
                                      [](const auto& a, const auto& b) { return a.name == b.name; });
    if (sameNames) {
        // The same models in the same order: only figures changed, so the view keeps its place.
        m_rows = std::move(next);
        m_total = nextTotal;
        // The whole range is announced, since one more answer changes the total and with it the
        // share of every row. The range is not empty: two empty lists compare equal and have
        // returned above.
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
    } else {
        beginResetModel();
        m_rows = std::move(next);
        m_total = nextTotal;
        endResetModel();
    }
    // Emitted last, when rows and total already agree, so a slot can read either.
    if (wasEmpty != (m_total == 0))
        emit emptyChanged();
}

int RouteRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RouteRowsModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid, foreign and out-of-range indexes, so the at() below stays within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RouteUsage::Row& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.name;
    case LabRole:
        return row.lab;
    case PercentRole:
        return RouteUsage::percent(row.count, m_total);
    case ShareRole:
        return m_total > 0 ? double(row.count) / double(m_total) : 0.0;
    case SummaryRole:
        return RouteUsage::summary(row);
    case CountRole:
        return row.count;
    case Qt::AccessibleTextRole: {
        QString text = row.name;
        if (!row.lab.isEmpty())
            text += QStringLiteral(", ") + row.lab;
        text += QStringLiteral(", ") + QString::number(RouteUsage::percent(row.count, m_total)) + u'%';
        const QString tasks = RouteUsage::summary(row);
        if (!tasks.isEmpty())
            text += QStringLiteral(", ") + tasks;
        return text;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> RouteRowsModel::roleNames() const {
    // Extends the base names, so the standard roles keep theirs.
    auto names = QAbstractListModel::roleNames();
    names.insert(LabRole, "lab");
    names.insert(PercentRole, "percent");
    names.insert(ShareRole, "share");
    names.insert(SummaryRole, "summary");
    names.insert(CountRole, "count");
    return names;
}

// ---- Pool grid ----

PoolGridModel::PoolGridModel(QObject* parent)
    : QAbstractTableModel(parent) {}

int PoolGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !m_pool)
        return 0;
    // Rounds up to hold a partly filled last row: 7 models give (7 + 2) / 3 = 3 rows, and an empty
    // pool gives 0.
    return int((m_pool->size() + columns - 1) / columns);
}

int PoolGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns;
}

// Maps a cell to its model row by row. With 7 models, row 2 column 0 is position 6, the last one,
// and row 2 column 1 is position 7, which yields null. The pointer refers into m_pool and holds
// only until the pool is replaced.
const PoolModel* PoolGridModel::modelAt(const QModelIndex& index) const {
    if (!m_pool || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return nullptr;
    const qsizetype at = qsizetype(index.row()) * columns + index.column();
    return at < m_pool->size() ? &m_pool->at(at) : nullptr;
}

QVariant PoolGridModel::data(const QModelIndex& index, int role) const {
    const PoolModel* model = modelAt(index);
    // Cells past the last model are valid indexes but carry no data.
    if (!model)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return model->name;
    case LatencyRole:
        return RouteUsage::latency(*model).value_or(QString());
    case FailingRole:
        return RouteUsage::isFailing(*model);
    case Qt::AccessibleTextRole: {
        QString text = model->name;
        // Drops the leading dot and space, so "· 812 ms" is read out as "812 ms".
        if (const auto ms = RouteUsage::latency(*model))
            text += QStringLiteral(", ") + ms->mid(2);
        if (RouteUsage::isFailing(*model))
            text += QStringLiteral(", failing often");
        return text;
    }
    default:
        return {};
    }
}

void PoolGridModel::setPool(std::optional<QList<PoolModel>> pool) {
    // An absent pool and a loaded empty one differ here, so going from one to the other still
    // emits poolChanged although both have no rows.
    if (pool == m_pool)
        return;
    beginResetModel();
    m_pool = std::move(pool);
    endResetModel();
    emit poolChanged();
}

// Arguments are taken by value so that they live in the coroutine across the wait, and the target
// is a QPointer because it may be destroyed meanwhile.
QCoro::Task<> PoolGridModel::load(QPointer<PoolGridModel> target, TesmorAPI api, CancellationToken cancel) {
    // Stays absent when the request throws, so a failure replaces an earlier pool with nothing.
    std::optional<QList<PoolModel>> pool;
    try {
        pool = co_await api.pool(cancel);
    } catch (...) {
        // A failed pool hides its part of the sheet; nothing is shown and nothing retried.
    }
    // Checked after the wait, since both conditions can change during it.
    if (!target || cancel.isCancelled())
        co_return;
    target->setPool(std::move(pool));
}

} // namespace tesmor
