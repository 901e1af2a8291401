#include "views/SidebarOutline.h"

#include "support/Text.h"
#include "views/ChatSearch.h"

#include <QSet>
#include <cmath>

namespace tesmor {

namespace {

// JavaScript's date range; a time outside it (or no number at all) comes from a broken clock
// and is placed as if it were at that edge.
double sane(double ms) {
    constexpr double limit = 8.64e15;
    if (std::isnan(ms))
        return 0;
    return std::clamp(ms, -limit, limit);
}

double startOf(const QDate& date, const QTimeZone& zone) {
    return double(date.startOfDay(zone).toMSecsSinceEpoch());
}

} // namespace

DateSections::DateSections(double nowMs, const QTimeZone& zone, const QLocale& locale)
    : m_zone(zone)
    , m_locale(locale) {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(qint64(sane(nowMs)), zone);
    const QDate today = now.date();
    m_today = startOf(today, zone);
    m_tomorrow = startOf(today.addDays(1), zone);
    m_yesterday = startOf(today.addDays(-1), zone);
    // Whole days from a moment to now count as the calendar does, time of day included (47
    // hours is one day): fewer than seven exactly when the moment lies after now moved back
    // seven days.
    m_weekAgo = double(now.addDays(-7).toMSecsSinceEpoch());
    m_monthAgo = double(now.addDays(-30).toMSecsSinceEpoch());
}

QString DateSections::titleFor(double updatedAtMs) {
    const double at = sane(updatedAtMs);
    if (at >= m_today && at < m_tomorrow)
        return QStringLiteral("Today");
    if (at >= m_yesterday && at < m_today)
        return QStringLiteral("Yesterday");
    // A moment after today has no positive day count, so it lands here too.
    if (at > m_weekAgo)
        return QStringLiteral("Previous 7 Days");
    if (at > m_monthAgo)
        return QStringLiteral("Previous 30 Days");
    if (!(at >= m_monthStart && at < m_monthEnd))
        findMonth(at);
    return m_monthTitle;
}

void DateSections::findMonth(double atMs) {
    const QDate date = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(atMs)), m_zone).date();
    const QDate first(date.year(), date.month(), 1);
    m_monthStart = startOf(first, m_zone);
    m_monthEnd = startOf(first.addMonths(1), m_zone);
    // The stand-alone name: the "MMMM" of a date pattern is the genitive in several languages
    // ("января 2026").
    m_monthTitle = m_locale.standaloneMonthName(date.month(), QLocale::LongFormat) + QLatin1Char(' ') +
                   QString::number(date.year());
}

SidebarOutline SidebarOutline::build(const Input& input) {
    SidebarOutline out;
    out.trimmedQuery = trimSpacesAndTabs(input.query);
    out.searching = !out.trimmedQuery.isEmpty();

    QSet<QString> folderIds;
    for (const Folder& folder : input.folders)
        folderIds.insert(folder.id);

    QHash<QString, QList<int>> byFolder;
    for (int i = 0; i < input.chats.size(); ++i) {
        const Chat& chat = input.chats[i];
        const auto filed = input.filed.constFind(chat.id);
        if (filed != input.filed.cend() && folderIds.contains(*filed)) {
            byFolder[*filed].append(i);
            continue;
        }
        if (!out.searching || input.passes(chat))
            out.filtered.append(i);
    }

    DateSections sections(input.nowMs, input.zone, input.locale);
    QHash<QString, int> sectionOf;
    int last = -1; // chats come newest first: most go where the one before went
    for (int i : std::as_const(out.filtered)) {
        const QString title = sections.titleFor(input.chats[i].updatedAt);
        if (last < 0 || out.groups[last].title != title) {
            auto it = sectionOf.constFind(title);
            if (it == sectionOf.cend()) {
                it = sectionOf.insert(title, int(out.groups.size()));
                out.groups.append(Section{title, {}});
            }
            last = *it;
        }
        out.groups[last].chats.append(i);
    }

    for (const Folder& folder : input.folders) {
        const QList<int> chats = byFolder.value(folder.id);
        if (!out.searching || searchContains(folder.name, out.trimmedQuery)) {
            out.folderGroups.append(FolderGroup{folder, chats});
            continue;
        }
        QList<int> matching;
        for (int i : chats)
            if (input.passes(input.chats[i]))
                matching.append(i);
        if (!matching.isEmpty())
            out.folderGroups.append(FolderGroup{folder, matching});
    }

    if (input.chats.isEmpty() && input.folders.isEmpty())
        out.emptyText = QString::fromUtf8(noChatsText);
    else if (out.searching && out.groups.isEmpty() && out.folderGroups.isEmpty())
        out.emptyText = QStringLiteral("No chats match “") + input.query + QStringLiteral("”.");
    return out;
}

} // namespace tesmor
