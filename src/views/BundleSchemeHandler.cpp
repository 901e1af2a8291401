#include "views/BundleSchemeHandler.h"

#include "store/FileCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QWebEngineUrlRequestJob>
#include <cstring>
#include <limits>
#include <memory>

namespace tesmor {

namespace {

// How the body of one answer is handed to Qt. Qt 6.4.2 reads the request's Range header itself:
// it seeks to a given first byte, reads a suffix range ("bytes=-N") from wherever the device
// stands (so it would send the first N bytes), and brings the whole program down on a range it
// cannot satisfy ("bytes=1000-" of 1,000 bytes). Its status and Content-Range follow the
// device's size(). So each request gets the device that makes Qt's own handling come out right:
// - Whole: seekable, at the start, for a request without Range;
// - Positioned: seekable and already at the first byte of a range Qt will parse the same way
//   and can satisfy, for which Qt sends a correct 206;
// - Opaque: size() 0, for which Qt neither checks nor applies the range and sends 200 with
//   everything the device holds; it reads from its own offset and ignores Qt's seek. (A
//   sequential device would not do: Qt 6.4.2 then waits for a signal after the last byte.)
enum class Shape { Whole, Positioned, Opaque };

// The body of one answer. The web engine reads it on its own thread, so it only copies bytes:
// no signals, no allocation, nothing else touched after reply(). It is deleted with its job.
class BodyDevice : public QIODevice {
public:
    // Over `size` bytes at `data`, kept valid by `file` (a mapping) or `bytes`.
    BodyDevice(const uchar* data, qint64 size, std::unique_ptr<QFile> file, QByteArray bytes, Shape shape,
               qint64 first, QObject* parent)
        : QIODevice(parent)
        , m_file(std::move(file))
        , m_bytes(std::move(bytes))
        , m_data(data)
        , m_size(size)
        , m_opaque(shape == Shape::Opaque) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        if (shape == Shape::Positioned)
            QIODevice::seek(first);
    }

    qint64 size() const override { return m_opaque ? 0 : m_size; }
    qint64 bytesAvailable() const override {
        return m_opaque ? m_size - m_offset : QIODevice::bytesAvailable();
    }
    bool atEnd() const override { return m_opaque ? m_offset >= m_size : QIODevice::atEnd(); }
    // Qt may seek to the first byte of a range it parsed; an opaque body stays where it is.
    bool seek(qint64 pos) override { return m_opaque ? false : QIODevice::seek(pos); }

protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 at = m_opaque ? m_offset : pos();
        const qint64 n = std::max<qint64>(0, std::min(max, m_size - at));
        if (n > 0)
            std::memcpy(out, m_data + at, size_t(n));
        if (m_opaque)
            m_offset += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::unique_ptr<QFile> m_file;
    QByteArray m_bytes;
    const uchar* m_data;
    qint64 m_size;
    bool m_opaque;
    qint64 m_offset = 0;
};

BodyDevice* bytesDevice(QByteArray bytes, Shape shape, QObject* parent) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 size = bytes.size();
    return new BodyDevice(data, size, nullptr, std::move(bytes), shape, 0, parent);
}

