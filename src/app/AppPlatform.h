#pragma once

#include <QString>
#include <QUrl>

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

// Asks the desktop to draw the user's attention to the program (an informational request: the
// taskbar entry is marked, nothing is raised), as when an answer finishes in the background.
// The windows library supplies the real one; without it nothing is asked.
class Attention {
public:
    virtual ~Attention() = default;
    virtual void request() = 0;
};

class NoAttention : public Attention {
public:
    void request() override {}
};

// Opens a link with the desktop's default handler. The model decides which links may go out;
// this only hands them over.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    virtual void open(const QUrl& url) = 0;
};

// The desktop's handler, through QDesktopServices.
class DesktopLinkOpener : public LinkOpener {
public:
    void open(const QUrl& url) override;
};

} // namespace tesmor
