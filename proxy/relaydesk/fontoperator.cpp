/*
 * Binds the font operator feature to the connected client on Load, and gives it back on Unload or
 * at the latest in the destructor.
 */
#include "proxy/relaydesk/fontoperator.h"

namespace qv::relaydesk {

TRelaydeskFontOperator::~TRelaydeskFontOperator() { ReleaseFeature(fFontOperator); }

void TRelaydeskFontOperator::Load(fontlib::IQVLMXClient* aClient) {
  BindFeature(aClient, fontlib::kFeatureFontOperator, fFontOperator);
}

void TRelaydeskFontOperator::Unload() { ReleaseFeature(fFontOperator); }

void TRelaydeskFontOperator::RaiseModuleError(const std::string& aMessage) const {
  throw ERelaydeskFontOperatorException(aMessage);
}

} // namespace qv::relaydesk
