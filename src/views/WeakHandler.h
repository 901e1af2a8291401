#pragma once

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QWebEngineScript>

namespace tesmor {

class TranscriptBridge;

// The one object the transcript page reaches through the web channel, published as "tesmor".
// The channel offers the page every public slot of an object, so this one has a single slot,
// postMessage, and refuses to be deleted from the page (QObject's deleteLater is a slot too).
// It holds its bridge weakly and hands each message over a turn of the event loop later, once
// the engine's delivery has returned; a message for a bridge that is gone is dropped.
class WeakHandler : public QObject {
    Q_OBJECT
public:
    explicit WeakHandler(TranscriptBridge* bridge);

    // The script that gives the page `window.tesmorNative.postMessage` before any script of the
    // page runs, in the main frame only. Messages posted before the channel is up wait and go out
    // in order once it is.
    static QWebEngineScript bootstrapScript();

public slots:
    void postMessage(const QJsonValue& body);

protected:
    bool event(QEvent* event) override;

private:
    QPointer<TranscriptBridge> m_bridge;
};

} // namespace tesmor
