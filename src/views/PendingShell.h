#pragma once

// Temporary: what the shell and sidebar work provide, until their branches land.

#include "app/AppModel.h"
#include "auth/Auth.h"

#include <QLabel>
#include <QPointer>
#include <QString>

namespace tesmor::pending {

// Trims spaces (Zs) and tabs at both ends; line breaks stay.
inline QString trimSpacesAndTabs(const QString& text) {
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype start = 0, end = text.size();
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

inline QWidget* makeAvatar(AppModel*, int size, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setFixedSize(size, size);
    return l;
}

inline void signIn(AppModel* model) {
    [](QPointer<AppModel> m) -> QCoro::Task<> {
        co_await m->auth()->signIn();
        if (m)
            m->syncAccount();
    }(model);
}

} // namespace tesmor::pending
