// The transcript's states in the main window: code, math, media, a failed answer and one that is
// still coming in. The page is the real one, in the web engine.

#include "ComposerFixture.h"
#include "ScreenshotStates.h"
#include "WebTestSupport.h"

#include "store/ChatStore.h"
#include "store/FileCache.h"
#include "views/MainWindow.h"
#include "views/TranscriptBridge.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>

using namespace tesmor;

namespace {

// An assistant message with a route naming the model. The failed answer below is built without
// this helper and so has no route.
ChatMessage answered(const QString& content, const QString& model = QStringLiteral("Quill 3")) {
    ChatMessage m = viewtests::message("assistant", content);
    m.route = QJsonObject{{"name", model}, {"task", "general"}};
    return m;
}

// A picture to show as a generated image: a sunset of bands.
QByteArray picture() {
    // Five bands of 60 fill the height of 300 exactly.
    QImage image(480, 300, QImage::Format_RGB32);
    QPainter p(&image);
    const QColor bands[] = {QColor(0x1d2b53), QColor(0x7e2553), QColor(0xff004d), QColor(0xffa300),
                            QColor(0xffec27)};
    for (int i = 0; i < 5; ++i)
        p.fillRect(0, i * 60, 480, 60, bands[i]);
    p.setBrush(QColor(0xfff1e8));
    // Without this the default pen would draw an outline around the sun.
    p.setPen(Qt::NoPen);
    // The centre lies on the bottom edge, so the upper half of the circle falls inside the
    // picture: a sun half set, 90 high, over the two lowest bands.
    p.drawEllipse(QPoint(240, 300), 90, 90);
    // Painting has to be finished before the image is read for saving.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Shows `messages` as a stored chat, selected, and waits until the page has drawn all of them.
QWidget* showChat(shots::Scene& scene, const QString& title, const QList<ChatMessage>& messages,
                  bool busy = false) {
    scene.signedIn();
    AppModel* model = scene.model();
    // Each call stores a new chat. It is created empty, filled by update(), and selected further
    // down once its messages are in place.
    const QString id = model->store()->create(title);
    model->store()->update(id, false, [&](Chat& c) { c.messages = messages; });
    if (busy) {
        // An answer that keeps coming: the run is registered as the model's, for as long as the
        // program runs.
        model->addRun(id, CancellationToken());
    }
    model->setSelection(id);
    TranscriptBridge* bridge = scene.fixture().transcript.get();
    QWebEnginePage* page = bridge->webView()->page();
    // True when the page holds one article per message and no image is still loading. An image
    // that failed to load also counts as complete, so a broken picture does not hold up the wait.
    const QString drawn = QStringLiteral("document.querySelectorAll('article').length === %1 && "
                                         "[...document.images].every(i => i.complete)")
                              .arg(messages.size());
    // isReady() comes first, so the script is not run before the bridge is ready. The loop gives
    // up after 200 rounds, and the window is then returned as it is.
    for (int i = 0; i < 200 && !(bridge->isReady() && webtest::js(page, drawn).toBool()); ++i)
        scene.settle(50);
    // Extra time for drawing that neither of the two checks can see.
    scene.settle(400);
    return scene.window();
}

QWidget* code(shots::Scene& scene) {
    // One answer holds bold text, a fenced block, a table with a right-aligned column and a list.
    // The table agrees with the sample code: in "a,b",c the first comma is met while quoted is
    // true and joins the field, the second starts a new one, which makes 2 fields.
    return showChat(
        scene, "Parse a CSV line",
        {viewtests::message("user", "How do I split a CSV line in C++, keeping quoted commas?"),
         answered("Walk the line once and track whether you are **inside quotes**:\n\n"
                  "```cpp\n#include <string>\n#include <vector>\n\n"
                  "std::vector<std::string> split(const std::string& line) {\n"
                  "    std::vector<std::string> fields(1);\n"
                  "    bool quoted = false;\n"
                  "    for (char c : line) {\n"
                  "        if (c == '\"') quoted = !quoted;\n"
                  "        else if (c == ',' && !quoted) fields.emplace_back();\n"
                  "        else fields.back() += c;\n"
                  "    }\n"
                  "    return fields;\n}\n```\n\n"
                  "| input | fields |\n|---|--:|\n| `a,b` | 2 |\n| `\"a,b\",c` | 2 |\n\n"
                  "- Doubled quotes (`\"\"`) need one more check.\n- Line breaks inside quotes need a reader "
                  "that spans lines.")});
}

QWidget* math(shots::Scene& scene) {
    // Covers formulas within a line and one set on its own. The backslashes are doubled for C++,
    // so the page receives single ones. The worked value holds: 10 * 11 * 21 = 2310, and 2310 / 6
    // = 385.
    return showChat(scene, "Sum of squares",
                    {viewtests::message("user", "What is the sum of the first n squares?"),
                     answered("For every whole number $n \\ge 1$:\n\n"
                              "$$\n\\sum_{k=1}^{n} k^2 = \\frac{n(n+1)(2n+1)}{6}\n$$\n\n"
                              "So for $n = 10$ the sum is $\\frac{10 \\cdot 11 \\cdot 21}{6} = 385$. "
                              "By induction, adding $(n+1)^2$ to both sides keeps the formula true.",
                              "Axiom 2")});
}

QWidget* media(shots::Scene& scene) {
    scene.signedIn();
    // Stored before the chat is shown, under the id that the answer's media names below, so the
    // file is there when the page asks for it.
    scene.model()->files()->store(picture(), "image/png", "shotsunset01");
    ChatMessage question = viewtests::message("user", "Draw a sunset over the sea, in flat bands of colour.");
    Attachment sketch;
    sketch.name = "sketch.png";
    sketch.mediaType = "image/png";
    // The attachment carries its bytes inside the message, while the generated image is reached
    // through its file id. The same picture thus goes through both ways of showing one.
    sketch.dataUrl = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(picture().toBase64());
    question.attachments = QList<Attachment>{sketch};
    // The text is empty because the media is the whole answer.
    ChatMessage image = answered("", "Easel");
    Media m;
    m.type = "image";
    m.status = "done";
    m.fileId = "shotsunset01";
    m.mediaType = "image/png";
    m.prompt = "A sunset over the sea, in flat bands of colour";
    image.media = m;
    return showChat(scene, "Sunset picture", {question, image});
}

QWidget* error(shots::Scene& scene) {
    // Empty text plus an error: the message has no partial answer to show beside the failure.
    ChatMessage failed = viewtests::message("assistant", "");
    failed.error =
        MessageError{QStringLiteral("INSUFFICIENT_CREDITS"), QStringLiteral("You’re out of credits.")};
    return showChat(scene, "Long report",
                    {viewtests::message("user", "Summarise this year's report in detail."), failed});
}

QWidget* busy(shots::Scene& scene) {
    // The text breaks off inside the second list item, as an answer does while it is still
    // arriving.
    ChatMessage streaming =
        answered("Here is a plan for the three days:\n\n1. **Day one**: Alfama, the castle "
                 "and a tram ride\n2. **Day two**: Belém and its");
    // The pending flag marks the message, and the last argument of showChat() registers the run
    // with the model. They are separate pieces of state, and both are set here.
    streaming.pending = true;
    streaming.activity =
        QJsonObject{{"searches", QJsonArray{"Lisbon in May weather", "Belém opening hours"}}};
    return showChat(scene, "Three days in Lisbon",
                    {viewtests::message("user", "Plan three days in Lisbon."), streaming}, true);
}

} // namespace

SCREENSHOT_STATE("transcript-code", code);
SCREENSHOT_STATE("transcript-math", math);
SCREENSHOT_STATE("transcript-media", media);
SCREENSHOT_STATE("transcript-error", error);
SCREENSHOT_STATE("transcript-busy", busy);
