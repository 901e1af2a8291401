#include "views/StandIns.h"

#include "app/AppModel.h"
#include "auth/Auth.h"
#include "store/ChatStore.h"
#include "support/Errors.h"
#include "views/ComposerState.h"

#include <QBuffer>

namespace tesmor {

namespace standin {

void signIn(AppModel* model) {
    QPointer<AppModel> self(model);
    [](QPointer<AppModel> m) -> QCoro::Task<> {
        co_await m->auth()->signIn();
        if (!m)
            co_return;
        if (m->auth()->lastError())
            m->show(*m->auth()->lastError());
        m->syncAccount();
    }(self);
}

AttachRequests* AttachRequests::instance() {
    static AttachRequests requests;
    return &requests;
}

} // namespace standin
} // namespace tesmor
