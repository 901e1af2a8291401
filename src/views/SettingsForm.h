#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tesmor {

class AppModel;

// A page of the settings window: 460 px wide and exactly as tall as its content (or the fixed
// height it is given), so the window takes the size of the tab on show.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int pageWidth = 460;

    explicit SettingsPage(QWidget* parent = nullptr);

    // A fixed height instead of the content's.
    void setPageHeight(int height);
    // The page's own size, which the tabs take.
    QSize sizeHint() const override;

signals:
    // The page took a new height.
    void resized();

protected:
    bool event(QEvent* event) override;

private:
    void fit();
    int m_fixedHeight = 0;
    bool m_fitting = false;
    bool m_restyling = false;
};

// One group of a settings form: an optional header, a rounded card holding its rows (a line
// between each), and an optional footer under it.
class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString& header = {}, QWidget* parent = nullptr);

    // A row: `widget` across the card.
    void addRow(QWidget* widget);
    // A labelled row: `label` at the left, `value` at the right.
    QLabel* addRow(const QString& label, QWidget* value);
    void setFooter(QWidget* footer);

private:
    QLabel* m_header = nullptr;
    QWidget* m_card = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QVBoxLayout* m_footerSlot = nullptr;
};

// Asks the settings store for the account's settings when someone is signed in; the forms of
// the Privacy and Models tabs call it each time they are shown.
void loadSettings(AppModel* model);
// Loads again for `form` while it is on show and the account changes: the change empties the
// store and drops the load that ran, which would leave the form waiting for ever.
void reloadOnAccountChange(QWidget* form, AppModel* model);

// The small secondary text under a section.
QLabel* footerText(const QString& text, QWidget* parent = nullptr);

} // namespace tesmor
