#pragma once
// The session client's share of network folders: what a user session can
// reach and the service cannot. TUNCLocatorWorker lists folders and files
// on the service's behalf and hands the listings on in batches; the grabber
// pool reads whole files for it. Paths stay in share form
// ("//server/share/...") on the wire; they are opened through the user's
// mount of the share (the gvfs folder "$XDG_RUNTIME_DIR/gvfs/smb-share:
// server=S,share=N/", or a cifs or nfs mount in /proc/self/mountinfo). A
// path that is no share, or whose share is not mounted, is unreachable: a
// folder is sent scanned and empty, a file with zeros, a read with size 0.
//
// A batch (TUNCLocatorFolderList::Serialize), every value in the tagged
// serialization: Cardinal cycle id, Cardinal packet counter, then unless it
// closes the cycle one record per folder of the work queue from head to
// tail ("FILE": Integer marker, Cardinal request id, String folder, Cardinal
// touched; "FLDR": Integer marker, Byte flags, Cardinal library entry,
// String path, Cardinal touched; each followed by Integer F files of
// Integer E entries of String name, UInt64 created, UInt64 modified, UInt64
// size, Cardinal touched), then "FINS" when closing, and "SEOD". Times are
// seconds since 1970 UTC.
#include "foundation/threading/threadex.h"
#include "foundation/threading/threadpool.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(EUNCLocatorWorkerException, EThreadExException);

enum TUNCLocatorJobFlag : uint8_t {
  ujfScanned = 1,
  ujfSingleFile = 2,
  ujfRootFolder = 4,
  ujfPreCommit = 8,
};

struct TUNCLocatorFileEntry {
  std::string FileName;  // bare, or the full path of an outline file one folder up
  uint64_t Created = 0;
  uint64_t Modified = 0;
  uint64_t Size = 0;
  uint32_t Touched = 0;
};

// One font as the service will index it: one entry, or a metrics file and
// its outline file.
struct TUNCLocatorFile {
  std::vector<TUNCLocatorFileEntry> Entries;
};

class TUNCLocatorFolder {
public:
  // A root (no parent) with its path as given, or a subfolder aName of aParent.
  TUNCLocatorFolder(TUNCLocatorFolder* aParent, std::string_view aName);

  bool Has(TUNCLocatorJobFlag aFlag) const { return (fFlags & aFlag) != 0; }
  void Include(TUNCLocatorJobFlag aFlag) { fFlags = static_cast<uint8_t>(fFlags | aFlag); }

  std::string fPath;    // share form; a folder's ends with '/'
  std::string fFolder;  // subfolders only
  uint8_t fFlags = 0;
  bool fAllFiles = false;
  bool fRecursive = false;
  uint32_t fLibId = 0;  // a single file's: the service's request id
  std::vector<TUNCLocatorFile> fFiles;
  TUNCLocatorFolder* fParent;
  uint32_t fTouched = 0;
};

class TUNCLocatorFolderList {
public:
  using TItems = std::list<std::unique_ptr<TUNCLocatorFolder>>;

  TItems& Items() { return fItems; }
  bool Empty() const { return fItems.empty(); }
  // One batch; the files written are freed and their folders marked sent.
  std::string Serialize(uint32_t aCycleId, uint32_t aPacketCounter, bool aClosing);

private:
  TItems fItems;
};

// The local folder of a path in share form; false when it is none or its
// share is not mounted for this user. aMountInfo is the text of
// /proc/self/mountinfo (read when empty).
bool MapSharePath(const std::string& aSharePath, std::string& aLocalPath, const std::string& aMountInfo = {});

// The extensions the service indexes (".ttf", ".otf", ".ttc", ".pfm"), any case.
bool UNCRegisteredFontExtension(std::string_view aExtension);

class TUNCLocatorWorker : public TThreadEx {
  QV_OBJECT(TUNCLocatorWorker, EUNCLocatorWorkerException)

public:
  using TDataReady = std::function<void(const std::string& aBatch)>;

  static constexpr uint32_t kCommitTime = 3000;   // ms between batches at most
  static constexpr uint32_t kCommitCount = 8000;  // files that make a batch at once

  // Starts at once and waits for work.
  TUNCLocatorWorker();
  ~TUNCLocatorWorker() override;

  void SetOnDataReady(TDataReady aReceiver);
  void IndexDirectory(const std::string& aPath, bool aRecursive, bool aAllFiles, uint32_t aLibId);
  void IndexFile(const std::string& aPath, uint32_t aRequestId);
  void AbortDirectory(uint32_t aLibId);

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  void CheckCommit(bool aForced);
  void SendQueue(bool aClosing);
  void RemoveDeadItems();
  void ScanSingleFile(TUNCLocatorFolder& aFolder);
  void ScanFolder(TUNCLocatorFolder& aFolder, TUNCLocatorFolderList::TItems::iterator aAt);
  void AddPFBCompanion(TUNCLocatorFolder& aFolder, const std::string& aLocalFolder, TUNCLocatorFile& aFile,
                       const std::string& aMetricsName);

  std::mutex fQueueLock;
  TUNCLocatorFolderList fQueue;
  std::mutex fWorkQueueLock;
  TUNCLocatorFolderList fWorkQueue;
  uint32_t fQueueCommitCount = 0;
  uint32_t fStartTime = 0;
  std::unique_ptr<platform::Event> fWakeSignal;
  std::mutex fReceiverLock;
  TDataReady fOnDataReady;
  uint32_t fCycleId = 0;
  uint32_t fPacketCounter = 0;
};

// Reads files for the service, four at a time.
class TUNCLocatorGrabberPool : public TThreadPool {
  QV_OBJECT(TUNCLocatorGrabberPool, EThreadPoolException)

public:
  // The bytes of one or two files; a file that could not be read has none.
  using TReady = std::function<void(int32_t aRequestId, const std::string* aFile1, const std::string* aFile2)>;

  // Larger files are not read: the answer would not fit a pipe message.
  static constexpr uint64_t kMaxFileSize = 120u * 1024u * 1024u;

  TUNCLocatorGrabberPool();
  ~TUNCLocatorGrabberPool() override;

  // Reads the files (share form; aFile2 may be empty) and hands them to aReady on a worker.
  void GetResources(int32_t aRequestId, const std::string& aFile1, const std::string& aFile2, TReady aReady);
};

// Reads a whole file of share form into aData; false when it cannot.
bool ReadShareFile(const std::string& aSharePath, std::string& aData);

} // namespace qv
