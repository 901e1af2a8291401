/*
 * Checks how API keys are made, listed, copied and revoked, and above all how long a key's secret
 * lives. The first tests use KeysSheetModel by itself: they call load(), create() or revoke(),
 * wait for the test service to answer, and compare the model with the service's own list. The
 * later ones open the KeysSheet widget and work it by keyboard and clicks. Both kinds share one
 * fixture that is started once, while the window, the model and the key list are made new before
 * each test.
 */
#include "views/KeysSheet.h"
#include "views/KeysSheetModel.h"
#include "views/SheetsFixture.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPushButton>

using namespace tesmor;

namespace {

// Also true for an empty string, so a caller that must tell overwritten text from missing text has
// to check the length too.
bool allZero(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() == 0; });
}

} // namespace

class TestKeysSheet : public QObject {
    Q_OBJECT
    sheettest::Fixture f;
    // Parent of the sheets. cleanup() drops it, and a sheet that is still there goes with it.
    std::unique_ptr<QWidget> window;

    // The sheet as the main window shows it, with its first list in.
    QPointer<KeysSheet> present() {
        // Tells the model which sheet is open, so that closing has something to clear;
        // aCreateReleasedAfterClose() checks that it does.
        f.model->setSheet(AppModel::Sheet::Keys);
        QPointer<KeysSheet> sheet = new KeysSheet(f.model.get(), window.get());
        sheet->open();
        // QTRY_VERIFY returns without a value when it fails, which does not compile in a function
        // that returns a sheet. Inside the lambda it does, and after a timeout the sheet is still
        // handed back.
        [&] { QTRY_VERIFY(!sheet->state()->loading()); }();
        return sheet;
    }

    // The service's list by reference. Tests read it to see what arrived, or add to it behind the
    // model's back.
    QList<AccountModule::Key>& serviceKeys() { return f.accounts()->account("alice").keys; }

    // Returns as soon as the request is started, so the list may still be on its way. Tests that
    // depend on it wait for loading() to end.
    std::unique_ptr<KeysSheetModel> shown() {
        auto keys = std::make_unique<KeysSheetModel>(f.model.get());
        keys->load();
        return keys;
    }

private slots:
    void cleanupTestCase() { f.finish(); }
    void initTestCase() {
        // Dates in the key lines follow the locale, so a fixed default keeps the texts the same on
        // each machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(f.start());
    }
    void cleanup() {
        window.reset();
        // Carries out deletions that are still pending, so a widget of this test does not turn up
        // when the next one searches all widgets.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void init() {
        window = std::make_unique<QWidget>();
        window->resize(1100, 760);
        window->show();
        f.makeModel();
        // The keys and the switch belong to the service, which outlives each test's model, so they
        // are put back by hand.
        serviceKeys().clear();
        f.accounts()->keysEnabled = true;
    }

