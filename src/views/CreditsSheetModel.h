#pragma once

#include "api/Config.h"
#include "api/Records.h"
#include "api/TesmorAPI.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <optional>

namespace tesmor {

class AppModel;

// The state of one presentation of the credits sheet: the chosen pack, whether a checkout
// request runs, and the failure of the last one. The balance itself is the application model's
// `billing`.
class CreditsSheetModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int amount READ amount WRITE setAmount NOTIFY amountChanged)
    Q_PROPERTY(bool opening READ opening NOTIFY openingChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)

public:
    // What the sheet shows, decided only by the application model's billing.
    enum class Content { Waiting, Free, Priced };

    explicit CreditsSheetModel(AppModel* model, QObject* parent = nullptr);

    int amount() const { return m_amount; }
    void setAmount(int credits);
    bool opening() const { return m_opening; }
    const std::optional<QString>& error() const { return m_error; }

    // Asks for a checkout page for `amount` and opens it in the browser. The request is not
    // tied to the sheet: the page still opens when the sheet has closed meanwhile. Only a web
    // page is ever opened.
    void buy();

    static Content contentFor(const std::optional<Billing>& billing);
    // The error line: the checkout's failure, else the service's message with the balance.
    static std::optional<QString> errorLine(const std::optional<QString>& checkoutError,
                                            const std::optional<Billing>& billing);
    // The balance figure with the locale's grouping, or "—" when the service gave none.
    static QString balanceText(std::optional<qint64> balance, const QLocale& locale = QLocale());
    // "1 credit is $" and the price as %g (0.001 when the service gave none), then the costs.
    static QString priceNote(std::optional<double> creditUsd);
    // "$" and the pack's price in whole dollars.
    static QString packLabel(const Config::Pack& pack);
    static QString amountSentence(int credits, const QLocale& locale = QLocale());

signals:
    void amountChanged();
    void openingChanged();
    void errorChanged();

private:
    void setOpening(bool opening);
    void setError(std::optional<QString> error);
    static QCoro::Task<> runCheckout(QPointer<CreditsSheetModel> self, QPointer<AppModel> model,
                                     TesmorAPI api, int credits);

    QPointer<AppModel> m_model;
    int m_amount = 10000;
    bool m_opening = false;
    std::optional<QString> m_error;
};

} // namespace tesmor
