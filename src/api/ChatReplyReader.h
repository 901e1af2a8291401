#pragma once

#include "api/ChatCall.h"
#include "api/ChatStream.h"
#include "api/Network.h"
#include "support/Cancellation.h"
#include "support/Clock.h"
#include "support/Debounce.h"

#include <QByteArray>
#include <QObject>
#include <exception>
#include <optional>

namespace tesmor::detail {

// Reads the reply of one chat call from its signals and feeds the body to the stream reader as
// it arrives. Waiting for one signal at a time could miss the end of an empty body (which may
// never emit readyRead), so every step is taken from whichever signal comes. The reply decides
// the shape once its first final status is known: an error reply or a media reply is collected
// whole, a streamed answer is read piece by piece. The callbacks run inside these handlers;
// after each one the reader checks that it has not been cancelled or ended meanwhile.
//
// The reader owns the reply; it lets go of it when the call ends, so nothing of the reply
// reaches the callbacks after that.
class ChatReplyReader : public QObject {
    Q_OBJECT
public:
    ChatReplyReader(net::ReplyPtr reply, RouteCallback onRoute, TextCallback onText,
                    ActivityCallback onActivity, CancellationToken cancel, Clock* clock);

    bool isDone() const { return m_done; }
    // The call's outcome, once done: the result, or its error thrown.
    ChatResult takeResult();

signals:
    // Emitted from the event loop once, when the call has ended.
    void done();

private:
    enum class Shape { Unknown, ErrorReply, Media, Stream };

    bool stopped() const { return m_done || m_cancel.isCancelled(); }
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void decideShape(bool atEnd);
    void drain();
    void consume(const QByteArray& bytes);
    void armHeldText();
    void onHeldTextDue();
    void finishStream();
    void finishMedia();
    // Runs one callback. A callback that throws ends the call with its error, and the transfer
    // with it. Returns whether the call goes on.
    template <typename F> bool call(F&& fn);
    void cancelNow();
    void succeed(ChatResult result);
    void fail(std::exception_ptr error);
    void end();

    net::ReplyPtr m_reply;
    RouteCallback m_onRoute;
    TextCallback m_onText;
    ActivityCallback m_onActivity;
    CancellationToken m_cancel;
    Clock* m_clock;

    Shape m_shape = Shape::Unknown;
    int m_status = 0;
    qint64 m_received = 0;
    QByteArray m_body;
    ChatStreamReader m_reader;
    Debouncer m_heldText; // hands on text the report interval held back, once it is over

    int m_inCallback = 0;
    bool m_done = false;
    std::optional<ChatResult> m_result;
    std::exception_ptr m_error;
};

} // namespace tesmor::detail
