#include "views/CreditsSheet.h"

#include "views/PendingShell.h"
#include "views/SheetParts.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tesmor {

CreditsSheet::CreditsSheet(AppModel* model, QWidget* parent)
    : SheetFrame(model, AppModel::Sheet::Credits, QStringLiteral("Credits"), 480, parent)
    , m_state(new CreditsSheetModel(model, this)) {
    // Waiting for the first balance.
    m_waiting = new QWidget(this);
    auto* waitingRow = new QHBoxLayout(m_waiting);
    waitingRow->setContentsMargins(0, 0, 0, 0);
    waitingRow->setSpacing(8);
    waitingRow->addWidget(pending::makeLoading(16, m_waiting));
    m_waitingText = sheets::label(QStringLiteral("Checking your balance…"), 13, m_waiting);
    waitingRow->addWidget(m_waitingText);
    waitingRow->addStretch(1);
    body()->addWidget(m_waiting);

    m_free = sheets::wrapping(
        QStringLiteral("Billing isn’t switched on for this deployment, so Tesmor is free to use here."), 13,
        this);
    body()->addWidget(m_free);

    // Billing on.
    m_priced = new QWidget(this);
    auto* priced = new QVBoxLayout(m_priced);
    priced->setContentsMargins(0, 0, 0, 0);
    priced->setSpacing(0);

    auto* balanceRow = new QHBoxLayout;
    balanceRow->setSpacing(8);
    m_figure = sheets::label(QString(), 40, m_priced, QFont::Medium);
    QFont figureFont = m_figure->font();
    figureFont.setLetterSpacing(QFont::AbsoluteSpacing, -1);
    m_figure->setFont(figureFont);
    m_figure->setAccessibleName(QStringLiteral("Balance"));
    m_word = sheets::label(QStringLiteral("credits"), 13, m_priced);
    m_word->setContentsMargins(0, 0, 0, 7); // sits on the figure's baseline
    balanceRow->addWidget(m_figure, 0, Qt::AlignBottom);
    balanceRow->addWidget(m_word, 0, Qt::AlignBottom);
    balanceRow->addStretch(1);
    priced->addLayout(balanceRow);

    m_price = sheets::wrapping(QString(), 12.5, m_priced);
    m_price->setContentsMargins(0, 4, 0, 0);
    priced->addWidget(m_price);

    m_error = sheets::wrapping(QString(), 12.5, m_priced);
    m_error->setContentsMargins(0, 8, 0, 0);
    priced->addWidget(m_error);

    m_pickerRow = new QWidget(m_priced);
    m_pickerRow->setAccessibleName(QStringLiteral("Amount to add"));
    auto* pickerLayout = new QHBoxLayout(m_pickerRow);
    pickerLayout->setContentsMargins(0, 20, 0, 0);
    pickerLayout->setSpacing(0);
    m_picker = new QButtonGroup(this);
    m_picker->setExclusive(true);
    const auto& packs = Config::packs();
    for (int i = 0; i < packs.size(); ++i) {
        QPushButton* segment = sheets::button(CreditsSheetModel::packLabel(packs[i]), m_pickerRow);
        segment->setCheckable(true);
        segment->setAccessibleName(CreditsSheetModel::packLabel(packs[i]));
        segment->setAccessibleDescription(QStringLiteral("Amount to add"));
        segment->installEventFilter(this);
        m_picker->addButton(segment, i);
        pickerLayout->addWidget(segment, 1);
    }
    connect(m_picker, &QButtonGroup::idClicked, this,
            [this](int id) { m_state->setAmount(Config::packs().value(id).credits); });
    priced->addWidget(m_pickerRow);

    m_amount = sheets::wrapping(QString(), 12, m_priced);
    m_amount->setContentsMargins(0, 8, 0, 0);
    priced->addWidget(m_amount);

    auto* checkoutRow = new QHBoxLayout;
    checkoutRow->setContentsMargins(0, 18, 0, 0);
    m_checkout = sheets::button(QStringLiteral("Add Credits"), m_priced);
    m_checkout->setMinimumHeight(32);
    connect(m_checkout, &QPushButton::clicked, m_state, &CreditsSheetModel::buy);
    m_checkoutNote = sheets::label(QStringLiteral("Checkout opens in your browser."), 12, m_priced);
    checkoutRow->addWidget(m_checkout);
    checkoutRow->addWidget(m_checkoutNote);
    checkoutRow->addStretch(1);
    priced->addLayout(checkoutRow);
    body()->addWidget(m_priced);

    connect(model, &AppModel::billingChanged, this, &CreditsSheet::render);
    connect(m_state, &CreditsSheetModel::errorChanged, this, &CreditsSheet::render);
    connect(m_state, &CreditsSheetModel::amountChanged, this, &CreditsSheet::render);
    connect(m_state, &CreditsSheetModel::openingChanged, this, &CreditsSheet::renderCheckout);
    render();
    renderCheckout();
    restyle();
}

