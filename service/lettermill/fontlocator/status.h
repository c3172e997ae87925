#pragma once
// The locator's status object: files and folders found in this cycle, and
// one sub-status per locator provider whose activity makes the locator's.
#include "service/lettermill/cyclemanager.h"

#include <memory>
#include <vector>

namespace qv {

class TFontLocatorStatus;

class TFontLocatorProviderStatus : public TObjectEx {
  QV_OBJECT(TFontLocatorProviderStatus, ECycleManagerException)

public:
  explicit TFontLocatorProviderStatus(TFontLocatorStatus& aManager) : fManager(&aManager) {}

  void AddFileFound();
  void AddFilesFound(int32_t aAmount);
  void AbortFile();
  void AbortFiles(int32_t aAmount);
  void AddFolderFound();

  bool Active() const;
  // When different, stores the value and lets the locator status recompute its activity.
  void SetActive(bool aValue);
  bool ShowStatus() const;
  // Only true has an effect.
  void SetShowStatus(bool aValue);
  void NewCycleStarting();

private:
  friend class TFontLocatorStatus;
  TFontLocatorStatus* fManager;
  bool fActive = false;
  bool fShowStatus = false;
};

class TFontLocatorStatus final : public TCycleStatusObject {
  QV_OBJECT(TFontLocatorStatus, ECycleManagerException)

public:
  explicit TFontLocatorStatus(TCycleManager& aCycleManager);
  ~TFontLocatorStatus() override;

  // One per provider; the locator status owns it.
  TFontLocatorProviderStatus& GetNewProviderStatus();

  void AddFileFound() { AddFilesFound(1); }
  void AddFilesFound(int32_t aAmount);
  void AbortFile() { AbortFiles(1); }
  void AbortFiles(int32_t aAmount);
  void AddFolderFound();

  int32_t FilesFound();
  int32_t FoldersFound();
  bool ShowStatus();

  void WriteStatus(std::string& aBuilder) override;
  void ResetCounters() override;

private:
  friend class TFontLocatorProviderStatus;
  void ProviderActivityChanged();
  void ProviderShowStatusChanged();

  int32_t fFilesFound = 0;
  int32_t fFoldersFound = 0;
  bool fShowStatus = false;
  std::vector<std::unique_ptr<TFontLocatorProviderStatus>> fProviderStatus;
};

} // namespace qv
