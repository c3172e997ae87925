/*
 * Decides when a cycle begins and ends, and writes its progress as text. Status objects change
 * their flag through SetActive, which has ReEvaluateCycleState combine the flags of four slots; a
 * cycle starts or completes when the combined value changes. GetStatusReport adds up the slots'
 * counters, asks Estimate for the time left and lets slots append their sections. The manager's
 * lock must be recursive, since SetActive holds it while calling a method that takes it again.
 */
#include "service/lettermill/cyclemanager.h"

#include "platform/clock.h"
#include "service/lettermill/fontindexer/status.h"
#include "service/lettermill/fontlocator/status.h"
#include "service/lettermill/fontpreindexer/status.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace qv {

namespace {

// The slots by the class names of the status objects.
constexpr const char* kSlotClasses[TCycleManager::csCount] = {
    "TFontLocatorStatus",     "TFontPreIndexerStatus",  "TFontIndexerStatus",
    "TFontOperatorStatus",    "TResourceGrabberStatus", "TFontStatisticsStatus",
};

// Nearest integer, halves to the even neighbour.
int64_t RoundEven(double aValue) { return static_cast<int64_t>(std::nearbyint(aValue)); }

} // namespace

// ------------------------------------------------------------ report lines

void WriteReportSection(std::string& aBuilder, std::string_view aSection) {
  aBuilder += '[';
  aBuilder += aSection;
  aBuilder += "]\r\n";
}

void WriteReportLine(std::string& aBuilder, std::string_view aKey, int64_t aValue) {
  WriteReportLine(aBuilder, aKey, std::string_view(std::to_string(aValue)));
}

// Key and value go in as they are, so neither may contain a line break.
void WriteReportLine(std::string& aBuilder, std::string_view aKey, std::string_view aValue) {
  aBuilder += aKey;
  aBuilder += '=';
  aBuilder += aValue;
  aBuilder += "\r\n";
}

void WriteReportFlag(std::string& aBuilder, std::string_view aKey, bool aValue) {
  WriteReportLine(aBuilder, aKey, std::string_view(aValue ? "1" : "0"));
}

// ------------------------------------------------------ TCycleStatusObject

bool TCycleStatusObject::Active() const {
  std::lock_guard guard(*fManager);
  return fActive;
}

void TCycleStatusObject::SetActive(bool aValue) {
  std::lock_guard guard(*fManager);
  // Setting the same value again stops here, so it cannot trigger handlers.
  if (fActive == aValue)
    return;
  fActive = aValue;
  // Still under the lock, so flag and cycle state change together; start and complete handlers run
  // inside this call.
  fManager->ReEvaluateCycleState();
}

void TCycleStatusObject::Register() { fManager->RegisterStatusObject(*this); }

void TCycleStatusObject::Unregister() { fManager->UnregisterStatusObject(*this); }

// ----------------------------------------------------------- TCycleManager

TCycleManager::TCycleManager(TLettermillInstance& aService) : TLettermillModule(aService) {}

TCycleManager::~TCycleManager() = default;

void TCycleManager::RegisterCycleStart(const TOnCycleStartEvent& aCallback) {
  std::lock_guard guard(*this);
  fStartEvents.Add(aCallback);
}

void TCycleManager::UnRegisterCycleStart(const TOnCycleStartEvent& aCallback) {
  std::lock_guard guard(*this);
  fStartEvents.Remove(aCallback);
}

void TCycleManager::RegisterCycleComplete(const TOnCycleCompleteEvent& aCallback) {
  std::lock_guard guard(*this);
  fCompleteEvents.Add(aCallback);
}

void TCycleManager::UnRegisterCycleComplete(const TOnCycleCompleteEvent& aCallback) {
  std::lock_guard guard(*this);
  fCompleteEvents.Remove(aCallback);
}

void TCycleManager::RegisterStatusObject(TCycleStatusObject& aObject) {
  const std::string name = aObject.ClassName();
  std::lock_guard guard(*this);
  // The match is by exact class name: a derived class with a name of its own finds no slot and
  // ends in the error below.
  for (int slot = 0; slot < csCount; ++slot)
    if (name == kSlotClasses[slot]) {
      fSlots[static_cast<size_t>(slot)] = &aObject;
      return;
    }
  RaiseError("I am not familiar with CycleStatusObject \"%s\"", {name});
}

void TCycleManager::UnregisterStatusObject(TCycleStatusObject& aObject) {
  std::lock_guard guard(*this);
  // Compares addresses, so an object that was replaced in its slot cannot clear its successor.
  for (auto& slot : fSlots)
    if (slot == &aObject)
      slot = nullptr;
}

// The lock covers just the read. A caller that goes on to use the object should hold the manager's
// lock itself, which keeps the object from unregistering meanwhile.
TCycleStatusObject* TCycleManager::Slot(TSlot aSlot) {
  std::lock_guard guard(*this);
  return fSlots[aSlot];
}

// While idle this is already the id of the next cycle, because completion moves it on.
uint32_t TCycleManager::CycleId() {
  std::lock_guard guard(*this);
  return fCycleId;
}

bool TCycleManager::CycleActive() {
  std::lock_guard guard(*this);
  return fCycleActive;
}

uint32_t TCycleManager::TickCount() const { return platform::GetTickCount(); }

