/*
 * Counts the files and folders found in a locator cycle and folds the activity of the providers
 * into one status. Providers keep no counters; their calls go on to the locator status that owns
 * them. Both sides share the lock behind Manager(), and the two recompute methods rely on their
 * caller holding it. ResetCounters starts the next cycle for the locator and its providers
 * together.
 */
#include "service/lettermill/fontlocator/status.h"

#include <mutex>

namespace qv {

// ------------------------------------------------------ provider status

void TFontLocatorProviderStatus::AddFileFound() { AddFilesFound(1); }

void TFontLocatorProviderStatus::AddFilesFound(int32_t aAmount) {
  if (!Active())
    LogError(aAmount == 1 ? "TFontLocatorProviderStatus.AddFileFound while not active?!"
                          : "TFontLocatorProviderStatus.AddFilesFound while not active?!");
  // Counted even when the provider is inactive; the error above is a log entry and nothing more.
  fManager->AddFilesFound(aAmount);
}

void TFontLocatorProviderStatus::AbortFile() { fManager->AbortFiles(1); }
void TFontLocatorProviderStatus::AbortFiles(int32_t aAmount) { fManager->AbortFiles(aAmount); }
void TFontLocatorProviderStatus::AddFolderFound() { fManager->AddFolderFound(); }

bool TFontLocatorProviderStatus::Active() const {
  std::lock_guard guard(fManager->Manager());
  return fActive;
}

void TFontLocatorProviderStatus::SetActive(bool aValue) {
  std::lock_guard guard(fManager->Manager());
  if (fActive == aValue)
    return;
  fActive = aValue;
  fManager->ProviderActivityChanged();
}

bool TFontLocatorProviderStatus::ShowStatus() const {
  std::lock_guard guard(fManager->Manager());
  return fShowStatus;
}

void TFontLocatorProviderStatus::SetShowStatus(bool aValue) {
  if (!aValue)
    return;
  std::lock_guard guard(fManager->Manager());
  fShowStatus = true;
  fManager->ProviderShowStatusChanged();
}

// Takes no lock of its own: ResetCounters calls it with the manager already locked.
void TFontLocatorProviderStatus::NewCycleStarting() { fShowStatus = false; }

// -------------------------------------------------------- locator status

TFontLocatorStatus::TFontLocatorStatus(TCycleManager& aCycleManager) : TCycleStatusObject(aCycleManager) {
  Register();
}

TFontLocatorStatus::~TFontLocatorStatus() { Unregister(); }

TFontLocatorProviderStatus& TFontLocatorStatus::GetNewProviderStatus() {
  std::lock_guard guard(Manager());
  // Held by unique_ptr, so the reference handed out stays valid when the vector grows.
  fProviderStatus.push_back(std::make_unique<TFontLocatorProviderStatus>(*this));
  return *fProviderStatus.back();
}

void TFontLocatorStatus::AddFilesFound(int32_t aAmount) {
  std::lock_guard guard(Manager());
  fFilesFound += aAmount;
}

void TFontLocatorStatus::AbortFiles(int32_t aAmount) {
  std::lock_guard guard(Manager());
  fFilesFound -= aAmount;
}

void TFontLocatorStatus::AddFolderFound() {
  std::lock_guard guard(Manager());
  ++fFoldersFound;
}

int32_t TFontLocatorStatus::FilesFound() {
  std::lock_guard guard(Manager());
  return fFilesFound;
}

int32_t TFontLocatorStatus::FoldersFound() {
  std::lock_guard guard(Manager());
  return fFoldersFound;
}

bool TFontLocatorStatus::ShowStatus() {
  std::lock_guard guard(Manager());
  return fShowStatus;
}

void TFontLocatorStatus::ProviderActivityChanged() {
  // The locator is active while at least one provider is: with two active, the first to stop
  // changes nothing and the second turns the locator inactive.
  bool active = false;
  for (const auto& provider : fProviderStatus)
    active = active || provider->fActive;
  SetActive(active);
}

void TFontLocatorStatus::ProviderShowStatusChanged() {
  // Can raise the flag but not lower it; ResetCounters clears it for the next cycle.
  for (const auto& provider : fProviderStatus)
    fShowStatus = fShowStatus || provider->fShowStatus;
}

void TFontLocatorStatus::WriteStatus(std::string& aBuilder) {
  std::lock_guard guard(Manager());
  WriteReportSection(aBuilder, "locator");
  WriteReportFlag(aBuilder, "active", fActive);
  WriteReportLine(aBuilder, "filesfound", fFilesFound);
  WriteReportFlag(aBuilder, "showstatus", fShowStatus);
}

void TFontLocatorStatus::ResetCounters() {
  std::lock_guard guard(Manager());
  // fActive is left alone, so a provider that is running during the reset stays active.
  fFilesFound = 0;
  fFoldersFound = 0;
  fShowStatus = false;
  for (const auto& provider : fProviderStatus)
    provider->NewCycleStarting();
}

} // namespace qv
