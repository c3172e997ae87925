#pragma once
// TLettermillConnector: the plain base of the service's connectors, the
// objects through which the service talks to the outside world. Every
// lifecycle hook is empty here, so a connector overrides only those it needs.
#include "service/lettermill/main.h"

namespace qv {

class TLettermillConnector : public TAbstractLettermillConnector {
  QV_OBJECT(TLettermillConnector, ELettermillConnectorException)

public:
  using TAbstractLettermillConnector::TAbstractLettermillConnector;

  void Load() override {}
  void Start() override {}
  void Stop() override {}
  void Unload() override {}
  void ModulesLoading() override {}
  void ModulesLoaded() override {}
  void ModulesStarting() override {}
  void ModulesStarted() override {}
  void ModulesStopping() override {}
  void ModulesStopped() override {}
  void ModulesUnloading() override {}
  void ModulesUnloaded() override {}

  // "Connector." and the class name.
  int GetLogTag() const override;
};

} // namespace qv
