// The transcript bridge: the page calls it makes (recorded), what it does with each message the
// page posts, the page's reads of the service through it, and, in the real web engine, the
// channel and the page coming back after its render process dies.

#include "ViewFixture.h"
#include "WebTestSupport.h"
#include "app/appmodel_fixture.h"

#include "common/MediaFakes.h"
#include "store/ChatStore.h"
#include "views/TranscriptBridge.h"
#include "views/WeakHandler.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <limits>

using namespace tesmor;

namespace {

// Keeps every call; answers each at once, or when the test says so.
class RecordingCalls : public PageCallSink {
public:
    // Stands where the web page would be. The answered callback is what tells the bridge that the
    // page has finished a call, so holding it back plays a page that is still busy.
    void run(const PageCall& call, std::function<void()> answered) override {
        calls.append(call);
        if (answerAtOnce)
            answered();
        else
            waiting.append(std::move(answered));
    }
    void answerAll() {
        // The list is taken out before any callback runs, because an answer can make the bridge
        // send its next call, which lands in waiting again. Those new callbacks stay for a later
        // round and the loop never walks a list that is changing.
        const auto now = std::exchange(waiting, {});
        for (const auto& answer : now)
            answer();
    }
    // Each call in short: "setChat c1 [u1,a1]", "upsert a1", "setBusy true"...
    QStringList summaries() const {
        QStringList out;
        for (const PageCall& c : calls)
            out.append(summary(c));
        return out;
    }
    // The same, forgetting them.
    QStringList take() {
        // Emptying the list lets each check see only the calls made since the one before it.
        const QStringList out = summaries();
        calls.clear();
        return out;
    }
    // Scripts are compared as whole strings, so a call worded differently comes out as
    // "unexpected" and fails the comparison with a readable text. Message contents and the body of
    // fetchResult are left out of the summary; tests that care about them read the arguments
    // themselves.
    static QString summary(const PageCall& c) {
        const QJsonObject a = c.arguments;
        // A list that is no array gives "null" as a whole, while a single entry that is no object
        // gives "null" in its place, as in "[u1,null]".
        const auto ids = [](const QJsonValue& list) {
            if (!list.isArray())
                return QStringLiteral("null");
            QStringList out;
            for (const QJsonValue& m : list.toArray())
                out.append(m.isObject() ? m["id"].toString() : QStringLiteral("null"));
            return "[" + out.join(',') + "]";
        };
        if (c.script == "window.tesmor.setChat(chat)")
            return "setChat " + a["chat"]["id"].toString() + " " + ids(a["chat"]["messages"]);
        if (c.script == "window.tesmor.setChat(null)" && a.isEmpty())
            return "setChat null";
        if (c.script == "window.tesmor.upsert(m)")
            return "upsert " + (a["m"].isObject() ? a["m"]["id"].toString() : QStringLiteral("null"));
        if (c.script == "window.tesmor.setBusy(b)" && a["b"].isBool())
            return QStringLiteral("setBusy ") + (a["b"].toBool() ? "true" : "false");
        if (c.script == "window.tesmor.setTheme(t)")
            return "setTheme " + a["t"].toString();
        if (c.script == "window.tesmor.setAudio(id, v)")
            return "setAudio " + a["id"].toString() + " " + a["v"].toString();
        if (c.script == "window.tesmor.scrollToBottom()" && a.isEmpty())
            return "scrollToBottom";
        if (c.script == "window.tesmor.fetchResult(id, s, b, t)")
            return QString("fetchResult %1 %2 %3")
                .arg(qint64(a["id"].toDouble()))
                .arg(a["s"].toInt())
                .arg(a["t"].toString());
        return "unexpected " + c.script;
    }

    bool answerAtOnce = true;
    QList<PageCall> calls;
    QList<std::function<void()>> waiting;
};

class RecordingClipboard : public Clipboard {
public:
    void setText(const QString& text) override { texts.append(text); }
    QStringList texts;
};

Chat chatOf(const QString& id, const QList<ChatMessage>& messages) {
    Chat c;
    c.id = id;
    c.title = QStringLiteral("A chat");
    c.messages = messages;
    return c;
}

// The chat most rows start from.
Chat first() {
    return chatOf("c1",
                  {apptest::messageOf("u1", "user", "Hi"), apptest::messageOf("a1", "assistant", "Hello")});
}

// One model over the development service, signed in, with its transcript bridge and the
// stand-ins the page's requests reach.
struct Rig {
    viewtest::ViewFixture f;
    RecordingCalls page;
    RecordingClipboard clipboard;
    apptest::RecordingLinks links;
    testsupport::FakeSaveDialog saveDialog;
    testsupport::FakeAudioOutput speakers;
    TranscriptBridge* bridge = nullptr;

    bool start(bool withEngine = false) {
        if (!f.start())
            return false;
        f.seedSession("sam", "Sam");
        f.links = &links;
        f.clipboard = &clipboard;
        f.saveDialog = &saveDialog;
        f.audioOutput = &speakers;
        f.withTranscript = true;
        f.makeModel();
        bridge = f.transcript.get();
        if (!withEngine)
            bridge->setPageCalls(&page);
        return true;
    }
    AppModel* model() const { return f.model.get(); }

