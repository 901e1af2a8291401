#pragma once

#include "api/Models.h"
#include "store/FolderDocument.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <functional>

namespace tesmor {

// The titles of the sidebar's date sections, for one moment taken as now: "Today",
// "Yesterday", "Previous 7 Days", "Previous 30 Days", then the month and year. Each chat is
// placed by comparing its time with day boundaries worked out once, since a calendar date per
// chat costs several milliseconds over a large account.
class DateSections {
public:
    DateSections(double nowMs, const QTimeZone& zone, const QLocale& locale);
    QString titleFor(double updatedAtMs);

private:
    void findMonth(double atMs);

    QTimeZone m_zone;
    QLocale m_locale;
    double m_tomorrow = 0;
    double m_today = 0;
    double m_yesterday = 0;
    double m_weekAgo = 0;  // now, seven calendar days back
    double m_monthAgo = 0; // now, thirty calendar days back
    // The last month looked up: chats come newest first, so most fall in the one before.
    double m_monthStart = 1;
    double m_monthEnd = 0;
    QString m_monthTitle;
};

// What the sidebar lists for the chats, folders and search it is given: the chats in no
// folder that pass the search, in date sections, and the folders to show with their chats.
// Chats are named by their index in the list given.
struct SidebarOutline {
    struct Section {
        QString title;
        QList<int> chats;
        bool operator==(const Section&) const = default;
    };
    struct FolderGroup {
        Folder folder;
        QList<int> chats;
        bool operator==(const FolderGroup&) const = default;
    };

    struct Input {
        const QList<Chat>& chats; // newest change first
        const QList<Folder>& folders;
        const QHash<QString, QString>& filed; // chat id -> folder id
        QString query;                        // as typed
        // While searching: whether the chat's title or one of its messages holds the trimmed
        // query. ChatSearch answers it.
        std::function<bool(const Chat&)> passes;
        double nowMs = 0;
        QTimeZone zone = QTimeZone::systemTimeZone();
        QLocale locale;
    };

    static constexpr const char* noChatsText = "Your chats will appear here.";

    QString trimmedQuery;
    bool searching = false;
    QList<int> filtered; // unfiled chats that pass the search
    QList<Section> groups;
    QList<FolderGroup> folderGroups;
    QString emptyText; // shown over the list; empty when the list has something to show

    static SidebarOutline build(const Input& input);
};

} // namespace tesmor