std::optional<QString> rangeHeader(const QWebEngineUrlRequestJob* job) {
    const QMap<QByteArray, QByteArray> headers = job->requestHeaders();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        if (it.key().compare("range", Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(it.value());
    return std::nullopt;
}

// A whole decimal number: ASCII digits with an optional leading "+", within 64 bits.
std::optional<qint64> wholeNumber(QStringView text) {
    if (text.startsWith(QLatin1Char('+')))
        text = text.mid(1);
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// What media type a cached file is answered with: the type the cache holds, without parameters
// and without anything but printable ASCII (Qt copies it into the raw response headers).
QByteArray cleanType(const QString& type) {
    QByteArray out;
    for (const QChar c : type.section(QLatin1Char(';'), 0, 0).trimmed())
        if (c.unicode() > 0x20 && c.unicode() < 0x7f)
            out.append(char(c.unicode()));
    return out.isEmpty() ? QByteArrayLiteral("application/octet-stream") : out;
}

} // namespace

BundleSchemeHandler::BundleSchemeHandler(Files files, QString root, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_files(std::move(files))
    , m_root(QFileInfo(root).isDir() ? QDir::cleanPath(root) : QString()) {}

QString BundleSchemeHandler::defaultRoot() {
    return QStringLiteral(":/renderer");
}

int BundleSchemeHandler::liveRequests() const {
    int n = 0;
    for (const auto& job : m_live)
        n += job ? 1 : 0;
    return n;
}

void BundleSchemeHandler::forget(QWebEngineUrlRequestJob* job) {
    m_live.removeIf([job](const QPointer<QWebEngineUrlRequestJob>& p) { return !p || p == job; });
}

void BundleSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() == QLatin1String("file")) {
        m_live.append(job);
        const QString id = url.path(QUrl::FullyDecoded).section(QLatin1Char('/'), -1);
        FileCache* cache = m_files ? m_files() : nullptr;
        serveFile(QPointer<BundleSchemeHandler>(this), QPointer<QWebEngineUrlRequestJob>(job), id,
                  rangeHeader(job), QPointer<FileCache>(cache));
        return;
    }
    serveRendererFile(job);
}

void BundleSchemeHandler::serveRendererFile(QWebEngineUrlRequestJob* job) {
    if (m_root.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // Fully decoded, so that an encoded slash or dot is seen for what it names; QUrl::path()'s
    // default would decode "%2F" only after any check made on it.
    QString path = job->requestUrl().path(QUrl::FullyDecoded);
    if (path.contains(QChar(0)) || path.contains(QLatin1Char('\\'))) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (path.isEmpty() || path == QLatin1String("/"))
        path = QStringLiteral("/index.html");
    // The containment test runs on the cleaned result: cleanPath(":/renderer/../../x") is the
    // relative "x", which QFile would open from the working directory.
    const QString resolved = QDir::cleanPath(m_root + QLatin1Char('/') + path);
    if (resolved != m_root && !resolved.startsWith(m_root + QLatin1Char('/'))) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QFile file(resolved);
    if (!QFileInfo(resolved).isFile() || !file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // Page files are always sent whole: with a Range header, an opaque body keeps Qt from
    // applying it.
    const Shape shape = rangeHeader(job) ? Shape::Opaque : Shape::Whole;
    job->reply(contentType(resolved), bytesDevice(std::move(bytes), shape, job));
}

QCoro::Task<> BundleSchemeHandler::serveFile(QPointer<BundleSchemeHandler> self,
                                             QPointer<QWebEngineUrlRequestJob> job, QString id,
                                             std::optional<QString> header, QPointer<FileCache> cache) {
    std::optional<FileCache::Local> local;
    if (cache) {
        try {
            local = co_await cache->local(id);
        } catch (...) {
            local.reset();
        }
    }
    // A job that was stopped meanwhile is gone; it is never answered, not even with a failure.
    if (!job) {
        if (self)
            self->forget(nullptr);
        co_return;
    }
    if (self)
        self->forget(job);

    auto file = local ? std::make_unique<QFile>(local->path) : nullptr;
    if (!file || !QFileInfo(local->path).isFile() || !file->open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        co_return;
    }
    const QByteArray type = cleanType(local->type);
    const qint64 count = file->size();
    if (count == 0) {
        // An empty file cannot be mapped, and has no range to send: always 200 with no body.
        job->reply(type, bytesDevice(QByteArray(), Shape::Opaque, job.data()));
        co_return;
    }
    const uchar* data = file->map(0, count);
    if (!data) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        co_return;
    }
    // Only a range Qt parses exactly as range() does may reach it: one "first-last", "first-" or
    // "-suffix" of plain digits. Anything else Qt would read differently (a "+", a list), so it
    // gets the whole file.
    static const QRegularExpression plainRange(QStringLiteral("^bytes=(\\d{1,18}-\\d{0,18}|-\\d{1,18})$"));
    Shape shape = header ? Shape::Opaque : Shape::Whole;
    qint64 first = 0;
    if (header && plainRange.match(*header).hasMatch()) {
        if (const auto r = range(header, count)) {
            shape = Shape::Positioned;
            first = r->first;
        }
    }
    job->reply(type, new BodyDevice(data, count, std::move(file), QByteArray(), shape, first, job.data()));
}

std::optional<BundleSchemeHandler::ByteRange> BundleSchemeHandler::range(const std::optional<QString>& header,
                                                                         qint64 count) {
    static const QString prefix = QStringLiteral("bytes=");
    if (count < 1 || !header || !header->startsWith(prefix))
        return std::nullopt;
    const QStringList pieces = header->mid(prefix.size()).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    const QStringList parts = pieces.first().split(QLatin1Char('-'));
    if (parts.size() != 2)
        return std::nullopt;
    const QString& firstPart = parts[0];
    const QString& lastPart = parts[1];
    if (firstPart.isEmpty()) {
        if (lastPart.isEmpty())
            return std::nullopt;
        const auto suffix = wholeNumber(lastPart);
        if (!suffix || *suffix == 0)
            return std::nullopt;
        return ByteRange{std::max<qint64>(count - *suffix, 0), count - 1};
    }
    const auto start = wholeNumber(firstPart);
    if (!start || *start >= count)
        return std::nullopt;
    qint64 end = count - 1;
    if (!lastPart.isEmpty())
        if (const auto last = wholeNumber(lastPart))
            end = std::min(end, *last);
    if (end < *start)
        return std::nullopt;
    return ByteRange{*start, end};
}

QByteArray BundleSchemeHandler::contentType(const QString& fileName) {
    // The page's own kinds of file first: QMimeDatabase calls scripts "application/javascript".
    static const QHash<QString, QByteArray> fixed{
        {QStringLiteral("js"), "text/javascript"}, {QStringLiteral("mjs"), "text/javascript"},
        {QStringLiteral("html"), "text/html"},     {QStringLiteral("css"), "text/css"},
        {QStringLiteral("svg"), "image/svg+xml"},  {QStringLiteral("png"), "image/png"},
        {QStringLiteral("woff2"), "font/woff2"},   {QStringLiteral("json"), "application/json"},
    };
    const QString suffix = QFileInfo(fileName).suffix();
    if (const auto it = fixed.constFind(suffix); it != fixed.cend())
        return *it;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return type.isValid() ? type.name().toLatin1() : QByteArrayLiteral("application/octet-stream");
}

} // namespace tesmor
