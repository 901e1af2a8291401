#pragma once

#include "api/TesmorAPI.h"
#include "support/Cancellation.h"
#include "support/Errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace tesmor {

namespace detail {
class FileDownload;
}

// A file id that may not name a file in the cache. Nothing was read, written or sent.
class BadFileIdError : public NetworkError {
public:
    BadFileIdError()
        : NetworkError(Kind::Other, QStringLiteral("bad URL")) {}
};

// Files of the service's file store, kept on disk under their file id so that each one is
// fetched at most once. Next to each bytes file lies "<id>.type" (its media type as UTF-8, no
// line end) and, while a download runs, "<id>.part". Files stay across launches and accounts;
// nothing removes them. Main thread only.
class FileCache : public QObject {
    Q_OBJECT
public:
    struct Local {
        QString path; // the bytes file inside the cache directory
        QString type; // its media type
        QUrl url() const { return QUrl::fromLocalFile(path); }
        bool operator==(const Local&) const = default;
    };

    // `directory` is where the files live; by default defaultDirectory().
    explicit FileCache(QString directory = defaultDirectory(), QObject* parent = nullptr);
    ~FileCache() override;

    // The user's cache folder followed by "Tesmor/Files", computed on each use.
    static QString defaultDirectory();
    QString directory() const { return m_directory; }

    // The client used for downloads; none until the application model sets it.
    std::optional<TesmorAPI> api;

    // Puts bytes the client has just uploaded into the cache under the id the service gave
    // them. A refused id touches nothing; write failures are ignored (a later local() then
    // downloads the file).
    void store(const QByteArray& bytes, const QString& type, const QString& id);

    // The cached file and its type, downloaded first when it is not cached. Concurrent calls
    // for one id share one download, which belongs to no caller: cancelling `cancel` stops
    // only this caller's wait (NetworkError Cancelled), never the download the others share.
    // Throws BadFileIdError for a refused id, the sign-in error when there is no client and the
    // file would have to be fetched, and the download's own error otherwise.
    QCoro::Task<Local> local(QString id, CancellationToken cancel = {});

    // Downloads running now (one per id).
    int downloadsInFlight() const { return int(m_inflight.size()); }

private:
    using Download = detail::FileDownload;

    QString bytesPath(const QString& id) const;
    static QCoro::Task<> runDownload(QPointer<FileCache> self, QString id, QString directory, TesmorAPI api,
                                     std::shared_ptr<Download> download);
    static QCoro::Task<Local> waitFor(std::shared_ptr<Download> download, CancellationToken cancel);

    QString m_directory;
    QHash<QString, std::shared_ptr<Download>> m_inflight;
};

} // namespace tesmor
