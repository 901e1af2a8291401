/*
 * Checks the buying of credits on three levels: the static text and state functions of
 * CreditsSheetModel, a model driven without widgets, and the whole CreditsSheet worked by clicks
 * and keys. The tests share one fixture, whose service answers from its accounts or from a
 * scripted reply, and whose list of opened addresses stands in for a browser. init() renews the
 * window, the balance and the app model for each test, and cleanup() removes the window again.
 * Tests that look at the state between request and answer script a held reply, act, wait until it
 * is held, and then release it.
 */
#include "views/CreditsSheet.h"
#include "views/CreditsSheetModel.h"
#include "views/SheetsFixture.h"

using namespace tesmor;
using Content = CreditsSheetModel::Content;

#include <QAbstractButton>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>

// The data table passes this type through QVariant, which needs it to be a known metatype.
Q_DECLARE_METATYPE(std::optional<Billing>)

class TestCreditsSheet : public QObject {
    Q_OBJECT
    sheettest::Fixture f;
    // Fixed, so that the expected texts with comma grouping, such as "1,234,567", hold on a
    // machine with other regional settings.
    const QLocale us{QLocale::English, QLocale::UnitedStates};
    std::unique_ptr<QWidget> window;

    // The app model is told that Credits is the current sheet before the widget is made and
    // opened. The QPointer turns null if the sheet is deleted, so a test does not keep a dangling
    // pointer.
    QPointer<CreditsSheet> present() {
        f.model->setSheet(AppModel::Sheet::Credits);
        QPointer<CreditsSheet> sheet = new CreditsSheet(f.model.get(), window.get());
        sheet->open();
        return sheet;
    }
    // The whole text must match, not a part of it. isVisibleTo() asks whether the label would be
    // seen if the sheet were, so the result does not hang on the state of the window around it.
    static bool shows(QWidget* sheet, const QString& text) {
        for (QLabel* l : sheet->findChildren<QLabel*>())
            if (l->isVisibleTo(sheet) && l->text() == text)
                return true;
        return false;
    }

private slots:
    void cleanupTestCase() { f.finish(); }
    void initTestCase() {
        // Set before the fixture starts, for code that formats with the default locale instead of
        // taking one as an argument.
        QLocale::setDefault(us);
        QVERIFY(f.start());
    }
    void cleanup() {
        window.reset();
        // Objects passed to deleteLater() are destroyed here, so they cannot live on into the next
        // test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void init() {
        window = std::make_unique<QWidget>();
        window->show();
        // Runs before each test and each data row. The balance is in place before the model is
        // made, and 5,000 is the figure that buyTwentyFiveDollars() starts from.
        f.accounts()->account("alice").balance = 5000;
        f.makeModel();
        f.accounts()->billingEnabled = true;
    }

    void contentByBilling_data() {
        QTest::addColumn<std::optional<Billing>>("billing");
        QTest::addColumn<Content>("content");
        // No Billing at all means Waiting. A Billing whose optional fields are empty is an answer
        // already, and the last row expects Priced for it.
        QTest::newRow("not yet") << std::optional<Billing>() << Content::Waiting;
        // The same figures as in the "priced" row, with only the first field changed: that flag
        // alone decides between Free and Priced.
        QTest::newRow("free, whatever the balance")
            << std::optional(Billing{false, 500, 0.01, {}}) << Content::Free;
        QTest::newRow("priced") << std::optional(Billing{true, 500, 0.01, {}}) << Content::Priced;
        QTest::newRow("priced without balance")
            << std::optional(Billing{true, {}, {}, {}}) << Content::Priced;
    }
    void contentByBilling() {
        QFETCH(std::optional<Billing>, billing);
        QFETCH(Content, content);
        QCOMPARE(CreditsSheetModel::contentFor(billing), content);
    }

