#pragma once
// Holds the font operator, through which the service loads, unloads, saves
// and deletes font files in this session.
#include "proxy/relaydesk/modules.h"

namespace qv::relaydesk {

QV_DECLARE_EXCEPTION(ERelaydeskFontOperatorException, ERelaydeskClientModuleException);

class TRelaydeskFontOperator : public TRelaydeskClientModule {
  QV_OBJECT(TRelaydeskFontOperator, ERelaydeskFontOperatorException)

public:
  ~TRelaydeskFontOperator() override;
  void Load(fontlib::IQVLMXClient* aClient) override;
  void Unload() override;
  bool Bound() const { return fFontOperator != nullptr; }

protected:
  [[noreturn]] void RaiseModuleError(const std::string& aMessage) const override;

private:
  fontlib::IFontLibFontOperator* fFontOperator = nullptr;
};

} // namespace qv::relaydesk
