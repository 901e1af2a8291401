/*
 * Tests the settings window and its General, Privacy and Models tabs against a scripted service.
 * One fixture lives for the whole class; init() puts the preferences and the service back to known
 * values and makes a signed-in model, and present() stores a tab, builds the view on first use and
 * shows it. The tests then click controls or write preferences, and compare the view, what was
 * stored and the requests the service counted. Privacy and Models fill from one settings load, so
 * their tests wait for that reply before reading a switch.
 */
#include "views/SheetsFixture.h"

#include "auth/Profile.h"
#include "store/SettingsStore.h"
#include "views/Avatar.h"
#include "views/GeneralSettings.h"
#include "views/Ink.h"
#include "views/ModelSettings.h"
#include "views/Preferences.h"
#include "views/PrivacySettings.h"
#include "views/SettingsStatus.h"
#include "views/SettingsView.h"
#include "views/SheetParts.h"
#include "views/SignedOutSettings.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>

using namespace tesmor;

// statusLines_data() uses this type as a column, and test data passes through Qt's meta-type
// system. The macro has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Each option stands for two model ids under one switch: option("swift", "chat") has the ids
// swift-1 and swift-2 and the name "Name swift". A null lab leaves the key out, while an empty
// text is still written, which beforeTheReply() uses for a lab that is there but blank.
QJsonObject option(const QString& id, const QString& kind, const QJsonValue& lab = "Lab") {
    QJsonObject o{
        {"id", id}, {"ids", QJsonArray{id + "-1", id + "-2"}}, {"name", "Name " + id}, {"kind", kind}};
    if (!lab.isNull())
        o.insert("lab", lab);
    return o;
}

// No model is disabled in this reply, so the switches built from it start on. The 2 credits are
// what the Privacy text then quotes as its price per message.
DevReply settingsReply(const QJsonArray& models, bool anonymize = false) {
    return DevReply::json(200, QJsonObject{{"settings", QJsonObject{{"anonymize", anonymize},
                                                                    {"disabledModels", QJsonArray()}}},
                                           {"models", models},
                                           {"anonymizeCredits", 2}});
}

// Visibility is judged relative to root, so a page can be asked for its texts while another tab is
// in front, as beforeTheReply() does with Privacy behind Models. The text has to match in full,
// markup included, because the label's raw text is compared.
bool showing(QWidget* root, const QString& text) {
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && l->text() == text)
            return true;
    return false;
}

} // namespace

class TestSettingsView : public QObject {
    Q_OBJECT
    sheettest::Fixture f;
    // Built once per test by present() and holding a plain pointer to the model, so a test that
    // wants another model calls makeModel() before its first present(). cleanup() drops the view
    // before init() replaces the model.
    std::unique_ptr<SettingsView> view;
    QStringList revealed;

