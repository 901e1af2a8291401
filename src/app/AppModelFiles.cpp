// Content in and out of a chat: saving generated media to a file, copying the latest answer,
// and taking files and images in as the draft's attachments.

#include "app/AppModel.h"
#include "app/Attachments.h"
#include "store/ChatStore.h"
#include "store/FileCache.h"
#include "support/AtomicFile.h"
#include "support/DataURL.h"
#include "support/Log.h"

#include <QFile>
#include <QMimeDatabase>

namespace tesmor {

namespace {

QString couldNotSave() {
    return QStringLiteral("Couldn’t save that file.");
}

} // namespace

QString AppModel::defaultMediaName(const Media& media) {
    QString prefix = QStringLiteral("Tesmor video.");
    QString suffix = QStringLiteral("mp4");
    if (media.type == u"image") {
        prefix = QStringLiteral("Tesmor image.");
        suffix = QStringLiteral("png");
    } else if (media.type == u"music") {
        prefix = QStringLiteral("Tesmor song.");
        suffix = QStringLiteral("mp3");
    }
    if (media.mediaType) {
        const QMimeType type = QMimeDatabase().mimeTypeForName(*media.mediaType);
        if (type.isValid() && !type.preferredSuffix().isEmpty())
            suffix = type.preferredSuffix();
    }
    return prefix + suffix;
}

void AppModel::saveMedia(const QString& messageId) {
    const std::optional<Chat> chat = m_store->chat(m_selection);
    if (!chat)
        return;
    const auto message = std::find_if(chat->messages.cbegin(), chat->messages.cend(),
                                      [&messageId](const ChatMessage& m) { return m.id == messageId; });
    if (message == chat->messages.cend() || !message->media)
        return;
    const Media& media = *message->media;
    if (!media.fileId && !media.url)
        return;
    if (!m_saveDialog) {
        logLine(QStringLiteral("no save dialog; the media was not saved"));
        return;
    }
    saveMediaAs(QPointer<AppModel>(this), m_saveDialog, media, defaultMediaName(media));
}

QCoro::Task<> AppModel::saveMediaAs(QPointer<AppModel> self, SaveDialog* dialog, Media media,
                                    QString defaultName) {
    const std::optional<QString> path = co_await dialog->chooseLocation(defaultName);
    if (!self || !path || path->isEmpty())
        co_return;

    // Every way of getting the bytes either gives all of them or fails; a failure never reaches
    // the chosen file, which may be one the user agreed to replace.
    std::optional<QByteArray> bytes;
    try {
        const QString url = media.url.value_or(QString());
        if (url.startsWith(u"data:") && url.contains(u',')) {
            bytes = decodeBase64(QStringView(url).sliced(url.indexOf(u',') + 1));
        } else if (media.fileId) {
            FileCache* files = self->m_files.get();
            const FileCache::Local local = co_await files->local(*media.fileId);
            QFile file(local.path);
            if (file.open(QIODevice::ReadOnly)) {
                QByteArray read = file.readAll();
                if (file.error() == QFileDevice::NoError)
                    bytes = std::move(read);
            }
        } else {
            // A web address, fetched as it is: never with the account's token, and never from
            // anything but the web.
            const QUrl address(url, QUrl::StrictMode);
            if (!address.isValid() || (address.scheme() != u"https" && address.scheme() != u"http"))
                co_return;
            HttpRequest request;
            request.url = address;
            const HttpReply reply = co_await net::send(request);
            if (reply.status >= 200 && reply.status < 300)
                bytes = reply.body;
        }
    } catch (const std::exception& error) {
        logLine(QStringLiteral("could not get the media to save"), error);
        bytes.reset();
    } catch (...) {
        bytes.reset();
    }
    if (!self)
        co_return;
    QString error;
    if (!bytes || !writeFileAtomically(*path, *bytes, &error)) {
        if (!error.isEmpty())
            logLine(QStringLiteral("could not save the media: ") + error);
        self->show(couldNotSave());
        co_return;
    }
    self->show(QStringLiteral("Saved"));
}

void AppModel::copyLastAnswer() {
    const std::optional<Chat> chat = m_store->chat(m_selection);
    if (!chat)
        return;
    for (auto it = chat->messages.crbegin(); it != chat->messages.crend(); ++it) {
        // An answer still waiting for its text is passed over; one of only spaces is not.
        if (it->role == u"assistant" && !it->content.isEmpty()) {
            m_clipboard->setText(it->content);
            show(QStringLiteral("Copied"));
            return;
        }
    }
}

void AppModel::attach(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        try {
            add(Attachments::load(url));
        } catch (const AttachmentError& error) {
            show(error.description());
        }
    }
}

void AppModel::add(const Attachment& file) {
    if (m_draftFiles.size() >= Attachments::pendingLimit)
        throw AttachmentError::tooMany();
    m_draftFiles.append(file);
    emit draftFilesChanged();
}

} // namespace tesmor
