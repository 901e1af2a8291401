#include "DevService.h"

bool DevService::start(quint16) { return false; }
QUrl DevService::baseUrl() const { return {}; }