    // A stored chat, selected, with an image answer saved at the service.
    QString selectFirst() {
        // The store picks the chat's id, so tests put this returned id where their rows say "c1"
        // or "c". The message ids stay u1 and a1.
        const QString id = model()->store()->create(QStringLiteral("A chat"));
        Chat c = first();
        Media image;
        image.type = "image";
        image.status = "done";
        image.fileId = "file1";
        image.mediaType = "image/png";
        // The media sits on a1, finished and with a file id, so that a request to save it by
        // message id has something to save.
        c.messages[1].media = image;
        model()->store()->update(id, false, [&](Chat& chat) { chat.messages = c.messages; });
        model()->setSelection(id);
        return id;
    }
    // Plays the page's first message. Tests on the real engine wait for isReady instead.
    void ready() { bridge->receive(QJsonObject{{"type", "ready"}}); }
};

// The text is wrapped in brackets so that a bare value such as "ready" can be parsed as the first
// entry of an array. Text that is not JSON leaves the array empty, and at(0) then gives an
// undefined value.
QJsonValue parse(const QString& text) {
    return QJsonDocument::fromJson("[" + text.toUtf8() + "]").array().at(0);
}

} // namespace

class TestTranscriptBridge : public QObject {
    Q_OBJECT

private slots:
    // ---- What the page is sent ----

    void nothingBeforeReadyThenEverything_data() {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("a chat selected")
            << true << QStringList{"setTheme light", "setChat c1 [u1,a1]", "setBusy false"};
        // With no chat there is neither a setChat nor a busy state to send, only the theme.
        QTest::newRow("nothing selected") << false << QStringList{"setTheme light"};
    }

    void nothingBeforeReadyThenEverything() {
        QFETCH(bool, selected);
        QFETCH(QStringList, calls);
        Rig r;
        QVERIFY(r.start());
        QString id;
        if (selected)
            id = r.selectFirst();
        // The rows expect "setBusy false" after ready although true is passed here. The model is
        // running nothing, so the state sent on ready is the model's own and not one remembered
        // from this call.
        r.bridge->show(r.model()->store()->chat(id), true);
        // The first send asks for the end while the new page still loads; the chat it is shown
        // next opens at its end anyway, and "ready" brings the audio states.
        r.bridge->scrollToBottom();
        r.bridge->setAudio(QStringLiteral("a1"), QStringLiteral("idle"));
        QCOMPARE(r.page.take(), QStringList());
        QVERIFY(!r.bridge->isReady());
        r.ready();
        QStringList expected = calls;
        // Entry 1 is the setChat call, the only one that carries the chat's id.
        if (selected)
            expected[1].replace("c1", id);
        QCOMPARE(r.page.take(), expected);
    }

