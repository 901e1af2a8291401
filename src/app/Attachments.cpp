/*
 * Turns a local file or an in-memory image into an attachment that carries its bytes inline as a
 * data URL. load() judges a file by its name and size: an accepted type within the limit is passed
 * on byte for byte, while other images are decoded and handed to from(). That one re-encodes,
 * trying PNG at full size first and then JPEG, scaled down if needed. Failures leave as
 * AttachmentError, whose text AppModel::attach shows to the user.
 */
#include "app/Attachments.h"

#include "api/Config.h"
#include "support/DataURL.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>

namespace tesmor {

AttachmentError::AttachmentError(Kind kind, QString name, QString text)
    : Error(std::move(text))
    , m_kind(kind)
    , m_name(std::move(name)) {}

AttachmentError AttachmentError::unsupported(const QString& name) {
    return {Kind::Unsupported, name,
            name + QStringLiteral(" isn’t a supported file. Attach images or PDFs.")};
}

AttachmentError AttachmentError::tooLarge(const QString& name) {
    return {Kind::TooLarge, name, name + QStringLiteral(" is over 8 MB.")};
}

AttachmentError AttachmentError::unreadable(const QString& name) {
    return {Kind::Unreadable, name, QStringLiteral("Couldn’t read ") + name + u'.'};
}

// Belongs to no single file, so the name stays empty. AppModel::add throws it once the draft
// already holds pendingLimit files.
AttachmentError AttachmentError::tooMany() {
    return {Kind::TooMany, QString(),
            QStringLiteral("Attach up to ") + QString::number(Attachments::pendingLimit) +
                QStringLiteral(" files per message.")};
}

namespace {

Attachment inlineAttachment(const QString& name, const QString& type, const QByteArray& bytes) {
    Attachment attachment;
    attachment.name = name;
    attachment.mediaType = type;
    attachment.dataUrl = DataURL{type, bytes}.toString();
    return attachment;
}

// Gives empty bytes when the writer fails; from() treats that like a result that is too large and
// moves on to its next attempt.
QByteArray encoded(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return bytes;
}

// The name without its extension: the last "." and what follows it. A name without one, or
// whose only "." leads it, stays whole.
QString withoutExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

} // namespace

const QStringList& Attachments::pickerTypes() {
    static const QStringList types{
        QStringLiteral("image/png"),  QStringLiteral("image/jpeg"),      QStringLiteral("image/webp"),
        QStringLiteral("image/gif"),  QStringLiteral("application/pdf"), QStringLiteral("image/heic"),
        QStringLiteral("image/tiff"), QStringLiteral("image/*"),
    };
    return types;
}

const QStringList& Attachments::pickerPatterns() {
    // Built once, on the first call, since it walks the whole MIME database. The wildcard has no
    // patterns of its own, so it is skipped here and expanded by the second loop; the types named
    // in pickerTypes() therefore come first.
    static const QStringList patterns = [] {
        QMimeDatabase db;
        QStringList out;
        const auto add = [&out](const QMimeType& type) {
            for (const QString& pattern : type.globPatterns())
                if (!out.contains(pattern))
                    out.append(pattern);
        };
        for (const QString& name : pickerTypes())
            if (name != u"image/*")
                add(db.mimeTypeForName(name));
        for (const QMimeType& type : db.allMimeTypes())
            if (type.name().startsWith(u"image/"))
                add(type);
        return out;
    }();
    return patterns;
}

// Looks only at the extension, never at the content. An unknown extension gives an empty string,
// which fails the image and PDF tests in load().
QString Attachments::mediaTypeFor(const QString& fileName) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return {};
    return type.name();
}

Attachment Attachments::load(const QUrl& url) {
    const QString name = url.fileName();
    if (!url.isLocalFile())
        throw AttachmentError::unreadable(name);
    // Opened first, so a file that cannot be opened is unreadable whatever its name says; then
    // its name and size decide, and only what may be sent or decoded is read.
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        throw AttachmentError::unreadable(name);
    const QString type = mediaTypeFor(name);
    const qint64 size = file.size();

    if (Config::attachmentTypes().contains(type) && size <= sizeLimit) {
        // Asks for one byte more than the limit, so a file that grew or shrank after size() was
        // taken shows up as a length mismatch, while the read stays bounded.
        const QByteArray bytes = file.read(sizeLimit + 1);
        if (file.error() != QFileDevice::NoError || bytes.size() != size)
            throw AttachmentError::unreadable(name);
        return inlineAttachment(name, type, bytes);
    }
    // Reached by image types that can't be sent as they are and by accepted ones over the limit.
    // Nothing has been read from the file yet, so the reader starts at its beginning.
    if (type.startsWith(u"image/")) {
        QImageReader reader(&file);
        // Turns the pixels by the orientation stored in the file, so that the re-encoded image is
        // upright.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        if (!image.isNull())
            return from(image, name);
    }
    if (type == u"application/pdf")
        throw AttachmentError::tooLarge(name);
    throw AttachmentError::unsupported(name);
}

Attachment Attachments::from(const QImage& image, const QString& name) {
    if (image.isNull())
        throw AttachmentError::unreadable(name);
    const QString base = withoutExtension(name);

    // Quality -1 leaves the writer's default. The limit is checked against the encoded bytes,
    // before base64 makes them longer.
    const QByteArray png = encoded(image, "png", -1);
    if (!png.isEmpty() && png.size() <= sizeLimit)
        return inlineAttachment(base + QStringLiteral(".png"), QStringLiteral("image/png"), png);

    QImage bitmap = image;
    const int longer = std::max(image.width(), image.height());
    if (longer > longestSide) {
        const double scale = double(longestSide) / double(longer);
        const double width = scale * image.width();
        const double height = scale * image.height();
        // Whole pixels, truncated, in integers: in doubles the longer side can come out a hair
        // under 2,560 and lose a pixel. A side that truncates to nothing leaves no image to send.
        const int pixelsWide = int(qint64(image.width()) * longestSide / longer);
        // With longestSide at 2560, 6000 x 4000 becomes 2560 x 1706, and 10000 x 3 becomes 2560 x
        // 0, a null image that is refused below.
        const int pixelsHigh = int(qint64(image.height()) * longestSide / longer);
        QImage scaled(pixelsWide, pixelsHigh, QImage::Format_ARGB32_Premultiplied);
        if (scaled.isNull())
            throw AttachmentError::unreadable(name);
        scaled.fill(Qt::transparent);
        QPainter painter(&scaled);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Drawn at the untruncated size, 1706.67 high in that example, to keep the proportions;
        // the fraction falls outside the bitmap.
        painter.drawImage(QRectF(0, 0, width, height), image);
        painter.end();
        bitmap = scaled;
    }

    // JPEG has no transparency, and Qt's writer would turn transparent pixels black: they go onto
    // white first.
    QImage flat(bitmap.size(), QImage::Format_RGB32);
    if (flat.isNull())
        throw AttachmentError::unreadable(name);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, bitmap);
    painter.end();

    // The first quality that fits wins. The size in pixels isn't reduced again, so an image still
    // over the limit at 50 is refused.
    for (const int quality : {85, 70, 50}) {
        const QByteArray jpeg = encoded(flat, "jpeg", quality);
        if (!jpeg.isEmpty() && jpeg.size() <= sizeLimit)
            return inlineAttachment(base + QStringLiteral(".jpg"), QStringLiteral("image/jpeg"), jpeg);
    }
    throw AttachmentError::tooLarge(name);
}

} // namespace tesmor
