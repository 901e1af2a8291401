#include "views/SidebarView.h"

#include <QJsonObject>
#include <QStringList>

namespace tesmor {

QString SidebarView::transcript(const Chat& chat) {
    QStringList blocks;
    blocks.reserve(chat.messages.size());
    for (const ChatMessage& message : chat.messages) {
        QString label = QStringLiteral("Tesmor");
        if (message.role == QLatin1String("user")) {
            label = QStringLiteral("You");
        } else if (message.route && message.route->isObject()) {
            const QJsonValue name = message.route->toObject().value(QLatin1String("name"));
            if (name.isString())
                label = name.toString();
        }
        blocks.append(label + QStringLiteral(":\n") + message.content);
    }
    return blocks.join(QStringLiteral("\n\n"));
}

} // namespace tesmor
