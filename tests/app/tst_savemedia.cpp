/*
 * Checks how the model saves a message's media to a file and copies the latest answer to the
 * clipboard. saveMedia() looks the message up in the selected chat, offers a default name to the
 * fake dialog, gets the bytes from a data URL, the service's files or the web, and writes them
 * where the dialog answered. Tests set the dialog's answer beforehand and read afterwards which
 * names it was offered, the requests the service counted, the file and the toast. answerWith() has
 * to come before saveMedia(), since it selects the chat and sets that answer.
 */
#include "app/appmodel_fixture.h"
#include "common/MediaFakes.h"
#include "devservice/FilesModule.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

using namespace tesmor;
using apptest::messageOf;
using apptest::selectChat;
using testsupport::FakeSaveDialog;

namespace {

// The length is given because the data is binary: 8 signature bytes, 22 of text and the literal's
// closing zero make 31, so a zero byte has to survive the saving too.
const QByteArray imageBytes("\x89PNG\r\n\x1a\n generated image bytes", 31);

// With neither a url nor a fileId the media has nothing to save. Data rows write an absent value
// as an empty string, which the tests turn into nullopt before calling this.
Media mediaOf(const QString& type, std::optional<QString> url, std::optional<QString> fileId = std::nullopt,
              std::optional<QString> mediaType = std::nullopt) {
    Media media;
    media.type = type;
    media.url = std::move(url);
    media.fileId = std::move(fileId);
    media.mediaType = std::move(mediaType);
    return media;
}

// The marker keeps a file that was never written apart from one that was written empty.
QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestSaveMedia : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> service;
    // The rig holds its address, so it is a plain member declared before the rig, and init()
    // assigns to it in place.
    FakeSaveDialog dialog;
    std::unique_ptr<apptest::ModelRig> rig;
    AppModel* model = nullptr;

    // Lies in the rig's own folder, so it can be used only once the rig exists. The name has no
    // extension and differs from every default name, which shows that the dialog's choice decides
    // the path.
    QString destination() const { return rig->dir.filePath("Saved/chosen file"); }
    // Where the development service answers with a film, or with an error page.
    static QString filmAt(const DevService& s) { return s.url("/media/film.mp4").toString(); }

    // A selected chat whose answer "msgM" carries `media`; the dialog answers with the destination.
    void answerWith(const Media& media) {
        selectChat(*model, {messageOf("msgQ", "user", "make it", std::nullopt),
                            messageOf("msgM", "assistant", "", media)});
        // Overwrites any earlier answer, so a test that wants a cancelled dialog must clear it
        // after this call.
        dialog.answer = destination();
    }

    // Counts the film and the error page alike.
    int webRequests() const { return service->countOf("GET", "/media/*"); }

private slots:
    void init() {
        service = apptest::startService();
        QVERIFY(service);
        service->route("GET", "/media/film.mp4",
                       [](const DevRequest&) { return DevReply::text(200, "the film", "video/mp4"); });
        // The 404 has a body, so a save that ignored the status would write this page into the
        // chosen file.
        service->route("GET", "/media/missing.mp4", [](const DevRequest&) {
            return DevReply::text(404, "<html>Not found</html>", "text/html");
        });
        // Clears the answer and the offered names left by the previous row or test.
        dialog = FakeSaveDialog();
        rig = std::make_unique<apptest::ModelRig>(*service, "alice",
                                                  [this](apptest::ModelRig& r) { r.saveDialog = &dialog; });
        model = rig->model.get();
    }
    void cleanup() {
        rig.reset();
        service.reset();
    }

