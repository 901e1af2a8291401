#include "views/WeakHandler.h"

#include "views/TranscriptBridge.h"

#include <QEvent>
#include <QFile>

namespace tesmor {

namespace {

// Runs in the page's main world before its own scripts. The channel's client library is kept
// inside the function, so the page sees only `window.tesmorNative`, which cannot be replaced.
// The transport object can arrive a moment after the document is made; until the channel is up,
// messages wait in order.
const char* kBootstrap = R"JS(
;
var queue = [];
var target = null;
function send(message) {
  try {
    target.postMessage(message);
  } catch (e) {
    /* the program went away */
  }
}
Object.defineProperty(window, 'tesmorNative', {
  value: Object.freeze({
    postMessage: function (message) {
      if (target) send(message);
      else queue.push(message);
    },
  }),
});
var tries = 0;
function connect() {
  if (typeof qt !== 'object' || !qt || !qt.webChannelTransport) {
    if (++tries < 500) setTimeout(connect, 10);
    return;
  }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    target = channel.objects.tesmor;
    queue.splice(0).forEach(send);
  });
}
connect();
})();
)JS";

QString channelClient() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

WeakHandler::WeakHandler(TranscriptBridge* bridge)
    : m_bridge(bridge) {}

QWebEngineScript WeakHandler::bootstrapScript() {
    QWebEngineScript script;
    script.setName(QStringLiteral("tesmor-bootstrap"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QStringLiteral("(function () {\n") + channelClient() +
                         QString::fromUtf8(kBootstrap));
    return script;
}

void WeakHandler::postMessage(const QJsonValue& body) {
    // Handled once the engine's delivery has returned, so nothing the message starts runs inside it.
    QMetaObject::invokeMethod(
        this,
        [bridge = m_bridge, body] {
            if (bridge)
                bridge->fromPage(body);
        },
        Qt::QueuedConnection);
}

bool WeakHandler::event(QEvent* event) {
    // The page can call deleteLater() through the channel; only the bridge deletes this object.
    if (event->type() == QEvent::DeferredDelete)
        return true;
    return QObject::event(event);
}

} // namespace tesmor
