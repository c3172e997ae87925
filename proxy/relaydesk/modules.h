#pragma once
// The proxy's client modules: each binds one feature interface of the
// client library so that the service can send that feature's session work
// to this session. The list walks them as the desktop program's list does
// (Load and Start from the first, Stop and Unload from the last; a module
// that fails is logged and the walk goes on).
#include "desktop/client/gwmodule.h"

namespace qv::relaydesk {

QV_DECLARE_EXCEPTION(ERelaydeskClientModuleException, Exception);

class TRelaydeskClientModule : public desktop::TGlyphwardenClientModule {
  QV_OBJECT(TRelaydeskClientModule, ERelaydeskClientModuleException)

protected:
  [[noreturn]] void RaiseModuleError(const std::string& aMessage) const override;
};

class TRelaydeskClientModuleList : public desktop::TGlyphwardenClientModuleList {
  QV_OBJECT(TRelaydeskClientModuleList, ERelaydeskClientModuleException)
};

} // namespace qv::relaydesk
