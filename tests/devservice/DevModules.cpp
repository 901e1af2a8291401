#include "DevService.h"
#include "IdentityModule.h"

namespace {
template <typename M> void add(DevService& service, std::vector<std::unique_ptr<DevModule>>& modules) {
    modules.push_back(std::make_unique<M>());
    modules.back()->install(service);
}
} // namespace

// Each module of the development service is added here, one line each.
void installDevModules(DevService& service, std::vector<std::unique_ptr<DevModule>>& modules) {
    add<IdentityModule>(service, modules);
}
