#pragma once

#include "views/CreditsSheetModel.h"
#include "views/SheetFrame.h"
#include "views/SheetParts.h"

class QLabel;
class QPushButton;

namespace tesmor {

// "Credits": the account's balance and the packs it can buy. Paying happens in the browser;
// the balance shown is the application model's, which the refresh on activation keeps current.
class CreditsSheet : public SheetFrame {
    Q_OBJECT
public:
    CreditsSheet(AppModel* model, QWidget* parent = nullptr);

    CreditsSheetModel* state() const { return m_state; }
    sheets::SegmentedPicker* picker() const { return m_picker; }
    QPushButton* checkoutButton() const { return m_checkout; }

protected:
    void shown() override;
    void restyle() override;

private:
    void render();
    void renderCheckout();

    CreditsSheetModel* m_state;
    QWidget* m_waiting = nullptr;
    QLabel* m_free = nullptr;
    QWidget* m_priced = nullptr;
    QLabel* m_waitingText = nullptr;
    QLabel* m_figure = nullptr;
    QLabel* m_word = nullptr;
    QLabel* m_price = nullptr;
    QLabel* m_error = nullptr;
    sheets::SegmentedPicker* m_picker = nullptr;
    QLabel* m_amount = nullptr;
    QPushButton* m_checkout = nullptr;
    QLabel* m_checkoutNote = nullptr;
};

} // namespace tesmor
