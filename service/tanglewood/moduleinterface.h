#pragma once
// Finding a module by an interface it implements rather than by its class:
// for nodes whose module another part of the service provides.
#include "service/lettermill/main.h"

namespace qv {

template <class I>
I* FindModuleInterface(TLettermillInstance& aService) {
  TLettermillModuleList& modules = aService.Modules();
  modules.Acquire();
  I* found = nullptr;
  for (std::size_t i = 0; i < modules.Count() && !found; ++i)
    found = dynamic_cast<I*>(modules.Items(i));
  modules.Release();
  return found;
}

} // namespace qv
