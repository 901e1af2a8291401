/*
 * Turns folder documents into JSON and back, merges several copies into one, and holds the number
 * and name formatting that goes with them. Incoming bytes pass through decode, which insists only
 * on a top-level JSON object, and then through fromJson, which drops bad rows one at a time.
 * Neither removes duplicates, sorts, or checks that a row's folder exists; merge does that. Within
 * merge the order of steps matters: tombstones decide which folders survive, and the surviving
 * folders decide which rows stay filed. No state is kept between calls, and the current time is
 * passed in.
 */
#include "store/FolderDocument.h"

#include "support/Errors.h"
#include "support/Json.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace tesmor {

namespace {

// Nothing is converted: a number sent as text, such as "5", gives the fallback just as null or a
// missing key does.
double numberOr(const QJsonObject& object, QLatin1StringView key, double fallback) {
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toDouble() : fallback;
}

// Code-unit order, the same on every copy of the document; QString's operator< is exactly that.
bool comesBefore(const QString& a, const QString& b) {
    return a < b;
}

// The NUL keeps name and order apart: without it, name "a" with order 12 and name "a1" with order
// 2 would both read "a12" and look like a tie.
QString folderTieText(const Folder& folder) {
    return folder.name + QChar(u'\0') + FolderDocument::jsNumber(folder.order);
}

// The range up to 0x20 takes in tabs, line breaks and the other control characters there. U+200D
// lies outside the set, so emoji built with zero-width joiners stay whole.
bool isSeparator(char32_t c) {
    return c <= 0x20 || c == 0x7F || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

} // namespace

QJsonObject Folder::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("order"), order},
                       {QStringLiteral("createdAt"), createdAt},
                       {QStringLiteral("updatedAt"), updatedAt}};
}

std::optional<Folder> Folder::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1StringView("id"));
    const QJsonValue name = object.value(QLatin1StringView("name"));
    // An empty name is accepted; only an empty id costs the row.
    if (!id.isString() || !name.isString() || id.toString().isEmpty())
        return std::nullopt;
    Folder folder;
    folder.id = id.toString();
    folder.name = name.toString();
    folder.order = numberOr(object, QLatin1StringView("order"), 0);
    folder.updatedAt = numberOr(object, QLatin1StringView("updatedAt"), 0);
    // Must come after updatedAt is read, since that is the fallback: a row with updatedAt 500 and
    // no createdAt gets 500 for both.
    folder.createdAt = numberOr(object, QLatin1StringView("createdAt"), folder.updatedAt);
    return folder;
}

QJsonObject FolderAssignment::toJson() const {
    return QJsonObject{
        {QStringLiteral("chatId"), chatId},
        {QStringLiteral("folderId"), folderId ? QJsonValue(*folderId) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("updatedAt"), updatedAt}};
}

std::optional<FolderAssignment> FolderAssignment::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue chatId = object.value(QLatin1StringView("chatId"));
    if (!chatId.isString() || chatId.toString().isEmpty())
        return std::nullopt;
    FolderAssignment row;
    row.chatId = chatId.toString();
    const QJsonValue folderId = object.value(QLatin1StringView("folderId"));
    // A folderId that is null, empty or not text makes the row unfiled instead of dropping it, so
    // its time still counts in the merge.
    if (folderId.isString() && !folderId.toString().isEmpty())
        row.folderId = folderId.toString();
    row.updatedAt = numberOr(object, QLatin1StringView("updatedAt"), 0);
    return row;
}

// Rows are written in list order; only object keys get sorted. Two documents with the same rows in
// a different order therefore encode to different bytes until merge has sorted them.
QJsonObject FolderDocument::toJson() const {
    QJsonArray folderArray;
    for (const Folder& folder : folders)
        folderArray.append(folder.toJson());
    QJsonArray assignmentArray;
    for (const FolderAssignment& row : assignments)
        assignmentArray.append(row.toJson());
    QJsonObject tombstones;
    for (auto it = deleted.cbegin(); it != deleted.cend(); ++it)
        tombstones.insert(it.key(), it.value());
    return QJsonObject{{QStringLiteral("folders"), folderArray},
                       {QStringLiteral("assignments"), assignmentArray},
                       {QStringLiteral("deleted"), tombstones}};
}

QByteArray FolderDocument::encoded() const {
    // Qt's compact writer orders every object's keys, which is the canonical form.
    return encodeJson(toJson());
}

