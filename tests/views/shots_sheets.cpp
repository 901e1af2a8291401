// The main window's sheets and the settings window: credits while the balance is on its way,
// free and priced with a checkout error; API keys with a new secret; where requests went; the
// settings' General tab signed in and out, Privacy, Models while loading, and the delete-all
// confirmation.

#include "ScreenshotStates.h"

#include "devservice/AccountModule.h"
#include "store/ChatStore.h"
#include "store/SettingsStore.h"
#include "views/CreditsSheet.h"
#include "views/GeneralSettings.h"
#include "views/KeysSheet.h"
#include "views/MainWindow.h"
#include "views/RoutesSheet.h"
#include "views/SettingsView.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>

using namespace tesmor;

namespace {

// The service runs in this process, so a state can change the account module's fields directly,
// without a request.
AccountModule* accounts(shots::Scene& scene) {
    return scene.fixture().service.module<AccountModule>();
}

// Lets events run until `done` holds, or two seconds have gone.
template <typename F> void settleUntil(shots::Scene& scene, F done) {
    // Measures real time, not the scene's clock, which stands still here and would never reach the
    // limit. Running out of time is not reported: the state goes on and is pictured as it is.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 2000)
        scene.settle(20);
    // The condition speaks of the model; the widgets get this extra moment to lay out and repaint.
    scene.settle(100);
}

// Returns the frame without waiting for its data; callers wait for what they need. Some cast the
// result to the sheet's own class with static_cast, so the kind they pass and the class they cast
// to must agree.
SheetFrame* openSheet(shots::Scene& scene, AppModel::Sheet kind) {
    scene.model()->setSheet(kind);
    SheetFrame* sheet = SheetFrame::make(kind, scene.model(), scene.window());
    sheet->open();
    return sheet;
}

SettingsView* openSettings(shots::Scene& scene, const QString& tab) {
    // The tab is chosen through the preferences, and before the view exists, so that the view can
    // open on it.
    scene.fixture().preferences->setSettingsTab(tab);
    auto* view = new SettingsView(scene.model(), scene.fixture().preferences.get());
    // Without this, main's close() would only hide the window, and each settings state would leave
    // one behind.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->present();
    return view;
}

// The balance not known yet: the account is aligned again while its balance reply waits.
QWidget* creditsWaiting(shots::Scene& scene) {
    // signedIn() does nothing for an account already signed in, so signing out first is what makes
    // the account load afresh. The slow reply is scripted between the two, ready for the first
    // balance request.
    scene.signedOut();
    DevReply slow = DevReply::json(200, QJsonObject{{"enabled", true}, {"balance", 5000}});
    slow.chunks = {DevChunk{slow.body, 3000, false}};
    scene.fixture().service.script("GET", "/api/billing", slow, -1); // every one, until the next state
    scene.signedIn();
    SheetFrame* sheet = openSheet(scene, AppModel::Sheet::Credits);
    scene.settle(150);
    return sheet;
}

QWidget* creditsFree(shots::Scene& scene) {
    // The waiting state scripted every balance request with a slow, priced reply. Left in place,
    // it would answer here too, and the wait for a free balance would run out.
    scene.fixture().service.clearScripts();
    scene.signedIn();
    accounts(scene)->billingEnabled = false;
    auto* sheet = static_cast<CreditsSheet*>(openSheet(scene, AppModel::Sheet::Credits));
    // Having a balance is not enough: the model may still hold a priced one from an earlier state,
    // so the wait asks for one that is not enabled.
    settleUntil(scene, [&] { return scene.model()->billing() && !scene.model()->billing()->enabled; });
    // The service is shared by all states, so the flag goes back as soon as the model holds the
    // free answer. The sheet is pictured after this, from what the model already has.
    accounts(scene)->billingEnabled = true;
    return sheet;
}

QWidget* creditsPricedWithAnError(shots::Scene& scene) {
    scene.signedIn();
    auto* sheet = static_cast<CreditsSheet*>(openSheet(scene, AppModel::Sheet::Credits));
    settleUntil(scene, [&] { return scene.model()->billing() && scene.model()->billing()->enabled; });
    // Scripted before buy(), so the purchase meets this refusal. The text has angle brackets and
    // an ampersand to show that the sheet prints them as they are sent.
    scene.fixture().service.script(
        "POST", "/api/billing",
        DevReply::json(
            402, QJsonObject{{"error", "Payments are paused for this account <until Monday> & more."}}));
    sheet->picker()->option(2)->click();
    sheet->state()->buy();
    settleUntil(scene, [&] { return sheet->state()->error().has_value(); });
    return sheet;
}

QWidget* keysWithASecret(shots::Scene& scene) {
    scene.signedIn();
    auto* sheet = static_cast<KeysSheet*>(openSheet(scene, AppModel::Sheet::Keys));
    settleUntil(scene, [&] { return !sheet->state()->loading(); });
    sheet->state()->setName("R&D <laptop>");
    sheet->state()->create();
    // The secret and the listed key are separate pieces of state, so both are awaited before the
    // picture.
    settleUntil(scene, [&] { return sheet->state()->fresh() && !sheet->state()->keys().isEmpty(); });
    // A second name goes into the form after the first key is made, so the picture has the new
    // secret and a filled field together.
    sheet->state()->setName("production");
    return sheet;
}

// The seeded answers, routed to two models.
QWidget* routes(shots::Scene& scene) {
    scene.signedIn();
    const QList<QJsonObject> routed{
        {{"name", "Dev Swift"}, {"lab", "Dev Labs"}, {"task", "code"}},
        {{"name", "Dev Swift"}, {"lab", "Dev Labs"}, {"task", "writing"}},
        {{"name", "Dev Deep <beta>"}, {"lab", "R&D Lab"}, {"task", "math"}},
        {{"name", "Dev Swift"}, {"lab", "Dev Labs"}, {"task", "code"}},
    };
    // Counts answers across all chats and does not restart for each one. Answers 0 to 3 take the
    // four entries in order, and the next wraps round, 4 % 4 = 0. Over one round Dev Swift gets
    // three answers and Dev Deep one.
    int next = 0;
    for (const Chat& chat : scene.model()->store()->chats())
        scene.model()->store()->updateQuiet(chat.id, [&](Chat& c) {
            for (ChatMessage& m : c.messages)
                if (m.role == u"assistant")
                    m.route = routed.value(next++ % routed.size());
        });
    auto* sheet = static_cast<RoutesSheet*>(openSheet(scene, AppModel::Sheet::Routes));
    // The sheet also shows a pool that arrives later than the routes, which are already in the
    // store.
    settleUntil(scene, [&] { return sheet->pool()->pool().has_value(); });
    return sheet;
}

QWidget* generalSignedIn(shots::Scene& scene) {
    scene.signedIn();
    // No wait of its own: main settles for 60 ms before each picture.
    return openSettings(scene, "general");
}

QWidget* generalSignedOut(shots::Scene& scene) {
    scene.signedOut();
    return openSettings(scene, "general");
}

QWidget* privacy(shots::Scene& scene) {
    scene.signedIn();
    SettingsView* view = openSettings(scene, "privacy");
    settleUntil(scene, [&] { return scene.model()->settings()->settings().has_value(); });
    return view;
}

// Freshly signed in, with the settings reply still on its way.
QWidget* modelsLoading(shots::Scene& scene) {
    scene.signedOut();
    scene.signedIn();
    DevReply slow = DevReply::json(
        200, QJsonObject{{"settings", QJsonObject{{"anonymize", false}, {"disabledModels", QJsonArray()}}},
                         {"models", AccountModule::modelOptions()}});
    // A valid reply held back, not an error, so the tab stays in its loading state while it is
    // pictured.
    slow.chunks = {DevChunk{slow.body, 3000, false}};
    scene.fixture().service.script("GET", "/api/settings", slow);
    SettingsView* view = openSettings(scene, "models");
    scene.settle(150);
    return view;
}

QWidget* deleteAllConfirmation(shots::Scene& scene) {
    scene.signedIn();
    SettingsView* view = openSettings(scene, "general");
    scene.settle(100);
    view->general()->deleteAllButton()->click();
    scene.settle(150);
    QMessageBox* box = view->general()->confirmation();
    // main closes only the box it is given. The settings window behind it follows when the box is
    // destroyed, and then deletes itself. With the view as receiver, the connection also ends if
    // the view goes first.
    if (box)
        QObject::connect(box, &QObject::destroyed, view, &QWidget::close);
    return box;
}

} // namespace

// States run in the order they are added, and the credits ones lean on it: credits-free clears the
// script credits-waiting leaves behind, and turns billing on again before credits-priced-error.
SCREENSHOT_STATE("credits-waiting", creditsWaiting);
SCREENSHOT_STATE("credits-free", creditsFree);
SCREENSHOT_STATE("credits-priced-error", creditsPricedWithAnError);
SCREENSHOT_STATE("keys-secret", keysWithASecret);
SCREENSHOT_STATE("routes", routes);
SCREENSHOT_STATE("settings-general", generalSignedIn);
SCREENSHOT_STATE("settings-general-signed-out", generalSignedOut);
SCREENSHOT_STATE("settings-privacy", privacy);
SCREENSHOT_STATE("settings-models-loading", modelsLoading);
SCREENSHOT_STATE("settings-delete-all", deleteAllConfirmation);
