/*
 * Looks up the registry fixer module through the interface it implements, not its class.
 */
#include "service/tanglewood/registryfixer.h"

#include "service/tanglewood/moduleinterface.h"

namespace qv {

IRegistryIssueService* FindRegistryIssueService(TLettermillInstance& aService) {
  return FindModuleInterface<IRegistryIssueService>(aService);
}

} // namespace qv
