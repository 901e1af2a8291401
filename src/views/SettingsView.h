#pragma once

#include <QPointer>
#include <QWidget>

#include <QTabWidget>

namespace tesmor {

class AppModel;
class GeneralSettings;
class ModelSettings;
class PrivacySettings;
class SignInGate;
class Preferences;

// Tabs as large as the tab on show, where a plain tab widget takes the size of its largest.
class SettingsTabs : public QTabWidget {
    Q_OBJECT
public:
    using QTabWidget::QTabWidget;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The pages fit their own heights; the plain widget would ask every page, the largest wins.
    bool hasHeightForWidth() const override { return false; }

protected:
    // A page that changed its size reaches the window from here: the tab widget lays out its
    // pages again but does not pass the change on.
    bool event(QEvent* event) override;
};

// The settings window: General, Privacy and Models. The selected tab is kept under
// "settings.tab", so the window reopens where it was left and other parts of the program can
// choose the tab before they present it.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(AppModel* model, Preferences* preferences, QWidget* parent = nullptr);

    // The tabs' stored values, in order.
    static const QStringList& tabValues();
    // The tab for a stored value: General for any text that names no tab.
    static int tabIndex(const QString& stored);

    // Shows the window on the tab stored now (read again on every call), and raises it.
    void present();

    QTabWidget* tabs() const { return m_tabs; }
    GeneralSettings* general() const { return m_general; }
    PrivacySettings* privacy() const { return m_privacy; }
    ModelSettings* models() const { return m_models; }
    SignInGate* privacyTab() const { return m_privacyTab; }
    SignInGate* modelsTab() const { return m_modelsTab; }

private:
    void fitToTab();

    QPointer<Preferences> m_preferences;
    SettingsTabs* m_tabs;
    GeneralSettings* m_general;
    PrivacySettings* m_privacy;
    ModelSettings* m_models;
    SignInGate* m_privacyTab;
    SignInGate* m_modelsTab;
    bool m_presenting = false;
};

} // namespace tesmor
