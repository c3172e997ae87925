/*
 * Gives client module failures their own exception class, with the message unchanged.
 */
#include "proxy/relaydesk/modules.h"

namespace qv::relaydesk {

void TRelaydeskClientModule::RaiseModuleError(const std::string& aMessage) const {
  throw ERelaydeskClientModuleException(aMessage);
}

} // namespace qv::relaydesk
