/*
 * Checks isSignedOut, isCancellation and describe together on one failure at a time. Each data row
 * names a kind, failureOf turns the name into an exception_ptr, and the test compares the three
 * answers with the row. The rows go beyond ordinary errors to an int and a null pointer, so the
 * classifiers must cope with both.
 */
#include "auth/AuthError.h"
#include "support/Errors.h"

#include <QTest>
#include <stdexcept>

using namespace tesmor;

namespace {

std::exception_ptr failureOf(const QString& kind) {
    if (kind == "signed out")
        return std::make_exception_ptr(AuthError::signedOut());
    if (kind == "sign-in rejected")
        return std::make_exception_ptr(AuthError::rejected("No such grant"));
    if (kind == "cancelled")
        return std::make_exception_ptr(NetworkError(NetworkError::Kind::Cancelled));
    if (kind == "timed out")
        return std::make_exception_ptr(NetworkError(NetworkError::Kind::TimedOut));
    if (kind == "standard")
        return std::make_exception_ptr(std::runtime_error("plain what"));
    if (kind == "not an exception")
        return std::make_exception_ptr(42);
    // A name without a branch ends here as a null exception_ptr. The "nothing" row relies on that,
    // and a misspelt kind in a new row would test the same case.
    return {};
}

} // namespace

class TestErrors : public QObject {
    Q_OBJECT
private slots:
    void classifiers_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("signedOut");
        QTest::addColumn<bool>("cancellation");
        QTest::addColumn<QString>("text");
        QTest::newRow("signed out") << "signed out" << true << false << AuthError::signedOut().description();
        // This failure comes from AuthError too, yet isSignedOut must tell it from signedOut(),
        // and describe must hand on its message unchanged.
        QTest::newRow("sign-in rejected") << "sign-in rejected" << false << false << "No such grant";
        QTest::newRow("cancelled") << "cancelled" << false << true << "Cancelled.";
        QTest::newRow("timed out") << "timed out" << false << false
                                   << NetworkError::textFor(NetworkError::Kind::TimedOut);
        QTest::newRow("standard") << "standard" << false << false << "plain what";
        // An int has no what() to read, so the general sentence is expected, as for a null
        // pointer.
        QTest::newRow("not an exception") << "not an exception" << false << false << "Something went wrong.";
        QTest::newRow("nothing") << "nothing" << false << false << "Something went wrong.";
    }
    void classifiers() {
        QFETCH(QString, kind);
        QFETCH(bool, signedOut);
        QFETCH(bool, cancellation);
        QFETCH(QString, text);
        const std::exception_ptr failure = failureOf(kind);
        QCOMPARE(isSignedOut(failure), signedOut);
        QCOMPARE(isCancellation(failure), cancellation);
        QCOMPARE(describe(failure), text);
    }
};

QTEST_GUILESS_MAIN(TestErrors)
#include "tst_errors.moc"
