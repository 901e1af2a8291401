#pragma once

#include "views/SettingsForm.h"

#include <QPointer>

class QCheckBox;
class QLabel;

namespace tesmor {

class AppModel;
class SettingsStatus;

// The Privacy tab's form: the anonymizing switch and what a private chat is. The switch shows
// what the settings store holds, so a save the service refuses flips it back.
class PrivacySettings : public SettingsPage {
    Q_OBJECT
public:
    explicit PrivacySettings(AppModel* model, QWidget* parent = nullptr);

    static QString description(qint64 anonymizeCredits);

    QCheckBox* anonymizeSwitch() const { return m_switch; }
    SettingsStatus* status() const { return m_status; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();

    QPointer<AppModel> m_model;
    QCheckBox* m_switch = nullptr;
    QLabel* m_description = nullptr;
    SettingsStatus* m_status = nullptr;
};

} // namespace tesmor
