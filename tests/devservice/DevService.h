#pragma once

#include <QObject>
#include <QUrl>

// Placeholder; the HTTP core lands next.
class DevService : public QObject {
    Q_OBJECT
public:
    bool start(quint16 port = 0);
    QUrl baseUrl() const;
};
