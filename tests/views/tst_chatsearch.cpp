#include "views/ChatSearch.h"

#include <QSignalSpy>
#include <QTest>

using namespace tesmor;

namespace {

ChatMessage message(const QString& role, const QString& content) {
    ChatMessage m;
    m.id = IDs::make();
    m.role = role;
    m.content = content;
    return m;
}

Chat chat(const QString& id, const QString& title, const QStringList& contents = {}) {
    Chat c;
    c.id = id;
    c.title = title;
    for (int i = 0; i < contents.size(); ++i)
        c.messages.append(message(i % 2 ? "assistant" : "user", contents[i]));
    return c;
}

// Chats whose texts differ enough for a table of queries: numbered titles and messages.
QList<Chat> numbered(int count) {
    QList<Chat> chats;
    for (int i = 0; i < count; ++i)
        chats.append(
            chat(QString("c%1").arg(i), QString("Conversation %1").arg(i),
                 {QString("question %1 about lisbon").arg(i * 7), QString("Answer number %1").arg(i * 3)}));
    return chats;
}

QSet<QString> passing(const ChatSearch& search, const QList<Chat>& chats) {
    QSet<QString> ids;
    for (const Chat& c : chats)
        if (search.passes(c.id))
            ids.insert(c.id);
    return ids;
}

QSet<QString> direct(const QList<Chat>& chats, const QString& query) {
    QSet<QString> ids;
    for (const Chat& c : chats)
        if (ChatSearch::matches(c, query))
            ids.insert(c.id);
    return ids;
}

} // namespace

