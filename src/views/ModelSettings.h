#pragma once

#include "api/Records.h"
#include "views/SettingsForm.h"

#include <QPointer>

class QCheckBox;
class QVBoxLayout;

namespace tesmor {

class AppModel;
class SettingsStatus;

// The Models tab's form: a switch per model option, grouped by kind, in a fixed 460 × 560 page
// that scrolls. Each switch shows what the settings store holds, so a refused save flips back.
class ModelSettings : public SettingsPage {
    Q_OBJECT
public:
    enum class Status { Loading, Line, None };
    struct Section {
        QString title;
        QList<ModelOption> options;
        bool operator==(const Section&) const = default;
    };

    explicit ModelSettings(AppModel* model, QWidget* parent = nullptr);

    // The kinds the tab shows, in their order and with their titles; options of any other kind
    // appear nowhere, and a kind without options has no section.
    static QList<Section> sections(const QList<ModelOption>& models);
    static Status statusFor(bool noModels, const std::optional<QString>& error, bool enabled);

    // The switch of the option with `id`, while shown.
    QCheckBox* switchFor(const QString& id) const;
    QWidget* loadingRow() const { return m_loading; }
    SettingsStatus* status() const { return m_status; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void render();

    QPointer<AppModel> m_model;
    QWidget* m_loading = nullptr;
    FormSection* m_statusSection = nullptr;
    SettingsStatus* m_status = nullptr;
    QWidget* m_sections = nullptr;
    QVBoxLayout* m_sectionsLayout = nullptr;
    QWidget* m_note = nullptr;
    QList<std::pair<ModelOption, QCheckBox*>> m_switches;
};

} // namespace tesmor
