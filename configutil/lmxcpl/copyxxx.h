#pragma once
// TFileCopyThread: copies lists of files into folders, job after job, behind
// a progress dialog (backups and restores). Every copy is read back and
// compared with its source. Cancelling takes hold between jobs.
#include "desktop/threading/progressthread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::lmxcpl {

using threading::EProgressThreadException;
QV_DECLARE_EXCEPTION(EFileCopyThreadException, EProgressThreadException);

class TFileCopyThreadJob : public TObjectEx {
  QV_OBJECT(TFileCopyThreadJob, EFileCopyThreadException)

public:
  // aSource is not kept; aDest is the destination folder with delimiter.
  TFileCopyThreadJob(std::vector<std::string> aFiles, const std::string& aSource, std::string aDest);

  const std::vector<std::string>& Files() const { return fFiles; }
  const std::string& Dest() const { return fDest; }

private:
  std::vector<std::string> fFiles;
  std::string fDest;
};

class TFileCopyThread : public threading::TProgressThreadEx {
  QV_OBJECT(TFileCopyThread, EFileCopyThreadException)

public:
  TFileCopyThread();
  ~TFileCopyThread() override;

  void AddJob(std::vector<std::string> aFiles, const std::string& aSource, const std::string& aDest);

  size_t TotalFiles() const { return fTotalFiles; }
  const std::string& Action() const { return fAction; }
  void SetAction(std::string aAction) { fAction = std::move(aAction); }
  const std::vector<std::unique_ptr<TFileCopyThreadJob>>& Jobs() const { return fJobs; }

  // Runs on the worker after the last job, unless the worker was cancelled:
  // checks what was copied; raising ends the worker with its error.
  std::function<void()> Verify;

  // Test seam: called on the worker before each file is taken.
  std::function<void(size_t aJob, size_t aFileIndex)> BeforeFileForTesting;

protected:
  void DoWork() override;

private:
  void CopyProgress(const std::string& aSource, int64_t aDone, int64_t aTotal);

  std::vector<std::unique_ptr<TFileCopyThreadJob>> fJobs;
  TFileCopyThreadJob* fCurrentJob = nullptr;
  size_t fTotalFiles = 0;
  size_t fFileIndex = 0;
  size_t fTotalDone = 0;
  std::string fAction;
};

} // namespace qv::lmxcpl
