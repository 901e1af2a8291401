/*
 * Checks how a flat list of chats becomes the sidebar's outline of folders and date sections, and
 * how a single time becomes a section title. Each outline row names a small world of chats and
 * folders, builds the outline from it with a search query, and flattens the result into one string
 * to compare. The time, zone and locale are passed in, so titles do not depend on the machine
 * running the tests. The title tests skip the outline and ask DateSections directly.
 */
#include "views/ChatSearch.h"
#include "views/SidebarOutline.h"

#include <QTest>

using namespace tesmor;

namespace {

// Now: Sunday 15 March 2026, 10:00 UTC.
const QDateTime now(QDate(2026, 3, 15), QTime(10, 0), QTimeZone::utc());

// Milliseconds since the epoch for a UTC wall time, counted back in calendar days from the date of
// `now`. at(3, 10) is 12 March 2026, 10:00; a negative count gives a future time, so at(-2, 9) is
// 17 March, 09:00.
double at(int daysBack, int hour, int minute = 0) {
    return double(
        QDateTime(now.date().addDays(-daysBack), QTime(hour, minute), QTimeZone::utc()).toMSecsSinceEpoch());
}

// The one time fills both time fields of the chat. Messages alternate from the user to the
// assistant, starting with the user, and take the chat's id plus their index as their own id: "y1"
// gets "y10" and "y11".
Chat chat(const QString& id, const QString& title, double updatedAt, const QStringList& contents = {}) {
    Chat c{id, title, updatedAt, updatedAt, {}};
    for (int i = 0; i < contents.size(); ++i)
        c.messages.append(ChatMessage{
            id + QString::number(i), i % 2 ? "assistant" : "user", contents[i], {}, {}, {}, {}, {}, {}});
    return c;
}

// Input for one outline. `filed` maps a chat's id to a folder's id, and nothing forces that folder
// to be in `folders`.
struct World {
    QList<Chat> chats;
    QList<Folder> folders;
    QHash<QString, QString> filed;
};

// Any name other than "empty" and "one empty folder" gives the full world, so a misspelt name in a
// row would quietly test that one.
World world(const QString& name) {
    World w;
    if (name == "empty")
        return w;
    w.folders = {Folder{"work", "Work stuff", 0, 0, 0}, Folder{"home", "Home", 1, 0, 0}};
    if (name == "one empty folder") {
        // Drops "work", which leaves only "Home".
        w.folders.removeFirst();
        return w;
    }
    // The attachment and the route hold words found nowhere else in this world, so a search for
    // "invoice" or "model-zeta" can only come up empty if neither field is searched.
    Chat withExtras = chat("d3", "Recipes", at(3, 10), {"pasta", "ok"});
    withExtras.messages[0].attachments =
        QList<Attachment>{Attachment{"invoice.pdf", "application/pdf", {}, {}, {}}};
    withExtras.messages[1].route = QJsonObject{{"name", "model-zeta"}};
    // The order matters: it decides the order of ids within a section and of the sections
    // themselves. "fut" comes first, which is why "Previous 7 Days" stands ahead of "Today" in the
    // expected text.
    w.chats = {
        chat("fut", "From the future", at(-2, 9)),
        chat("t1", "Budget plan", at(0, 9), {"Quarterly numbers"}),
        chat("t2", QString::fromUtf8("Résumé draft"), at(0, 8), {"cover letter"}),
        chat("f1a", "Filed one", at(0, 7)),
        chat("y1", "Trip ideas", at(1, 20), {"Lisbon in MAY", "Sounds good"}),
        chat("f1b", "Filed two", at(1, 12)),
        // 35 hours ago: two calendar days back, but one whole day.
        chat("late", "Late night", at(2, 23)),
        withExtras,
        chat("gone", "Orphan", at(3, 9)), // filed in a folder that no longer exists
        chat("d20", "Old notes", at(20, 10)),
        chat("d60", "Archive", at(60, 10)),
    };
    w.filed = {{"f1a", "work"}, {"f1b", "work"}, {"gone", "deleted"}};
    return w;
}

// Folder groups come first, then date sections, joined by " | ". The outline holds indexes, not
// chats, so `chats` must be the very list it was built from. Trimming turns an empty folder into
// "[Home]" without a trailing space.
QString describe(const SidebarOutline& o, const QList<Chat>& chats) {
    QStringList parts;
    const auto ids = [&](const QList<int>& list) {
        QStringList out;
        for (int i : list)
            out.append(chats[i].id);
        return out.join(' ');
    };
    for (const auto& g : o.folderGroups)
        parts.append(("[" + g.folder.name + "] " + ids(g.chats)).trimmed());
    for (const auto& s : o.groups)
        parts.append(s.title + ": " + ids(s.chats));
    return parts.join(" | ");
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name, which then runs once per row.
class TestSidebarOutline : public QObject {
    Q_OBJECT
private slots:
    void outline_data() {
        QTest::addColumn<QString>("worldName");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("searching");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("emptyText");

        // "late" is two days back, "d3" and "gone" three, so they share the seven-day section with
        // "fut". "d20" falls on 23 February, within thirty days; "d60" falls on 14 January and
        // gets its month.
        const QString everything = "[Work stuff] f1a f1b | [Home] "
                                   "| Previous 7 Days: fut late d3 gone | Today: t1 t2 | Yesterday: y1 "
                                   "| Previous 30 Days: d20 | January 2026: d60";
        QTest::newRow("nothing at all") << "empty"
                                        << "" << false << ""
                                        << "Your chats will appear here.";
        // With no chats at all, the welcome text wins over the "No chats match" text, even during
        // a search.
        QTest::newRow("nothing at all, searching") << "empty"
                                                   << "abc" << true << ""
                                                   << "Your chats will appear here.";
        // A folder without chats still counts as something to show, so there is no empty text.
        QTest::newRow("one empty folder") << "one empty folder"
                                          << "" << false << "[Home]"
                                          << "";
        // Sections follow their first chat; a future time falls under the seven days.
        QTest::newRow("everything") << "full"
                                    << "" << false << everything << "";
        QTest::newRow("spaces and tabs are no search") << "full"
                                                       << "  \t " << false << everything << "";
        QTest::newRow("capitals find a title") << "full"
                                               << "BUDGET" << true << "Today: t1"
                                               << "";
        // The title "Trip ideas" does not contain the query; the match comes from the message
        // "Lisbon in MAY", whatever its capitals.
        QTest::newRow("message text") << "full"
                                      << "lisbon in may" << true << "Yesterday: y1"
                                      << "";
        QTest::newRow("answer text") << "full"
                                     << "sounds" << true << "Yesterday: y1"
                                     << "";
        QTest::newRow("accents are significant")
            << "full"
            << "resume" << true << "" << QString::fromUtf8("No chats match “resume”.");
        // Ignoring case has to work beyond ASCII: "É" must find "é", while the row above keeps "e"
        // and "é" apart.
        QTest::newRow("accented query") << "full" << QString::fromUtf8("RÉSUMÉ") << true << "Today: t2"
                                        << "";
        QTest::newRow("trimmed at both ends") << "full"
                                              << "\t plan  " << true << "Today: t1"
                                              << "";
        // A folder's name shows it with all its chats, even those that do not match.
        QTest::newRow("folder name") << "full"
                                     << "work" << true << "[Work stuff] f1a f1b"
                                     << "";
        // "two" is in the chat's title but not in the folder's name, so the folder appears with
        // the matching chat alone and "f1a" is left out.
        QTest::newRow("chat in a folder") << "full"
                                          << "two" << true << "[Work stuff] f1b"
                                          << "";
        QTest::newRow("empty folder by name") << "full"
                                              << "hom" << true << "[Home]"
                                              << "";
        QTest::newRow("attachments and routes are not searched")
            << "full"
            << "invoice" << true << "" << QString::fromUtf8("No chats match “invoice”.");
        QTest::newRow("route name") << "full"
                                    << "model-zeta" << true << ""
                                    << QString::fromUtf8("No chats match “model-zeta”.");
        // Matching uses the trimmed query, but the message repeats the raw one, spaces included.
        QTest::newRow("quoted as typed")
            << "full"
            << " zzz " << true << "" << QString::fromUtf8("No chats match “ zzz ”.");
        // "pasta" alone would find "d3". The line break stays part of the query, so nothing
        // matches.
        QTest::newRow("a line break is not trimmed")
            << "full"
            << "pasta\n"
            << true << "" << QString::fromUtf8("No chats match “pasta\n”.");
    }
    void outline() {
        QFETCH(QString, worldName);
        QFETCH(QString, query);
        QFETCH(bool, searching);
        QFETCH(QString, listed);
        QFETCH(QString, emptyText);
        const World w = world(worldName);
        const SidebarOutline o = SidebarOutline::build({
            .chats = w.chats,
            .folders = w.folders,
            .filed = w.filed,
            .query = query,
            .passes = [&](const Chat& c) { return ChatSearch::matches(c, o.trimmedQuery); },
            .nowMs = double(now.toMSecsSinceEpoch()),
            .zone = QTimeZone::utc(),
            .locale = QLocale(QLocale::English, QLocale::UnitedStates),
        });
        QCOMPARE(o.searching, searching);
        // The same `w.chats` goes to the build and to describe(), which keeps the indexes valid.
        QCOMPARE(describe(o, w.chats), listed);
        QCOMPARE(o.emptyText, emptyText);
        // A filed chat is never in a date section.
        for (const auto& s : o.groups)
            for (int i : s.chats)
                QVERIFY(!w.filed.contains(w.chats[i].id) || w.filed.value(w.chats[i].id) == "deleted");
    }

    void dateTitles_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QDateTime>("viewedAt");
        QTest::addColumn<QDateTime>("changedAt");
        QTest::addColumn<QString>("title");
        const QTimeZone berlin("Europe/Berlin");
        const auto local = [&](int month, int day, int hour, int minute) {
            return QDateTime(QDate(2026, month, day), QTime(hour, minute), berlin);
        };
        QTest::newRow("month in English") << "UTC"
                                          << "en_US" << now << now.addDays(-45) << "January 2026";
        // The stand-alone name, not the genitive a date pattern gives ("января 2026").
        QTest::newRow("month in Russian")
            << "UTC"
            << "ru_RU" << now << now.addDays(-45) << QString::fromUtf8("январь 2026");
        // Six minutes apart, but midnight in Berlin lies between them.
        QTest::newRow("just after midnight")
            << "Europe/Berlin"
            << "en_US" << local(3, 15, 0, 5) << local(3, 14, 23, 59) << "Yesterday";
        // Almost 24 hours apart, yet on the same date.
        QTest::newRow("today's first minute")
            << "Europe/Berlin"
            << "en_US" << local(3, 15, 23, 59) << local(3, 15, 0, 0) << "Today";
        // Across the change to summer time, days count by the calendar, not by 24 hours.
        QTest::newRow("six days and some hours")
            << "Europe/Berlin"
            << "en_US" << local(3, 30, 10, 0) << local(3, 23, 10, 30) << "Previous 7 Days";
        // The clocks go forward on 29 March 2026, so only 167.5 hours have passed, less than seven
        // times 24. By the calendar it is seven days and half an hour, which leaves the seven-day
        // section.
        QTest::newRow("seven calendar days")
            << "Europe/Berlin"
            << "en_US" << local(3, 30, 10, 0) << local(3, 23, 9, 30) << "Previous 30 Days";
        QTest::newRow("twenty-nine days") << "UTC"
                                          << "en_US" << now << now.addDays(-29) << "Previous 30 Days";
        // The thirtieth day back, 13 February, is the first to get a month title; the row above,
        // 14 February, still belongs to the thirty days.
        QTest::newRow("thirty days") << "UTC"
                                     << "en_US" << now << now.addDays(-30) << "February 2026";
    }
    void dateTitles() {
        QFETCH(QString, zone);
        QFETCH(QString, locale);
        QFETCH(QDateTime, viewedAt);
        QFETCH(QDateTime, changedAt);
        QFETCH(QString, title);
        DateSections sections(double(viewedAt.toMSecsSinceEpoch()), QTimeZone(zone.toUtf8()),
                              QLocale(locale));
        QCOMPARE(sections.titleFor(double(changedAt.toMSecsSinceEpoch())), title);
    }

    // One DateSections answers all the lookups here, so an answer must not depend on which month
    // was asked for before.
    void monthsOfManyChatsLookedUpAsTheyCome() {
        DateSections sections(double(now.toMSecsSinceEpoch()), QTimeZone::utc(), QLocale(QLocale::English));
        // Newest first, then an older one out of order, then back.
        QCOMPARE(sections.titleFor(at(40, 10)), QString("February 2026"));
        QCOMPARE(sections.titleFor(at(300, 10)), QString("May 2025"));
        QCOMPARE(sections.titleFor(at(41, 10)), QString("February 2026"));
        // One millisecond before February starts must give January, which pins the month's lower
        // edge.
        QCOMPARE(
            sections.titleFor(
                double(QDateTime(QDate(2026, 2, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch()) - 1),
            QString("January 2026"));
        // A time that is not a number is titled like the epoch itself.
        QCOMPARE(sections.titleFor(qQNaN()), QString("January 1970"));
    }
};

QTEST_GUILESS_MAIN(TestSidebarOutline)
#include "tst_sidebaroutline.moc"