void TCycleManager::ReEvaluateCycleState() {
  std::lock_guard guard(*this);
  // An empty slot (its module is not there) counts as idle.
  const auto active = [this](TSlot aSlot) { return fSlots[aSlot] && fSlots[aSlot]->fActive; };
  // The font operator and the statistics do not count: their activity neither starts a cycle nor
  // keeps one open.
  const bool cycleActive =
      active(csLocator) || active(csPreIndexer) || active(csIndexer) || active(csResourceGrabber);
  // When the locator goes idle while the indexer still works, the combined value stays true and
  // nothing happens.
  if (cycleActive == fCycleActive)
    return;
  // Stored before any handler runs, so a handler that changes a status comes back in with the new
  // state and does not start the same cycle twice.
  fCycleActive = cycleActive;
  if (cycleActive) {
    LogText("Cycle starting, notifying listeners");
    // Forgets the last cycle's estimate, which would otherwise be blended into the first one of
    // this cycle.
    fPrevCycleRemain = -1;
    for (TSlot slot : {csLocator, csPreIndexer, csIndexer, csFontOperator, csResourceGrabber, csStatistics})
      if (fSlots[slot])
        fSlots[slot]->ResetCounters();
    for (size_t i = 0; i < fStartEvents.Count(); ++i)
      fStartEvents.GetItem(i)();
    // Taken after the handlers, so their running time does not count as indexing time.
    fCycleStarted = TickCount();
  } else {
    LogText("Cycle complete, notifying listeners");
    // The id moves on even when a handler raises: the next cycle has its own.
    struct TNext {
      uint32_t& id;
      ~TNext() { ++id; }
    } next{fCycleId};
    // Handlers get the id of the cycle that just ended: the first cycle passes 0, and fCycleId
    // becomes 1 when this block is left.
    for (size_t i = 0; i < fCompleteEvents.Count(); ++i)
      fCompleteEvents.GetItem(i)(fCycleId);
  }
}

// Returns seconds, or -1 while there is too little to go by. With 250 of 1000 done in 50 seconds
// the first figure is 50 / 250 * 750 = 150.
int64_t TCycleManager::Estimate(int64_t aTotal, int64_t aDone, int64_t aIndexed) {
  int64_t estimate = -1;
  if (aTotal <= 0 || aDone <= 0)
    return estimate;
  const double elapsed = static_cast<double>(platform::TickCountElapsed(fCycleStarted, TickCount())) / 1000.0;
  if (elapsed <= 5)
    return estimate;
  estimate = RoundEven(elapsed / static_cast<double>(aDone) * static_cast<double>(aTotal - aDone));
  const auto active = [this](TSlot aSlot) { return fSlots[aSlot] && fSlots[aSlot]->fActive; };
  // With only the indexer left among these three, files already known no longer speed things up.
  // If 75 of the 250 were indexed, the second figure is 750 * 50 / 75 = 500, and the larger one
  // wins.
  if (!active(csLocator) && !active(csPreIndexer) && active(csIndexer) && aIndexed > 0) {
    const int64_t second = RoundEven(static_cast<double>(aTotal - aDone) * elapsed / static_cast<double>(aIndexed));
    estimate = std::max(estimate, second);
  }
  // Damps jumps: a previous 400 and a new 500 give 360 + 50 = 410. Each report feeds the next, so
  // the damping depends on how often reports are fetched.
  if (estimate > 0 && fPrevCycleRemain > 0)
    estimate = RoundEven(static_cast<double>(fPrevCycleRemain) * 0.9 + static_cast<double>(estimate) * 0.1);
  fPrevCycleRemain = estimate;
  return estimate;
}

std::string TCycleManager::GetStatusReport() {
  std::lock_guard guard(*this);
  // The casts rely on RegisterStatusObject, which files each object in the slot of its class name.
  auto* locator = static_cast<TFontLocatorStatus*>(fSlots[csLocator]);
  auto* preIndexer = static_cast<TFontPreIndexerStatus*>(fSlots[csPreIndexer]);
  auto* indexer = static_cast<TFontIndexerStatus*>(fSlots[csIndexer]);
  const int64_t indexed = indexer ? indexer->GetTotalIndexed() : 0;
  const int64_t total = (locator ? locator->FilesFound() : 0) + (indexer ? indexer->ReQueueCount() : 0);
  const int64_t done = indexed + (preIndexer ? preIndexer->Known() : 0);

  WriteReportSection(fStringBuilder, "cycle");
  WriteReportFlag(fStringBuilder, "cycleactive", fCycleActive);
  WriteReportLine(fStringBuilder, "cycleid", static_cast<int64_t>(fCycleId));
  WriteReportLine(fStringBuilder, "cycletotal", total);
  WriteReportLine(fStringBuilder, "cycledone", done);
  WriteReportLine(fStringBuilder, "cycleestimate", Estimate(total, done, indexed));
  // The resource grabber has no section here, although its activity counts for the cycle.
  for (TSlot slot : {csLocator, csPreIndexer, csIndexer, csFontOperator, csStatistics})
    if (fSlots[slot])
      fSlots[slot]->WriteStatus(fStringBuilder);
  std::string report;
  // Hands the text over without a copy and leaves the builder empty for the next report.
  report.swap(fStringBuilder);
  return report;
}

// ------------------------------------------------------------------ unit

namespace {

const TUnitRegistration gRegistration(LettermillCycleManagerUnit);

} // namespace

void LettermillCycleManagerUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(LettermillCycleManagerUnit, 50);
      break;
    case ieInitialize:
      TAbstractLettermillModule::Register<TCycleManager>();
      break;
    // Nothing to undo: the unit keeps no state of its own.
    case ieFinalize:
      break;
  }
}

} // namespace qv
