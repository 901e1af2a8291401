/*
 * Keeps the state behind the credits purchase and turns billing data into the texts shown for it.
 * A purchase starts in buy(), which marks the request as running and hands over to a coroutine
 * that awaits the page, opens it through the application model and then reports back here. The
 * static functions keep no state, so their results depend only on their arguments.
 */
#include "views/CreditsSheetModel.h"

#include "app/AppModel.h"
#include "support/Errors.h"

namespace tesmor {

CreditsSheetModel::CreditsSheetModel(AppModel* model, QObject* parent)
    : QObject(parent)
    , m_model(model) {}

void CreditsSheetModel::setAmount(int credits) {
    if (m_amount == credits)
        return;
    m_amount = credits;
    emit amountChanged();
}

void CreditsSheetModel::setOpening(bool opening) {
    if (m_opening == opening)
        return;
    m_opening = opening;
    emit openingChanged();
}

void CreditsSheetModel::setError(std::optional<QString> error) {
    if (m_error == error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}

void CreditsSheetModel::buy() {
    if (m_opening || !m_model)
        return;
    // Set before the coroutine starts, because it runs at once up to its first suspension; a
    // second call meanwhile returns at the guard above.
    setOpening(true);
    setError(std::nullopt);
    runCheckout(QPointer<CreditsSheetModel>(this), m_model, m_model->api(), m_amount);
}

// Static, with parameters taken by value, so the coroutine frame owns what it needs after
// suspension. Both QPointers turn null if their object is destroyed during the wait, hence the
// checks after it.
QCoro::Task<> CreditsSheetModel::runCheckout(QPointer<CreditsSheetModel> self, QPointer<AppModel> model,
                                             TesmorAPI api, int credits) {
    std::optional<QUrl> page;
    std::exception_ptr failure;
    try {
        page = co_await api.checkout(credits);
    } catch (...) {
        failure = std::current_exception();
    }
    // The client has refused anything but an http or https page with a host; the model's link
    // check stands behind it, so no other scheme can reach a handler.
    if (page && model)
        model->open(page->toString(QUrl::FullyEncoded));
    if (!self)
        co_return;
    // Without a page the await must have thrown, so `failure` is set here. The error goes in
    // before `opening` ends, so listeners to openingChanged already find it.
    if (!page)
        self->setError(describe(failure));
    self->setOpening(false);
}

CreditsSheetModel::Content CreditsSheetModel::contentFor(const std::optional<Billing>& billing) {
    if (!billing)
        return Content::Waiting;
    return billing->enabled ? Content::Priced : Content::Free;
}

std::optional<QString> CreditsSheetModel::errorLine(const std::optional<QString>& checkoutError,
                                                    const std::optional<Billing>& billing) {
    if (checkoutError)
        return checkoutError;
    return billing ? billing->error : std::nullopt;
}

QString CreditsSheetModel::balanceText(std::optional<qint64> balance, const QLocale& locale) {
    return balance ? locale.toString(*balance) : QStringLiteral("—");
}

QString CreditsSheetModel::priceNote(std::optional<double> creditUsd) {
    // %g drops trailing zeros and asprintf ignores the locale: 0.0020 gives "0.002", with a point
    // everywhere.
    return QStringLiteral("1 credit is $") + QString::asprintf("%g", creditUsd.value_or(0.001)) +
           QStringLiteral(
               ". Most answers cost 1 to 10 credits and hard ones up to a few hundred; an image 14 to "
               "51; a short video 155 to 1,200.");
}

QString CreditsSheetModel::packLabel(const Config::Pack& pack) {
    return QStringLiteral("$") + QString::number(pack.price);
}

QString CreditsSheetModel::amountSentence(int credits, const QLocale& locale) {
    return locale.toString(credits) +
           QStringLiteral(
               " credits. Prepaid, pay as you go: no plan, nothing monthly, credits never expire.");
}

} // namespace tesmor
