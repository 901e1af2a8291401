#include "views/StandIns.h"

#include "app/AppModel.h"
#include "auth/Auth.h"
#include "store/ChatStore.h"
#include "support/Errors.h"
#include "views/ComposerState.h"

#include <QBuffer>

namespace tesmor {

namespace standin {

void attach(AppModel* model, const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        try {
            add(model, Attachment{url.fileName(),
                                  "application/pdf",
                                  QStringLiteral("data:application/pdf;base64,"),
                                  {},
                                  {}});
        } catch (const Error& e) {
            model->show(e.description());
        }
    }
}

void add(AppModel* model, const Attachment& file) {
    if (model->draftFiles().size() > 5)
        throw Error(QStringLiteral("Attach up to 6 files per message."));
    QList<Attachment> files = model->draftFiles();
    files.append(file);
    model->setDraftFiles(files);
}

Attachment fromImage(const QImage& image, const QString& name) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QString base = name;
    if (const qsizetype dot = base.lastIndexOf('.'); dot >= 0)
        base.truncate(dot);
    return Attachment{
        base + ".png", "image/png", "data:image/png;base64," + QString::fromLatin1(bytes.toBase64()), {}, {}};
}

void signIn(AppModel* model) {
    QPointer<AppModel> self(model);
    [](QPointer<AppModel> m) -> QCoro::Task<> {
        co_await m->auth()->signIn();
        if (!m)
            co_return;
        if (m->auth()->lastError())
            m->show(*m->auth()->lastError());
        m->syncAccount();
    }(self);
}

AttachRequests* AttachRequests::instance() {
    static AttachRequests requests;
    return &requests;
}

} // namespace standin
} // namespace tesmor