class TestChatSearch : public QObject {
    Q_OBJECT
private slots:
    void foldedContains_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        QTest::newRow("capitals find small letters") << "weekly budget"
                                                     << "BUDGET" << true;
        QTest::newRow("small letters find capitals") << "LISBON"
                                                     << "lisbon" << true;
        QTest::newRow("accent in both") << QString::fromUtf8("Résumé") << QString::fromUtf8("RÉS") << true;
        QTest::newRow("accent kept significant") << QString::fromUtf8("Résumé") << "res" << false;
        QTest::newRow("query with accent, text without") << "resume" << QString::fromUtf8("résumé") << false;
        QTest::newRow("decomposed text, composed query")
            << QString::fromUtf8("Re\u0301sume\u0301") << QString::fromUtf8("résumé") << true;
        QTest::newRow("composed text, decomposed query")
            << QString::fromUtf8("résumé") << QString::fromUtf8("RE\u0301SUME\u0301") << true;
        QTest::newRow("greek final sigma")
            << QString::fromUtf8("σίσυφος") << QString::fromUtf8("ΣΊΣΥΦΟΣ") << true;
        QTest::newRow("sharp s is not ss") << QString::fromUtf8("straße") << "STRASSE" << false;
        QTest::newRow("capital sharp s")
            << QString::fromUtf8("straße") << QString::fromUtf8("STRAẞE") << true;
        QTest::newRow("outside the basic plane") << QString::fromUtf8("𐐨𐐩") << QString::fromUtf8("𐐀") << true;
        QTest::newRow("cyrillic") << QString::fromUtf8("Привет, мир") << QString::fromUtf8("МИР") << true;
        QTest::newRow("not there") << "weekly budget"
                                   << "budgets" << false;
        QTest::newRow("line break is text") << "pasta"
                                            << "pasta\n"
                                            << false;
    }
    // The folded search agrees with Qt's case-insensitive comparison of the NFC forms, which is
    // the rule the sidebar promises.
    void foldedContains() {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(bool, found);
        QCOMPARE(searchContains(text, query), found);
        QCOMPARE(text.normalized(QString::NormalizationForm_C)
                     .contains(query.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive),
                 found);
    }

    void searchesTitleAndEveryMessageOnly() {
        Chat c = chat("a", "Weekend plans", {"Book the ferry", "Done. Anything else?"});
        c.messages[0].attachments =
            QList<Attachment>{Attachment{"invoice.pdf", "application/pdf", {}, {}, {}}};
        c.messages[1].route = QJsonObject{{"name", "model-zeta"}};
        QVERIFY(ChatSearch::matches(c, "WEEKEND"));
        QVERIFY(ChatSearch::matches(c, "ferry"));
        QVERIFY(ChatSearch::matches(c, "anything else"));
        QVERIFY(!ChatSearch::matches(c, "invoice"));
        QVERIFY(!ChatSearch::matches(c, "model-zeta"));
        // A match never spans two messages.
        QVERIFY(!ChatSearch::matches(c, "ferryDone"));

        ChatSearch search;
        search.setChats({c});
        for (const QString& q :
             QStringList{"WEEKEND", "ferry", "anything else", "invoice", "model-zeta", "ferryDone"}) {
            search.setQuery(q);
            QCOMPARE(search.resultQuery(), q);
            QCOMPARE(search.passes("a"), ChatSearch::matches(c, q));
        }
    }

    void followsChangedAddedAndRemovedChats() {
        QList<Chat> chats = numbered(20);
        ChatSearch search;
        search.setChats(chats);
        search.setQuery("lisbon");
        QCOMPARE(passing(search, chats).size(), 20);

        // A chat's new text is searched, its old text no longer.
        chats[3].messages[0].content = "question about porto";
        chats.append(chat("new", "Fresh", {"lisbon again"}));
        chats.removeAt(5);
        search.setChats(chats);
        QVERIFY(!search.passes("c3"));
        QVERIFY(search.passes("new"));
        QVERIFY(!search.passes("c5"));
        QCOMPARE(passing(search, chats), direct(chats, "lisbon"));

        search.setQuery("porto");
        QCOMPARE(passing(search, chats), QSet<QString>{"c3"});
        search.setQuery("");
        QVERIFY(search.resultQuery().isEmpty());
        QVERIFY(passing(search, chats).isEmpty());
    }

    void workerAnswersAsTheMainThreadWould_data() {
        QTest::addColumn<QStringList>("typed");
        QTest::newRow("typing a word") << QStringList{"l", "li", "lis", "lisb", "lisbon"};
        QTest::newRow("narrowing to one chat")
            << QStringList{"answer", "answer number 3", "answer number 33"};
        QTest::newRow("widening again") << QStringList{"question 14", "question 1", "question"};
        QTest::newRow("nothing matches") << QStringList{"z", "zq", "zqx"};
        QTest::newRow("title only") << QStringList{"CONVERSATION 1"};
    }
    void workerAnswersAsTheMainThreadWould() {
        QFETCH(QStringList, typed);
        const QList<Chat> chats = numbered(300);
        ChatSearch search;
        search.setMainThreadBudget(0);
        search.setChats(chats);
        QSignalSpy answered(&search, &ChatSearch::resultsChanged);
        for (const QString& q : typed)
            search.setQuery(q); // each replaces the one before
        QVERIFY(search.isWorking());
        QTRY_VERIFY(!search.isWorking());
        QCOMPARE(search.resultQuery(), typed.last());
        QCOMPARE(passing(search, chats), direct(chats, typed.last()));
        QVERIFY(answered.count() >= 1);
    }

    // Each chat is folded once, ahead of the first search, and again only when it changes.
    void foldsEachChatOnce() {
        QList<Chat> chats = numbered(300);
        ChatSearch search;
        search.setMainThreadBudget(0);
        search.setChats(chats);
        QTRY_VERIFY(!search.isWorking());
        QCOMPARE(search.foldings(), 300);
        for (const QString& q : QStringList{"lisbon", "answer", "zzz", "question 7"}) {
            search.setQuery(q);
            QTRY_VERIFY(!search.isWorking());
            QCOMPARE(search.resultQuery(), q);
        }
        QCOMPARE(search.foldings(), 300);
        chats[4].title = "Renamed";
        search.setChats(chats);
        QTRY_VERIFY(!search.isWorking());
        QCOMPARE(search.foldings(), 301);
        search.setQuery("renamed");
        QTRY_COMPARE(passing(search, chats), QSet<QString>{"c4"});
        QCOMPARE(search.foldings(), 301);
    }

    void chatChangedDuringAWorkerSearchIsReadAgain() {
        QList<Chat> chats = numbered(300);
        ChatSearch search;
        search.setMainThreadBudget(0);
        search.setChats(chats);
        search.setQuery("porto");
        // While the worker reads the old copies, one chat gains the word and one is new.
        chats[10].messages[1].content = "try porto";
        chats.prepend(chat("late", "Porto trip"));
        search.setChats(chats);
        QTRY_VERIFY(!search.isWorking());
        QCOMPARE(search.resultQuery(), QString("porto"));
        QCOMPARE(passing(search, chats), (QSet<QString>{"c10", "late"}));
    }
};

QTEST_GUILESS_MAIN(TestChatSearch)
#include "tst_chatsearch.moc"
