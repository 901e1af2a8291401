/*
 * Keeps the keys sheet's state in step with the service and offers the keys to views as rows.
 * Loading, creating and revoking each start a static coroutine that holds the model only through a
 * QPointer, so it can outlive the model; after its request it checks that the model is alive and
 * open before touching it. A successful create or revoke lists the keys again, so rows change only
 * by way of setKeys(), whose signal makes KeysListModel refresh its own copy.
 */
#include "views/KeysSheetModel.h"

#include "app/AppModel.h"
#include "support/Errors.h"
#include "support/Text.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>

namespace tesmor {

KeysSheetModel::KeysSheetModel(AppModel* model, QObject* parent)
    : QObject(parent)
    , m_model(model) {}

KeysSheetModel::~KeysSheetModel() {
    close();
}

void KeysSheetModel::setName(const QString& name) {
    if (m_name == name)
        return;
    m_name = name;
    emit nameChanged();
}

// A reload that brings equal keys emits nothing, so the list model is not reset and its views keep
// their current row.
void KeysSheetModel::setKeys(QList<APIKey> keys) {
    if (m_keys == keys)
        return;
    m_keys = std::move(keys);
    emit keysChanged();
}

void KeysSheetModel::setEnabled(bool enabled) {
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged();
}

void KeysSheetModel::setLoading(bool loading) {
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void KeysSheetModel::setError(std::optional<QString> error) {
    if (m_error == error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}

void KeysSheetModel::setCopied(bool copied) {
    if (m_copied == copied)
        return;
    m_copied = copied;
    emit copiedChanged();
}

// data_ptr() reaches the buffer without detaching. Writing through data() or fill() would first
// copy a shared buffer and zero just the copy, leaving the secret with the other holders.
void KeysSheetModel::wipe(QString& text) {
    // A shared buffer is overwritten for every holder (the secret's field shares it); static
    // text has no buffer of its own to overwrite.
    auto& d = text.data_ptr();
    if (d.isMutable())
        std::fill_n(d.data(), d.size, char16_t(0));
    text = QString();
}

void KeysSheetModel::dropFresh() {
    if (!m_fresh)
        return;
    // Must come before reset(), which would just release the buffer with its characters intact.
    wipe(m_fresh->secret);
    m_fresh.reset();
    emit freshChanged();
}

void KeysSheetModel::showFresh(NewAPIKey key) {
    // An earlier key still on show has its secret overwritten first, which plain assignment would
    // skip. Listeners then get freshChanged twice, the first time with fresh() empty.
    dropFresh();
    m_fresh = std::move(key);
    emit freshChanged();
    setCopied(false);
    setName(QString());
    setError(std::nullopt);
}

void KeysSheetModel::close() {
    if (m_closed)
        return;
    // Set before dropFresh() can emit, so slots run by that signal, and tasks that resume later,
    // already find the sheet closed.
    m_closed = true;
    m_presentation.cancel();
    dropFresh();
}

void KeysSheetModel::load() {
    if (m_closed || !m_model)
        return;
    runLoad(QPointer<KeysSheetModel>(this), m_model->api(), m_presentation);
}

QCoro::Task<> KeysSheetModel::runLoad(QPointer<KeysSheetModel> self, TesmorAPI api,
                                      CancellationToken cancel) {
    std::optional<KeyList> list;
    std::exception_ptr failure;
    try {
        list = co_await api.listKeys(cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    // The model may have been deleted during the await, so self is tested first. If close() makes
    // listKeys throw, the failure ends here and is not shown as an error.
    if (!self || self->m_closed || cancel.isCancelled())
        co_return;
    if (list) {
        self->setKeys(list->keys);
        self->setEnabled(list->enabled);
    } else {
        self->setError(describe(failure));
    }
    // Loading ends on failure too, and nothing sets it back to true: the list requests after a
    // create or revoke leave the old rows on show meanwhile.
    self->setLoading(false);
}

QString KeysSheetModel::keyName(const QString& typed) {
    const QString name = trimSpacesAndTabs(typed);
    return name.isEmpty() ? QStringLiteral("Default") : name;
}

void KeysSheetModel::create() {
    if (m_closed || !m_model)
        return;
    runCreate(QPointer<KeysSheetModel>(this), m_model->api(), keyName(m_name), m_presentation);
}

QCoro::Task<> KeysSheetModel::runCreate(QPointer<KeysSheetModel> self, TesmorAPI api, QString name,
                                        CancellationToken presentation) {
    std::optional<NewAPIKey> key;
    std::exception_ptr failure;
    try {
        key = co_await api.createKey(name);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_closed) {
        // The sheet has closed: the key exists on the service, its secret is never shown.
        if (key)
            wipe(key->secret);
        co_return;
    }
    if (!key) {
        self->setError(describe(failure));
        co_return;
    }
    self->showFresh(std::move(*key));
    // The moved-from optional still holds a record, which the coroutine frame would keep through
    // the list request below.
    key.reset();
    co_await runLoad(self, api, presentation);
}

void KeysSheetModel::revoke(const APIKey& key) {
    if (m_closed || !m_model)
        return;
    // The key may lie in the list model's rows, which a reload replaces, so the task carries its
    // own copy of the id.
    runRevoke(QPointer<KeysSheetModel>(this), m_model->api(), key.id, m_presentation);
}

QCoro::Task<> KeysSheetModel::runRevoke(QPointer<KeysSheetModel> self, TesmorAPI api, QString id,
                                        CancellationToken presentation) {
    std::exception_ptr failure;
    try {
        co_await api.revokeKey(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_closed)
        co_return;
    if (failure) {
        self->setError(describe(failure));
        co_return;
    }
    co_await runLoad(self, api, presentation);
}

void KeysSheetModel::copy() {
    if (m_closed || !m_fresh)
        return;
    auto* mime = new QMimeData;
    mime->setText(m_fresh->secret);
    mime->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    QGuiApplication::clipboard()->setMimeData(mime);
    setCopied(true);
}

QString KeysSheetModel::keyLine(const APIKey& key, const QLocale& locale) {
    QString line = key.prefix + QStringLiteral("… · ");
    // A time no date can hold shows no date rather than a made-up one.
    if (std::isfinite(key.createdAt) && std::abs(key.createdAt) < 8.64e15) {
        // The bound above also keeps the cast within qint64. The date is in local time: with an
        // English locale, 0 ms reads Jan 1, 1970 in UTC but Dec 31, 1969 in New York.
        const QDateTime created = QDateTime::fromMSecsSinceEpoch(qint64(key.createdAt));
        line += locale.toString(created.date(), QStringLiteral("MMM d, yyyy"));
    }
    if (key.revokedAt)
        line += QStringLiteral(" · revoked");
    return line;
}

QString KeysSheetModel::example(const QUrl& base) {
    // The leading slash makes resolved() replace the whole path of the base: /app becomes
    // /v1/chat, not /app/v1/chat.
    return QStringLiteral("curl ") + base.resolved(QUrl(QStringLiteral("/v1/chat"))).toString() +
           QStringLiteral(" \\\n") + QStringLiteral("  -H \"Authorization: Bearer ") + keyPrefix() +
           QStringLiteral("…\" \\\n") + QStringLiteral("  -H \"Content-Type: application/json\" \\\n") +
           QStringLiteral("  -d '{\"messages\":[{\"role\":\"user\",\"content\":\"Hello, Tesmor\"}]}'");
}

// ---- The list ----

KeysListModel::KeysListModel(KeysSheetModel* keys, QObject* parent)
    : QAbstractListModel(parent)
    , m_keys(keys)
    , m_rows(keys->keys()) {
    // setKeys() has already stored the new list when this runs. Were the rows read straight from
    // m_keys, rowCount() would change before beginResetModel().
    connect(keys, &KeysSheetModel::keysChanged, this, [this] {
        beginResetModel();
        m_rows = m_keys ? m_keys->keys() : QList<APIKey>();
        endResetModel();
    });
}

int KeysListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

// The pointer leads into m_rows and holds only until the next reset.
const APIKey* KeysListModel::keyAt(int row) const {
    return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr;
}

QVariant KeysListModel::data(const QModelIndex& index, int role) const {
    // checkIndex() also turns away indexes of another model and rows past the end.
    const APIKey* key = checkIndex(index, CheckIndexOption::IndexIsValid) ? keyAt(index.row()) : nullptr;
    if (!key)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return key->name;
    case KeyLineRole:
        return KeysSheetModel::keyLine(*key);
    case RevokedRole:
        return key->revokedAt.has_value();
    case IdRole:
        return key->id;
    case Qt::AccessibleTextRole:
        return key->name + QStringLiteral(", ") + KeysSheetModel::keyLine(*key);
    case Qt::AccessibleDescriptionRole:
        return key->revokedAt ? QString() : QStringLiteral("Press Space to revoke this key.");
    default:
        return {};
    }
}

QHash<int, QByteArray> KeysListModel::roleNames() const {
    auto names = QAbstractListModel::roleNames();
    names.insert(KeyLineRole, "keyLine");
    names.insert(RevokedRole, "revoked");
    names.insert(IdRole, "id");
    return names;
}

} // namespace tesmor
