#pragma once
// TFileMoveThread: moves a service folder's files behind a progress dialog.
// The move is made safe against failure in the middle: the worker only
// copies each file into the destination (never over an existing file) and
// checks the copy; the caller records the new folder and only then deletes
// the sources. A failed or cancelled worker removes its copies again, so
// the old folder stays whole and in use.
#include "desktop/threading/progressthread.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv::lmxcpl {

using threading::EProgressThreadException;
QV_DECLARE_EXCEPTION(EFileMoveThreadException, EProgressThreadException);

class TFileMoveThread : public threading::TProgressThreadEx {
  QV_OBJECT(TFileMoveThread, EFileMoveThreadException)

public:
  // aFiles: full source paths; aTo: destination folder with delimiter.
  TFileMoveThread(std::vector<std::string> aFiles, std::string aTo);
  ~TFileMoveThread() override;

  // After the worker completed, on the caller's thread: removes the sources
  // of the copies (a source that cannot be removed is returned); or, when
  // the new folder could not be recorded, removes the copies.
  std::vector<std::string> DeleteSources();
  void RemoveCopies();

  const std::vector<std::string>& Files() const { return fFiles; }
  const std::string& To() const { return fTo; }
  const std::vector<std::string>& Copies() const { return fCopies; }

  // Test seam: called on the worker before each file is taken.
  std::function<void(size_t aFileIndex)> BeforeFileForTesting;

protected:
  void DoWork() override;

private:
  void MoveProgress(const std::string& aSource, int64_t aDone, int64_t aTotal);

  std::vector<std::string> fFiles;
  std::string fTo;
  size_t fFileIndex = 0;
  std::vector<std::string> fCopies;
};

// fFileIndex / count x 100 + 100 / count x fraction, halves to even.
int ProgressPercentage(size_t aIndex, size_t aCount, int64_t aDone, int64_t aTotal);

} // namespace qv::lmxcpl
