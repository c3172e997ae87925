/*
 * Logs a service module's construction and destruction; the lifecycle operations stay in the
 * header.
 */
#include "service/lettermill/modules.h"

namespace qv {

TLettermillModule::TLettermillModule(TLettermillInstance& aService) : TAbstractLettermillModule(aService) {
  LogText("Module created");
}

TLettermillModule::~TLettermillModule() { LogText("Module Destroyed"); }

} // namespace qv
