/*
 * Shows the credit balance and offers packs to buy, with three alternative bodies: a waiting row,
 * a note that billing is off, and the priced section. The constructor builds them once; render()
 * then shows the one that fits the model's billing and fills in the priced texts, while
 * renderCheckout() handles the checkout button alone. Choosing a pack sets the amount on m_state,
 * whose signal leads back to render(), so the picker and the sentence below it follow that one
 * value. Showing the sheet asks the model to refresh the balance.
 */
#include "views/CreditsSheet.h"

#include "views/Ink.h"
#include "views/SheetParts.h"
#include "views/TesmorSpinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tesmor {

// The model must not be null here, as its clock is read and its signal connected directly; the
// later methods test model() before using it.
CreditsSheet::CreditsSheet(AppModel* model, QWidget* parent)
    : SheetFrame(model, AppModel::Sheet::Credits, QStringLiteral("Credits"), 480, parent)
    , m_state(new CreditsSheetModel(model, this)) {
    // Waiting for the first balance.
    m_waiting = new QWidget(this);
    auto* waitingRow = new QHBoxLayout(m_waiting);
    waitingRow->setContentsMargins(0, 0, 0, 0);
    waitingRow->setSpacing(8);
    waitingRow->addWidget(new TesmorLoading(16, Ink::Fg, model->clock(), m_waiting));
    m_waitingText = sheets::label(QStringLiteral("Checking your balance…"), 13, m_waiting);
    sheets::tint(m_waitingText, sheets::TextInk::Muted);
    waitingRow->addWidget(m_waitingText);
    waitingRow->addStretch(1);
    body()->addWidget(m_waiting);

    m_free = sheets::wrapping(
        QStringLiteral("Billing isn’t switched on for this deployment, so Tesmor is free to use here."), 13,
        this);
    sheets::tint(m_free, sheets::TextInk::Muted);
    body()->addWidget(m_free);

    // Billing on.
    m_priced = new QWidget(this);
    auto* priced = new QVBoxLayout(m_priced);
    priced->setContentsMargins(0, 0, 0, 0);
    // No common spacing, because the parts bring their own gaps: 4 px above the price note, 8
    // above the error, 20 above the picker, 8 above the amount and 18 above the checkout row.
    priced->setSpacing(0);

    auto* balanceRow = new QHBoxLayout;
    balanceRow->setSpacing(8);
    m_figure = sheets::label(QString(), 40, m_priced, QFont::Medium);
    QFont figureFont = m_figure->font();
    figureFont.setLetterSpacing(QFont::AbsoluteSpacing, -1);
    m_figure->setFont(figureFont);
    m_figure->setAccessibleName(QStringLiteral("Balance"));
    sheets::tint(m_figure, sheets::TextInk::Fg);
    m_word = sheets::label(QStringLiteral("credits"), 13, m_priced);
    sheets::tint(m_word, sheets::TextInk::Muted);
    balanceRow->addWidget(m_figure, 0, Qt::AlignBottom);
    balanceRow->addWidget(sheets::spaced(m_word, 0, 7), 0, Qt::AlignBottom); // on the figure's baseline
    balanceRow->addStretch(1);
    priced->addLayout(balanceRow);

    m_price = sheets::wrapping(QString(), 12.5, m_priced);
    sheets::tint(m_price, sheets::TextInk::Subtle);
    priced->addWidget(sheets::spaced(m_price, 4));

    m_error = sheets::wrapping(QString(), 12.5, m_priced);
    sheets::tint(m_error, sheets::TextInk::Muted);
    priced->addWidget(sheets::spaced(m_error, 8));

    // The labels are added in the order of Config::packs(), because the picker reports a choice as
    // an index into that list: id 2 stands for the third pack, whose credits become the amount.
    // Reordering one without the other would select the wrong pack.
    QStringList labels;
    for (const auto& pack : Config::packs())
        labels << CreditsSheetModel::packLabel(pack);
    m_picker = new sheets::SegmentedPicker(QStringLiteral("Amount to add"), labels, m_priced);
    m_picker->setContentsMargins(0, 20, 0, 0);
    connect(m_picker, &sheets::SegmentedPicker::chosen, this,
            [this](int id) { m_state->setAmount(Config::packs().value(id).credits); });
    priced->addWidget(m_picker);

    m_amount = sheets::wrapping(QString(), 12, m_priced);
    sheets::tint(m_amount, sheets::TextInk::Subtle);
    priced->addWidget(sheets::spaced(m_amount, 8));

    auto* checkoutRow = new QHBoxLayout;
    checkoutRow->setContentsMargins(0, 18, 0, 0);
    checkoutRow->setSpacing(12);
    m_checkout = sheets::button(QStringLiteral("Add Credits"), m_priced);
    m_checkout->setMinimumHeight(32);
    connect(m_checkout, &QPushButton::clicked, m_state, &CreditsSheetModel::buy);
    m_checkoutNote = sheets::label(QStringLiteral("Checkout opens in your browser."), 12, m_priced);
    sheets::tint(m_checkoutNote, sheets::TextInk::Subtle);
    checkoutRow->addWidget(m_checkout);
    checkoutRow->addWidget(m_checkoutNote);
    checkoutRow->addStretch(1);
    priced->addLayout(checkoutRow);
    body()->addWidget(m_priced);

    connect(model, &AppModel::billingChanged, this, &CreditsSheet::render);
    connect(m_state, &CreditsSheetModel::errorChanged, this, &CreditsSheet::render);
    connect(m_state, &CreditsSheetModel::amountChanged, this, &CreditsSheet::render);
    connect(m_state, &CreditsSheetModel::openingChanged, this, &CreditsSheet::renderCheckout);
    // The signals report later changes only, so the starting state is drawn by hand, once the
    // widgets that these calls touch exist.
    render();
    renderCheckout();
    restyle();
}

