#pragma once

#include "api/Models.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace tesmor {

// Reading the chats file: a JSON array of chats as Chat::toJson writes them.
//
// A large account's file is tens of megabytes, so it is read with a parser built for that
// (simdjson), and the chats are built straight from its document, each text converted from
// UTF-8 once. The platform's JSON reader stays the judge of every file: whatever the fast reader
// cannot take exactly as the platform reader would (text it refuses that the platform reader
// repairs, a lone surrogate, a number the fast reader rounds where the platform reader refuses
// it, a record with a repeated field) is handed to the platform reader, so the same files load,
// to the same chats, and the same files count as unreadable.
//
// One deliberate difference: the platform reader drops a U+FEFF written as it is at the start
// of a text, as if it were a byte-order mark; this reader keeps it, as it keeps one escaped
// (which is how the client writes it).
struct ChatsFileReading {
    std::optional<QList<Chat>> chats; // none: the file is unreadable
    QString error;                    // why it is unreadable
    bool platformReader = false;      // the platform reader had to decide
    double parseMs = 0;               // the JSON parse
    double decodeMs = 0;              // building the chats from the parsed document
};

// `bytes` is the whole file. When its capacity holds at least chatsFilePadding() bytes beyond
// its size (as a file read by readChatsFileAt has), the parser reads it in place; otherwise it copies.
ChatsFileReading readChatsFile(const QByteArray& bytes);
// The platform reader alone, as every chats file was read before.
ChatsFileReading readChatsFileWithPlatformReader(const QByteArray& bytes);

// The file at `path`; unreadable also when it cannot be read (`error` says why).
ChatsFileReading readChatsFileAt(const QString& path);
qsizetype chatsFilePadding();

} // namespace tesmor
