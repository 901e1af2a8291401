#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

namespace tesmor {

// The dialog that asks where to save a file.
class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    // Offers `defaultName` in a dialog that lets the user make new folders; resolves with the
    // chosen path, or nothing when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseLocation(QString defaultName) = 0;
};

// The clipboard, for plain text.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces whatever the clipboard held with `text`.
    virtual void setText(const QString& text) = 0;
};

// The desktop's clipboard.
class SystemClipboard : public Clipboard {
public:
    void setText(const QString& text) override;
};

} // namespace tesmor
