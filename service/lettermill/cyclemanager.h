#pragma once
// TCycleManager: turns the bursts of the indexing road into numbered cycles.
// A cycle starts when the first of the locator, the pre-indexer, the
// resource grabber and the indexer becomes active and completes when the
// last of them is idle again. The manager keeps the status objects of the
// working modules (one slot per class), resets their counters at each cycle
// start, tells listeners when a cycle starts and completes, and builds the
// status report clients fetch: an INI-like text with the cycle's progress,
// an estimate of the seconds left and one section per status object.
//
// The module's lock guards the cycle state and every counter of every status
// object; start and complete handlers run under it, on the thread whose
// status change started or ended the cycle, and must not wait for another
// thread that changes status objects.
#include "foundation/lists/methodlist.h"
#include "foundation/utils/initializer.h"
#include "service/lettermill/modules.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

class TCycleManager;

QV_DECLARE_EXCEPTION(ECycleManagerException, ELettermillModuleException);

// Base of the status objects of the modules that take part in a cycle.
class TCycleStatusObject : public TObjectEx {
  QV_OBJECT(TCycleStatusObject, ECycleManagerException)

public:
  explicit TCycleStatusObject(TCycleManager& aManager) : fManager(&aManager) {}
  ~TCycleStatusObject() override = default;
  TCycleStatusObject(const TCycleStatusObject&) = delete;
  TCycleStatusObject& operator=(const TCycleStatusObject&) = delete;

  bool Active() const;
  // Under the manager's lock: when the value differs, stores it and lets the
  // manager re-evaluate the cycle state.
  void SetActive(bool aValue);

  // Appends the object's report section; empty here.
  virtual void WriteStatus(std::string& /*aBuilder*/) {}
  // Clears the counters at a cycle start; nothing here.
  virtual void ResetCounters() {}

  TCycleManager& Manager() const { return *fManager; }

protected:
  friend class TCycleManager;
  // Enters the object in the manager's slot of its class; the last step of
  // the final class's constructor, so no report ever sees a half-made object.
  void Register();
  // Takes it out again; the first step of that class's destructor.
  void Unregister();

  TCycleManager* fManager;
  bool fActive = false;
};

// Report lines: "key=value\r\n", Booleans as 1 or 0.
void WriteReportSection(std::string& aBuilder, std::string_view aSection);
void WriteReportLine(std::string& aBuilder, std::string_view aKey, int64_t aValue);
void WriteReportLine(std::string& aBuilder, std::string_view aKey, std::string_view aValue);
void WriteReportFlag(std::string& aBuilder, std::string_view aKey, bool aValue);

using TOnCycleCompleteEvent = TMethod<uint32_t /*aCycleId*/>;
using TOnCycleStartEvent = TMethod<>;
class TCycleCompleteEvents : public TMethodList<TOnCycleCompleteEvent> {};
class TCycleStartEvents : public TMethodList<TOnCycleStartEvent> {};

class TCycleManager : public TLettermillModule {
  QV_OBJECT(TCycleManager, ECycleManagerException)

public:
  enum TSlot { csLocator, csPreIndexer, csIndexer, csFontOperator, csResourceGrabber, csStatistics, csCount };

  explicit TCycleManager(TLettermillInstance& aService);
  ~TCycleManager() override;

  void RegisterCycleStart(const TOnCycleStartEvent& aCallback);
  void UnRegisterCycleStart(const TOnCycleStartEvent& aCallback);
  void RegisterCycleComplete(const TOnCycleCompleteEvent& aCallback);
  void UnRegisterCycleComplete(const TOnCycleCompleteEvent& aCallback);

  // The slot of the object's class; raises "I am not familiar with
  // CycleStatusObject "%s"" for any other class. A second object of a class
  // replaces the first.
  void RegisterStatusObject(TCycleStatusObject& aObject);
  // Empties the object's slot when it holds this object.
  void UnregisterStatusObject(TCycleStatusObject& aObject);
  // Called by a status object whose activity changed, under the lock.
  void ReEvaluateCycleState();

  std::string GetStatusReport();

  // The module's lock, for std::lock_guard.
  void lock() { Acquire(); }
  void unlock() { Release(); }

  uint32_t CycleId();
  bool CycleActive();
  TCycleStatusObject* Slot(TSlot aSlot);

protected:
  // The millisecond tick the estimate measures with.
  virtual uint32_t TickCount() const;

private:
  int64_t Estimate(int64_t aTotal, int64_t aDone, int64_t aIndexed);

  TCycleCompleteEvents fCompleteEvents;
  TCycleStartEvents fStartEvents;
  uint32_t fCycleId = 0;
  bool fCycleActive = false;
  uint32_t fCycleStarted = 0;
  int64_t fPrevCycleRemain = -1;
  std::array<TCycleStatusObject*, csCount> fSlots{};
  std::string fStringBuilder;
};

// Registers TCycleManager as a module at priority 50.
void LettermillCycleManagerUnit(TInitializerEvent aEvent);

} // namespace qv
