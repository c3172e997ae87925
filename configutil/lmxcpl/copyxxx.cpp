/*
 * Copies each queued list of files into its destination folder on a worker, replacing files of the
 * same name there. Jobs are queued with AddJob before the worker starts, since DoWork reads fJobs
 * and fTotalFiles with no lock of its own. A failure ends the run at the file it hit, and files
 * copied before it stay in place.
 */
#include "configutil/lmxcpl/copyxxx.h"

#include "configutil/lmxcpl/filecopy.h"
#include "configutil/lmxcpl/movexxx.h"
#include "foundation/utils/format.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace qv::lmxcpl {

TFileCopyThreadJob::TFileCopyThreadJob(std::vector<std::string> aFiles, const std::string&, std::string aDest)
    : fFiles(std::move(aFiles)), fDest(std::move(aDest)) {}

TFileCopyThread::TFileCopyThread() : TProgressThreadEx("TFileCopyThread") {}

// Shutdown runs here, while fJobs and this class's DoWork still exist; by the time the base
// destructor runs they are gone.
TFileCopyThread::~TFileCopyThread() { Shutdown(); }

void TFileCopyThread::AddJob(std::vector<std::string> aFiles, const std::string& aSource, const std::string& aDest) {
  // Counted before the move below, which takes the list out of aFiles.
  fTotalFiles += aFiles.size();
  fJobs.push_back(std::make_unique<TFileCopyThreadJob>(std::move(aFiles), aSource, aDest));
}

void TFileCopyThread::CopyProgress(const std::string& aSource, int64_t aDone, int64_t aTotal) {
  // The number spans all jobs: after a first job of 3 files, the next job opens with file 4.
  ReportProgress(SafeFormat("%s file %d of %d ", {fAction, static_cast<int64_t>(fTotalDone + 1),
                                                  static_cast<int64_t>(fTotalFiles)}) +
                     "\"" + aSource + "\"",
                 ProgressPercentage(fTotalDone, fTotalFiles, aDone, aTotal));
}

void TFileCopyThread::DoWork() {
  fTotalDone = 0;
  for (size_t job = 0; job < fJobs.size(); ++job) {
    if (Terminated())
      break;
    fCurrentJob = fJobs[job].get();
    std::error_code ec;
    std::filesystem::create_directories(fCurrentJob->Dest(), ec);
    if (ec || !std::filesystem::is_directory(fCurrentJob->Dest())) {
      // Nothing of the job was taken yet: name its first file, or its folder.
      const std::string what = fCurrentJob->Files().empty() ? fCurrentJob->Dest() : fCurrentJob->Files().front();
      RaiseError("Could not copy \"" + what + "\" to \"" + fCurrentJob->Dest() + "\" because: " +
                 SystemErrorText(ec ? ec.value() : ENOTDIR));
    }
    for (size_t i = 0; i < fCurrentJob->Files().size(); ++i) {
      fFileIndex = i;
      if (BeforeFileForTesting)
        BeforeFileForTesting(job, i);
      const std::string& source = fCurrentJob->Files()[i];
      // Only the file name is kept, so the sources of one job need distinct names to get a target
      // each.
      const std::string target = fCurrentJob->Dest() + ExtractFileName(source);
      try {
        CopyFileVerified(source, target, true,
                         [&](int64_t aDone, int64_t aTotal) { CopyProgress(source, aDone, aTotal); });
      } catch (const std::system_error& e) {
        RaiseError("Could not copy \"" + source + "\" to \"" + target + "\" because: " +
                   SystemErrorText(e.code().value()));
      }
      ++fTotalDone;
    }
  }
  // A cancel during the last job also ends as aborted, even though its files were all copied, and
  // Verify is skipped.
  if (Terminated())
    RaiseAborted();
  if (Verify)
    Verify();
}

} // namespace qv::lmxcpl