    void texts() {
        // An unknown balance gets a dash and not "0", which would read as a known, empty account.
        QCOMPARE(CreditsSheetModel::balanceText(std::nullopt, us), QString("—"));
        QCOMPARE(CreditsSheetModel::balanceText(1234567, us), QString("1,234,567"));
        QCOMPARE(
            CreditsSheetModel::amountSentence(25000, us),
            QString(
                "25,000 credits. Prepaid, pay as you go: no plan, nothing monthly, credits never expire."));
        // Without a price the note falls back to 0.001. The others appear with at most six
        // significant digits and no digit grouping, so 1234567 becomes 1.23457e+06 and 0.00001
        // becomes 1e-05.
        const QList<std::pair<std::optional<double>, QString>> prices{{std::nullopt, "0.001"},
                                                                      {0.0125, "0.0125"},
                                                                      {0.00001, "1e-05"},
                                                                      {2, "2"},
                                                                      {1234567, "1.23457e+06"}};
        for (const auto& [price, shown] : prices)
            QVERIFY2(CreditsSheetModel::priceNote(price).startsWith("1 credit is $" + shown +
                                                                    ". Most answers cost"),
                     qPrintable(CreditsSheetModel::priceNote(price)));
        QStringList labels;
        for (const auto& pack : Config::packs())
            labels << CreditsSheetModel::packLabel(pack);
        QCOMPARE(labels, (QStringList{"$5", "$10", "$25", "$50", "$100"}));
        // A new model starts on the second pack, the $10 one. It is built on a null app model
        // here, so the constructor and amount() must work without one.
        QCOMPARE(Config::packs()[1].credits, CreditsSheetModel(nullptr).amount());
    }

    void theCheckoutFailureWinsOverTheServiceMessage() {
        const Billing withMessage{true, 5, {}, QString("Card expired.")};
        QCOMPARE(CreditsSheetModel::errorLine(std::nullopt, withMessage),
                 std::optional<QString>("Card expired."));
        QCOMPARE(CreditsSheetModel::errorLine(QString("Could not start checkout."), withMessage),
                 std::optional<QString>("Could not start checkout."));
        QCOMPARE(CreditsSheetModel::errorLine(std::nullopt, std::nullopt), std::nullopt);
    }

    // $25 asks for 25,000 credits and opens the page the service returned; the button is
    // disabled meanwhile.
    void buyOpensTheCheckoutPage() {
        CreditsSheetModel credits(f.model.get());
        // Index 2 is the $25 pack, as the order of labels in texts() shows.
        credits.setAmount(Config::packs()[2].credits);
        QSignalSpy opening(&credits, &CreditsSheetModel::openingChanged);
        credits.buy();
        QVERIFY(credits.opening());
        credits.buy(); // disabled while opening
        QTRY_VERIFY(!credits.opening());
        // One change when the purchase starts and one when it ends. More would mean that the
        // second buy() had started something too.
        QCOMPARE(opening.size(), 2);
        const auto sent = f.sent("POST", "/api/billing");
        // The second buy() must not send a request of its own, or the user could end up with two
        // checkouts.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].json().toObject().value("credits").toInt(), 25000);
        QCOMPARE(sent[0].json().toObject().value("returnTo").toString(), QString("/chat"));
        QCOMPARE(f.opened.size(), 1);
        // The address comes from the unscripted local service, which serves its page over plain
        // http, so the model has to accept http as well as https.
        QCOMPARE(f.opened[0].scheme(), QString("http"));
        QCOMPARE(f.opened[0].path(), QString("/checkout"));
        QVERIFY(!credits.error());
        QCOMPARE(credits.amount(), 25000);
    }

    // The checkout page still opens when the sheet closed while the service was answering.
    void thePageOpensAfterTheSheetClosed() {
        auto credits = std::make_unique<CreditsSheetModel>(f.model.get());
        DevReply held = DevReply::json(200, QJsonObject{{"url", "https://pay.example/session/1"}});
        held.hold = true;
        f.service.script("POST", "/api/billing", held);
        credits->buy();
        // The request must have reached the service before the model goes away, otherwise the test
        // would not cover an answer that arrives after the model's end.
        QTRY_COMPARE(f.service.heldCount(), 1);
        credits.reset();
        f.service.release();
        // The model is gone by now, so whatever handles the answer must not depend on it being
        // alive.
        QTRY_COMPARE(f.opened.size(), 1);
        QCOMPARE(f.opened[0], QUrl("https://pay.example/session/1"));
    }

