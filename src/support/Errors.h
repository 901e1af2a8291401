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

// The user-facing text of any failure: an Error's description, else the exception's own text.
QString describeFailure(std::exception_ptr failure);

} // namespace tesmor
