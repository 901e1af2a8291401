#pragma once

#include <QLabel>
#include <QPointer>
#include <optional>

namespace tesmor {

class SettingsStore;

// The settings tabs' one failure display: the store's error in red, else, when the deployment
// keeps no settings, a note saying so, else nothing at all.
class SettingsStatus : public QLabel {
    Q_OBJECT
public:
    struct Line {
        QString text;
        bool isError = false;
        bool operator==(const Line&) const = default;
    };
    static std::optional<Line> lineFor(const std::optional<QString>& error, bool enabled);

    explicit SettingsStatus(SettingsStore* store, QWidget* parent = nullptr);

private:
    void render();
    QPointer<SettingsStore> m_store;
};

} // namespace tesmor
