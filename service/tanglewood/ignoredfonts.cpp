/*
 * Looks up the ignored fonts module by interface, using the shared FindModuleInterface search.
 */
#include "service/tanglewood/ignoredfonts.h"

#include "service/tanglewood/moduleinterface.h"

namespace qv {

IIgnoredFontsService* FindIgnoredFontsService(TLettermillInstance& aService) {
  return FindModuleInterface<IIgnoredFontsService>(aService);
}

} // namespace qv
