#pragma once

#include <QString>
#include <optional>

namespace tesmor {

// The chats directory: "Tesmor/Chats" under the user's data folder (~/.local/share on Linux).
// Reading does not create it; every writer creates it before it writes.
QString chatsDirectory();

// The name of an account's file with the given suffix (".json", ".sync.json", ".folders.json"):
// the account id with every character outside the Unicode letters, marks and numbers written
// as "%" and two upper-case hex digits per UTF-8 byte, so that no id can name another folder or
// a hidden file; "account" when the id cannot be written as UTF-8. The empty id names the hidden
// ".json": no account has it (the sign-in model refuses a profile without a subject).
QString accountFileName(const QString& account, const QString& suffix);

// accountFileName() inside `directory`.
QString accountFile(const QString& directory, const QString& account, const QString& suffix);

// Moves a file that could not be read out of the way of the next save, to a name beside it that
// says so, with the time ("<name>.unreadable-<UTC time>"); copies it when it cannot be moved.
// Returns the name it was kept under, or nothing when neither worked.
std::optional<QString> keepUnreadableAside(const QString& path, double nowMs);

} // namespace tesmor
