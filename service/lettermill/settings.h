#pragma once
// TServiceSettings: the service module that owns the one settings store of
// the service (the catalogue's settings table). Other modules reach it with
// GetModule<TServiceSettings>() from LoadModule on and read their settings
// from Settings(); the settings node sends and applies its serialised forms.
#include "foundation/utils/initializer.h"
#include "service/lettermill/modules.h"

#include <memory>

namespace qv {

class TLettermillDBSettings;

QV_DECLARE_EXCEPTION(EServiceSettingsException, ELettermillModuleException);

class TServiceSettings : public TLettermillModule {
  QV_OBJECT(TServiceSettings, EServiceSettingsException)

public:
  // The store is made on the instance's "DBMain" synchroniser and loads
  // every setting; a failure to load raises out of the constructor.
  explicit TServiceSettings(TLettermillInstance& aService);
  ~TServiceSettings() override;

  TLettermillDBSettings& Settings() { return *fSettings; }

private:
  std::unique_ptr<TLettermillDBSettings> fSettings;
};

// The unit's initialisation procedure: registers TServiceSettings as a
// module at priority 50. A program that runs the service references it, so
// that the linker keeps this unit.
void LettermillSettingsUnit(TInitializerEvent aEvent);

} // namespace qv
