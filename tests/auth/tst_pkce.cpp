/*
 * Checks the building blocks of sign-in without a network, browser or keychain: the PKCE values,
 * the authorize URL, the JSON forms of Profile and Tokens, the error texts and the names derived
 * from the app id. Results are compared with fixed values, a second calculation or a round trip
 * through JSON. The tests share no state, so their order does not matter.
 */
#include "api/Config.h"
#include "auth/AuthError.h"
#include "auth/Pkce.h"
#include "auth/Profile.h"
#include "auth/Tokens.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QUrlQuery>

using namespace tesmor;

class TestPkce : public QObject {
    Q_OBJECT
private slots:
    void randomValuesAreURLSafeAndFresh() {
        const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]+$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            // Base64 carries 6 bits per character and the padding is dropped: 32 bytes are 256
            // bits, giving 43 characters, and 16 bytes are 128 bits, giving 22. RFC 7636 requires
            // at least 43 characters for a verifier.
            const QString verifier = pkce::randomURLSafe(32);
            const QString state = pkce::randomURLSafe(16);
            QCOMPARE(verifier.size(), 43);
            QCOMPARE(state.size(), 22);
            QVERIFY(urlSafe.match(verifier).hasMatch());
            QVERIFY(urlSafe.match(state).hasMatch());
            seen.insert(verifier);
            seen.insert(state);
        }
        // The set drops duplicates, so 200 rounds of two values reach 400 only if none repeats.
        QCOMPARE(seen.size(), 400);
    }

    void challengeIsS256() {
        // The example of RFC 7636, appendix B.
        QCOMPARE(pkce::challenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        // Recomputes the challenge independently. The hash runs over the text of the verifier, not
        // over the bytes it encodes.
        const QString verifier = pkce::randomURLSafe(32);
        const QString expected = QString::fromLatin1(
            QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        QCOMPARE(pkce::challenge(verifier), expected);
        QCOMPARE(pkce::challenge(verifier).size(), 43);
        // "+", "/" and "=" never appear.
        QCOMPARE(pkce::base64URL(QByteArray("\xfb\xff\xfe", 3)), QStringLiteral("-__-"));
        // One byte needs two characters; the standard form would be "YQ==".
        QCOMPARE(pkce::base64URL(QByteArray("a")), QStringLiteral("YQ"));
    }

    void authorizeURLCarriesEightItemsInOrder() {
        // The base address brings its own query, which must be replaced: "old" is missing from the
        // expected items below.
        const QUrl url = pkce::authorizeURL(QUrl("https://id.example/oauth/authorize?old=1"), "abc_0123",
                                            "app.tesmor.chat://callback", "STATE", "NONCE", "CHALLENGE");
        QCOMPARE(url.toString(QUrl::RemoveQuery), QStringLiteral("https://id.example/oauth/authorize"));
        // A list keeps order and duplicates, so the comparison catches a moved, repeated or
        // leftover item. Full decoding hides the percent-encoding, which is why the encoded text
        // is checked separately.
        const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        const QList<std::pair<QString, QString>> expected{{"response_type", "code"},
                                                          {"client_id", "abc_0123"},
                                                          {"redirect_uri", "app.tesmor.chat://callback"},
                                                          {"scope", "openid profile email"},
                                                          {"state", "STATE"},
                                                          {"nonce", "NONCE"},
                                                          {"code_challenge", "CHALLENGE"},
                                                          {"code_challenge_method", "S256"}};
        QCOMPARE(items, expected);
        // Spaces as %20; ":" and "/" as they are.
        const QString encoded = url.toString(QUrl::FullyEncoded);
        QVERIFY(encoded.contains("scope=openid%20profile%20email"));
        QVERIFY(encoded.contains("redirect_uri=app.tesmor.chat://callback"));
    }

    // Qt Test runs profileJson once for each row. Where readable is false, the display name is a
    // filler that is not compared.
    void profileJson_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("displayName");
        // An unknown member such as "extra" does not make the profile unreadable.
        QTest::newRow("full")
            << QByteArray(R"({"sub":"u1","name":"Ada","email":"a@x","picture":"pic.png","extra":1})") << true
            << "Ada";
        QTest::newRow("empty name falls back to email")
            << QByteArray(R"({"sub":"u1","name":"","email":"a@x"})") << true << "a@x";
        // An empty name is passed over, but an empty email is returned as it is. "You" appears
        // only when the email is absent too.
        QTest::newRow("empty email is kept") << QByteArray(R"({"sub":"u1","email":""})") << true << "";
        QTest::newRow("nulls are absent")
            << QByteArray(R"({"sub":"u1","name":null,"email":null})") << true << "You";
        QTest::newRow("no sub") << QByteArray(R"({"name":"Ada"})") << false << "";
        QTest::newRow("empty sub") << QByteArray(R"({"sub":"","name":"Ada"})") << false << "";
        QTest::newRow("sub of wrong type") << QByteArray(R"({"sub":7})") << false << "";
        // A wrong type in an optional member rejects the whole profile, even with a good sub,
        // whereas null merely counts as absent.
        QTest::newRow("name of wrong type") << QByteArray(R"({"sub":"u1","name":5})") << false << "";
        QTest::newRow("not an object") << QByteArray(R"(["u1"])") << false << "";
    }
    void profileJson() {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        QFETCH(QString, displayName);
        const auto profile = Profile::fromJson(json);
        QCOMPARE(profile.has_value(), readable);
        if (!profile)
            return;
        QCOMPARE(profile->displayName(), displayName);
        QCOMPARE(Profile::fromJson(profile->toJson()), profile);
        // Absent members are not written.
        QVERIFY(!profile->toJson().contains("picture") || profile->picture);
    }

    void tokensJson() {
        // Expiry is held in milliseconds since 1970 but written in seconds since 2001, 978307200
        // seconds later. Here 1700000123456 becomes 721692923.456, and reading it back must
        // restore the original value.
        Tokens t{"at", "rt", 1700000123456.0};
        const QJsonObject o = t.toJson();
        // Seconds since 2001-01-01, with fraction.
        QCOMPARE(o.value("expiresAt").toDouble(), 1700000123.456 - 978307200.0);
        QCOMPARE(Tokens::fromJson(o), std::optional<Tokens>(t));
        // A missing refresh token is valid: the member is left out and reads back as empty. One of
        // the wrong type, as below, makes the tokens unreadable.
        t.refreshToken.reset();
        QVERIFY(!t.toJson().contains("refreshToken"));
        QCOMPARE(Tokens::fromJson(t.toJson()), std::optional<Tokens>(t));
        QVERIFY(!Tokens::fromJson(QByteArray(R"({"expiresAt":1})")));
        QVERIFY(!Tokens::fromJson(QByteArray(R"({"accessToken":"a"})")));
        QVERIFY(!Tokens::fromJson(QByteArray(R"({"accessToken":"a","expiresAt":1,"refreshToken":3})")));
        QVERIFY(!Tokens::fromJson(QByteArray("garbage")));
    }

    void errorTexts() {
        QCOMPARE(AuthError::cancelled().description(), QString::fromUtf8("Sign-in was cancelled."));
        QCOMPARE(AuthError::stateMismatch().description(),
                 QString::fromUtf8("Sign-in didn’t match the request. Try again."));
        QCOMPARE(AuthError::signedOut().description(),
                 QString::fromUtf8("Your session ended. Sign in again to keep chatting."));
        // Text given to a server error is shown unchanged, unlike the fixed sentences above.
        QCOMPARE(AuthError::server("x").description(), QStringLiteral("x"));
        QCOMPARE(AuthError::rejected("y").kind(), AuthError::Kind::Rejected);
    }

    void callbackAndKeychainNames() {
        // Both names follow the app id. Changing it moves the redirect address and also the
        // keychain service, so sessions saved under the old name would no longer be found.
        QCOMPARE(Config::callbackURL(), Config::appId() + "://callback");
        QCOMPARE(Config::keychainService(), Config::appId() + ".auth");
    }
};

QTEST_GUILESS_MAIN(TestPkce)
#include "tst_pkce.moc"
