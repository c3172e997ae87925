#pragma once
// Holds the network-path locator, through which the service lists folders
// on network shares in this session.
#include "proxy/relaydesk/modules.h"

namespace qv::relaydesk {

QV_DECLARE_EXCEPTION(ERelaydeskUNCLocatorException, ERelaydeskClientModuleException);

class TRelaydeskUNCLocator : public TRelaydeskClientModule {
  QV_OBJECT(TRelaydeskUNCLocator, ERelaydeskUNCLocatorException)

public:
  ~TRelaydeskUNCLocator() override;
  void Load(fontlib::IQVLMXClient* aClient) override;
  void Unload() override;
  bool Bound() const { return fLocator != nullptr; }

protected:
  [[noreturn]] void RaiseModuleError(const std::string& aMessage) const override;

private:
  fontlib::IFontLibUNCLocator* fLocator = nullptr;
};

} // namespace qv::relaydesk
