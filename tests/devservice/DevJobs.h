#pragma once

// The media jobs of the development service, shared by the route that starts them (the chat
// answer of a video or song request) and the route that reports on them ("/api/<kind>?job=").
// The table lives on the DevService object itself, so either side can use it without the other
// module being installed first.

#include "DevService.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <optional>

struct DevJob {
    QString kind;           // "video" or "music": polled at "/api/<kind>?job=<token>"
    QString token;          // the job token; registerDevJob makes one when empty
    int pollsUntilDone = 2; // polls answered "pending" before the job completes
    QByteArray fileBytes;   // the finished file, stored under the account’s files; empty: a small stand-in
    QString mediaType;      // e.g. "video/mp4", "audio/mpeg"
    std::optional<QString> account;  // the account that may poll it; any signed-in one when absent
    std::optional<QString> lyrics;   // reported with a finished song
    std::optional<QString> failWith; // when set, the job ends with status "error" and this message

    // Kept by the media module while the job is polled.
    int polls = 0;
    std::optional<QString> fileId; // once completed
};

class DevJobTable : public QObject {
public:
    explicit DevJobTable(QObject* parent)
        : QObject(parent) {
        setObjectName(QStringLiteral("tesmor.devJobs"));
    }
    QHash<QString, DevJob> jobs; // by token
};

// The job table of `service`, made on first use.
inline DevJobTable* devJobs(DevService& service) {
    for (QObject* child : service.children())
        if (auto table = dynamic_cast<DevJobTable*>(child))
            return table;
    return new DevJobTable(&service);
}

// Registers a job and returns its token.
inline QString registerDevJob(DevService& service, DevJob job) {
    if (job.token.isEmpty())
        job.token =
            QStringLiteral("job-%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    const QString token = job.token;
    devJobs(service)->jobs.insert(token, std::move(job));
    return token;
}