    // The rows set out when an upsert is enough: the chat is the same and the old ids keep their
    // places, with messages changed or added at the end. Once an id is removed or replaced, or the
    // chat is another one, the whole chat goes again. So [u1,a1] growing to [u1,a1,u2,a2] costs
    // two upserts, but shrinking to [a1] costs a setChat.
    void sendsTheSmallestUpdate_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("nothing changed") << "none" << QStringList{};
        QTest::newRow("a question and its pending answer")
            << "append" << QStringList{"upsert u2", "upsert a2"};
        QTest::newRow("text streams into the answer") << "stream" << QStringList{"upsert a1"};
        QTest::newRow("the answer's route arrives") << "route" << QStringList{"upsert a1"};
        QTest::newRow("an earlier message changes") << "edit first" << QStringList{"upsert u1"};
        QTest::newRow("an earlier message is removed") << "remove first" << QStringList{"setChat c1 [a1]"};
        QTest::newRow("an earlier message is replaced")
            << "replace first" << QStringList{"setChat c1 [x1,a1]"};
        QTest::newRow("asking again drops the answer") << "drop last" << QStringList{"setChat c1 [u1]"};
        QTest::newRow("another chat with the same ids") << "other chat" << QStringList{"setChat c2 [u1,a1]"};
        QTest::newRow("no chat") << "no chat" << QStringList{"setChat null"};
        QTest::newRow("an answer starts running") << "busy" << QStringList{"setBusy true"};
    }

    void sendsTheSmallestUpdate() {
        QFETCH(QString, change);
        QFETCH(QStringList, calls);
        Rig r;
        QVERIFY(r.start());
        r.ready();
        QCOMPARE(r.page.take(), QStringList{"setTheme light"});
        // Gives the bridge a known state to compare with, so that what follows is only the
        // difference.
        r.bridge->show(first(), false);
        QCOMPARE(r.page.take(), (QStringList{"setChat c1 [u1,a1]", "setBusy false"}));

        // Built anew and equal to the chat already shown; "none" matches no branch below and
        // leaves it that way.
        std::optional<Chat> next = first();
        bool busy = false;
        if (change == "append") {
            next->messages << apptest::messageOf("u2", "user", "More?")
                           << apptest::messageOf("a2", "assistant", "");
        } else if (change == "stream") {
            next->messages[1].content += " there";
        } else if (change == "route") {
            next->messages[1].route = QJsonObject{{"name", "Model Nine"}};
        } else if (change == "edit first") {
            next->messages[0].content = "Hi!";
        } else if (change == "remove first") {
            next->messages.removeFirst();
        } else if (change == "replace first") {
            // The content is untouched and only the id differs, which shows that messages are
            // matched by id and not by place or text.
            next->messages[0].id = "x1";
        } else if (change == "drop last") {
            next->messages.removeLast();
        } else if (change == "other chat") {
            next->id = "c2";
        } else if (change == "no chat") {
            next.reset();
        } else if (change == "busy") {
            busy = true;
        }
        r.bridge->show(next, busy);
        QCOMPARE(r.page.take(), calls);
        // The page now matches: the same again sends nothing.
        r.bridge->show(next, busy);
        QCOMPARE(r.page.take(), QStringList());
    }

    void busyAndNoChatAreSentOnlyWhenTheyChange() {
        Rig r;
        QVERIFY(r.start());
        r.ready();
        r.page.take();
        // No chat shown, none to show: nothing, not even the busy state.
        r.bridge->show(std::nullopt, true);
        QCOMPARE(r.page.take(), QStringList());
        QStringList seen;
        // Of the five rounds the first sends the chat and "setBusy false", the second "setBusy
        // true" and the fourth "setBusy false". The third and fifth repeat the state before them
        // and send nothing.
        for (bool busy : {false, true, true, false, false}) {
            r.bridge->show(first(), busy);
            seen += r.page.take();
        }
        QCOMPARE(seen, (QStringList{"setChat c1 [u1,a1]", "setBusy false", "setBusy true", "setBusy false"}));
        // The first of these clears the page; the second differs only in the busy state, which is
        // not sent while there is no chat.
        r.bridge->show(std::nullopt, true);
        r.bridge->show(std::nullopt, false);
        QCOMPARE(r.page.take(), QStringList{"setChat null"});
    }

    void filesReachThePageThroughTheAppScheme_data() {
        QTest::addColumn<QString>("dataUrl");  // attachment's; "-" for none
        QTest::addColumn<QString>("fileId");   // "-" for none
        QTest::addColumn<QString>("shown");    // the attachment's data URL on the page
        QTest::addColumn<QString>("mediaUrl"); // media's url; "-" for none
        QTest::addColumn<QString>("mediaShown");
        // An attachment with inline data keeps it even when a file id exists, and so does media
        // whose url is a data URL.
        QTest::newRow("inline and uploaded") << "data:image/png;base64,AAAA"
                                             << "f1"
                                             << "data:image/png;base64,AAAA"
                                             << "data:image/png;base64,BBBB"
                                             << "data:image/png;base64,BBBB";
        // With a file id and no inline data the app's own scheme is used, and for media it takes
        // the place of a web address too.
        QTest::newRow("uploaded only") << "-"
                                       << "f1"
                                       << "tesmor-app://file/f1"
                                       << "https://cdn.example.com/x.png"
                                       << "tesmor-app://file/f1";
        QTest::newRow("no url") << "-"
                                << "f1"
                                << "tesmor-app://file/f1"
                                << "-"
                                << "tesmor-app://file/f1";
        // Without a file id nothing is made up: the attachment stays without a URL and the media
        // keeps its web address.
        QTest::newRow("neither") << "-"
                                 << "-"
                                 << "-"
                                 << "https://cdn.example.com/x.png"
                                 << "https://cdn.example.com/x.png";
    }

    void filesReachThePageThroughTheAppScheme() {
        QFETCH(QString, dataUrl);
        QFETCH(QString, fileId);
        QFETCH(QString, shown);
        QFETCH(QString, mediaUrl);
        QFETCH(QString, mediaShown);
        // Test columns hold plain strings, so "-" marks the absent value; an empty string would be
        // a present one.
        const auto opt = [](const QString& s) { return s == "-" ? std::nullopt : std::optional<QString>(s); };
        ChatMessage m = apptest::messageOf("a1", "assistant", "Here");
        Attachment a;
        a.name = "photo.png";
        a.mediaType = "image/png";
        a.dataUrl = opt(dataUrl);
        a.fileId = opt(fileId);
        // A second attachment shows that the list keeps its length and order when its entries are
        // rewritten.
        Attachment other = a;
        other.name = "second.png";
        m.attachments = QList<Attachment>{a, other};
        Media media;
        media.type = "image";
        media.url = opt(mediaUrl);
        media.fileId = opt(fileId);
        m.media = media;

        const ChatMessage d = TranscriptBridge::display(m);
        QCOMPARE(d.attachments->size(), 2);
        QCOMPARE(d.attachments->at(0).dataUrl, opt(shown));
        QCOMPARE(d.attachments->at(0).fileId, a.fileId);
        QCOMPARE(d.attachments->at(1).name, QStringLiteral("second.png"));
        QCOMPARE(d.media->url, opt(mediaShown));
        QCOMPARE(d.media->fileId, media.fileId);
        // Everything else is as stored.
        ChatMessage back = d;
        // Putting the stored attachments and media back must give the stored message again, so a
        // change to any other compared field shows up here.
        back.attachments = m.attachments;
        back.media = m.media;
        QCOMPARE(back, m);
        QCOMPARE(TranscriptBridge::displayJson(m), QJsonValue(d.toJson()));
    }

    void aMessageThatCannotBeJsonIsSentAsNull() {
        Rig r;
        QVERIFY(r.start());
        r.ready();
        r.page.take();
        Chat c = first();
        // JSON has no way to write NaN or infinity, so a number like this in the route makes the
        // message impossible to encode.
        c.messages[1].route = QJsonObject{{"score", std::numeric_limits<double>::quiet_NaN()}};
        r.bridge->show(c, false);
        // The one bad message costs the whole list: messages is null as a whole and not
        // "[u1,null]", while the chat's id still goes.
        QCOMPARE(r.page.take(), (QStringList{"setChat c1 null", "setBusy false"}));
        c.messages[1].route = QJsonObject{{"score", std::numeric_limits<double>::infinity()}};
        // Still a single upsert and no new setChat, although the page was last given null for the
        // list.
        c.messages[1].content = "changed";
        r.bridge->show(c, false);
        QCOMPARE(r.page.take(), QStringList{"upsert null"});
    }

    void followsTheThemeWhileThePageIsReady() {
        Rig r;
        QVERIFY(r.start());
        r.f.preferences->setAppearance("light");
        r.f.theme->apply(); // as the window does when it is shown
        // Not ready: nothing goes, nothing is noted.
        r.f.preferences->setAppearance("dark");
        // Nothing is expected, so there is no state to wait for; the pause gives a late call time
        // to turn up.
        QTest::qWait(50);
        QCOMPARE(r.page.take(), QStringList());
        r.ready();
        // The change made before ready is not lost, because the theme is read when the page
        // becomes ready.
        QCOMPARE(r.page.take(), QStringList{"setTheme dark"});
        r.f.preferences->setAppearance("light");
        // Reads with summaries and not take, since the macro evaluates its expression again and
        // again and take would throw away calls between tries.
        QTRY_COMPARE(r.page.summaries(), QStringList{"setTheme light"});
        r.page.take();
        // "system" on a light desktop is the same tone: nothing to send.
        r.f.preferences->setAppearance("system");
        QTest::qWait(50);
        QCOMPARE(r.page.take(), QStringList());
        // The appearance is still "system" from the step before, so now a change of the desktop
        // has to reach the page.
        r.f.desktop.setColorScheme(DesktopSettings::Scheme::Dark);
        QTRY_COMPARE(r.page.summaries(), QStringList{"setTheme dark"});
    }

    void waitsForThePageToAnswerBeforeTheNextUpdate() {
        Rig r;
        QVERIFY(r.start());
        const QString id = r.selectFirst();
        // Set before ready, so that the theme, chat and busy calls all stay unanswered.
        r.page.answerAtOnce = false;
        r.ready();
        QCOMPARE(r.page.take().size(), 3);
        // While the page is still busy with those, updates only become due...
        ChatStore* store = r.model()->store();
        const QString answerId = store->chat(id)->messages.at(1).id;
        for (const char* text : {"Hello th", "Hello there", "Hello there!"}) {
            store->updateMessage(id, answerId, false, [&](ChatMessage& m) { m.content = text; });
            r.bridge->show(store->chat(id), false);
        }
        QCOMPARE(r.page.take(), QStringList());
        // Still the three calls from ready: the three shows above added none to the count.
        QCOMPARE(r.bridge->unansweredCalls(), 3);
        // ...and once it has answered, the chat as it is then goes, once.
        r.page.answerAll();
        // Checked without waiting, so the update has to go out from within the answers themselves.
        // Three stored changes become one upsert, and its content is the last of them.
        QCOMPARE(r.page.calls.size(), 1);
        QCOMPARE(r.page.calls.at(0).arguments["m"]["content"].toString(), QStringLiteral("Hello there!"));
        r.page.take();

        // A new page load forgets what the old one never answered.
        store->updateMessage(id, answerId, false, [&](ChatMessage& m) { m.content = "Bye"; });
        r.bridge->show(store->chat(id), false);
        QCOMPARE(r.page.take(), QStringList());
        // This one is the "Hello there!" upsert: answers are still held back, so "Bye" only
        // becomes due behind it.
        QCOMPARE(r.bridge->unansweredCalls(), 1);
        // Kept aside so that they can arrive late, after the new page load has begun.
        const auto oldAnswers = std::exchange(r.page.waiting, {});
        r.ready();
        QCOMPARE(r.page.take(),
                 (QStringList{"setTheme light", "setChat " + id + " [u1,a1]", "setBusy false"}));
        // Three and not four: the count starts again with the new load. "Bye" needs no upsert of
        // its own, since the whole chat has just been sent.
        QCOMPARE(r.bridge->unansweredCalls(), 3);
        // An answer that belongs to the old load must not count for the new one. If it did, the
        // number would drop to 2 and the bridge could send before the page had caught up.
        for (const auto& answer : oldAnswers)
            answer();
        QCOMPARE(r.bridge->unansweredCalls(), 3);
        QCOMPARE(r.page.take(), QStringList());
    }

    // ---- What the page asks for ----

    void actsOnEachMessage_data() {
        // Each body is parsed as JSON and handed to the bridge as if the page had posted it. The
        // effects are listed in the order in which the test collects them, so a row with several
        // has to keep to that order.
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("effects");
        const QStringList none;
        QTest::newRow("a string") << R"("ready")" << none;
        QTest::newRow("an array") << R"([{"type":"retry"}])" << none;
        QTest::newRow("no type") << R"({"text":"x"})" << none;
        QTest::newRow("a numeric type") << R"({"type":5})" << none;
        QTest::newRow("an unknown type") << R"({"type":"explode"})" << none;
        // The "c" stands for the stored chat's id, which is known only once the test has created
        // it.
        QTest::newRow("ready") << R"({"type":"ready"})"
                               << QStringList{"page=setTheme light", "page=setChat c [u1,a1]",
                                              "page=setBusy false"};
        // No upsert is expected for the new messages: tests here call show themselves when they
        // want changes in the store sent.
        QTest::newRow("send") << R"({"type":"send","text":"Tell me more"})"
                              << QStringList{"sent=Tell me more", "page=scrollToBottom"};
        QTest::newRow("send without text") << R"({"type":"send"})" << none;
        QTest::newRow("send with a number") << R"({"type":"send","text":5})" << none;
        QTest::newRow("retry") << R"({"type":"retry"})" << QStringList{"retried"};
        QTest::newRow("copy") << R"({"type":"copy","text":"int x;"})" << QStringList{"clipboard=int x;"};
        // A text has to be a string; null, a number or a missing field makes the bridge drop the
        // message instead of acting on an empty text.
        QTest::newRow("copy nothing") << R"({"type":"copy","text":null})" << none;
        QTest::newRow("speak") << R"({"type":"speak","id":"a1","text":"Hello"})"
                               << QStringList{"audio=a1:loading", "page=setAudio a1 loading"};
        QTest::newRow("speak without text") << R"({"type":"speak","id":"a1"})" << none;
        QTest::newRow("speak without id") << R"({"type":"speak","text":"Hello"})" << none;
        QTest::newRow("save media") << R"({"type":"saveMedia","id":"a1"})"
                                    << QStringList{"saved=Tesmor image.png"};
        QTest::newRow("save media by number") << R"({"type":"saveMedia","id":1})" << none;
        QTest::newRow("open the keys sheet")
            << R"({"type":"openSheet","sheet":"keys"})" << QStringList{"sheet=keys"};
        // Names are matched with their case, so "Keys" opens nothing although "keys" does.
        QTest::newRow("open Keys") << R"({"type":"openSheet","sheet":"Keys"})" << none;
        QTest::newRow("open settings") << R"({"type":"openSheet","sheet":"settings"})" << none;
        QTest::newRow("open a web link") << "{\"type\":\"openLink\",\"url\":\"https:/"
                                            "/example.com/a\"}"
                                         << QStringList{"opened=https://example.com/a"};
        QTest::newRow("open a mail link") << R"({"type":"openLink","url":"mailto:sam@example.com"})"
                                          << QStringList{"opened=mailto:sam@example.com"};
        // The scheme decides: https and mailto links are opened, a file address is not.
        QTest::newRow("open a file link") << "{\"type\":\"openLink\",\"url\":\"file:/"
                                             "//etc/passwd\"}"
                                          << none;
        QTest::newRow("open nothing") << R"({"type":"openLink"})" << none;
        QTest::newRow("sign in") << R"({"type":"signIn"})" << QStringList{"browser"};
    }

    void actsOnEachMessage() {
        QFETCH(QString, body);
        QFETCH(QStringList, effects);
        Rig r;
        QVERIFY(r.start());
        const QString id = r.selectFirst();
        r.ready();
        r.page.take();
        // Remembered so that a retry can be told by the new id of the last message.
        const ChatMessage before = r.model()->store()->chat(id)->messages.last();

        // Collects everything a message could have set off, in a fixed order, so that a row proves
        // both what happened and that none of the other effects did. It only reads and clears
        // nothing, which lets it be polled.
        const auto seen = [&] {
            QStringList out;
            if (const auto sheet = r.model()->sheet())
                out << "sheet=" + AppModel::rawValue(*sheet);
            for (const QString& t : r.clipboard.texts)
                out << "clipboard=" + t;
            for (auto it = r.model()->audio().begin(); it != r.model()->audio().end(); ++it)
                out << "audio=" + it.key() + ":" + it.value();
            for (const QUrl& u : r.links.opened)
                out << "opened=" + u.toString();
            const Chat c = *r.model()->store()->chat(id);
            // Messages 0 and 1 were there from the start; a user message after them is one the
            // page sent.
            for (qsizetype i = 2; i < c.messages.size(); ++i)
                if (c.messages.at(i).role == "user")
                    out << "sent=" + c.messages.at(i).content;
            // Still two messages but a new last id means the answer was dropped and asked for
            // again. After a send there are more than two, so the two cases cannot be confused.
            if (c.messages.size() == 2 && c.messages.last().id != before.id)
                out << "retried";
            for (const QString& name : r.saveDialog.offered)
                out << "saved=" + name;
            if (!r.f.browser.opened.isEmpty())
                out << "browser";
            for (const PageCall& call : r.page.calls)
                out << "page=" + RecordingCalls::summary(call);
            return out;
        };
        r.bridge->receive(parse(body));
        QStringList expected = effects;
        expected.replaceInStrings(QRegularExpression("^page=setChat c "), "page=setChat " + id + " ");
        if (expected.isEmpty()) {
            // An empty list is true from the start, so polling would pass at once; the pause gives
            // unwanted effects time to appear.
            QTest::qWait(100);
            QCOMPARE(seen(), expected);
        } else {
            QTRY_COMPARE(seen(), expected);
        }
    }

    void messagesWithoutAModelAreIgnored() {
        Rig r;
        QVERIFY(r.start());
        // The fixture holds the bridge separately, so it lives on after the model is gone and
        // still has to take messages.
        r.f.model.reset();
        r.bridge->receive(QJsonObject{{"type", "ready"}});
        r.bridge->receive(QJsonObject{{"type", "fetch"}, {"id", 1}, {"path", "/api/unfurl"}});
        // Time enough for a request to reach the service if the bridge had made one.
        QTest::qWait(100);
        QVERIFY(!r.bridge->isReady());
        QCOMPARE(r.page.take(), QStringList());
        for (const DevRequest& request : r.f.service.requests())
            QVERIFY(!request.path.startsWith("/api/unfurl"));
    }

    void fetchReadsTheServiceThroughThePassThrough_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("script"); // "drop": the service hangs up; "echo": it answers 200
        QTest::addColumn<int>("status");     // -1: no answer at all
        QTest::addColumn<QString>("answer"); // the body handed back ("~x": one holding x)
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("sent"); // the request the service got, "" for none
        const QString notAllowed = R"({"error":"Not allowed"})";
        const QString json = "application/json", text = "text/plain";
        // The empty last column says that no request was made: the 403 comes from the bridge and
        // not from the service.
        QTest::newRow("outside the unfurl path") << R"({"type":"fetch","id":7,"path":"/api/keys"})"
                                                 << "" << 403 << notAllowed << json << "";
        // Starts like an allowed path, but its dots lead to /api/keys, so comparing the beginning
        // alone would let it through.
        QTest::newRow("out of it by dots") << R"({"type":"fetch","id":7,"path":"/api/unfurl/../keys"})"
                                           << "" << 403 << notAllowed << json << "";
        // The id is 2^52 + 1, too large for 32 bits but exact in a double, and it has to come back
        // unchanged. The expected request ends in a space because the body joined on after it is
        // empty.
        QTest::newRow("a link preview")
            << R"({"type":"fetch","id":4503599627370497,"path":"/api/unfurl?url=https%3A%2F%2Fexample.com%2Fa"})"
            << "" << 200 << R"(~"title":"example.com")" << json
            << "GET /api/unfurl?url=https%3A%2F%2Fexample.com%2Fa ";
        // An error status from the service is handed on with its own body and not turned into one
        // of the bridge's.
        QTest::newRow("the service's refusal")
            << R"({"type":"fetch","id":7,"path":"/api/unfurl?url=ftp%3A%2F%2Fx"})"
            << "" << 400 << "~http or https" << json << "GET /api/unfurl?url=ftp%3A%2F%2Fx ";
        // With no reply to pass on, the page still gets an answer, a 502 made up for it, so its
        // call does not stay open.
        QTest::newRow("the service hangs up")
            << R"({"type":"fetch","id":7,"path":"/api/unfurl/x"})"
            << "drop" << 502 << R"({"error":"Offline"})" << json << "GET /api/unfurl/x ";
        // A method that is not a string counts as absent, which leaves GET.
        QTest::newRow("a method that is no text")
            << R"({"type":"fetch","id":7,"path":"/api/unfurl/x","method":7})"
            << "echo" << 200 << "ok" << text << "GET /api/unfurl/x ";
        QTest::newRow("a method and a body")
            << R"({"type":"fetch","id":7,"path":"/api/unfurl/x","method":"POST","body":"a=1&b=2"})"
            << "echo" << 200 << "ok" << text << "POST /api/unfurl/x a=1&b=2";
        // The request still goes out as a POST, but a body that is not a string is left empty and
        // not written out as JSON.
        QTest::newRow("a body that is no text")
            << R"({"type":"fetch","id":7,"path":"/api/unfurl/x","method":"POST","body":{"a":1}})"
            << "echo" << 200 << "ok" << text << "POST /api/unfurl/x ";
        // The service is set to answer, so if the bridge made the request after all, it would show
        // up among the requests received.
        QTest::newRow("an id as text") << R"({"type":"fetch","id":"7","path":"/api/unfurl/x"})"
                                       << "echo" << -1 << ""
                                       << ""
                                       << "";
        QTest::newRow("a fractional id") << R"({"type":"fetch","id":7.5,"path":"/api/unfurl/x"})"
                                         << "echo" << -1 << ""
                                         << ""
                                         << "";
        // This is 2^53 + 2. Above 2^53 a double cannot hold every whole number, so two ids could
        // become one; 2^53 + 1 could not serve here because it would itself be rounded.
        QTest::newRow("an id past 2^53") << R"({"type":"fetch","id":9007199254740994,"path":"/api/unfurl/x"})"
                                         << "echo" << -1 << ""
                                         << ""
                                         << "";
        QTest::newRow("no path") << R"({"type":"fetch","id":7})"
                                 << "echo" << -1 << ""
                                 << ""
                                 << "";
    }

    void fetchReadsTheServiceThroughThePassThrough() {
        QFETCH(QString, body);
        QFETCH(QString, script);
        QFETCH(int, status);
        QFETCH(QString, answer);
        QFETCH(QString, type);
        QFETCH(QString, sent);
        Rig r;
        QVERIFY(r.start());
        r.page.take();
        // Requests made while the rig started are left out by counting only from here.
        const qsizetype before = r.f.service.requests().size();
        if (script == "drop") {
            DevReply dropped;
            dropped.closeWithoutReply = true;
            r.f.service.script("GET", "/api/unfurl/x", dropped, -1);
        } else if (script == "echo") {
            for (const char* method : {"GET", "POST"})
                r.f.service.script(method, "/api/unfurl/x", DevReply::text(200, "ok", "text/plain"), -1);
        }
        // The page has not said "ready" in this test, and a fetch is answered all the same.
        r.bridge->receive(parse(body));
        if (status < 0) {
            QTest::qWait(300);
            QCOMPARE(r.page.take(), QStringList());
        } else {
            QTRY_COMPARE(r.page.calls.size(), 1);
            const QJsonObject a = r.page.calls.at(0).arguments;
            // Compared as JSON values and not through an int, so that the large id is checked in
            // full.
            QCOMPARE(a["id"], parse(body)["id"]);
            QCOMPARE(a["s"].toInt(), status);
            if (answer.startsWith('~'))
                QVERIFY2(a["b"].toString().contains(answer.mid(1)), qPrintable(a["b"].toString()));
            else
                QCOMPARE(a["b"].toString(), answer);
            QCOMPARE(a["t"].toString(), type);
        }
        QStringList got;
        const QList<DevRequest> requests = r.f.service.requests();
        // Only these two paths matter; /api/keys is included so that a refused path which got
        // through would be seen. An entry is method, target and body, as in "POST /api/unfurl/x
        // a=1&b=2".
        for (qsizetype i = before; i < requests.size(); ++i)
            if (requests.at(i).path.startsWith("/api/unfurl") || requests.at(i).path.startsWith("/api/keys"))
                got.append(QString::fromUtf8(requests.at(i).method + " " + requests.at(i).target + " " +
                                             requests.at(i).body));
        got.removeDuplicates(); // the network layer tries a hung-up request again
        QCOMPARE(got, sent.isEmpty() ? QStringList() : QStringList{sent});
    }

    // ---- In the real web engine ----

    void thePageSpeaksThroughTheChannel() {
        Rig r;
        QVERIFY(r.start(true));
        const QString id = r.selectFirst();
        ChatStore* store = r.model()->store();
        // The answer gets a link before the view is made, so that it is part of the chat the page
        // first loads and the page has something to preview.
        store->updateMessage(id, "a1", false, [](ChatMessage& m) {
            m.content = "See [the docs](https:/"
                        "/example.com/docs).";
        });
        TranscriptWebView* view = r.bridge->webView();
        // Asking again gives the same view; a second one would mean a second page behind the same
        // bridge.
        QCOMPARE(r.bridge->webView(), view);
        view->resize(800, 600);
        view->show();
        // Nothing here calls the rig's ready, so this turns true only when the page's own message
        // has come through the channel. The long limit allows for a slow engine start.
        QTRY_VERIFY_WITH_TIMEOUT(r.bridge->isReady(), 20000);
        QWebEnginePage* page = view->page();
        QTRY_COMPARE(webtest::js(page, "document.querySelectorAll('article').length").toInt(), 2);

        // The page has the poster and nothing else of the channel, and cannot swap the poster.
        QCOMPARE(webtest::js(page, "typeof window.QWebChannel + ' ' + typeof window.tesmorNative.postMessage")
                     .toString(),
                 QStringLiteral("undefined function"));
        QCOMPARE(webtest::js(page, "(() => { try { window.tesmorNative = null; } catch (e) {} "
                                   "return typeof window.tesmorNative; })()")
                     .toString(),
                 QStringLiteral("object"));

        // Sent after the attempt to replace the poster, so the sheet opening shows that it still
        // works.
        webtest::js(page, "window.tesmorNative.postMessage({type: 'openSheet', sheet: 'routes'}), true");
        QTRY_VERIFY(r.model()->sheet() == AppModel::Sheet::Routes);

        // The answer's link gets its preview from the service, through the pass-through.
        QTRY_VERIFY_WITH_TIMEOUT(
            webtest::js(page, "[...document.querySelectorAll('.preview')].map(p => p.textContent).join()")
                .toString()
                .contains("A page on example.com"),
            10000);
        bool asked = false;
        for (const DevRequest& request : r.f.service.requests())
            asked = asked || request.target == "/api/unfurl?url=https%3A%2F%2Fexample.com%2Fdocs";
        QVERIFY(asked);
    }

    void aFailedCallIsLoggedWithoutWhatItCarried() {
        Rig r;
        QVERIFY(r.start(true));
        // Starts capturing before the view exists, so that lines logged during loading are seen as
        // well.
        testsupport::LogCapture log;
        TranscriptWebView* view = r.bridge->webView();
        QTRY_VERIFY_WITH_TIMEOUT(r.bridge->isReady(), 20000);
        // A call the page runs answers true and logs nothing.
        r.bridge->setAudio(QStringLiteral("a1"), QStringLiteral("idle"));
        // At zero the calls made on ready and this one have all been answered; only then does an
        // empty log prove anything.
        QTRY_COMPARE(r.bridge->unansweredCalls(), 0);
        QCOMPARE(log.starting("transcript: "), QStringList());
        // A page whose functions are gone throws; the line names the call, not what it carried.
        QVERIFY(webtest::js(view->page(), "window.tesmor = undefined, true").toBool());
        // The id is a text that would not be in the log by chance, which makes it easy to search
        // for below.
        r.bridge->setAudio(QStringLiteral("private-words"), QStringLiteral("loading"));
        QTRY_VERIFY_WITH_TIMEOUT(!log.starting("transcript: ").isEmpty(), 20000);
        const QStringList lines = log.starting("transcript: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.at(0).startsWith("[Tesmor] transcript: setAudio: "), qPrintable(lines.at(0)));
        QVERIFY(!lines.at(0).contains("private-words"));
    }

    void aDeadPageComesBackWithEverything() {
        Rig r;
        QVERIFY(r.start(true));
        r.f.preferences->setAppearance("dark");
        r.f.theme->apply();
        const QString id = r.selectFirst();
        // The answer and the speech stay on their way.
        DevReply held;
        // A held reply keeps the request open. If either were answered during the test, the busy
        // or loading state would end and the page after the reload could not be compared with the
        // one before.
        held.hold = true;
        r.f.service.script("POST", "/api/chat", held);
        r.f.service.script("POST", "/api/speech", held);
        TranscriptWebView* view = r.bridge->webView();
        view->resize(800, 600);
        view->show();
        QTRY_VERIFY_WITH_TIMEOUT(r.bridge->isReady(), 20000);
        r.model()->send("Another question", {});
        r.model()->speak("a1", "Hello");
        QVERIFY(r.model()->isBusy());
        // Hands the page the question and pending answer just added, with the busy state.
        r.bridge->show(r.model()->store()->chat(id), r.model()->isBusy());

        QWebEnginePage* page = view->page();
        // One string holds the whole visible state, so that the old and the new document can be
        // compared as one value.
        const QString state =
            "JSON.stringify([document.querySelectorAll('article').length, "
            "document.documentElement.dataset.theme, document.body.classList.contains('busy'), "
            "document.querySelector('.msg.assistant .speak').dataset.audio, "
            "window.__marker === undefined])";
        // Four articles are the two stored messages plus the new question and its pending answer.
        // The last true says that this document carries no marker.
        const QString expected = R"([4,"dark",true,"loading",true])";
        QTRY_COMPARE(webtest::js(page, state).toString(), expected);
        // From here the old document would give false as its last entry, so the same expected
        // string can only come from a new one.
        webtest::js(page, "window.__marker = 1");

        QSignalSpy gone(view->rendererPage(), &RendererWebPage::renderProcessGone);
        const qint64 pid = page->renderProcessPid();
        // Has to hold before the kill: on POSIX a pid of 0 means the caller's own process group,
        // which would take the test down too.
        QVERIFY(pid > 0);
        // SIGKILL cannot be caught, so the render process has no chance to shut down in order or
        // tell the bridge anything.
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(gone.size(), 1, 20000);
        // The bridge must drop its ready state once the process is gone, or calls would go to a
        // page that cannot run them. It also makes the wait below mean the reloaded page.
        QVERIFY(!r.bridge->isReady());
        // Reloaded, a new document shows the chat, the theme, the busy state and the read-aloud.
        QTRY_VERIFY_WITH_TIMEOUT(r.bridge->isReady(), 30000);
        QTRY_COMPARE(webtest::js(page, state).toString(), expected);
        r.f.service.release();
    }

    void theHandlerCannotBeDeletedFromThePage() {
        TranscriptBridge bridge;
        auto* handler = new WeakHandler(&bridge);
        QPointer<WeakHandler> alive(handler);
        // This is a slot that every QObject has, so an object published on a web channel offers it
        // to the page as well.
        handler->deleteLater();
        // Deferred deletes have to be asked for by type here, since processEvents alone does not
        // carry them out outside a running event loop. Without this step the handler would survive
        // for the wrong reason.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(alive);
        // Only slot of its own: postMessage.
        const QMetaObject* meta = handler->metaObject();
        QStringList own;
        // Starting at methodOffset leaves out what is inherited, such as deleteLater, so a signal,
        // slot or invokable method added to the handler makes the comparison fail.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            own.append(QString::fromLatin1(meta->method(i).methodSignature()));
        QCOMPARE(own, QStringList{"postMessage(QJsonValue)"});
        // A plain delete still works, and the test needs it because deleteLater had no effect.
        delete handler;
    }
};

TESMOR_WEB_TEST_MAIN(TestTranscriptBridge)
#include "tst_transcriptbridge.moc"