void CreditsSheet::shown() {
    if (model())
        model()->refreshBalance(true);
}

void CreditsSheet::render() {
    const std::optional<Billing> billing = model() ? model()->billing() : std::nullopt;
    const auto content = CreditsSheetModel::contentFor(billing);
    m_waiting->setVisible(content == CreditsSheetModel::Content::Waiting);
    m_free->setVisible(content == CreditsSheetModel::Content::Free);
    m_priced->setVisible(content == CreditsSheetModel::Content::Priced);
    if (content != CreditsSheetModel::Content::Priced)
        return;
    m_figure->setText(CreditsSheetModel::balanceText(billing->balance));
    m_price->setText(CreditsSheetModel::priceNote(billing->creditUsd));
    const auto error = CreditsSheetModel::errorLine(m_state->error(), billing);
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    const auto& packs = Config::packs();
    for (int i = 0; i < packs.size(); ++i)
        if (packs[i].credits == m_state->amount())
            m_picker->button(i)->setChecked(true);
    m_amount->setText(CreditsSheetModel::amountSentence(m_state->amount()));
}

void CreditsSheet::renderCheckout() {
    m_checkout->setText(m_state->opening() ? QStringLiteral("Opening checkout…")
                                           : QStringLiteral("Add Credits"));
    m_checkout->setEnabled(!m_state->opening());
}

void CreditsSheet::restyle() {
    SheetFrame::restyle();
    if (!m_state)
        return;
    for (QWidget* w : {static_cast<QWidget*>(m_waitingText), static_cast<QWidget*>(m_free),
                       static_cast<QWidget*>(m_word), static_cast<QWidget*>(m_error)})
        sheets::setTextColor(w, pending::Ink::muted());
    for (QWidget* w : {m_price, m_amount, m_checkoutNote})
        sheets::setTextColor(w, pending::Ink::subtle());
    sheets::setTextColor(m_figure, pending::Ink::fg());
    QPalette prominent = m_checkout->palette();
    prominent.setColor(QPalette::Button, pending::Ink::fg());
    prominent.setColor(QPalette::ButtonText, pending::Ink::card());
    m_checkout->setPalette(prominent);
}

// The picker takes arrows: they move the choice, as a segmented control does.
bool CreditsSheet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* button = qobject_cast<QAbstractButton*>(watched);
        const int key = static_cast<QKeyEvent*>(event)->key();
        const int step = (key == Qt::Key_Left || key == Qt::Key_Up)      ? -1
                         : (key == Qt::Key_Right || key == Qt::Key_Down) ? 1
                                                                         : 0;
        const int id = button ? m_picker->id(button) : -1;
        if (step != 0 && id >= 0) {
            if (QAbstractButton* next = m_picker->button(id + step)) {
                next->setFocus(Qt::TabFocusReason);
                next->click();
            }
            return true;
        }
    }
    return SheetFrame::eventFilter(watched, event);
}

} // namespace tesmor