// Each section is read on its own: one that is missing or of the wrong type stays empty and the
// others still load. Repeated ids are passed through as they are.
FolderDocument FolderDocument::fromJson(const QJsonObject& object) {
    FolderDocument document;
    const QJsonValue folderArray = object.value(QLatin1StringView("folders"));
    if (folderArray.isArray()) {
        for (const QJsonValue& element : folderArray.toArray())
            if (auto folder = Folder::fromJson(element))
                document.folders.append(*folder);
    }
    const QJsonValue assignmentArray = object.value(QLatin1StringView("assignments"));
    if (assignmentArray.isArray()) {
        for (const QJsonValue& element : assignmentArray.toArray())
            if (auto row = FolderAssignment::fromJson(element))
                document.assignments.append(*row);
    }
    const QJsonValue tombstones = object.value(QLatin1StringView("deleted"));
    if (tombstones.isObject()) {
        const QJsonObject map = tombstones.toObject();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (it.value().isDouble() && !it.key().isEmpty())
                document.deleted.insert(it.key(), it.value().toDouble());
    }
    return document;
}

std::optional<FolderDocument> FolderDocument::decode(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        return std::nullopt;
    return fromJson(json.object());
}

FolderDocument FolderDocument::merge(const QList<FolderDocument>& documents, double nowMs) {
    const double cutoff = nowMs - pruneAfterMs;

    // Holds the latest deletion time per id, so copies saying 100 and 300 give 300. A tombstone
    // exactly at the cutoff is already dropped, and from then on a copy that still lists the
    // folder keeps it.
    QMap<QString, double> tombstones;
    for (const FolderDocument& document : documents)
        for (auto it = document.deleted.cbegin(); it != document.deleted.cend(); ++it)
            if (it.value() > cutoff)
                tombstones[it.key()] = std::max(tombstones.value(it.key(), 0.0), it.value());

    QList<Folder> folders;
    // Maps an id to its position in the list, not to a pointer, because appending may move the
    // elements. It also catches an id repeated within one document.
    QHash<QString, qsizetype> folderIndex;
    for (const FolderDocument& document : documents) {
        for (const Folder& candidate : document.folders) {
            const auto found = folderIndex.constFind(candidate.id);
            if (found == folderIndex.cend()) {
                folderIndex.insert(candidate.id, folders.size());
                folders.append(candidate);
                continue;
            }
            Folder& kept = folders[*found];
            // With equal times the greater tie text wins, so "Work" beats "Home" whichever is met
            // first. Orders are compared as text here: for the same name, 9 beats 10.
            if (candidate.updatedAt > kept.updatedAt)
                kept = candidate;
            else if (candidate.updatedAt == kept.updatedAt &&
                     comesBefore(folderTieText(kept), folderTieText(candidate)))
                kept = candidate;
        }
    }

    // A folder edited after its deletion was revived on some device: the edit wins, and the
    // tombstone goes. Otherwise the deletion wins and the tombstone stays to tell other copies.
    QList<Folder> survivors;
    for (const Folder& folder : folders) {
        const auto tomb = tombstones.constFind(folder.id);
        if (tomb == tombstones.cend()) {
            // Strictly newer: with a tombstone at 1000, a folder edited at 1000 is gone and one
            // edited at 1001 survives. Code that stamps edits has to move past the earlier time
            // for this to work.
            survivors.append(folder);
        } else if (folder.updatedAt > *tomb) {
            // This ends the life of the iterator tomb, so it must not be read after this point.
            tombstones.remove(folder.id);
            survivors.append(folder);
        }
    }
    QSet<QString> survivingIds;
    for (const Folder& folder : survivors)
        survivingIds.insert(folder.id);

    QList<FolderAssignment> rows;
    QHash<QString, qsizetype> rowIndex;
    for (const FolderDocument& document : documents) {
        for (const FolderAssignment& candidate : document.assignments) {
            const auto found = rowIndex.constFind(candidate.chatId);
            if (found == rowIndex.cend()) {
                rowIndex.insert(candidate.chatId, rows.size());
                rows.append(candidate);
                continue;
            }
            FolderAssignment& kept = rows[*found];
            // On equal times an unfiled row counts as empty text, which sorts first, so a filed
            // row beats it. Between two folders the greater id wins.
            if (candidate.updatedAt > kept.updatedAt)
                kept = candidate;
            else if (candidate.updatedAt == kept.updatedAt &&
                     comesBefore(kept.folderId.value_or(QString()), candidate.folderId.value_or(QString())))
                kept = candidate;
        }
    }

    QList<FolderAssignment> keptRows;
    // Taken by copy because the row may be unfiled below. A row whose folder survives is kept
    // whatever its age; the cutoff applies only to unfiled ones.
    for (FolderAssignment row : rows) {
        if (row.folderId && survivingIds.contains(*row.folderId)) {
            keptRows.append(row);
            continue;
        }
        // The row still carries the time of the latest change of this chat's filing, which
        // must outlive an older filing elsewhere; after a year no such copy is expected.
        row.folderId.reset();
        if (row.updatedAt > cutoff)
            keptRows.append(row);
    }

    // Ids are unique by now, so the last comparison settles every remaining tie between folders.
    std::stable_sort(survivors.begin(), survivors.end(), [](const Folder& a, const Folder& b) {
        if (a.order != b.order)
            return a.order < b.order;
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        return comesBefore(a.id, b.id);
    });
    std::stable_sort(
        keptRows.begin(), keptRows.end(),
        [](const FolderAssignment& a, const FolderAssignment& b) { return comesBefore(a.chatId, b.chatId); });

    FolderDocument result;
    result.folders = survivors;
    result.assignments = keptRows;
    result.deleted = tombstones;
    return result;
}

