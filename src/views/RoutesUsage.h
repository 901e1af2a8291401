#pragma once

#include "api/Models.h"
#include "api/Records.h"
#include "api/TesmorAPI.h"
#include "support/Cancellation.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QPointer>
#include <optional>

namespace tesmor {

class ChatStore;

// Where the user's requests went: the answers of the stored chats counted by the model that
// answered them, and how the service's model pool looks now. Plain functions of the chats, so
// the sheet recomputes them from the store on every change.
namespace RouteUsage {

// One answering model.
struct Row {
    QString name; // the route's "name"
    QString lab;  // the "lab" of the first answer counted for this name; empty when it had none
    int count = 0;
    // Task code and count, in the order each task was first seen.
    QList<std::pair<QString, int>> tasks;
    bool operator==(const Row&) const = default;
};

// Counts every assistant answer of `chats` whose route is a non-empty object with a text
// "name". Largest count first; equal counts keep the order in which their names were first seen.
QList<Row> rows(const QList<Chat>& chats);
int total(const QList<Row>& rows);
// count / total in whole percent, halves rounded up (1 of 8 is 13, 1 of 200 is 1).
int percent(int count, int total);
// "code 2 · writing 1": the tasks by count, largest first (ties in first-seen order), labelled.
QString summary(const Row& row);
// The label of a route task code; an unknown code is shown as it is.
QString taskLabel(const QString& code);

// "· 812 ms" for a pool model measured at least once, its time to the first token truncated to
// whole milliseconds; nothing without a measurement, or for a time no integer can hold.
std::optional<QString> latency(const PoolModel& model);
// True when more than 40 % of the model's recent requests failed.
bool isFailing(const PoolModel& model);

} // namespace RouteUsage

// The usage rows of a chat store, re-read whenever its chats change.
class RouteRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        LabRole = Qt::UserRole + 1,
        PercentRole, // int
        ShareRole,   // double, count / total, for the bar
        SummaryRole,
        CountRole,
    };

    explicit RouteRowsModel(ChatStore* store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int total() const { return m_total; }
    const QList<RouteUsage::Row>& rows() const { return m_rows; }

signals:
    // The total went from zero to some or back.
    void emptyChanged();

private:
    void reread();

    QPointer<ChatStore> m_store;
    QList<RouteUsage::Row> m_rows;
    int m_total = 0;
};

// The service's model pool, three to a row in the service's order. Absent until loaded, and
// after a failed load.
class PoolGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int columns = 3;
    enum Role {
        LatencyRole = Qt::UserRole + 1, // text, empty when none
        FailingRole,                    // bool: the dot is red
    };

    explicit PoolGridModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const std::optional<QList<PoolModel>>& pool() const { return m_pool; }
    void setPool(std::optional<QList<PoolModel>> pool);

    // One request for the pool; its result (nothing on any failure) goes to `target` unless
    // `cancel` ended the presentation first.
    static QCoro::Task<> load(QPointer<PoolGridModel> target, TesmorAPI api, CancellationToken cancel);

signals:
    void poolChanged();

private:
    const PoolModel* modelAt(const QModelIndex& index) const;
    std::optional<QList<PoolModel>> m_pool;
};

} // namespace tesmor
