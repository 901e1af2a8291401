#include "DevService.h"

// Placeholder until the HTTP core lands.
DevService::DevService(QObject* parent) : QObject(parent) {}
DevService::~DevService() = default;
bool DevService::start(quint16) { return false; }
QUrl DevService::baseUrl() const { return {}; }
