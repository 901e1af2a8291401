// The conversation as it goes back to the service with each new question.

#include "app/AppModel.h"

namespace tesmor {

namespace {

// The type of a data URL: its text between "data:" and the first ";" (all of the rest without
// one), or PNG when that is empty.
QString dataUrlType(const QString& url) {
    const QStringView rest = QStringView(url).sliced(5);
    const qsizetype semicolon = rest.indexOf(u';');
    const QStringView type = semicolon < 0 ? rest : rest.first(semicolon);
    return type.isEmpty() ? QStringLiteral("image/png") : type.toString();
}

// The generated image as an attachment, so that the model answering next sees what it drew.
std::optional<Attachment> generatedImage(const Media& media) {
    Attachment a;
    a.name = QStringLiteral("generated-image.png");
    if (media.fileId) {
        a.mediaType = media.mediaType.value_or(QStringLiteral("image/png"));
        a.fileId = media.fileId;
        return a;
    }
    if (media.url && media.url->startsWith(u"data:")) {
        a.mediaType = dataUrlType(*media.url);
        a.dataUrl = media.url;
        return a;
    }
    return std::nullopt;
}

} // namespace

// Failed, unfinished and empty messages stay on this computer: the service could do nothing
// with them. A cut-off answer that has text is the exception; it is what the model said. Media
// answers are put back into words (and an image into an attachment).
QList<ChatMessage> AppModel::history(const QList<ChatMessage>& messages) {
    QList<ChatMessage> out;
    out.reserve(messages.size());
    for (const ChatMessage& m : messages) {
        if (m.error && !(m.error->code == u"CUT_OFF" && !m.content.isEmpty()))
            continue;
        if (m.pending.value_or(false))
            continue;
        const bool noFiles = !m.attachments || m.attachments->isEmpty();
        if (m.content.isEmpty() && noFiles && !m.media)
            continue;
        if (!m.media) {
            out.append(m);
            continue;
        }
        ChatMessage kept = m;
        const Media& media = *m.media;
        if (kept.content.isEmpty()) {
            const QString noun = media.type == u"image"   ? QStringLiteral("an image")
                                 : media.type == u"music" ? QStringLiteral("a song")
                                                          : QStringLiteral("a video");
            kept.content = QStringLiteral("[Tesmor generated ") + noun +
                           (media.prompt ? QStringLiteral(": ") + *media.prompt : QString()) +
                           QStringLiteral("]");
        }
        if (media.type == u"image") {
            if (const auto image = generatedImage(media)) {
                QList<Attachment> attachments = kept.attachments.value_or(QList<Attachment>());
                attachments.append(*image);
                kept.attachments = std::move(attachments);
            }
        }
        out.append(std::move(kept));
    }
    return out;
}

} // namespace tesmor
