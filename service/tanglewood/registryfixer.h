#pragma once
// What the registry fixer node asks of the registry fixer module: the
// module implements IRegistryIssueService, and the node finds it among the
// service's modules by this interface.
#include <memory>

namespace qv {

class TDBResultSet;
class TLettermillInstance;

class IRegistryIssueService {
public:
  // Wakes the scan and waits until a whole scan has finished.
  virtual void UpdateNowAndWaitFor() = 0;
  // Every issue as a result set; the caller owns it.
  virtual std::unique_ptr<TDBResultSet> GetIssueList() = 0;

protected:
  ~IRegistryIssueService() = default;
};

// The first module of the service that implements it; null when none does.
IRegistryIssueService* FindRegistryIssueService(TLettermillInstance& aService);

} // namespace qv
