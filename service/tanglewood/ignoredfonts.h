#pragma once
// What the ignored fonts node asks of the ignored fonts module: the module
// implements IIgnoredFontsService, and the node finds it among the
// service's modules by this interface.
#include <memory>

namespace qv {

class TCardinalList;
class TDBResultSet;
class TLettermillInstance;

class IIgnoredFontsService {
public:
  // Every ignored font as a result set; the caller owns it.
  virtual std::unique_ptr<TDBResultSet> GetIgnoredList() = 0;
  // Takes the listed rows of fonts_ignored off the list (their fonts count
  // as available again); an empty list changes nothing.
  virtual void UnIngoreItems(const TCardinalList& aItemIds) = 0;

protected:
  ~IIgnoredFontsService() = default;
};

// The first module of the service that implements it; null when none does.
IIgnoredFontsService* FindIgnoredFontsService(TLettermillInstance& aService);

} // namespace qv