    // Only a web page is ever opened: other schemes show the error and re-enable the button.
    void otherSchemesOpenNothing_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("javascript") << "javascript:alert(1)";
        QTest::newRow("renderer file") << "tesmor-app://file/x";
        QTest::newRow("mail") << "mailto:pay@tesmor.example";
        // The scheme is right but the host is empty, so a check of the scheme alone would let this
        // one through.
        QTest::newRow("no host") << "https:///path";
        // The space in the host makes the address invalid for QUrl.
        QTest::newRow("not a URL") << "http://exa mple.com/";
    }
    void otherSchemesOpenNothing() {
        QFETCH(QString, url);
        CreditsSheetModel credits(f.model.get());
        f.service.script("POST", "/api/billing", DevReply::json(200, QJsonObject{{"url", url}}));
        credits.buy();
        QTRY_VERIFY(!credits.opening());
        QCOMPARE(credits.error(), std::optional<QString>("Could not start checkout."));
        QVERIFY(f.opened.isEmpty());
    }

    void aNewAttemptClearsTheOldError() {
        CreditsSheetModel credits(f.model.get());
        // The service's own message is expected back character for character, tags and ampersand
        // included; escaping or stripping is not the model's job.
        f.service.script(
            "POST", "/api/billing",
            DevReply::json(402, QJsonObject{{"error", "<b>Payments</b> & refunds are paused."}}));
        credits.buy();
        QTRY_VERIFY(!credits.opening());
        QCOMPARE(credits.error(), std::optional<QString>("<b>Payments</b> & refunds are paused."));
        DevReply held = DevReply::json(200, QJsonObject{{"url", "https://pay.example/2"}});
        held.hold = true;
        f.service.script("POST", "/api/billing", held);
        credits.buy();
        QVERIFY(!credits.error()); // at once, before the answer
        QTRY_COMPARE(f.service.heldCount(), 1);
        f.service.release();
        QTRY_VERIFY(!credits.opening());
        // Only the second attempt led to a page; the refused one opened nothing.
        QCOMPARE(f.opened.size(), 1);
    }

    void signedOutTheFailureIsShown() {
        // Replaces the model from init(). buy() on it must still come to an end with an error, and
        // not leave opening() true for good.
        f.makeModel(QString());
        CreditsSheetModel credits(f.model.get());
        credits.buy();
        QTRY_VERIFY(!credits.opening());
        QCOMPARE(credits.error(),
                 std::optional<QString>("Your session ended. Sign in again to keep chatting."));
        QVERIFY(f.opened.isEmpty());
    }

    // ---- The sheet ----

    // Waiting until a balance is known, then priced; showing asks for a fresh figure.
    void waitingThenPriced() {
        f.makeModel(QString());
        f.seedSession("alice", "alice");
        // Replies held or not say the same, so their order does not matter.
        f.accounts()->account("alice").balance = 1234;
        DevReply held = DevReply::json(200, QJsonObject{{"enabled", true}, {"balance", 1234}});
        held.hold = true;
        // Scripted before the model is made, so that even its first balance request is held and
        // the waiting state lasts long enough to be seen.
        f.service.script("GET", "/api/billing", held, -1);
        f.ViewFixture::makeModel();
        QPointer<CreditsSheet> sheet = present();
        // Requests must really be outstanding when the labels are checked, or the waiting text
        // would prove little.
        QTRY_VERIFY(f.service.countOf("GET", "/api/billing") >= 2);
        QVERIFY(!f.sent("GET", "/api/billing").isEmpty());
        QVERIFY(shows(sheet, "Checking your balance…"));
        QVERIFY(!sheet->checkoutButton()->isVisibleTo(sheet));
        // Cleared before the release, so that later requests are answered from the account, which
        // holds the same 1,234.
        f.service.clearScripts();
        f.service.release();
        QTRY_VERIFY(shows(sheet, "1,234"));
        QVERIFY(!shows(sheet, "Checking your balance…"));
        QVERIFY(shows(sheet, "credits"));
        QVERIFY(
            shows(sheet,
                  "10,000 credits. Prepaid, pay as you go: no plan, nothing monthly, credits never expire."));
        QVERIFY(sheet->checkoutButton()->isVisibleTo(sheet));
        // Any one of the requests may be the fresh one, so all are searched. The full target is
        // compared because the query is what sets it apart.
        bool fresh = false;
        for (const DevRequest& r : f.sent("GET", "/api/billing"))
            fresh = fresh || r.target == "/api/billing?fresh";
        QVERIFY(fresh);
    }

    void freeShowsOnlyTheNote() {
        // init() leaves billing on, so it is switched off and the model made anew before the sheet
        // is shown.
        f.accounts()->billingEnabled = false;
        f.makeModel();
        QPointer<CreditsSheet> sheet = present();
        QTRY_VERIFY(
            shows(sheet, "Billing isn’t switched on for this deployment, so Tesmor is free to use here."));
        QVERIFY(!sheet->checkoutButton()->isVisibleTo(sheet));
        QVERIFY(!sheet->picker()->isVisibleTo(sheet));
        f.accounts()->billingEnabled = true;
    }

    // The picker takes clicks and arrows; the sentence follows; a hostile error stays text.
    void pickerAndError() {
        QPointer<CreditsSheet> sheet = present();
        // The picker and the button are hidden until billing has been answered, so the test waits
        // here before using them.
        QTRY_VERIFY(sheet->checkoutButton()->isVisibleTo(sheet));
        QCOMPARE(sheet->picker()->accessibleName(), QString("Amount to add"));
        QCOMPARE(sheet->picker()->selected(), 1);
        sheet->picker()->option(2)->click();
        QCOMPARE(sheet->state()->amount(), 25000);
        QVERIFY(
            shows(sheet,
                  "25,000 credits. Prepaid, pay as you go: no plan, nothing monthly, credits never expire."));
        // click() called from code does not move the keyboard focus, so it is set by hand before
        // the arrow keys.
        sheet->picker()->option(2)->setFocus();
        QTest::keyClick(sheet->picker()->option(2), Qt::Key_Right);
        QCOMPARE(sheet->state()->amount(), 50000);
        QCOMPARE(QApplication::focusWidget(), sheet->picker()->option(3));
        // Focus moves with the selection, so each key goes to the option that is current by then:
        // 50,000 back to 25,000, then to 10,000.
        QTest::keyClick(sheet->picker()->option(3), Qt::Key_Left);
        QTest::keyClick(sheet->picker()->option(2), Qt::Key_Left);
        QCOMPARE(sheet->state()->amount(), 10000);

        const QString hostile = "<img src=x onerror=alert(1)> & <b>no</b>";
        DevReply held = DevReply::json(400, QJsonObject{{"error", hostile}});
        held.hold = true;
        f.service.script("POST", "/api/billing", held);
        sheet->checkoutButton()->click();
        // Checked without waiting: the text and the disabled state must change within the click
        // itself, before a second click can arrive.
        QCOMPARE(sheet->checkoutButton()->text(), QString("Opening checkout…"));
        QVERIFY(!sheet->checkoutButton()->isEnabled());
        QTRY_COMPARE(f.service.heldCount(), 1);
        f.service.release();
        QTRY_VERIFY(shows(sheet, hostile));
        QCOMPARE(sheet->checkoutButton()->text(), QString("Add Credits"));
        QVERIFY(sheet->checkoutButton()->isEnabled());
        // shows() cannot settle this alone, since QLabel::text() returns the source string even
        // when the label draws it as rich text.
        QCOMPARE(sheettest::richLabels(sheet), QStringList());
        QCOMPARE(sheettest::unnamed(sheet), QStringList());
        const auto chain = sheettest::tabChain(sheet);
        for (QWidget* control : sheettest::keyboardControls(sheet))
            QVERIFY(chain.contains(control));
    }

    // As a new user would: the footer's "Add credits" opens the sheet, $25, the browser pays,
    // coming back shows the new balance.
    void buyTwentyFiveDollars() {
        QPointer<CreditsSheet> sheet = present();
        QTRY_VERIFY(shows(sheet, "5,000"));
        sheet->picker()->option(2)->click();
        sheet->checkoutButton()->click();
        QTRY_COMPARE(f.opened.size(), 1);
        // The browser opens the page; the development service adds the credits.
        QNetworkAccessManager browser;
        QNetworkReply* page = browser.get(QNetworkRequest(f.opened[0]));
        QTRY_VERIFY(page->isFinished());
        QCOMPARE(page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        page->deleteLater();
        // Stands for the user's return to the app. It must follow the finished page, or the
        // balance could be read before the credits are added: 5,000 + 25,000 = 30,000.
        f.model->activated();
        QTRY_VERIFY(shows(sheet, "30,000"));
        QVERIFY(sheet->isVisible());
    }
};

// The test class is declared in a source file and not in a header, so the moc output has to be
// included below it.
QTEST_MAIN(TestCreditsSheet)
#include "tst_creditssheet.moc"
