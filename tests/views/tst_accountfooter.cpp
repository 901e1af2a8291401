/*
 * Checks the account footer's balance line, its menu and the avatar with its picture or initial.
 * The text rules are tested as plain functions fed from data tables, while the menu runs against a
 * real model and the pictures are fetched from a test service. One fixture serves the whole class:
 * it is started once, given its picture routes, and reset before each test function and each data
 * row. The avatar tests are asynchronous, so they wait on the avatar's own state.
 */
#include "views/AccountFooter.h"
#include "views/Avatar.h"

#include "SidebarFixture.h"

#include <QBuffer>
#include <QSignalSpy>

using namespace tesmor;
using namespace viewtest;

namespace {

Billing billing(bool enabled, std::optional<qint64> balance) {
    Billing b;
    b.enabled = enabled;
    b.balance = balance;
    return b;
}

Profile profile(std::optional<QString> name, std::optional<QString> email,
                std::optional<QString> picture = {}) {
    return Profile{"sub", std::move(name), std::move(email), std::move(picture)};
}

// Wider than high: green, red and blue thirds, so a picture cropped to fill the square shows red.
QByteArray thirdsPng() {
    // Each third is 30 wide, so the middle square of the picture is exactly the red one. Squeezing
    // the picture instead of cropping it would leave all three colours visible. PNG is lossless,
    // which lets the test compare exact colours.
    QImage image(90, 30, QImage::Format_RGB32);
    for (int x = 0; x < 90; ++x)
        for (int y = 0; y < 30; ++y)
            image.setPixel(x, y, x < 30 ? qRgb(0, 255, 0) : x < 60 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

class TestAccountFooter : public QObject {
    Q_OBJECT

    SidebarFixture fx;

private slots:
    void initTestCase() {
        // If this fails, QtTest runs none of the test functions. The routes are added once here,
        // so they have to outlast the reset in init().
        QVERIFY(fx.startOnce());
        fx.service.route("GET", "/avatar.png",
                         [](const DevRequest&) { return DevReply::text(200, thirdsPng(), "image/png"); });
        // The status and the media type both claim a picture. The failure shows up only when the
        // bytes are decoded.
        fx.service.route("GET", "/not-an-image.png", [](const DevRequest&) {
            return DevReply::text(200, "<html>nope</html>", "image/png");
        });
    }
    void init() { fx.reset(); }

    void balanceLine_data() {
        // Three separate unknowns appear in the rows: billing not loaded, billing switched off,
        // and billing on without a balance. Each has its own text, and none of them counts as low.
        QTest::addColumn<std::optional<Billing>>("billing");
        QTest::addColumn<std::optional<Profile>>("who");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("low");
        const auto someone = std::optional<Profile>(profile("Ann", "ann@tesmor.test"));
        QTest::newRow("not loaded: the email")
            << std::optional<Billing>() << someone << "ann@tesmor.test" << false;
        QTest::newRow("not loaded, no email")
            << std::optional<Billing>() << std::optional<Profile>(profile("Ann", std::nullopt)) << ""
            << false;
        QTest::newRow("not loaded, no profile")
            << std::optional<Billing>() << std::optional<Profile>() << "" << false;
        // The balance of 5 is ignored while billing is off; otherwise this row would be low.
        QTest::newRow("no billing here")
            << std::optional<Billing>(billing(false, 5)) << someone << "Free on this deployment" << false;
        QTest::newRow("no balance") << std::optional<Billing>(billing(true, std::nullopt)) << someone
                                    << "Balance unavailable" << false;
        QTest::newRow("grouped digits")
            << std::optional<Billing>(billing(true, 12345)) << someone << "12,345 credits" << false;
        // With the next row this pins the limit: a balance below 200 is low, 200 itself is not.
        QTest::newRow("199 is low") << std::optional<Billing>(billing(true, 199)) << someone
                                    << QString::fromUtf8("199 credits · running low") << true;
        QTest::newRow("200 is not") << std::optional<Billing>(billing(true, 200)) << someone << "200 credits"
                                    << false;
        QTest::newRow("none left") << std::optional<Billing>(billing(true, 0)) << someone
                                   << QString::fromUtf8("0 credits · running low") << true;
        QTest::newRow("below nothing") << std::optional<Billing>(billing(true, -3)) << someone
                                       << QString::fromUtf8("-3 credits · running low") << true;
    }
    void balanceLine() {
        QFETCH(std::optional<Billing>, billing);
        QFETCH(std::optional<Profile>, who);
        QFETCH(QString, text);
        QFETCH(bool, low);
        // The locale is fixed so that the grouping in "12,345" does not depend on the machine's
        // settings.
        QCOMPARE(balanceText(billing, who, QLocale(QLocale::English, QLocale::UnitedStates)), text);
        QCOMPARE(lowBalance(billing), low);
    }

    void initials_data() {
        QTest::addColumn<std::optional<Profile>>("who");
        QTest::addColumn<QString>("initial");
        using P = std::optional<Profile>;
        QTest::newRow("small letter") << P(profile("ann", "x@y")) << "A";
        QTest::newRow("empty name: the email") << P(profile("", "bob@tesmor.test")) << "B";
        QTest::newRow("no name: the email") << P(profile(std::nullopt, "bob@tesmor.test")) << "B";
        QTest::newRow("neither: You") << P(profile(std::nullopt, std::nullopt)) << "Y";
        QTest::newRow("no profile") << P() << "?";
        QTest::newRow("accent") << P(profile(QString::fromUtf8("élan"), {})) << QString::fromUtf8("É");
        // The letter and its accent are two code points but one visible character. The initial has
        // to keep both, with the letter in upper case.
        QTest::newRow("combining accent")
            << P(profile(QString::fromUtf8("e\u0301lan"), {})) << QString::fromUtf8("E\u0301");
        // Thumb and skin tone take two UTF-16 units each, four in all. Taking the first unit would
        // give half a surrogate pair, and taking the first code point would lose the tone.
        QTest::newRow("emoji with skin tone")
            << P(profile(QString::fromUtf8("👍🏽 fan"), {})) << QString::fromUtf8("👍🏽");
        // A flag is a pair of regional indicator letters, so half of it would no longer be a flag.
        QTest::newRow("flag") << P(profile(QString::fromUtf8("🇫🇷 Paris"), {})) << QString::fromUtf8("🇫🇷");
    }
    void initials() {
        QFETCH(std::optional<Profile>, who);
        QFETCH(QString, initial);
        QCOMPARE(avatarInitial(who), initial);
    }

    void accountMenuItems() {
        fx.seed({});
        AppModel* app = fx.open();
        // The callback notes the settings tab at the moment the window would open, so a tab
        // written too late would show up as the wrong entry.
        QStringList presentedOnTab;
        const QList<MenuEntry> menu = accountMenu(
            app, fx.preferences.get(), [&] { presentedOnTab.append(fx.preferences->settingsTab()); });
        QStringList texts;
        for (const MenuEntry& e : menu)
            texts.append(e.kind == MenuEntry::Kind::Divider ? "-" : e.text);
        QCOMPARE(texts,
                 QString::fromUtf8(
                     "Credits…|API Keys…|Where Requests Went…|-|Privacy and Models…|Settings…|Sign Out")
                     .split('|'));
        for (const MenuEntry& e : menu)
            QVERIFY(e.enabled);

        // The indexes count the divider: 0 to 2 open sheets, 3 is the line, and 4 to 6 are the
        // entries after it.
        menu[0].trigger();
        QCOMPARE(app->sheet(), std::optional(AppModel::Sheet::Credits));
        menu[1].trigger();
        QCOMPARE(app->sheet(), std::optional(AppModel::Sheet::Keys));
        menu[2].trigger();
        QCOMPARE(app->sheet(), std::optional(AppModel::Sheet::Routes));

        // "privacy" is written before the window opens; "Settings…" keeps the tab last shown.
        fx.preferences->setSettingsTab("models");
        menu[4].trigger();
        QCOMPARE(presentedOnTab, QStringList{"privacy"});
        // The step before left "privacy" behind. Setting "models" again shows that this entry
        // leaves the tab alone.
        fx.preferences->setSettingsTab("models");
        menu[5].trigger();
        QCOMPARE(presentedOnTab, (QStringList{"privacy", "models"}));

        QVERIFY(app->auth()->isSignedIn());
        // Signing out comes last because it ends the session the other entries were tried in. The
        // store loses its owner along with it.
        menu[6].trigger();
        QVERIFY(!app->auth()->isSignedIn());
        QCOMPARE(app->store()->owner(), std::nullopt);
    }

    void pictureFromTheServiceIsCroppedToTheCircle() {
        Avatar avatar(28);
        QSignalSpy changed(&avatar, &Avatar::pictureChanged);
        avatar.setProfile(profile("Ann", {}, fx.service.url("/avatar.png").toString()));
        // The reply needs the event loop, which has not run since setProfile(), so the picture
        // cannot be there yet.
        QVERIFY(!avatar.showsPicture()); // the initial until it has loaded
        QTRY_VERIFY(avatar.showsPicture());
        QCOMPARE(changed.count(), 1);
        const QImage drawn = avatar.grab().toImage();
        QCOMPARE(QColor(drawn.pixel(14, 14)), QColor(255, 0, 0)); // the middle third fills it
        // Inside the circle of radius 14, close to its top edge: the picture reaches that far up
        // and leaves no bars above or below.
        QVERIFY(QColor(drawn.pixel(14, 3)) == QColor(255, 0, 0));
        QVERIFY(QColor(drawn.pixel(0, 0)) != QColor(255, 0, 0));  // outside the circle
        // Squeezed to a width of 28, the green third would cover columns 0 to about 9 and so this
        // point.
        QVERIFY(QColor(drawn.pixel(2, 14)) != QColor(0, 255, 0)); // the green third was cropped away

        // A second avatar of the same address needs no second request.
        const int requests = fx.service.countOf("GET", "/avatar.png");
        Avatar again(64);
        again.setProfile(profile("Ann", {}, fx.service.url("/avatar.png").toString()));
        // Checked without waiting: the picture is there as soon as the profile is set. The sizes
        // differ, 28 and 64, so what is kept does not depend on the avatar's size.
        QVERIFY(again.showsPicture());
        QCOMPARE(fx.service.countOf("GET", "/avatar.png"), requests);
    }

    void picturesThatCannotLoadKeepTheInitial_data() {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("requested"); // the path the service sees; empty: no request at all
        QTest::newRow("local file") << "file:///etc/hostname"
                                    << "";
        QTest::newRow("not a URL") << "not a url at all"
                                   << "";
        // The bytes are a valid PNG, so it is the kind of address that is refused and not the
        // content.
        QTest::newRow("data URL") << QString("data:image/png;base64,") + thirdsPng().toBase64() << "";
        QTest::newRow("not found") << "/missing.png"
                                   << "/missing.png";
        QTest::newRow("not an image") << "/not-an-image.png"
                                      << "/not-an-image.png";
    }
    void picturesThatCannotLoadKeepTheInitial() {
        QFETCH(QString, picture);
        QFETCH(QString, requested);
        // Paths starting with a slash become addresses on the test service, whose port is known
        // only at run time; the other rows are used as written.
        const QString address = picture.startsWith('/') ? fx.service.url(picture).toString() : picture;
        Avatar avatar(28);
        avatar.setProfile(profile("zed", {}, address));
        if (!requested.isEmpty()) {
            // Waiting for the load to end makes the check below meaningful: before that, the
            // initial would show even for a good picture. The count of 1 also rules out a retry.
            QVERIFY(avatar.isLoading());
            QTRY_VERIFY(!avatar.isLoading());
            QCOMPARE(fx.service.countOf("GET", requested), 1);
        } else {
            // No address at all is derived from these, so there is nothing to request and nothing
            // to wait for.
            QCOMPARE(pictureAddress(avatar.profile()), std::nullopt);
        }
        QVERIFY(!avatar.showsPicture());
        QCOMPARE(avatar.initial(), QString("Z"));
    }
};

QTEST_MAIN(TestAccountFooter)
#include "tst_accountfooter.moc"