    void eachSourceIsSaved_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("image held as a data URL") << "data"
                                                  << "Tesmor image.png" << imageBytes;
        QTest::newRow("song by file id, from the cache") << "file"
                                                         << "Tesmor song.mp3" << QByteArray("la la la");
        QTest::newRow("video at a web address") << "web"
                                                << "Tesmor video.mp4" << QByteArray("the film");
    }
    void eachSourceIsSaved() {
        QFETCH(QString, source);
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        Media media;
        if (source == u"data") {
            media = mediaOf("image", "data:image/png;base64," + QString::fromLatin1(imageBytes.toBase64()));
        } else if (source == u"file") {
            // Stored for the account the rig signs in with. The media then carries only the id,
            // with no url and no media type.
            const QString id = service->module<FilesModule>()->store("alice", bytes, "audio/mpeg");
            media = mediaOf("music", std::nullopt, id);
        } else {
            media = mediaOf("video", filmAt(*service));
        }
        answerWith(media);
        // Saving finishes later, so the toast is the sign that the file is complete; the spy must
        // exist before the save starts.
        QSignalSpy toasts(model, &AppModel::toastShown);
        model->saveMedia("msgM");
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(), QString("Saved"));
        QCOMPARE(dialog.offered, QStringList{name});
        QCOMPARE(contentsOf(destination()), bytes);

        // Each source may use only its own route: the file id costs one request to the service's
        // files, the web address one to /media, and the data URL none at all.
        QCOMPARE(service->countOf("GET", "/api/files"), source == u"file" ? 1 : 0);
        QCOMPARE(webRequests(), source == u"web" ? 1 : 0);
        if (source == u"web") {
            // The web address gets nothing of the account.
            const DevRequest fetch = service->requestsTo("GET", "/media/*").value(0);
            QVERIFY(!fetch.hasHeader("Authorization"));
            QVERIFY(!fetch.hasHeader("X-Tesmor-Client"));
        }
    }

    void aFailureLeavesTheChosenFileAsItWas_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("fileId");
        // Qt Test collects the rows before init() runs, when there is no service to ask for its
        // address, so a placeholder stands here until the test itself replaces it.
        QTest::newRow("the web answers with an error page") << "<service>/media/missing.mp4"
                                                            << "";
        // "@" is not in the base64 alphabet.
        QTest::newRow("a data URL that is not base64") << "data:image/png;base64,@@@@"
                                                       << "";
        // All characters are valid here, but there are seven of them and base64 comes in groups of
        // four: without the closing "=" the data counts as damaged and is refused.
        QTest::newRow("a data URL with unpadded base64") << "data:image/png;base64,aGVsbG8"
                                                         << "";
        QTest::newRow("a file the service does not have") << ""
                                                          << "nosuchfile1";
    }
    void aFailureLeavesTheChosenFileAsItWas() {
        QFETCH(QString, url);
        QFETCH(QString, fileId);
        url.replace("<service>", service->baseURL().toString());
        // Opening a file for writing does not create its folder.
        QVERIFY(QDir().mkpath(QFileInfo(destination()).path()));
        QFile existing(destination());
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("the user's own file");
        existing.close();

        answerWith(mediaOf("video", url.isEmpty() ? std::nullopt : std::optional<QString>(url),
                           fileId.isEmpty() ? std::nullopt : std::optional<QString>(fileId)));
        QSignalSpy toasts(model, &AppModel::toastShown);
        model->saveMedia("msgM");
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(), QString("Couldn’t save that file."));
        // The dialog has already named this file, so the bytes must be fetched and decoded in full
        // before its content is replaced.
        QCOMPARE(contentsOf(destination()), QByteArray("the user's own file"));
    }

    void withNothingToSaveNoDialogOpens() {
        answerWith(mediaOf("image", std::nullopt));
        model->saveMedia("msgM");
        // A message without media, one that is not there, and no chat at all.
        model->saveMedia("msgQ");
        model->saveMedia("nosuchmessage");
        // msgM was there a moment ago; without a selected chat its id must find nothing.
        model->setSelection(std::nullopt);
        model->saveMedia("msgM");
        QTest::qWait(50);
        QVERIFY(dialog.offered.isEmpty());
        QCOMPARE(model->toast(), std::nullopt);
    }

    void aCancelledDialogOrANonWebAddressWritesNothing_data() {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("url");
        QTest::newRow("cancelled") << true << "<service>/media/film.mp4";
        // Only web addresses are fetched, so a message cannot have a file of this computer copied.
        QTest::newRow("a local file") << false << "file:///etc/hostname";
        // The space in the host makes this an invalid URL.
        QTest::newRow("not an address") << false << "http://exa mple.com/film.mp4";
    }
    void aCancelledDialogOrANonWebAddressWritesNothing() {
        QFETCH(bool, cancel);
        QFETCH(QString, url);
        url.replace("<service>", service->baseURL().toString());
        answerWith(mediaOf("video", url));
        if (cancel)
            dialog.answer.reset();
        model->saveMedia("msgM");
        QTest::qWait(100);
        // The dialog opens in all three rows, so a bad address does not keep it from being shown.
        QCOMPARE(dialog.offered.size(), 1);
        QVERIFY(!QFile::exists(destination()));
        QCOMPARE(model->toast(), std::nullopt);
        // In the cancelled row the address is a good one, so no request here means that fetching
        // waits for the user's choice.
        QCOMPARE(webRequests(), 0);
    }

    void theDefaultNameFollowsTheMediaType_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("mediaType");
        QTest::addColumn<QString>("name");
        QTest::newRow("image, no type") << "image"
                                        << ""
                                        << "Tesmor image.png";
        QTest::newRow("image/jpeg") << "image"
                                    << "image/jpeg"
                                    << "Tesmor image.jpg";
        QTest::newRow("image/webp") << "image"
                                    << "image/webp"
                                    << "Tesmor image.webp";
        QTest::newRow("song, audio/mpeg") << "music"
                                          << "audio/mpeg"
                                          << "Tesmor song.mp3";
        QTest::newRow("song, audio/wav") << "music"
                                         << "audio/wav"
                                         << "Tesmor song.wav";
        QTest::newRow("video, no type") << "video"
                                        << ""
                                        << "Tesmor video.mp4";
        QTest::newRow("video/webm") << "video"
                                    << "video/webm"
                                    << "Tesmor video.webm";
        // An unknown type falls back to the usual extension of the kind, mp4 for a video.
        QTest::newRow("a type nobody knows") << "video"
                                             << "application/x-nobody-knows"
                                             << "Tesmor video.mp4";
        // A kind other than image or music is named like a video.
        QTest::newRow("another kind") << "film"
                                      << ""
                                      << "Tesmor video.mp4";
    }
    void theDefaultNameFollowsTheMediaType() {
        QFETCH(QString, type);
        QFETCH(QString, mediaType);
        QFETCH(QString, name);
        // Nothing is fetched: the name comes from the kind and the media type alone, and the
        // address has no extension that could help.
        const Media media = mediaOf(type, "https://tesmor.test/x", std::nullopt,
                                    mediaType.isEmpty() ? std::nullopt : std::optional<QString>(mediaType));
        QCOMPARE(AppModel::defaultMediaName(media), name);
    }

    void copyingTakesTheLatestAnswerWithText() {
        // The clipboard belongs to the whole application, so a known text is put there first.
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText("before");
        // Without a chat, nothing is copied and nothing said.
        model->copyLastAnswer();
        QCOMPARE(clipboard->text(), QString("before"));
        QCOMPARE(model->toast(), std::nullopt);

        // An answer still waiting for its text is passed over.
        selectChat(*model, {messageOf("user", "first question"), messageOf("assistant", "first answer"),
                            messageOf("user", "second question"), messageOf("assistant", "")});
        // The search runs from the newest message back: the empty second answer is skipped, the
        // question is not an answer, and "first answer" is taken.
        model->copyLastAnswer();
        QCOMPARE(clipboard->text(), QString("first answer"));
        QCOMPARE(model->toast(), std::optional<QString>("Copied"));

        // Spaces are text.
        selectChat(*model, {messageOf("assistant", "   ")});
        model->copyLastAnswer();
        QCOMPARE(clipboard->text(), QString("   "));

        // No answer at all: the clipboard keeps what it had, and no toast.
        selectChat(*model, {messageOf("user", "only a question")});
        // The model may still hold the "Copied" toast from above, so the test counts new toasts
        // instead of reading the current one.
        QSignalSpy toasts(model, &AppModel::toastShown);
        model->copyLastAnswer();
        QCOMPARE(clipboard->text(), QString("   "));
        QCOMPARE(toasts.size(), 0);
    }
};

// The clipboard needs a GUI application, which the guiless main would not create.
QTEST_MAIN(TestSaveMedia)
#include "tst_savemedia.moc"
