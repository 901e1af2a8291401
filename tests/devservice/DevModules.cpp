#include "DevService.h"

// Each module of the development service is added here.
void installDevModules(DevService& service, std::vector<std::unique_ptr<DevModule>>& modules) {
    Q_UNUSED(service);
    Q_UNUSED(modules);
}