    // Stores the tab before showing, since the view reads it from the preferences in its own
    // present(). A second call in the same test reuses the window, so it also serves to show it
    // again. The reveal callback only records the folder, so no file manager opens during the run.
    SettingsView* present(const QString& tab) {
        f.preferences->setSettingsTab(tab);
        if (!view) {
            view = std::make_unique<SettingsView>(f.model.get(), f.preferences.get());
            view->general()->setReveal([this](const QString& folder) { revealed << folder; });
        }
        view->present();
        return view.get();
    }

private slots:
    void cleanupTestCase() { f.finish(); }
    void initTestCase() {
        QVERIFY(f.start());
        f.theme->apply(); // as the main window does when it is shown
    }
    // The preferences and the service outlive a single test, and some tests leave odd values
    // behind: theme() ends with "Dark" stored and notKeptHere() turns saving off.
    void init() {
        f.preferences->setSettingsTab("general");
        f.preferences->setAppearance("system");
        f.accounts()->settingsEnabled = true;
        f.makeModel();
        revealed.clear();
    }
    void cleanup() {
        // The view goes first, so that whatever it passes to deleteLater() on its way out is
        // cleared by the next line as well.
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ---- Tabs ----

    void tabs_data() {
        // Stored values are matched exactly, so "Privacy" with a capital is as unknown as "bogus",
        // and both open General at index 0.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("shown");
        QTest::newRow("general") << "general" << 0;
        QTest::newRow("privacy") << "privacy" << 1;
        QTest::newRow("models") << "models" << 2;
        QTest::newRow("bogus") << "bogus" << 0;
        QTest::newRow("capitalised") << "Privacy" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    // The stored tab opens; an unknown value shows General and stays as it was stored.
    void tabs() {
        QFETCH(QString, stored);
        QFETCH(int, shown);
        QSignalSpy writes(f.preferences.get(), &Preferences::settingsTabChanged);
        SettingsView* v = present(stored);
        // Storing the tab in present() may itself emit a change, so the spy is cleared and the
        // window shown again. This second showing must write nothing: if falling back to General
        // counted as a choice, "bogus" would be overwritten with "general".
        writes.clear();
        v->present();
        QCOMPARE(v->tabs()->currentIndex(), shown);
        QCOMPARE(f.preferences->settingsTab(), stored);
        QCOMPARE(writes.size(), 0);
        QCOMPARE(v->tabs()->tabText(shown), (QStringList{"General", "Privacy", "Models"}.at(shown)));
    }

    // Choosing a tab stores it; a write from elsewhere shows on the next present(), window open.
    void choosingAndPresentingAgain() {
        SettingsView* v = present("general");
        v->tabs()->tabBar()->setFocus();
        QTest::keyClick(v->tabs()->tabBar(), Qt::Key_Right); // the tabs take arrows
        QCOMPARE(v->tabs()->currentIndex(), 1);
        QCOMPARE(f.preferences->settingsTab(), QString("privacy"));
        // A change of index made in code is stored just like one made with the arrow keys.
        v->tabs()->setCurrentIndex(2);
        QCOMPARE(f.preferences->settingsTab(), QString("models"));
        // The preference moves to privacy while the window stays on Models; only present() reads
        // it again, so the tab does not jump under the user.
        f.preferences->setSettingsTab("privacy"); // "Privacy and Models…"
        QCOMPARE(v->tabs()->currentIndex(), 2);
        v->present();
        QCOMPARE(v->tabs()->currentIndex(), 1);
        QVERIFY(v->isVisible());
    }

    // The window takes the size of the tab on show: 460 wide; the signed-out page 180 high.
    void sizes() {
        // An empty account makes a signed-out model, so Privacy and Models show their placeholders
        // in place of the forms.
        f.makeModel(QString());
        SettingsView* v = present("privacy");
        QTRY_COMPARE(v->privacyTab()->currentWidget(), v->privacyTab()->signedOut());
        QCOMPARE(v->privacyTab()->currentWidget()->size(), QSize(460, 180));
        QVERIFY(showing(v, "Sign in to choose how Tesmor handles your messages."));
        // Both placeholders have the same size, so moving from Privacy to Models must leave the
        // window's height as it is. General needs more room, and its growth is waited for because
        // the layout settles through events.
        const int signedOutHeight = v->height();
        v->present();
        f.preferences->setSettingsTab("models");
        v->present();
        QVERIFY(showing(v, "Sign in to choose which models Tesmor uses."));
        QCOMPARE(v->height(), signedOutHeight);
        f.preferences->setSettingsTab("general");
        v->present();
        QTRY_VERIFY(v->height() > signedOutHeight);
        QCOMPARE(v->general()->width(), 460);
    }

    // ---- General ----

    // Dark applies and stores on a click; showing the tab applies nothing.
    void theme() {
        f.preferences->setAppearance("light");
        // Attached after "light" was stored, so both spies count only what showing the tab does,
        // which has to be nothing.
        QSignalSpy writes(f.preferences.get(), &Preferences::appearanceChanged);
        QSignalSpy tones(f.theme.get(), &Theme::changed);
        SettingsView* v = present("general");
        QCOMPARE(v->general()->themePicker()->selected(), 1);
        QCOMPARE(writes.size(), 0);
        QCOMPARE(tones.size(), 0);
        QCOMPARE(v->general()->themePicker()->option(2)->text(), QString("Dark"));
        // The picker's options are System, Light and Dark, at 0, 1 and 2. One click has to reach
        // three places: the stored preference, the tone that Ink hands out and the application's
        // palette.
        v->general()->themePicker()->option(2)->click();
        QCOMPARE(f.preferences->appearance(), QString("dark"));
        QCOMPARE(Ink::tone(), Tone::Dark);
        QCOMPARE(QApplication::palette().color(QPalette::Window), Ink::color(Ink::Page, Tone::Dark));
        // System follows the desktop again (light here).
        v->general()->themePicker()->option(0)->click();
        QCOMPARE(f.preferences->appearance(), QString("system"));
        QCOMPARE(Ink::tone(), Tone::Light);
        // A stored text that is no value selects nothing.
        f.preferences->setAppearance("Dark");
        QCOMPARE(v->general()->themePicker()->selected(), -1);
    }

    // The email comes first, then the name, then "You" when there is neither. Markup in a name is
    // returned as it is, neither escaped nor stripped, so the label that shows it has to use plain
    // text.
    void accountTexts_data() {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<QString>("shown");
        QTest::newRow("email") << Profile{"s", QString("Sam"), QString("sam@x.test"), {}} << "sam@x.test";
        QTest::newRow("name") << Profile{"s", QString("Sam"), {}, {}} << "Sam";
        QTest::newRow("neither") << Profile{"s", {}, {}, {}} << "You";
        QTest::newRow("markup") << Profile{"s", QString("<img src=x onerror=alert(1)> & co"), {}, {}}
                                << "<img src=x onerror=alert(1)> & co";
    }
    void accountTexts() {
        QFETCH(Profile, profile);
        QFETCH(QString, shown);
        QCOMPARE(GeneralSettings::accountText(profile), shown);
    }

    // Signed in: who, and Sign Out; signed out: the sign-in button; switching while open.
    void account() {
        f.identity()->setProfile(QJsonObject{{"sub", "alice"}, {"name", "<b>Alice</b> & co"}});
        f.makeModel(QString());
        SettingsView* v = present("general");
        QVERIFY(v->general()->signInButton()->isVisibleTo(v));
        QVERIFY(!v->general()->signOutButton()->isVisibleTo(v));
        // The window is already open, so the account part has to swap its buttons in place without
        // another present().
        f.signIn("alice", "<b>Alice</b> & co");
        QTRY_VERIFY(v->general()->signOutButton()->isVisibleTo(v));
        QCOMPARE(v->general()->accountLabel()->text(), QString("alice@tesmor.test"));
        auto* avatar = v->general()->findChild<Avatar*>();
        QVERIFY(avatar && avatar->profile());
        QCOMPARE(avatar->profile()->sub, QString("alice"));
        QCOMPARE(avatar->size(), QSize(20, 20));
        v->general()->signOutButton()->click();
        QVERIFY(!f.model->auth()->isSignedIn());
        QVERIFY(v->general()->signInButton()->isVisibleTo(v));
        QCOMPARE(sheettest::richLabels(v), QStringList());
    }

    // Delete All: disabled with no stored chats (a private chat does not count); the
    // confirmation defaults to Cancel, for Return and Escape alike; confirming clears the
    // selection first, then the chats.
    void deleteAll() {
        SettingsView* v = present("general");
        QPushButton* button = v->general()->deleteAllButton();
        QVERIFY(!button->isEnabled());
        // A private chat exists only beside the stored ones, so the button must stay disabled
        // while it is the only chat there is.
        f.model->newPrivateChat();
        QVERIFY(f.model->store()->privateChat());
        QVERIFY(!button->isEnabled());

        f.model->store()->create("one");
        const QString kept = f.model->store()->create("two");
        QVERIFY(button->isEnabled());
        f.model->setSelection(kept);
        QVERIFY(!f.model->store()->privateChat()); // leaving it ended it

        // The two keys reach Cancel by different ways: Return presses the default button, Escape
        // the one the box takes as its escape button. Each round waits until the box is gone, so
        // the next click opens a new one, and checks that both chats and the selection are still
        // there.
        for (const int key : {int(Qt::Key_Return), int(Qt::Key_Escape)}) {
            button->click();
            QMessageBox* box = v->general()->confirmation();
            QVERIFY(box);
            QCOMPARE(box->windowModality(), Qt::WindowModal);
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
            QCOMPARE(box->text(), QString("Delete all chats everywhere?"));
            QCOMPARE(box->informativeText(), QString("This can’t be undone."));
            QTest::keyClick(box, Qt::Key(key));
            QTRY_VERIFY(!v->general()->confirmation());
            QCOMPARE(f.model->store()->chats().size(), 2);
            QCOMPARE(f.model->selection(), std::optional(kept));
        }

        button->click();
        QMessageBox* box = v->general()->confirmation();
        QStringList order;
        // The selection has to be cleared while its chat still exists; in the other order it would
        // name a chat that is already gone. The exact list also means that each signal comes once.
        connect(f.model.get(), &AppModel::selectionChanged, this, [&] { order << "selection"; });
        connect(f.model->store(), &ChatStore::chatsChanged, this, [&] { order << "chats"; });
        QAbstractButton* remove = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Delete All")
                remove = b;
        QVERIFY(remove);
        remove->click();
        QCOMPARE(order, (QStringList{"selection", "chats"}));
        QVERIFY(f.model->store()->chats().isEmpty());
        QVERIFY(!button->isEnabled());
        // The lambdas refer to the local list, while their context, the test object, lives on.
        // Left connected, a later signal would write to a list that no longer exists.
        disconnect(f.model.get(), nullptr, this, nullptr);
        disconnect(f.model->store(), nullptr, this, nullptr);
    }

    // "Show in File Manager" makes the folder before any chat was saved, then reveals it.
    void showInFileManager() {
        SettingsView* v = present("general");
        const QString folder = f.model->store()->directory();
        QVERIFY(!QDir(folder).exists());
        v->general()->revealButton()->click();
        QCOMPARE(revealed, QStringList{folder});
        QVERIFY(QDir(folder).exists());
        QVERIFY(showing(v, GeneralSettings::dataFooter("tesmor.chat")));
    }

    // ---- Status, Privacy and Models ----

    void statusLines_data() {
        // An error takes precedence over the note about saving, even where saving is off. With
        // saving on and no error there is no line at all, which the empty text stands for.
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text"); // empty: nothing shown
        QTest::addColumn<bool>("isError");
        QTest::newRow("error and disabled") << std::optional<QString>("Nope") << false << "Nope" << true;
        QTest::newRow("error") << std::optional<QString>("Nope") << true << "Nope" << true;
        QTest::newRow("disabled") << std::optional<QString>() << false
                                  << "Settings can’t be saved on this deployment." << false;
        QTest::newRow("nothing") << std::optional<QString>() << true << "" << false;
    }
    void statusLines() {
        QFETCH(std::optional<QString>, error);
        QFETCH(bool, enabled);
        QFETCH(QString, text);
        QFETCH(bool, isError);
        const auto line = SettingsStatus::lineFor(error, enabled);
        QCOMPARE(line.has_value(), !text.isEmpty());
        if (line) {
            QCOMPARE(line->text, text);
            QCOMPARE(line->isError, isError);
        }
    }

    void modelSections() {
        QList<ModelOption> models;
        // The options are deliberately out of order. Sections come in their own fixed order, so
        // Chat precedes Music although music was given first; inside a section the given order
        // stays, hence b before d. "c" is of a kind that no section takes and disappears.
        for (const auto& o : {option("a", "music"), option("b", "chat"), option("c", "speech"),
                              option("d", "chat"), option("e", "image")})
            models << *ModelOption::fromJson(o);
        const auto sections = ModelSettings::sections(models);
        QStringList shape;
        for (const auto& s : sections) {
            QStringList ids;
            for (const auto& o : s.options)
                ids << o.id;
            shape << s.title + ":" + ids.join(",");
        }
        QCOMPARE(shape, (QStringList{"Chat:b,d", "Images:e", "Music:a"}));
        QVERIFY(PrivacySettings::description(2).endsWith(". +2 credits per message."));
        using S = ModelSettings::Status;
        // While the first flag is set and there is no error, the state is Loading whatever the
        // last flag says; an error turns it into Line. With the first flag clear, it is Line when
        // the last flag is false, for the note, and None when there is nothing to say.
        QCOMPARE(ModelSettings::statusFor(true, std::nullopt, true), S::Loading);
        QCOMPARE(ModelSettings::statusFor(true, std::nullopt, false), S::Loading);
        QCOMPARE(ModelSettings::statusFor(true, QString("x"), true), S::Line);
        QCOMPARE(ModelSettings::statusFor(false, std::nullopt, false), S::Line);
        QCOMPARE(ModelSettings::statusFor(false, std::nullopt, true), S::None);
    }

    // Before the reply the switches are off and disabled and Models shows only its loading row;
    // Privacy then Models before the reply asks once.
    void beforeTheReply() {
        // Markup in both the name and the lab, to show that text from the service reaches the
        // labels unchanged and is not rendered.
        QJsonObject hostile = option("evil", "chat", "<i>R&D</i>");
        hostile.insert("name", "<b>Bold</b> & <img src=x>");
        DevReply held = settingsReply(QJsonArray{option("swift", "chat"), option("odd", "speech"),
                                                 option("pix", "image", QJsonValue("")), hostile},
                                      true);
        held.hold = true;
        // Scripted before present(), because showing the Privacy tab is what sends the request.
        f.service.script("GET", "/api/settings", held);
        SettingsView* v = present("privacy");
        QTRY_COMPARE(f.service.heldCount(), 1);
        QCheckBox* anonymize = v->privacy()->anonymizeSwitch();
        QVERIFY(!anonymize->isChecked());
        QVERIFY(!anonymize->isEnabled());
        f.preferences->setSettingsTab("models");
        v->present();
        QVERIFY(v->models()->loadingRow()->isVisibleTo(v->models()));
        QVERIFY(!v->models()->switchFor("swift"));
        QVERIFY(showing(v->models(), "Loading models…"));
        // The Models tab needs the same settings, but a load is already under way, so it waits for
        // that one and does not send its own.
        QCOMPARE(f.service.countOf("GET", "/api/settings"), 1);

        f.service.release();
        QTRY_VERIFY(v->models()->switchFor("swift"));
        QCOMPARE(f.service.countOf("GET", "/api/settings"), 1);
        QVERIFY(!v->models()->loadingRow()->isVisibleTo(v->models()));
        QVERIFY(!v->models()->switchFor("odd")); // a kind no section shows
        QVERIFY(v->models()->switchFor("swift")->isEnabled());
        QVERIFY(v->models()->switchFor("swift")->isChecked());
        QVERIFY(showing(v->models(), "Name pix"));
        QVERIFY(showing(v->models(), "<b>Bold</b> & <img src=x>"));
        QVERIFY(showing(v->models(), "<i>R&D</i>"));
        QCOMPARE(sheettest::richLabels(v->models()), QStringList());
        QVERIFY(!showing(v->models(), "")); // an empty lab has no line of its own
        // The reply had anonymize on, so the switch that started off and disabled now follows it,
        // although Models is the tab in front.
        QVERIFY(anonymize->isChecked());
        QVERIFY(anonymize->isEnabled());
        QVERIFY(showing(v->privacy(), PrivacySettings::description(2)));
        QVERIFY(showing(v->privacy(), "Ctrl+Shift+N"));
    }

    // A save the service refuses flips the switch back and shows the error in red.
    void aRejectedSaveFlipsBack() {
        // Both replies are scripted with -1 so that they last: Models loads the settings again
        // when shown, and each of the two tabs tries a save of its own.
        f.service.script("GET", "/api/settings", settingsReply(QJsonArray{option("swift", "chat")}), -1);
        f.service.script("PUT", "/api/settings",
                         DevReply::json(500, QJsonObject{{"error", "<b>No</b> saving & today"}}), -1);
        SettingsView* v = present("privacy");
        QCheckBox* anonymize = v->privacy()->anonymizeSwitch();
        QTRY_VERIFY(anonymize->isEnabled());
        // The switch moves on the click, before the service has answered, and goes back only when
        // the refusal arrives. Hence the plain check first and the waiting one after it.
        anonymize->click();
        QVERIFY(anonymize->isChecked()); // at once
        QTRY_VERIFY(!anonymize->isChecked());
        SettingsStatus* status = v->privacy()->status();
        QVERIFY(status->isVisibleTo(v->privacy()));
        QCOMPARE(status->text(), QString("<b>No</b> saving & today"));
        QCOMPARE(status->textFormat(), Qt::PlainText);
        QCOMPARE(status->palette().color(QPalette::WindowText), sheets::colorOf(sheets::TextInk::Error));

        f.preferences->setSettingsTab("models");
        v->present();
        // Showing the tab loads again; a load that succeeds clears the error, so let it end first.
        QTRY_VERIFY(!f.model->settings()->loading());
        QCheckBox* swift = v->models()->switchFor("swift");
        QVERIFY(swift->isChecked());
        swift->click();
        QVERIFY(!swift->isChecked());
        QVERIFY(!v->models()->status()->isVisibleTo(v->models())); // cleared by the change
        // The same round as on Privacy: off at once, back on with the refusal, and the error line
        // returns, this time on the Models tab.
        QTRY_VERIFY(swift->isChecked());
        QTRY_VERIFY(v->models()->status()->isVisibleTo(v->models()));
        QCOMPARE(v->models()->status()->text(), QString("<b>No</b> saving & today"));
        QCOMPARE(sheettest::richLabels(v), QStringList());
    }

    // Settings not kept on this deployment: every switch disabled, the note instead.
    void notKeptHere() {
        f.accounts()->settingsEnabled = false;
        SettingsView* v = present("privacy");
        // The switches are disabled before the reply too, so without this wait the checks below
        // would pass for the wrong reason.
        QTRY_VERIFY(f.model->settings()->settings());
        QVERIFY(!v->privacy()->anonymizeSwitch()->isEnabled());
        QVERIFY(showing(v->privacy(), "Settings can’t be saved on this deployment."));
        f.preferences->setSettingsTab("models");
        v->present();
        QVERIFY(showing(v->models(), "Settings can’t be saved on this deployment."));
        QVERIFY(!v->models()->switchFor("swift")->isEnabled());
    }

    // Signing in while the tab is open turns the placeholder into the form, which loads.
    void theFormLoadsWhenThePlaceholderTurnsIntoIt() {
        f.makeModel(QString());
        SettingsView* v = present("models");
        QCOMPARE(v->modelsTab()->currentWidget(), v->modelsTab()->signedOut());
        // The placeholder needs no settings, so nothing may be asked while nobody is signed in.
        QCOMPARE(f.service.countOf("GET", "/api/settings"), 0);
        f.signIn("alice", "Alice");
        // Not waited for: the form must be in place when signIn() returns, and only its contents
        // come later with the reply.
        QCOMPARE(v->modelsTab()->currentWidget(), v->modelsTab()->form());
        QTRY_VERIFY(v->models()->switchFor("swift"));
        QVERIFY(f.service.countOf("GET", "/api/settings") >= 1);
    }

    // As a new user would: turn a model off, see it stay off at the service, then go Dark.
    void turnAModelOffAndGoDark() {
        SettingsView* v = present("models");
        QTRY_VERIFY(v->models()->switchFor("deep"));
        QTRY_VERIFY(v->models()->switchFor("deep")->isEnabled());
        v->models()->switchFor("deep")->click();
        // One switch covers all the ids of its option, so turning "deep" off has to store both
        // dev-deep and dev-deep-mini at the service.
        QTRY_COMPARE(f.accounts()->account("alice").disabledModels,
                     (QStringList{"dev-deep", "dev-deep-mini"}));
        QVERIFY(!v->models()->switchFor("deep")->isChecked());
        v->tabs()->setCurrentIndex(0);
        v->general()->themePicker()->option(2)->click();
        QCOMPARE(Ink::tone(), Tone::Dark);
        f.preferences->setAppearance("light");
    }

    // Every control named; the keyboard reaches each in every tab.
    void keyboardAndNames() {
        SettingsView* v = present("general");
        // Delete All is disabled without a stored chat, and a disabled button takes no keyboard
        // focus, so a chat is needed for it to count among the controls reached.
        f.model->store()->create("a chat");
        for (int tab = 0; tab < 3; ++tab) {
            v->tabs()->setCurrentIndex(tab);
            // General is complete without the service. The other two tabs have to wait for the
            // settings, since their switches are missing or disabled until then.
            QTRY_VERIFY(tab == 0 || f.model->settings()->settings());
            QCoreApplication::processEvents();
            QWidget* page = v->tabs()->currentWidget();
            QCOMPARE(sheettest::unnamed(page), QStringList());
            // The chain is taken over the whole window but the controls from the current page, so
            // each control must be reachable from where the user really tabs. A failure names the
            // class of the control left out.
            const auto chain = sheettest::tabChain(v);
            for (QWidget* control : sheettest::keyboardControls(page))
                QVERIFY2(chain.contains(control), control->metaObject()->className());
        }
    }
};

QTEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
