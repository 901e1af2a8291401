#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWebEngineUrlSchemeHandler>
#include <functional>
#include <optional>

class QWebEngineUrlRequestJob;

namespace tesmor {

class FileCache;

// Answers every request of the "tesmor-app" scheme inside the process:
// - host "file": "tesmor-app://file/<id>" is the service file with that id, from the file cache
//   (downloaded once), served whole or by byte range;
// - any other host: a file of the transcript page, by its path below `root`.
// A request that cannot be answered fails as not found. Qt 6.4 lets a handler set no status
// and no header: the status, Content-Length and Content-Range come from the device handed to
// Qt, which answers Range requests itself (see chooseDevice in the source).
class BundleSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    // Asked at the start of each file request; none when the application model is gone.
    using Files = std::function<FileCache*()>;

    struct ByteRange {
        qint64 first = 0;
        qint64 last = 0; // inclusive
        bool operator==(const ByteRange&) const = default;
    };

    // `root`: the folder of the page's files; by default the page built into the resources.
    explicit BundleSchemeHandler(Files files, QString root = defaultRoot(), QObject* parent = nullptr);

    static QString defaultRoot(); // ":/renderer"

    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // The single byte range a Range header asks of a body of `count` bytes, both ends inclusive,
    // or none (then the whole body is sent): "bytes=" and one "first-last", "first-" or "-suffix"
    // range of whole decimal numbers (an optional "+", nothing else); only the first of several
    // ranges counts; a suffix longer than the body means all of it; an end past the body is cut to
    // it; an end that is not a number means the body's end.
    static std::optional<ByteRange> range(const std::optional<QString>& header, qint64 count);

    // The content type of a page file, by its name's extension.
    static QByteArray contentType(const QString& fileName);

    // File requests started and neither answered nor stopped.
    int liveRequests() const;

private:
    void serveRendererFile(QWebEngineUrlRequestJob* job);
    static QCoro::Task<> serveFile(QPointer<BundleSchemeHandler> self, QPointer<QWebEngineUrlRequestJob> job,
                                   QString id, std::optional<QString> rangeHeader, QPointer<FileCache> cache);
    void forget(QWebEngineUrlRequestJob* job);

    Files m_files;
    QString m_root;
    QList<QPointer<QWebEngineUrlRequestJob>> m_live;
};

} // namespace tesmor
