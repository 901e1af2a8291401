#pragma once

#include "app/AppModel.h"
#include "views/ChatSearch.h"
#include "views/MenuEntry.h"
#include "views/Preferences.h"
#include "views/SidebarOutline.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QTimeZone>
#include <optional>

namespace tesmor {

// The sidebar's list as flat rows: the "Folders" header, each folder's label followed by its
// chats while it is open, then each date section's header and chats. The rows are worked out
// again from the stores on every change and compared with the ones shown: a row whose key
// stays only reports changed data, and one chat moving, appearing or leaving is one row move,
// insert or remove, so the view keeps its scroll position, current row and focus. Only an
// account switch resets the list.
//
// It also holds the sidebar's view state (the search text, the drop target, the folders'
// disclosure) and its actions (drops, menus, New Folder). It never writes the selection: only
// the user's click or key does, in the view.
class SidebarModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY emptyTextChanged)

public:
    enum class RowKind { FoldersHeader, Folder, Chat, Section };
    Q_ENUM(RowKind)

    enum Role {
        KindRole = Qt::UserRole + 1, // RowKind
        KeyRole,                     // folder id, chat id or section title
        FolderIdRole,                // a chat row: the folder it is filed in
        CountRole,                   // a folder row: the chats listed in its group
        ExpandedRole,                // a folder row: open
        BusyRole,                    // a chat row: an answer is running
        TargetedRole,                // a folder or section row: a drag is over it
    };

    struct Row {
        RowKind kind = RowKind::Chat;
        QString key;
        QString text; // the chat title, folder name or section title as shown
        QString folderId;
        int count = 0;
        bool expanded = false;
        bool busy = false;
        bool operator==(const Row&) const = default;
    };

    static constexpr const char* folderHint = "Drop chats here to file them in this folder";

    // The collapsed folders are kept in `preferences`.
    SidebarModel(AppModel* model, Preferences* preferences, QObject* parent = nullptr);
    ~SidebarModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const Row& row(int row) const { return m_rows.at(row); }
    int rowOf(RowKind kind, const QString& key) const; // -1 when not listed
    AppModel* app() const { return m_app; }

    // The search field's text as typed.
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    // Whether the rows shown are those of a search.
    bool searching() const { return m_searching; }
    const QString& emptyText() const { return m_emptyText; }
    ChatSearch* search() { return &m_search; }

    // The key of the row a drag is over: a folder id, or "unfiled:" and a section title.
    const std::optional<QString>& dropTarget() const { return m_dropTarget; }
    void setDropTarget(std::optional<QString> key);
    // The drop-target key of a row; none for chat rows and the "Folders" header.
    std::optional<QString> dropKey(int row) const;

    // Folder disclosure: open while searching, otherwise unless the folder is collapsed.
    QSet<QString> collapsed() const;
    bool expansion(const QString& folderId) const;
    void setOpen(const QString& folderId, bool open);

    // Files the chats named by `texts` (one id each; texts naming no chat are dropped) into
    // the folder, or out of every folder for none. True when an assignment changed.
    bool drop(const QStringList& texts, const std::optional<QString>& folderId);
    // A drop on a row: a folder label files into it, a section header takes the chats out of
    // their folders, a chat row files them where that chat is. False for the "Folders" header.
    bool dropOn(int row, const QStringList& texts);

    // The context menu of a chat or folder row; empty for headers.
    QList<MenuEntry> menu(int row) const;
    // The New Folder button: the folder-name prompt, while someone is signed in.
    void newFolder();

    QList<int> busyRows() const;

signals:
    void queryChanged();
    void emptyTextChanged();
    // After every change of the rows, for the view to show the selected chat's row.
    void rowsUpdated();

private:
    // What a chat's row is made of, as the rows were last built.
    struct Listed {
        QString id;
        QString title;
        double updatedAt = 0;
        bool sameAs(const Chat& chat) const {
            return updatedAt == chat.updatedAt && title.constData() == chat.title.constData() &&
                   title.size() == chat.title.size() && id == chat.id;
        }
    };

    void chatsChanged();
    void catchUpSearchSoon();
    void rebuild();
    void rowsFor(const SidebarOutline& outline, QList<Row>& rows) const;
    void apply(QList<Row>& next);
    bool reorder(QList<Row>& next, int head, int oldEnd, int newEnd);
    void relayout(QList<Row>& next);
    void followSelection();
    void followFiling();
    std::optional<QString> folderOf(const std::optional<QString>& chatId) const;
    void setEmptyText(const QString& text);

    QPointer<AppModel> m_app;
    QPointer<Preferences> m_preferences;
    ChatSearch m_search;
    QTimeZone m_zone;
    QList<Row> m_rows;
    QList<Listed> m_listed;
    QList<Row> m_spare; // the rows made last time, kept for their memory
    // Chats changed while nothing was searched; the search hears of them at the next query.
    bool m_searchBehind = false;
    std::optional<QString> m_owner;
    QString m_query;
    QString m_shownQuery; // the text whose search results the rows show
    bool m_searching = false;
    QString m_emptyText;
    std::optional<QString> m_dropTarget;
    QSet<QString> m_collapsed;
    std::optional<QString> m_selectedFolder;
};

} // namespace tesmor
