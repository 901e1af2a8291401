#pragma once

#include "support/Errors.h"

#include <optional>

namespace tesmor {

// The service's error: the HTTP status, the service's machine-readable code when it gave one
// ("SIGNED_OUT" for a 401 without one), and the text shown to the user.
class APIError : public Error {
public:
    APIError(int status, std::optional<QString> code, QString message)
        : Error(message)
        , status(status)
        , code(std::move(code))
        , message(std::move(message)) {}

    // Builds the error for a reply outside 200–299. Never fails.
    static APIError from(int status, const QByteArray& data);

    int status;
    std::optional<QString> code;
    QString message;
};

} // namespace tesmor
