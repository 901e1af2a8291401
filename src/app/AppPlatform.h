#pragma once

#include <QString>

namespace tesmor {

// The transcript page as the application model sees it. The transcript bridge fills this place;
// until a page exists, calls go nowhere.
class TranscriptPage {
public:
    virtual ~TranscriptPage() = default;
    // Sets a message's read-aloud state on the page: "idle", "loading" or "playing".
    virtual void setAudio(const QString& messageId, const QString& state) = 0;
    virtual void scrollToBottom() = 0;
};

// A page that is not built yet.
class NoTranscriptPage : public TranscriptPage {
public:
    void setAudio(const QString&, const QString&) override {}
    void scrollToBottom() override {}
};

} // namespace tesmor
