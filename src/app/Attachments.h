#pragma once

#include "api/Models.h"
#include "support/Errors.h"

#include <QImage>
#include <QStringList>
#include <QUrl>

namespace tesmor {

// Why a file or image could not be attached; the description is the text the user sees.
class AttachmentError : public Error {
public:
    enum class Kind { Unsupported, TooLarge, Unreadable, TooMany };

    static AttachmentError unsupported(const QString& name);
    static AttachmentError tooLarge(const QString& name);
    static AttachmentError unreadable(const QString& name);
    static AttachmentError tooMany();

    Kind kind() const { return m_kind; }
    // The display name of the file concerned; empty for TooMany.
    const QString& name() const { return m_name; }

private:
    AttachmentError(Kind kind, QString name, QString text);
    Kind m_kind;
    QString m_name;
};

// Takes files and images in as attachments that travel inline, as base64 data URLs. A PNG, JPEG,
// WebP or GIF of at most 8 MiB, and a PDF of at most 8 MiB, go as they are; every other image
// Qt can decode is re-encoded, as PNG when that fits and else as JPEG, scaled down first when
// its longer side is over 2,560 pixels. Main thread; keeps no state.
class Attachments {
public:
    Attachments() = delete;

    // The bytes one data URL may carry, counted before base64 encoding ("8 MB" to the user).
    static constexpr qint64 sizeLimit = 8'388'608;
    // At most this many attachments wait in the draft.
    static constexpr int pendingLimit = 6;
    // The longer side of a re-encoded image that needs JPEG.
    static constexpr int longestSide = 2560;

    // The media types the composer's open dialog offers, in order: PNG, JPEG, WebP, GIF, PDF,
    // HEIC, TIFF, then "image/*" for every other image.
    static const QStringList& pickerTypes();
    // The file-name patterns of those types ("*.png", "*.jpg", ...), every image type Qt's MIME
    // database knows standing in for "image/*", for the dialog's name filter.
    static const QStringList& pickerPatterns();

    // An attachment made from one local file. The media type comes from the file name's
    // extension alone. Throws AttachmentError (unsupported, too large, unreadable).
    static Attachment load(const QUrl& url);
    // An attachment made from an image, named after `name` with the extension of the encoding
    // used. Throws AttachmentError (unreadable, too large).
    static Attachment from(const QImage& image, const QString& name);

    // The media type a file name's extension names, or empty when it names none.
    static QString mediaTypeFor(const QString& fileName);
};

} // namespace tesmor
