// The composer's states (empty, with chips, recording, transcribing, answering), the detail
// pane's (a subtitle, the private badge, the empty pane) and the sign-in pane's (idle, waiting,
// a failure).

#include "ComposerFixture.h"
#include "ScreenshotStates.h"
#include "common/MediaFakes.h"

#include "views/ComposerView.h"
#include "views/DetailView.h"
#include "views/MainWindow.h"
#include "views/RootView.h"
#include "views/SignInView.h"

#include <QJsonObject>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace tesmor;
using namespace viewtests;

namespace {

// A board holding one composer of its own, recording from a fake microphone that hears a steady
// −22.5 dBFS.
ComposerView* composerOn(QWidget* board, shots::Scene& scene, bool large = false) {
    auto* column = new QVBoxLayout(board);
    column->setContentsMargins(24, 24, 24, 24);
    ComposerServices services;
    Clock* clock = &scene.clock();
    services.makeRecorder = [clock] {
        auto state = std::make_shared<testsupport::FakeRecorderState>();
        state->power = -22.5f;
        return std::make_shared<VoiceRecorder>(
            std::make_unique<testsupport::FakeRecorderBackend>(clock, state), nullptr, clock);
    };
    auto* composer = new ComposerView(scene.model(), large, services, board);
    column->addWidget(composer);
    column->addStretch(1);
    board->show();
    return composer;
}

Attachment pictureFile(const QString& name) {
    return Attachment{name,
                      "image/png",
                      QStringLiteral("data:image/png;base64,") +
                          QString::fromLatin1(pngBytes(QSize(64, 40)).toBase64()),
                      {},
                      {}};
}

// Signed in, with nothing in the draft.
void prepare(shots::Scene& scene) {
    scene.signedIn();
    scene.model()->setDraft(QString());
    scene.model()->setDraftFiles({});
}

QWidget* composerBoard(shots::Scene& scene, QSize size, ComposerView** composer = nullptr) {
    QWidget* board = scene.board(size);
    ComposerView* made = composerOn(board, scene);
    if (composer)
        *composer = made;
    scene.settle(100);
    return board;
}

QWidget* composerEmpty(shots::Scene& scene) {
    prepare(scene);
    return composerBoard(scene, {800, 300});
}

QWidget* composerChips(shots::Scene& scene) {
    prepare(scene);
    scene.model()->setDraft(QStringLiteral("Compare these two, and say which\nreads better."));
    scene.model()->setDraftFiles(
        {pictureFile("beach.png"),
         Attachment{
             "Quarterly report with a very long name, final version.pdf", "application/pdf", {}, {}, {}},
         Attachment{"<b>R&D</b>.png", "image/png", "data:image/png;base64,broken", {}, {}}});
    return composerBoard(scene, {800, 320});
}

QWidget* composerDictating(shots::Scene& scene, VoiceRecorder::State state) {
    prepare(scene);
    ComposerView* composer = nullptr;
    QWidget* board = composerBoard(scene, {800, 240}, &composer);
    composer->toggleVoice();
    scene.settle(20);
    for (int ms = 0; ms < 65400; ms += 100) {
        scene.clock().advance(std::chrono::milliseconds(100));
        QCoreApplication::processEvents();
    }
    if (state == VoiceRecorder::State::Transcribing) {
        // The service holds the transcription until the next state lets it go.
        DevReply held = DevReply::json(200, QJsonObject{{"text", "Heard you."}});
        held.hold = true;
        scene.fixture().service.script("POST", "/api/transcribe", held);
        composer->finishVoice();
    }
    scene.settle(150);
    return board;
}

QWidget* composerBusy(shots::Scene& scene) {
    scene.fixture().service.release(); // the transcription held by the state before
    scene.settle(100);
    prepare(scene);
    // A private chat answering: the next state's selection ends it, and its run with it.
    Chat asking = chat("Asking", {message("user", "What is the capital of Portugal?")});
    scene.model()->store()->setPrivateChat(asking);
    scene.model()->setSelection(asking.id);
    scene.model()->addRun(asking.id, CancellationToken());
    return composerBoard(scene, {800, 240});
}

// The main window with the seeded chat answered by a named model.
QWidget* detailSubtitle(shots::Scene& scene) {
    prepare(scene);
    const QString id = QStringLiteral("chatwelcome1");
    const QString last = scene.model()->store()->chat(id)->messages.last().id;
    scene.model()->store()->updateMessage(id, last, false, [](ChatMessage& m) {
        m.route = QJsonObject{{"name", "Quill 3"}, {"lab", "Vellum"}, {"task", "travel"}};
    });
    scene.model()->setSelection(id);
    scene.settle(150);
    return scene.window();
}

QWidget* detailPrivate(shots::Scene& scene) {
    prepare(scene);
    Chat secret =
        chat("Gift ideas", {message("user", "Ideas for a surprise party?"),
                            message("assistant", "A few ideas.", QJsonObject{{"name", "Quill 3"}})});
    scene.model()->store()->setPrivateChat(secret);
    scene.model()->setSelection(secret.id);
    scene.settle(150);
    return scene.window();
}

QWidget* detailEmpty(shots::Scene& scene) {
    prepare(scene);
    scene.model()->setSelection(std::nullopt);
    scene.settle(150);
    return scene.window();
}

QWidget* detailEmptyPrivate(shots::Scene& scene) {
    prepare(scene);
    Chat secret = chat("unused");
    scene.model()->store()->setPrivateChat(secret);
    scene.model()->setSelection(secret.id);
    scene.settle(150);
    return scene.window();
}

QWidget* signInIdle(shots::Scene& scene) {
    scene.signedOut();
    scene.settle(150);
    return scene.window();
}

// Waiting for the browser: a pane of its own over a second, signed-out model whose browser
// never answers (both live as long as the program).
QWidget* signInWaiting(shots::Scene& scene) {
    static HeldBrowser browser;
    static viewtest::ViewFixture* other = nullptr;
    if (!other) {
        other = new viewtest::ViewFixture;
        other->start();
        makeModel(*other, &browser);
        // Starting a second service points the client's addresses at it; the program's own
        // model goes on talking to the first one.
        const DevService& own = scene.fixture().service;
        Config::setAddresses(own.baseURL(), own.url("/functions/v1/oauth"), own.url("/oauth/authorize"));
    }
    QWidget* board = scene.board(MainWindow::defaultContentSize);
    auto* column = new QVBoxLayout(board);
    column->setContentsMargins(0, 0, 0, 0);
    auto* pane = new SignInView(other->model.get(), board);
    column->addWidget(pane);
    board->show();
    pane->signIn();
    scene.settle(150);
    return board;
}

QWidget* signInError(shots::Scene& scene) {
    scene.signedOut();
    scene.fixture().browser.respond = [](const QUrl&) {
        QUrl callback(QStringLiteral("app.tesmor.chat://callback"));
        QUrlQuery q;
        q.addQueryItem("error", "access_denied");
        q.addQueryItem("error_description", "Palvo could not confirm this account. Try again later.");
        callback.setQuery(q);
        return callback;
    };
    auto* pane = qobject_cast<SignInView*>(scene.window()->root()->signIn());
    pane->signIn();
    scene.settle(200);
    scene.fixture().browser.respond = nullptr;
    return scene.window();
}

} // namespace

SCREENSHOT_STATE("composer-empty", composerEmpty);
SCREENSHOT_STATE("composer-chips", composerChips);
SCREENSHOT_STATE("composer-recording", [](shots::Scene& scene) {
    return composerDictating(scene, VoiceRecorder::State::Recording);
});
SCREENSHOT_STATE("composer-transcribing", [](shots::Scene& scene) {
    return composerDictating(scene, VoiceRecorder::State::Transcribing);
});
SCREENSHOT_STATE("composer-busy", composerBusy);
SCREENSHOT_STATE("detail-subtitle", detailSubtitle);
SCREENSHOT_STATE("detail-private", detailPrivate);
SCREENSHOT_STATE("detail-empty", detailEmpty);
SCREENSHOT_STATE("detail-empty-private", detailEmptyPrivate);
SCREENSHOT_STATE("signin-idle", signInIdle);
SCREENSHOT_STATE("signin-waiting", signInWaiting);
SCREENSHOT_STATE("signin-error", signInError);
