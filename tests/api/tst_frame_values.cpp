/*
 * Checks functions that turn values into values, with no request sent: the mapping from a status
 * and body to an APIError, two percent-encoders, the client header, the rules for override
 * addresses and the text of log lines. Most cases are tables: a slot ending in _data fills the
 * rows, and QtTest runs the slot of the same name once per row, which reads its columns by name
 * through QFETCH. A few tests change state of the whole process, namely the application version,
 * the environment and the message handler, so the order of their steps matters.
 */
#include "api/APIError.h"
#include "api/Config.h"
#include "api/TesmorAPI.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QTest>

using namespace tesmor;

namespace {
// Sits outside the class because a Qt message handler is a plain function pointer and cannot carry
// an object to write to.
QStringList captured;
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& message) {
    captured.append(message);
}
} // namespace

class TestFrameValues : public QObject {
    Q_OBJECT
private slots:
    void errorFromReply_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code"); // "-" for none

        const QString signedOut = "Your session ended. Sign in again to keep chatting.";
        // Only a 401 has its own fallback sentence and code; the rows for other statuses fall back
        // to "Request failed (status)" and no code.
        QTest::newRow("401 empty") << 401 << QByteArray() << signedOut << "SIGNED_OUT";
        QTest::newRow("401 with text and code")
            << 401 << QByteArray(R"({"error":"Token expired","code":"TOKEN_EXPIRED"})") << "Token expired"
            << "TOKEN_EXPIRED";
        QTest::newRow("500 html") << 500 << QByteArray("<html>oops</html>") << "Request failed (500)"
                                  << "-";
        // Message and code are looked up separately: a body that gives only a code keeps it, while
        // the message is built from the status.
        QTest::newRow("400 inner code, no message")
            << 400 << QByteArray(R"({"error":{"code":"BAD_INPUT"}})") << "Request failed (400)"
            << "BAD_INPUT";
        QTest::newRow("inner message wins over outer")
            << 402
            << QByteArray(R"({"error":{"message":"You’re out of credits.","code":"INSUFFICIENT_CREDITS"}})")
            << "You’re out of credits."
            << "INSUFFICIENT_CREDITS";
        // Both levels carry a code here and the outer one is expected, though the message still
        // comes from the inner object.
        QTest::newRow("outer code wins over inner")
            << 429 << QByteArray(R"({"code":"OUTER","error":{"message":"slow down","code":"INNER"}})")
            << "slow down"
            << "OUTER";
        // A number or false as code and an object as message are not turned into text; the result
        // is the same as for a body without them.
        QTest::newRow("wrong member types count as missing")
            << 403 << QByteArray(R"({"code":7,"error":{"message":{"x":1},"code":false}})")
            << "Request failed (403)"
            << "-";
        // Valid JSON that is not an object has no members to look up, so it ends like the HTML
        // body above.
        QTest::newRow("array body") << 404 << QByteArray(R"(["error"])") << "Request failed (404)"
                                    << "-";
        QTest::newRow("string body") << 502 << QByteArray(R"("bad gateway")") << "Request failed (502)"
                                     << "-";
        // The 401 fallbacks apply one at a time: the missing message is filled in, but REVOKED is
        // not replaced by SIGNED_OUT.
        QTest::newRow("401 keeps a service code")
            << 401 << QByteArray(R"({"error":{"code":"REVOKED"}})") << signedOut << "REVOKED";
        QTest::newRow("300 with text") << 300 << QByteArray(R"({"error":"moved"})") << "moved"
                                       << "-";
    }
    void errorFromReply() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, code);
        const APIError error = APIError::from(status, body);
        QCOMPARE(error.status, status);
        QCOMPARE(error.message, message);
        QCOMPARE(error.description(), message);
        // The dash lets one text column also express an absent code, so no row may use "-" as a
        // real code.
        QCOMPARE(error.code.value_or("-"), code);
    }

    void queryEscaping_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("unreserved") << "Az09-._~"
                                    << "Az09-._~";
        // The percent sign itself must become %25, or text such as "%20" in a value would come
        // back as a space.
        QTest::newRow("reserved") << "a b&c=d/e+f?g#h%"
                                  << "a%20b%26c%3Dd%2Fe%2Bf%3Fg%23h%25";
        QTest::newRow("letters of any script") << "Résumé日本"
                                               << "Résumé日本";
        // U+1F600 is a surrogate pair in UTF-16 but four bytes in UTF-8, F0 9F 98 80; the pair has
        // to be joined before it is escaped.
        QTest::newRow("emoji is not a letter") << "x😀"
                                               << "x%F0%9F%98%80";
        // The accent is a code point of its own after the e; it is neither escaped nor merged into
        // a single é.
        QTest::newRow("combining mark stays") << QString("e\u0301") << QString("e\u0301");
        // Built from a QChar so that the mark is surely in the input; its UTF-8 bytes are EF BB
        // BF.
        QTest::newRow("byte-order mark is kept as a character")
            << (QString(QChar(0xFEFF)) + "a") << "%EF%BB%BFa";
        QTest::newRow("empty") << ""
                               << "";
    }
    void queryEscaping() {
        QFETCH(QString, value);
        QFETCH(QString, escaped);
        QCOMPARE(TesmorAPI::queryValue(value), escaped);
    }

    void formEncoding_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("unreserved") << "aZ09-._~" << QByteArray("aZ09-._~");
        QTest::newRow("reserved") << "a b&c=d/e+f:g" << QByteArray("a%20b%26c%3Dd%2Fe%2Bf%3Ag");
        // The letters appear as raw UTF-8 bytes, C3 A9 and E6 97 A5, not as percent escapes.
        QTest::newRow("letters of any script stay")
            << QString::fromUtf8("é日") << QByteArray("\xc3\xa9\xe6\x97\xa5");
        QTest::newRow("emoji is a symbol") << QString::fromUtf8("😀") << QByteArray("%F0%9F%98%80");
        // Half a surrogate pair has no UTF-8 form. The value becomes empty, but the pair is still
        // written, as "k=".
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray();
        QTest::newRow("percent") << "100%" << QByteArray("100%25");
    }
    void formEncoding() {
        QFETCH(QString, value);
        QFETCH(QByteArray, encoded);
        QCOMPARE(net::formEncode({{QStringLiteral("k"), value}}), QByteArray("k=") + encoded);
    }

    void formJoinsPairs() {
        QCOMPARE(net::formEncode({{"grant_type", "refresh_token"}, {"refresh_token", "a/b"}}),
                 QByteArray("grant_type=refresh_token&refresh_token=a%2Fb"));
    }

    void clientHeaderFallsBackToOne() {
        QCoreApplication::setApplicationVersion(QString());
        QCOMPARE(TesmorAPI::clientHeader(), QByteArray("Tesmor-macOS/1"));
        QCoreApplication::setApplicationVersion("2.4.1");
        QCOMPARE(TesmorAPI::clientHeader(), QByteArray("Tesmor-macOS/2.4.1"));
        // The version belongs to the process, so it is cleared again rather than left at 2.4.1 for
        // later slots.
        QCoreApplication::setApplicationVersion(QString());
    }

    void overrideAddresses_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("ok");
        QTest::newRow("https") << "https://service.example" << true;
        QTest::newRow("http loopback v4") << "http://127.0.0.1:8080" << true;
        QTest::newRow("http loopback range") << "http://127.3.2.1" << true;
        QTest::newRow("http localhost") << "http://localhost:9" << true;
        QTest::newRow("http ipv6 loopback") << "http://[::1]:9" << true;
        QTest::newRow("http elsewhere") << "http://service.example" << false;
        QTest::newRow("http private range") << "http://192.168.1.5" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        // With a single slash QUrl parses a path and no authority, so the scheme is fine but the
        // host is empty.
        QTest::newRow("no host") << "https:/path" << false;
        QTest::newRow("credentials") << "https://user:pw@service.example" << false;
    }
    void overrideAddresses() {
        QFETCH(QString, url);
        QFETCH(bool, ok);
        QCOMPARE(Config::isAcceptableOverride(QUrl(url)), ok);
    }

    void environmentOverridesAreCheckedAsAWhole() {
        const QUrl before = Config::baseURL();
        qputenv("TESMOR_SERVICE_URL", "http://127.0.0.1:4000");
        // The service address alone would pass; paired with a refused issuer it must not take
        // effect either.
        qputenv("TESMOR_ISSUER_URL", "http://evil.example/functions/v1/oauth");
        QString error;
        QVERIFY(!Config::applyEnvironment(&error));
        QVERIFY(error.contains("TESMOR_ISSUER_URL"));
        QCOMPARE(Config::baseURL(), before); // nothing applied from a refused set
        qunsetenv("TESMOR_ISSUER_URL");
        QVERIFY(Config::applyEnvironment(&error));
        QCOMPARE(Config::baseURL(), QUrl("http://127.0.0.1:4000"));
        qunsetenv("TESMOR_SERVICE_URL");
        QCOMPARE(Config::callbackURL(), QString("app.tesmor.chat://callback"));
        QCOMPARE(Config::keychainService(), QString("app.tesmor.chat.auth"));
        QCOMPARE(Config::packs().size(), 5);
        QCOMPARE(Config::packs().first().credits, 5000);
    }

    void logLinesAreNeverFormats() {
        captured.clear();
        auto previous = qInstallMessageHandler(captureMessages);
        logLine("could not save chats: 100% of %s %n");
        logLine("could not sync", APIError(500, std::nullopt, "Request failed (500)"));
        // Put back before the comparison: a failing QCOMPARE returns from the slot at once and
        // would leave the capturing handler installed.
        qInstallMessageHandler(previous);
        QCOMPARE(captured, QStringList({"[Tesmor] could not save chats: 100% of %s %n",
                                        "[Tesmor] could not sync: Request failed (500)"}));
    }
};

QTEST_GUILESS_MAIN(TestFrameValues)
#include "tst_frame_values.moc"
