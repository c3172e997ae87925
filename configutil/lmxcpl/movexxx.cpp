/*
 * Copies a list of files into a folder on a worker and leaves deletion of the sources to a later
 * call. DoWork records each checked copy in fCopies, in the order of fFiles, so entry i of one
 * belongs to entry i of the other. After a completed run the caller makes one choice,
 * DeleteSources or RemoveCopies, not both: DeleteSources leaves fCopies filled, and those copies
 * are then the remaining files.
 */
#include "configutil/lmxcpl/movexxx.h"

#include "configutil/lmxcpl/filecopy.h"
#include "foundation/utils/format.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

namespace qv::lmxcpl {

int ProgressPercentage(size_t aIndex, size_t aCount, int64_t aDone, int64_t aTotal) {
  if (aCount == 0)
    return 0;
  // A total of 0 counts as complete, which also avoids dividing by zero. Index 3 of 8, half done,
  // gives 37.5 + 6.25 = 43.75, so 44.
  const double fraction = aTotal <= 0 ? 1.0 : static_cast<double>(aDone) / static_cast<double>(aTotal);
  const double count = static_cast<double>(aCount);
  return static_cast<int>(std::nearbyint(static_cast<double>(aIndex) / count * 100.0 + 100.0 / count * fraction));
}

TFileMoveThread::TFileMoveThread(std::vector<std::string> aFiles, std::string aTo)
    : TProgressThreadEx("MoveThread"), fFiles(std::move(aFiles)), fTo(std::move(aTo)) {}

TFileMoveThread::~TFileMoveThread() { Shutdown(); }

void TFileMoveThread::MoveProgress(const std::string& aSource, int64_t aDone, int64_t aTotal) {
  ReportProgress(SafeFormat("Moving file %d of %d ", {static_cast<int64_t>(fFileIndex + 1),
                                                      static_cast<int64_t>(fFiles.size())}) +
                     "\"" + aSource + "\"",
                 ProgressPercentage(fFileIndex, fFiles.size(), aDone, aTotal));
}

void TFileMoveThread::DoWork() {
  try {
    for (size_t i = 0; i < fFiles.size() && !Terminated(); ++i) {
      fFileIndex = i;
      if (BeforeFileForTesting)
        BeforeFileForTesting(i);
      const std::string& source = fFiles[i];
      const std::string target = fTo + ExtractFileName(source);
      try {
        CopyFileVerified(source, target, false,
                         [&](int64_t aDone, int64_t aTotal) { MoveProgress(source, aDone, aTotal); });
      } catch (const std::system_error& e) {
        RaiseError("Could not move \"" + source + "\" to \"" + target + "\" because: " +
                   SystemErrorText(e.code().value()));
      }
      // Added only after success, so a target that already existed and made the copy fail is not
      // deleted by RemoveCopies.
      fCopies.push_back(target);
    }
    if (Terminated())
      RaiseAborted();
  } catch (...) {
    RemoveCopies();
    throw;
  }
}

void TFileMoveThread::RemoveCopies() {
  for (const std::string& copy : fCopies)
    ::unlink(copy.c_str());
  fCopies.clear();
}

std::vector<std::string> TFileMoveThread::DeleteSources() {
  std::vector<std::string> kept;
  // Bounded by fCopies, so nothing is deleted after RemoveCopies; a source already gone counts as
  // deleted.
  for (size_t i = 0; i < fCopies.size(); ++i)
    if (::unlink(fFiles[i].c_str()) != 0 && errno != ENOENT)
      kept.push_back(fFiles[i]);
  return kept;
}

} // namespace qv::lmxcpl
