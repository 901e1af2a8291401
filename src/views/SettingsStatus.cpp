/*
 * Shows one line about the settings store, or hides itself when there is nothing to say. The
 * constructor and both store signals lead to render, which asks lineFor for the line and sets
 * text, visibility and colour from it.
 */
#include "views/SettingsStatus.h"

#include "store/SettingsStore.h"
#include "views/SheetParts.h"

namespace tesmor {

std::optional<SettingsStatus::Line> SettingsStatus::lineFor(const std::optional<QString>& error,
                                                            bool enabled) {
    // An error takes precedence, even when saving is disabled too.
    if (error)
        return Line{*error, true};
    if (enabled)
        return std::nullopt;
    return Line{QStringLiteral("Settings can’t be saved on this deployment."), false};
}

SettingsStatus::SettingsStatus(SettingsStore* store, QWidget* parent)
    : QLabel(parent)
    , m_store(store) {
    // Keeps markup in an error text from being interpreted.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(sheets::pixelFont(12));
    connect(store, &SettingsStore::errorChanged, this, &SettingsStatus::render);
    connect(store, &SettingsStore::enabledChanged, this, &SettingsStatus::render);
    render();
}

void SettingsStatus::render() {
    // A destroyed store counts as nothing to report.
    const auto line = m_store ? lineFor(m_store->error(), m_store->enabled()) : std::nullopt;
    setText(line ? line->text : QString());
    setVisible(line.has_value());
    sheets::tint(this, line && line->isError ? sheets::TextInk::Error : sheets::TextInk::Muted);
}

} // namespace tesmor
