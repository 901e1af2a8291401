#include "views/CreditsSheetModel.h"
#include "views/SheetsFixture.h"

using namespace tesmor;
using Content = CreditsSheetModel::Content;

Q_DECLARE_METATYPE(std::optional<Billing>)

class TestCreditsSheet : public QObject {
    Q_OBJECT
    sheettest::Fixture f;
    const QLocale us{QLocale::English, QLocale::UnitedStates};

private slots:
    void initTestCase() { QVERIFY(f.start()); }
    void init() {
        f.makeModel();
        f.accounts()->billingEnabled = true;
    }

    void contentByBilling_data() {
        QTest::addColumn<std::optional<Billing>>("billing");
        QTest::addColumn<Content>("content");
        QTest::newRow("not yet") << std::optional<Billing>() << Content::Waiting;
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
        QCOMPARE(CreditsSheetModel::balanceText(std::nullopt, us), QString("—"));
        QCOMPARE(CreditsSheetModel::balanceText(1234567, us), QString("1,234,567"));
        QCOMPARE(
            CreditsSheetModel::amountSentence(25000, us),
            QString(
                "25,000 credits. Prepaid, pay as you go: no plan, nothing monthly, credits never expire."));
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
        credits.setAmount(Config::packs()[2].credits);
        QSignalSpy opening(&credits, &CreditsSheetModel::openingChanged);
        credits.buy();
        QVERIFY(credits.opening());
        credits.buy(); // disabled while opening
        QTRY_VERIFY(!credits.opening());
        QCOMPARE(opening.size(), 2);
        const auto sent = f.sent("POST", "/api/billing");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].json().toObject().value("credits").toInt(), 25000);
        QCOMPARE(sent[0].json().toObject().value("returnTo").toString(), QString("/chat"));
        QCOMPARE(f.opened.size(), 1);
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
        QTRY_COMPARE(f.service.heldCount(), 1);
        credits.reset();
        f.service.release();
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
        QTest::newRow("no host") << "https:///path";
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
        QCOMPARE(f.opened.size(), 1);
    }

    void signedOutTheFailureIsShown() {
        f.makeModel(QString());
        CreditsSheetModel credits(f.model.get());
        credits.buy();
        QTRY_VERIFY(!credits.opening());
        QCOMPARE(credits.error(),
                 std::optional<QString>("Your session ended. Sign in again to keep chatting."));
        QVERIFY(f.opened.isEmpty());
    }
};

QTEST_MAIN(TestCreditsSheet)
#include "tst_creditssheet.moc"
