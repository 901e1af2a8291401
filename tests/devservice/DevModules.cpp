/*
 * Creates each module in turn, hands it to the caller's vector, which owns it from then on, and
 * has it register itself on the service. When two modules register the same method and path, the
 * later one's handler wins.
 */
#include "AccountModule.h"
#include "ChatModule.h"
#include "DevService.h"
#include "FilesModule.h"
#include "FoldersModule.h"
#include "HistoryModule.h"
#include "IdentityModule.h"
#include "MediaModule.h"

// Each module of the development service is added here.
void installDevModules(DevService& service, std::vector<std::unique_ptr<DevModule>>& modules) {
    modules.emplace_back(new HistoryModule)->install(service);
    modules.emplace_back(new FilesModule)->install(service);
    modules.emplace_back(new MediaModule)->install(service);
    modules.emplace_back(new AccountModule)->install(service);
    modules.emplace_back(new IdentityModule)->install(service);
    modules.emplace_back(new ChatModule)->install(service);
    modules.emplace_back(new FoldersModule)->install(service);
}
