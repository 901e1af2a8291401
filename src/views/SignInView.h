#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace tesmor {

class AppModel;

// The pane shown while nobody is signed in: the product's mark, what it does, and the one
// button that signs in. Return or Enter anywhere on the pane presses it.
class SignInView : public QWidget {
    Q_OBJECT

public:
    explicit SignInView(AppModel* model, QWidget* parent = nullptr);

    QAbstractButton* signInButton() const { return m_button; }
    QLabel* errorLabel() const { return m_error; }
    bool showsError() const;

    // Runs the sign-in sequence, unless a sign-in is already under way.
    void signIn();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<AppModel> m_model;
    QAbstractButton* m_button = nullptr;
    QWidget* m_errorLine = nullptr;
    QLabel* m_error = nullptr;
};

} // namespace tesmor
