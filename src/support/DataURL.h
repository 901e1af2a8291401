#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

namespace tesmor {

// A file held inline as "data:<header>,<payload>", the form the chats keep attachments and
// generated images in while they have no file id. Only base64 payloads are taken: the header is
// a media type, optionally followed by parameters each introduced by ";", and ends in ";base64"
// (case-sensitive); the payload is strict standard base64 (see decodeBase64).
struct DataURL {
    QString mediaType; // the header up to its first ";", as written
    QByteArray bytes;

    // Nothing when `text` is not such a data URL, or its payload is longer than
    // `maxPayloadChars` (checked before anything is decoded) or not strict base64.
    static std::optional<DataURL> parse(QStringView text, qsizetype maxPayloadChars = -1);

    // "data:" + mediaType + ";base64," + the bytes in padded standard base64.
    QString toString() const;

    bool operator==(const DataURL&) const = default;
};

// Strict standard base64: only A–Z, a–z, 0–9, "+" and "/", whole groups of four, and "=" only
// as one or two final characters. Qt's own check (AbortOnBase64DecodingErrors) rejects spaces
// and line breaks but lets unpadded text through, so this one checks the form first.
std::optional<QByteArray> decodeBase64(QStringView text);

} // namespace tesmor
