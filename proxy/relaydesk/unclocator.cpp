/*
 * Binds the UNC locator feature to fLocator after the base class has loaded; Unload and the
 * destructor both release it, so a module freed without Unload still does.
 */
#include "proxy/relaydesk/unclocator.h"

namespace qv::relaydesk {

TRelaydeskUNCLocator::~TRelaydeskUNCLocator() { ReleaseFeature(fLocator); }

void TRelaydeskUNCLocator::Load(fontlib::IQVLMXClient* aClient) {
  TRelaydeskClientModule::Load(aClient);
  BindFeature(aClient, fontlib::kFeatureUNCLocator, fLocator);
}

void TRelaydeskUNCLocator::Unload() { ReleaseFeature(fLocator); }

void TRelaydeskUNCLocator::RaiseModuleError(const std::string& aMessage) const {
  throw ERelaydeskUNCLocatorException(aMessage);
}

} // namespace qv::relaydesk