// Takes the shortest digits and the decimal exponent from the standard library, then places the
// point by the size of the number.
QString FolderDocument::jsNumber(double x) {
    if (std::isnan(x))
        return QStringLiteral("NaN");
    if (std::isinf(x))
        return x > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Also catches negative zero, which compares equal to 0 and so loses its sign.
    if (x == 0)
        return QStringLiteral("0");
    // Recurses once at most; below this point x is positive and finite.
    if (x < 0)
        return QLatin1Char('-') + jsNumber(-x);

    // The shortest digits that read back as x, as "d.ddde±xx".
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
    if (ec != std::errc())
        return QString::number(x, 'g', 17);
    // to_chars writes no terminating NUL, so the text is bounded by the end pointer.
    const std::string text(buffer, end);
    const auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.')
            digits += c;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int k = int(digits.size());
    // For 1500 the text is "1.5e+03": digits "15", k = 2, n = 4, that is 0.15 × 10^4.
    const int n = std::stoi(text.substr(e + 1)) + 1; // x = 0.digits × 10^n

    std::string out;
    // Whole numbers are padded with zeros: 1500 gets two. 1e20 has n = 21 and is still written
    // out, while 1e21 goes to the exponent form.
    if (k <= n && n <= 21) {
        out = digits + std::string(size_t(n - k), '0');
    } else if (0 < n && n <= 21) {
        // Here k > n, so digits remain after the point: 12.5 has digits "125" and n = 2.
        out = digits.substr(0, size_t(n)) + "." + digits.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        // 0.00012 has digits "12" and n = -3, giving three zeros after the point. The smallest
        // power of ten written this way is 1e-6.
        out = "0." + std::string(size_t(-n), '0') + digits;
    } else {
        // The exponent is n - 1 without padding: digits "125" with n = -6 become "1.25e-7".
        out = digits.substr(0, 1);
        if (k > 1)
            out += "." + digits.substr(1);
        out += "e";
        out += (n - 1 >= 0) ? "+" : "-";
        out += std::to_string(std::abs(n - 1));
    }
    return QString::fromLatin1(out);
}

std::optional<QString> FolderDocument::cleanName(const QString& name) {
    // Scalars, not UTF-16 units: a surrogate pair is one character and must never be cut in two.
    const QList<uint> scalars = name.toUcs4();
    QList<uint> out;
    bool pendingSpace = false;
    for (uint c : scalars) {
        if (isSeparator(char32_t(c))) {
            // Separators ahead of the first kept character leave this false, which trims the
            // start.
            pendingSpace = !out.isEmpty();
            continue;
        }
        // The space is written only once another character follows, so a run of separators gives
        // one space and a trailing run gives none.
        if (pendingSpace)
            out.append(0x20);
        pendingSpace = false;
        out.append(c);
    }
    // The cut comes after collapsing, so single spaces count towards the limit but dropped
    // separators do not.
    if (out.size() > maxNameScalars)
        out.resize(maxNameScalars);
    // The cut can end on a collapsed separator; nothing before the first kept scalar was written.
    while (!out.isEmpty() && out.back() == 0x20)
        out.removeLast();
    if (out.isEmpty())
        return std::nullopt;
    // Built by hand: QString::fromUcs4 would take a leading U+FEFF for a byte-order mark.
    QString result;
    // Two units per scalar is the upper bound, reached when each one needs a surrogate pair.
    result.reserve(out.size() * 2);
    for (uint c : out) {
        if (QChar::requiresSurrogates(c)) {
            result.append(QChar(QChar::highSurrogate(c)));
            result.append(QChar(QChar::lowSurrogate(c)));
        } else {
            result.append(QChar(char16_t(c)));
        }
    }
    return result;
}

} // namespace tesmor
