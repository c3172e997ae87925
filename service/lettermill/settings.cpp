#include "service/lettermill/settings.h"

#include "service/lettermill/settings/dbsettings.h"

namespace qv {

TServiceSettings::TServiceSettings(TLettermillInstance& aService) : TLettermillModule(aService) {
  TMREWSynchronizer* sync = aService.MainDBSync();
  if (!sync)
    RaiseError("TServiceSettings: the \"DBMain\" synchroniser does not exist");
  fSettings = std::make_unique<TLettermillDBSettings>(*sync);
}

TServiceSettings::~TServiceSettings() {
  // A save that failed keeps its changes in memory until the next one: the
  // last chance to write them is now (the catalogue's synchroniser outlives
  // the modules).
  if (fSettings)
    fSettings->SavePending();
}

void LettermillSettingsUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(LettermillSettingsUnit, 50);
      break;
    case ieInitialize:
      TAbstractLettermillModule::Register<TServiceSettings>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillSettingsUnit);
} // namespace

} // namespace qv