    // Tabs and Unicode space separators are taken off both ends, and trimming stops at anything
    // else. In " \nname\n " one space goes from each end and both line breaks stay, where
    // QString::trimmed() would take them too. A name with nothing left becomes "Default".
    void names_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("spaces around") << "  production  "
                                       << "production";
        QTest::newRow("tabs around") << "\tci\t"
                                     << "ci";
        QTest::newRow("other spaces (Zs)") << QString::fromUtf8("\u00a0\u3000\u2003name\u202f") << "name";
        QTest::newRow("line breaks stay") << " \nname\n "
                                          << "\nname\n";
        QTest::newRow("inner spaces stay") << " my  key "
                                           << "my  key";
        QTest::newRow("zero-width space stays")
            << QString::fromUtf8("\u200bkey") << QString::fromUtf8("\u200bkey");
        QTest::newRow("empty") << ""
                               << "Default";
        QTest::newRow("spaces only") << " \t \u00a0"
                                     << "Default";
    }
    void names() {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QCOMPARE(KeysSheetModel::keyName(typed), sent);
    }

    // A key made from the field reaches the service under the trimmed name; its secret shows
    // once, the field empties and the list is read again.
    void createShowsTheSecret() {
        auto keys = shown();
        QTRY_VERIFY(!keys->loading());
        QVERIFY(keys->keys().isEmpty());
        keys->setName("  production  ");
        keys->create();
        QTRY_VERIFY(keys->fresh());
        QCOMPARE(serviceKeys().size(), 1);
        QCOMPARE(serviceKeys()[0].name, QString("production"));
        QCOMPARE(keys->fresh()->secret, serviceKeys()[0].secret);
        QVERIFY(keys->fresh()->secret.startsWith(KeysSheetModel::keyPrefix()));
        QCOMPARE(keys->name(), QString());
        QVERIFY(!keys->copied());
        // The list comes with a further request after the create's own reply, so it is waited for
        // separately from fresh().
        QTRY_COMPARE(keys->keys().size(), 1);
        QCOMPARE(keys->keys()[0].name, QString("production"));
        QVERIFY(!keys->loading());

        keys->create(); // an empty field
        QTRY_COMPARE(serviceKeys().size(), 2);
        QCOMPARE(serviceKeys()[1].name, QString("Default"));
    }

    void copyMarksTheClipboardAndResetsOnTheNextKey() {
        auto keys = shown();
        keys->create();
        QTRY_VERIFY(keys->fresh());
        keys->copy();
        QVERIFY(keys->copied());
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(mime->text(), keys->fresh()->secret);
        // Clipboard managers that know this hint, KDE's among them, keep an entry marked "secret"
        // out of their history.
        QCOMPARE(mime->data("x-kde-passwordManagerHint"), QByteArray("secret"));

        const QString first = keys->fresh()->secret;
        keys->create();
        // The first key stays on show until the second reply is in, so waiting for fresh() to be
        // set would end at once. The wait is for a different secret.
        QTRY_VERIFY(keys->fresh()->secret != first);
        QVERIFY(!keys->copied());
    }

    // Key storage switched off: the flag comes from the list, and a create is still sent; its
    // refusal shows as the error.
    void keysOff() {
        f.accounts()->keysEnabled = false;
        auto keys = shown();
        QTRY_VERIFY(!keys->loading());
        QVERIFY(!keys->enabled());
        keys->setName("kept");
        keys->create();
        QTRY_VERIFY(keys->error());
        QCOMPARE(*keys->error(), QString("Key storage is not configured."));
        QCOMPARE(f.sent("POST", "/api/keys").size(), 1);
        // A refused create leaves the name in the field, where a successful one empties it.
        QCOMPARE(keys->name(), QString("kept"));
        QVERIFY(!keys->fresh());
    }

    void aListWithoutTheFlagCountsAsEnabled() {
        // The reply has a list but no flag. The missing flag reads as true and is not an error.
        f.service.script("GET", "/api/keys", DevReply::json(200, QJsonObject{{"keys", QJsonArray()}}));
        auto keys = shown();
        QTRY_VERIFY(!keys->loading());
        QVERIFY(keys->enabled());
        QVERIFY(!keys->error());
    }

    // A failed first list: the error, no loading mark, and an empty list under it. A later
    // success clears the error only through a create.
    void aFailedFirstLoad() {
        // A scripted reply serves one request. The list read after the create below is answered by
        // the service itself and brings the new key.
        f.service.script("GET", "/api/keys",
                         DevReply::json(500, QJsonObject{{"error", "Keys are resting."}}));
        auto keys = shown();
        QTRY_VERIFY(!keys->loading());
        QCOMPARE(keys->error(), std::optional<QString>("Keys are resting."));
        QVERIFY(keys->keys().isEmpty());
        // With no list there is no flag to go by, so key storage still counts as switched on.
        QVERIFY(keys->enabled());

        keys->create();
        QTRY_VERIFY(keys->fresh());
        QVERIFY(!keys->error());
        QTRY_COMPARE(keys->keys().size(), 1);
    }

    void revokeAsksNothingAndRelists() {
        auto keys = shown();
        keys->create();
        QTRY_COMPARE(keys->keys().size(), 1);
        KeysListModel list(keys.get());
        // Watches the model's signals and structure for the rest of the test, and reports rows
        // that change without the proper notice as test failures.
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(list.rowCount(), 1);
        QVERIFY(!list.index(0).data(KeysListModel::RevokedRole).toBool());

        keys->revoke(keys->keys()[0]);
        // Revoking marks a key and does not remove it: the row stays and gains a revoked time.
        QTRY_VERIFY(keys->keys()[0].revokedAt);
        QCOMPARE(f.sent("DELETE", "/api/keys").size(), 1);
        QCOMPARE(f.sent("DELETE", "/api/keys")[0].json().toObject().value("id").toString(),
                 serviceKeys()[0].id);
        QVERIFY(list.index(0).data(KeysListModel::RevokedRole).toBool());
        QVERIFY(list.index(0).data(KeysListModel::KeyLineRole).toString().endsWith(" · revoked"));

        // A failed revoke shows its error and leaves the row.
        f.service.script("DELETE", "/api/keys", DevReply::json(404, QJsonObject{{"error", "Key not found"}}));
        // A key made up on the spot. What counts is the scripted 404, after which the listed key
        // must still be there.
        keys->revoke(APIKey{"gone", "x", "tsm_x", 0, {}, {}});
        QTRY_COMPARE(keys->error(), std::optional<QString>("Key not found"));
        QCOMPARE(list.rowCount(), 1);
    }

    // Two quick creates make two keys; the reply that arrives last is the one on show.
    void twoQuickCreates() {
        auto keys = shown();
        QTRY_VERIFY(!keys->loading());
        // This scripted reply puts no key into the service's list, so the list grows to one
        // through the second create alone.
        DevReply first = DevReply::json(200, QJsonObject{{"key", QJsonObject{{"secret", "tsm_first"}}}});
        first.hold = true;
        f.service.script("POST", "/api/keys", first);
        keys->create();
        QTRY_COMPARE(f.service.heldCount(), 1);
        keys->create();
        QTRY_COMPARE(serviceKeys().size(), 1); // the second went through to the service
        QTRY_VERIFY(keys->fresh());
        QCOMPARE(keys->fresh()->secret, serviceKeys()[0].secret);
        f.service.release();
        QTRY_COMPARE(keys->fresh()->secret, QString("tsm_first"));
    }

    void keyLines_data() {
        QTest::addColumn<APIKey>("key");
        QTest::addColumn<QString>("line");
        // Milliseconds since 1970. Noon lies far from both ends of the day, so most time zones
        // give the same date.
        const double jan5 = 1767614400000.0; // 2026-01-05 12:00 UTC
        QTest::newRow("live") << APIKey{"k1", "n", "tsm_ab12", jan5, {}, {}} << "tsm_ab12… · Jan 5, 2026";
        QTest::newRow("revoked") << APIKey{"k1", "n", "tsm_ab12", jan5, jan5 + 1, {}}
                                 << "tsm_ab12… · Jan 5, 2026 · revoked";
        // 1e300 milliseconds is beyond what a QDateTime can hold. The date comes out empty and the
        // separator stays.
        QTest::newRow("a time no date holds") << APIKey{"k1", "n", "p", 1e300, {}, {}} << "p… · ";
    }
    void keyLines() {
        QFETCH(APIKey, key);
        QFETCH(QString, line);
        QCOMPARE(KeysSheetModel::keyLine(key, QLocale(QLocale::English, QLocale::UnitedStates)), line);
    }

    void theUsageExample() {
        // The address ends in a slash, yet the command must have a single one before "v1".
        const QStringList lines = KeysSheetModel::example(QUrl("https://tesmor.example/")).split('\n');
        QCOMPARE(lines, (QStringList{
                            "curl https://tesmor.example/v1/chat \\",
                            "  -H \"Authorization: Bearer tsm_…\" \\",
                            "  -H \"Content-Type: application/json\" \\",
                            "  -d '{\"messages\":[{\"role\":\"user\",\"content\":\"Hello, Tesmor\"}]}'",
                        }));
    }

    // The secret reaches no log line, not even through a failure, and closing overwrites it.
    void theSecretIsNeverLoggedAndIsOverwrittenOnClose() {
        // Capturing starts before the model exists, so what is logged while loading and creating
        // is included.
        sheettest::LogCapture log;
        auto keys = shown();
        keys->create();
        QTRY_VERIFY(keys->fresh());
        const QString secret = serviceKeys()[0].secret; // the service's own copy
        // Qt strings share their characters until one of them is written to. An ordinary write to
        // the model's string would detach and leave this copy intact, so zeros seen here later
        // mean that the shared characters were overwritten in place.
        QString shared = keys->fresh()->secret;         // shares the model's characters
        keys->copy();

        // A reply that carries a secret but cannot be read.
        f.service.script(
            "POST", "/api/keys",
            DevReply::json(200, QJsonObject{{"key", QJsonObject{{"secret", "tsm_LEAKED"}, {"id", 7}}}}));
        // The reply fails on its id, which is a number. A reply with a secret alone is accepted,
        // as twoQuickCreates() shows.
        keys->create();
        QTRY_VERIFY(keys->error());
        QVERIFY(!keys->error()->contains("tsm_LEAKED"));

        keys->close();
        QVERIFY(!keys->fresh());
        // Overwriting keeps the length. Comparing it first rules out an empty string, for which
        // allZero() would be true as well.
        QCOMPARE(shared.size(), secret.size());
        QVERIFY(allZero(shared));
        // The model is destroyed before the log is read, so anything logged on the way out counts
        // too.
        keys.reset();
        QVERIFY(!log.mentions(secret));
        QVERIFY(!log.mentions("tsm_LEAKED"));
        // Secrets begin with this prefix, so the check also catches one that was logged cut short.
        QVERIFY(!log.mentions(KeysSheetModel::keyPrefix()));
    }

    // A create answered after the sheet closed: the key exists, its secret is never shown, and
    // the list request of the presentation is dropped too.
    void aCreateAnsweredAfterCloseIsDroppedUnseen() {
        DevReply heldList = DevReply::json(200, QJsonObject{{"keys", QJsonArray()}});
        heldList.hold = true;
        f.service.script("GET", "/api/keys", heldList);
        DevReply heldKey = DevReply::json(200, QJsonObject{{"key", QJsonObject{{"secret", "tsm_late"}}}});
        heldKey.hold = true;
        f.service.script("POST", "/api/keys", heldKey);

        auto keys = shown();
        keys->create();
        // Both the list and the create must have reached the service before close(), or the test
        // would not be about late replies.
        QTRY_COMPARE(f.service.heldCount(), 2);
        // The spies start after the requests went out and before close(), so a count of zero means
        // that neither closing nor the late replies announced a change.
        QSignalSpy freshChanges(keys.get(), &KeysSheetModel::freshChanged);
        QSignalSpy keysChanges(keys.get(), &KeysSheetModel::keysChanged);
        keys->close();
        f.service.release();
        // Nothing is expected to happen, so there is no condition to wait for; the released
        // replies just get time to arrive.
        QTest::qWait(100);
        QVERIFY(!keys->fresh());
        QCOMPARE(freshChanges.size(), 0);
        QCOMPARE(keysChanges.size(), 0);
        // The dropped list reply does not end the loading mark either: the closed model stays as
        // it was.
        QVERIFY(keys->loading());

        // Nothing starts after close.
        keys->create();
        keys->load();
        QTest::qWait(50);
        QCOMPARE(f.sent("POST", "/api/keys").size(), 1);
        QCOMPARE(f.sent("GET", "/api/keys").size(), 1);
    }

    // ---- The sheet ----

    // Return in the name field creates a key and nothing else; the secret shows in full in a
    // read-only field; Copy marks the clipboard; closing leaves it nowhere, and no log line of
    // any of it (a failed create included) holds it.
    void theSecretOnScreen() {
        sheettest::LogCapture log;
        QPointer<KeysSheet> sheet = present();
        QAbstractItemModelTester tester(sheet->list(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        sheet->nameField()->setFocus();
        QTest::keyClicks(sheet->nameField(), "  laptop ");
        QTest::keyClick(sheet->nameField(), Qt::Key_Return);
        // Return in a dialog can press its default button and close it. The sheet still being open
        // shows that the name field kept the key press to itself.
        QVERIFY(sheet->isVisible());
        QTRY_COMPARE(serviceKeys().size(), 1);
        QCOMPARE(serviceKeys()[0].name, QString("laptop"));
        const QString secret = serviceKeys()[0].secret;
        QTRY_COMPARE(sheet->secretField()->text(), secret);
        QVERIFY(sheet->secretField()->isReadOnly());
        QVERIFY(sheet->secretField()->isVisibleTo(sheet));
        QCOMPARE(sheet->nameField()->text(), QString());
        QTRY_COMPARE(sheet->list()->rowCount(), 1);

        QCOMPARE(sheet->copyButton()->text(), QString("Copy"));
        sheet->copyButton()->click();
        QCOMPARE(sheet->copyButton()->text(), QString("Copied"));
        QCOMPARE(QGuiApplication::clipboard()->text(), secret);
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"),
                 QByteArray("secret"));
        // Ctrl+C in the field copies the same way, hint and all.
        QGuiApplication::clipboard()->clear();
        // The clipboard was just cleared, so the hint must come from this key press. A plain
        // QLineEdit would copy the text without it.
        sheet->secretField()->setFocus();
        sheet->secretField()->selectAll();
        QTest::keyClick(sheet->secretField(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"),
                 QByteArray("secret"));

        f.service.script(
            "POST", "/api/keys",
            DevReply::json(200, QJsonObject{{"key", QJsonObject{{"secret", "tsm_BROKEN"}, {"id", 1}}}}));
        sheet->createButton()->click();
        QTRY_VERIFY(sheet->state()->error());
        QCOMPARE(sheet->secretField()->text(), secret); // a failed create keeps the key on show

        // Shares its characters with the field, so the zeros below show that the text behind the
        // field was overwritten and not merely cleared.
        QString shared = sheet->secretField()->text();
        QTest::keyClick(sheet.data(), Qt::Key_Escape);
        QVERIFY(!sheet->isVisible());
        QVERIFY(!sheet->state()->fresh());
        QVERIFY(std::all_of(shared.cbegin(), shared.cend(), [](QChar c) { return c.unicode() == 0; }));
        // Searches the whole application, since the secret could have been passed on to another
        // widget. The search comes before the pending deletion is carried out, so the closed
        // sheet's own fields are covered as well.
        for (QWidget* w : QApplication::allWidgets())
            for (const QString& text : sheettest::shownTexts(w))
                QVERIFY2(!text.contains(secret), w->metaObject()->className());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(sheet.isNull());
        QVERIFY(!log.mentions(secret));
        QVERIFY(!log.mentions("tsm_BROKEN"));
    }

    // A create answered after the sheet closed shows nothing and leaves nothing.
    void aCreateReleasedAfterClose() {
        QPointer<KeysSheet> sheet = present();
        DevReply held = DevReply::json(200, QJsonObject{{"key", QJsonObject{{"secret", "tsm_afterwards"}}}});
        held.hold = true;
        f.service.script("POST", "/api/keys", held);
        sheet->createButton()->click();
        QTRY_COMPARE(f.service.heldCount(), 1);
        sheet->doneButton()->click();
        // Deletes the sheet while its request is still held, so the reply arrives with no sheet
        // left to take it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(sheet.isNull());
        f.service.release();
        QTest::qWait(100);
        for (QWidget* w : QApplication::allWidgets())
            for (const QString& text : sheettest::shownTexts(w))
                QVERIFY(!text.contains("tsm_afterwards"));
        // Done must also have cleared the sheet that present() set on the model.
        QCOMPARE(f.model->sheet(), std::nullopt);
    }

    // Keys off: the note, a disabled button, and Return still asks the service.
    void keysOffOnScreen() {
        // Switched off before the sheet opens, because the sheet learns of it from its first list.
        f.accounts()->keysEnabled = false;
        QPointer<KeysSheet> sheet = present();
        QVERIFY(!sheet->createButton()->isEnabled());
        QVERIFY(sheet->nameField()->isEnabled());
        QVERIFY(sheettest::shownTexts(sheet).contains("Key storage isn’t configured on this deployment."));
        sheet->nameField()->setFocus();
        QTest::keyClick(sheet->nameField(), Qt::Key_Return);
        QTRY_COMPARE(f.sent("POST", "/api/keys").size(), 1);
        QTRY_VERIFY(sheet->state()->error());
        QVERIFY(sheet->isVisible());
    }

    // A failed first list: the error above "No keys yet.", no loading mark.
    void aFailedFirstLoadOnScreen() {
        f.service.script("GET", "/api/keys",
                         DevReply::json(500, QJsonObject{{"error", "<b>Down</b> & out"}}));
        QPointer<KeysSheet> sheet = present();
        QLabel* error = nullptr;
        QLabel* empty = nullptr;
        // The labels are found by their exact text, so a message drawn without its tags, or
        // changed in any way, would leave the pointer null.
        for (QLabel* l : sheet->findChildren<QLabel*>()) {
            if (l->text() == "<b>Down</b> & out" && l->isVisibleTo(sheet))
                error = l;
            if (l->text() == "No keys yet." && l->isVisibleTo(sheet))
                empty = l;
        }
        QVERIFY(error && empty);
        QCOMPARE(error->textFormat(), Qt::PlainText);
        // The labels may have different parents, so both positions are mapped into the sheet
        // before they are compared.
        QVERIFY(error->mapTo(sheet, QPoint()).y() < empty->mapTo(sheet, QPoint()).y());
        QVERIFY(!sheet->listView()->isVisibleTo(sheet));
    }

    // Revoking from the keyboard: Space on a live key's row; a revoked row has nothing to press.
    void revokeFromTheList() {
        // Put straight into the service before the sheet opens, so the first list already brings
        // the row. The markup in the name must come through as it is.
        serviceKeys().append(
            {"key_a", "<i>ci</i> & co", "tsm_aaaaaaaaaaaa", f.service.nowMs(), std::nullopt});
        QPointer<KeysSheet> sheet = present();
        QAbstractItemModelTester tester(sheet->list(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(sheet->list()->rowCount(), 1);
        QCOMPARE(sheet->list()->index(0).data().toString(), QString("<i>ci</i> & co"));
        sheet->listView()->setFocus();
        // Space acts on the current row, so one has to be made current first.
        sheet->listView()->setCurrentIndex(sheet->list()->index(0));
        QTest::keyClick(sheet->listView(), Qt::Key_Space);
        QTRY_VERIFY(sheet->list()->index(0).data(KeysListModel::RevokedRole).toBool());
        QCOMPARE(f.sent("DELETE", "/api/keys").size(), 1);
        // The row is revoked by now, so this press must send nothing. The short wait gives a
        // request time to show, and the count stays at one.
        QTest::keyClick(sheet->listView(), Qt::Key_Space);
        QTest::qWait(50);
        QCOMPARE(f.sent("DELETE", "/api/keys").size(), 1);
        QVERIFY(sheet->isVisible());
    }

    // Each further key makes the sheet taller by its row; the list itself does not scroll.
    void theListIsAsTallAsItsRows() {
        QPointer<KeysSheet> sheet = present();
        const int before = sheet->height();
        // The open sheet does not know of these three until create() has the list read again,
        // which brings 3 + 1 = 4 rows.
        for (int i = 0; i < 3; ++i)
            serviceKeys().append({QString("key_%1").arg(i), "k", "tsm_k", f.service.nowMs(), std::nullopt});
        sheet->state()->create();
        QTRY_COMPARE(sheet->list()->rowCount(), 4);
        QTRY_VERIFY(sheet->height() > before);
        const int rowHeight = sheet->listView()->sizeHintForRow(0);
        // With the scroll bar off, a shorter list would hide rows without any sign of it, so the
        // height must be exactly that of four rows.
        QCOMPARE(sheet->listView()->height(), 4 * rowHeight);
        QCOMPARE(sheet->listView()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(sheet->width(), 560);
    }

    // Every control is named and the keyboard reaches each, top to bottom.
    void keyboardAndNames() {
        // A key from before and one made now put both the list and the secret's own controls on
        // the sheet, so they take part in the checks.
        serviceKeys().append({"key_a", "first", "tsm_aaaa", f.service.nowMs(), std::nullopt});
        QPointer<KeysSheet> sheet = present();
        sheet->state()->create();
        QTRY_VERIFY(sheet->state()->fresh());
        QTRY_COMPARE(sheet->list()->rowCount(), 2);
        QCOMPARE(sheettest::unnamed(sheet), QStringList());
        const QList<QWidget*> chain = sheettest::tabChain(sheet);
        for (QWidget* control : sheettest::keyboardControls(sheet))
            QVERIFY2(chain.contains(control), control->metaObject()->className());
        // The bottom edge of each control must not lie above the top edge of the one before it.
        // Neighbours in one row pass, and a jump back up to a higher row fails.
        for (qsizetype i = 1; i < chain.size(); ++i)
            QVERIFY(chain[i]->mapTo(sheet, QPoint(0, chain[i]->height())).y() >=
                    chain[i - 1]->mapTo(sheet, QPoint()).y());
        QCOMPARE(sheettest::richLabels(sheet), QStringList());
    }
};

QTEST_MAIN(TestKeysSheet)
#include "tst_keyssheet.moc"