void CreditsSheet::shown() {
    if (model())
        model()->refreshBalance(true);
}

// A model that is gone counts as having no billing, and contentFor() decides what is shown for
// that.
void CreditsSheet::render() {
    const std::optional<Billing> billing = model() ? model()->billing() : std::nullopt;
    const auto content = CreditsSheetModel::contentFor(billing);
    m_waiting->setVisible(content == CreditsSheetModel::Content::Waiting);
    m_free->setVisible(content == CreditsSheetModel::Content::Free);
    m_priced->setVisible(content == CreditsSheetModel::Content::Priced);
    // The lines below dereference billing, so they count on contentFor() answering Priced only
    // when a billing value is there.
    if (content != CreditsSheetModel::Content::Priced)
        return;
    m_figure->setText(CreditsSheetModel::balanceText(billing->balance));
    m_price->setText(CreditsSheetModel::priceNote(billing->creditUsd));
    const auto error = CreditsSheetModel::errorLine(m_state->error(), billing);
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    const auto& packs = Config::packs();
    // Turns the amount back into a segment index by its distance from the first pack: an amount
    // equal to the second pack's credits gives 1.
    m_picker->select(int(std::find_if(packs.cbegin(), packs.cend(),
                                      [this](const auto& p) { return p.credits == m_state->amount(); }) -
                         packs.cbegin()));
    m_amount->setText(CreditsSheetModel::amountSentence(m_state->amount()));
}

// Text and enabled state change together, so the button can't be clicked again while a checkout is
// being opened.
void CreditsSheet::renderCheckout() {
    m_checkout->setText(m_state->opening() ? QStringLiteral("Opening checkout…")
                                           : QStringLiteral("Add Credits"));
    m_checkout->setEnabled(!m_state->opening());
}

void CreditsSheet::restyle() {
    SheetFrame::restyle();
    if (!m_checkout)
        return;
    // Starts from the button's current palette so that just these two roles change and the others
    // keep their colours.
    QPalette prominent = m_checkout->palette();
    prominent.setColor(QPalette::Button, Ink::fg());
    prominent.setColor(QPalette::ButtonText, Ink::card());
    m_checkout->setPalette(prominent);
}

} // namespace tesmor
