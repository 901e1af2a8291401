#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace tesmor {

// Base of every error the client throws. The description is meant for the user.
class Error : public std::exception {
public:
    explicit Error(QString description)
        : m_description(std::move(description))
        , m_what(m_description.toUtf8()) {}
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }
    // True for the sign-in model's "signed out": no session can be kept, so work that needs a
    // token stops instead of trying again. The sign-in model's error overrides it.
    virtual bool isSignedOut() const { return false; }

private:
    QString m_description;
    QByteArray m_what;
};

// A failure below HTTP: no reply arrived, or it arrived incomplete.
class NetworkError : public Error {
public:
    enum class Kind {
        NotConnected,   // no route to the host: offline, DNS failure, refused connection
        ConnectionLost, // the connection broke mid-transfer, or the body stopped short
        TimedOut,       // nothing moved for longer than the transfer time-out
        Cancelled,      // we cancelled it ourselves
        Other,          // anything else below HTTP (TLS, protocol)
    };

    NetworkError(Kind kind, QString detail = {});
    Kind kind() const { return m_kind; }
    bool isCancelled() const { return m_kind == Kind::Cancelled; }
    // The technical text of the transport, never shown as the main message.
    const QString& detail() const { return m_detail; }

    static QString textFor(Kind kind);

private:
    Kind m_kind;
    QString m_detail;
};

// A reply or stored file that does not have the expected shape.
class DecodingError : public Error {
public:
    using Error::Error;
};

// A value that cannot be written as JSON (a number JSON cannot hold).
class EncodingError : public Error {
public:
    using Error::Error;
};

// ---- Classifiers of a caught failure ----
// Work that takes its failure as an exception_ptr (to decide after a co_await, outside the catch)
// asks these instead of rethrowing by hand.

// The sign-in model's "signed out" (see Error::isSignedOut).
bool isSignedOut(const std::exception_ptr& failure);
// Our own cancellation: NetworkError(Cancelled).
bool isCancellation(const std::exception_ptr& failure);
// The text for the user: an Error's description, another exception's what(), else a general text.
QString describe(const std::exception_ptr& failure);
QString describe(const std::exception& failure);

} // namespace tesmor
