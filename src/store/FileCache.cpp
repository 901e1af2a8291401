#include "store/FileCache.h"

#include "api/Models.h"
#include "auth/AuthError.h"
#include "support/AtomicFile.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QStringDecoder>

namespace tesmor {

namespace {

const QString kOctetStream = QStringLiteral("application/octet-stream");

// Wakes one waiting caller: when its download ends, or when the caller's token is cancelled.
class Wake : public QObject {
    Q_OBJECT
signals:
    void fired();
};

// The type file's whole content as UTF-8, exactly as stored; none when missing or unreadable.
std::optional<QString> readType(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

namespace detail {
// The one download of an id, shared by every caller that asks for it while it runs.
class FileDownload : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::optional<FileCache::Local> result;
    std::exception_ptr error;
signals:
    void finished();
};
} // namespace detail

FileCache::FileCache(QString directory, QObject* parent)
    : QObject(parent)
    , m_directory(std::move(directory)) {}

FileCache::~FileCache() = default;

QString FileCache::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Tesmor/Files");
}

QString FileCache::bytesPath(const QString& id) const {
    return m_directory + QLatin1Char('/') + id;
}

void FileCache::store(const QByteArray& bytes, const QString& type, const QString& id) {
    // The id becomes a file name: check it before any path is formed from it.
    if (!IDs::isSyncable(id))
        return;
    QDir().mkpath(m_directory);
    const QString path = bytesPath(id);
    writeFileAtomically(path, bytes);
    // The type is written even when the bytes were not: a type file without its bytes file is
    // harmless, the next local() downloads.
    writeFileAtomically(path + QStringLiteral(".type"), type.toUtf8());
}

QCoro::Task<FileCache::Local> FileCache::local(QString id, CancellationToken cancel) {
    if (!IDs::isSyncable(id))
        throw BadFileIdError();

    const QString path = bytesPath(id);
    // Only the bytes file decides a hit; the type file is not required.
    if (QFileInfo(path).isFile())
        co_return Local{path, readType(path + QStringLiteral(".type")).value_or(kOctetStream)};

    std::shared_ptr<Download> download = m_inflight.value(id);
    if (!download) {
        if (!api)
            throw AuthError::signedOut();
        download = std::make_shared<Download>();
        // The entry goes in before the download starts: the download removes it itself when it
        // ends, which may happen before it first suspends.
        m_inflight.insert(id, download);
        runDownload(QPointer<FileCache>(this), id, m_directory, *api, download);
    }
    co_return co_await waitFor(std::move(download), std::move(cancel));
}

QCoro::Task<FileCache::Local> FileCache::waitFor(std::shared_ptr<Download> download,
                                                 CancellationToken cancel) {
    if (!download->done) {
        cancel.throwIfCancelled();
        // The waiter resumes inside the signal; the relay goes later, never mid-emission.
        auto* wake = new Wake;
        connect(download.get(), &Download::finished, wake, &Wake::fired);
        cancel.onCancel(wake, [wake] { emit wake->fired(); });
        co_await qCoro(wake, &Wake::fired);
        wake->disconnect();
        wake->deleteLater();
        if (!download->done)
            throw NetworkError(NetworkError::Kind::Cancelled);
    }
    if (download->error)
        std::rethrow_exception(download->error);
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return, which would empty the
    // shared result before the next waiter reads it.
    const Local result = *download->result;
    co_return result;
}

QCoro::Task<> FileCache::runDownload(QPointer<FileCache> self, QString id, QString directory, TesmorAPI api,
                                     std::shared_ptr<Download> download) {
    const QString path = directory + QLatin1Char('/') + id;
    const QString partPath = path + QStringLiteral(".part");
    try {
        if (!QDir().mkpath(directory))
            throw Error(QStringLiteral("The cache folder couldn’t be created."));
        // The transfer streams into "<id>.part" and puts it in place as "<id>" only once the
        // reply came complete with a 2xx status; a reply cut short fails here, leaving no bytes
        // file. The bytes file a store() may have written meanwhile is replaced.
        const QString type = co_await api.downloadFile(id, path);
        writeFileAtomically(path + QStringLiteral(".type"), type.toUtf8());
        download->result = Local{path, type};
    } catch (...) {
        download->error = std::current_exception();
        QFile::remove(partPath);
    }
    download->done = true;
    // The download clears its own entry, whoever is still waiting, so nothing is left behind
    // when the caller that started it has gone; a later call then starts afresh.
    if (self && self->m_inflight.value(id) == download)
        self->m_inflight.remove(id);
    emit download->finished();
}

} // namespace tesmor

#include "FileCache.moc"
