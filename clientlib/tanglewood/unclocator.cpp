/*
 * Lists folders and files on network shares through the user's local mounts and hands the listings
 * to a receiver as serialized batches; a separate pool reads whole files. A folder request waits
 * in fQueue until the worker thread moves it to fWorkQueue, while a single file goes straight to
 * fWorkQueue. The thread scans from the tail of that queue, commits what it found by time or
 * count, then drops sent items from the tail. fWorkQueueLock guards one step at a time, so
 * requests and aborts can get in between steps. Scans and reads both reach the disk by way of
 * MapSharePath.
 */
#include "clientlib/tanglewood/unclocator.h"

#include "foundation/utils/serialization.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace qv {

namespace {

// The four letters are stored with the first in the lowest byte: 0x46 'F', 0x4C 'L', 0x44 'D',
// 0x52 'R' read "FLDR" when the integer is laid out low byte first.
constexpr int32_t kMarkerFLDR = 0x52444C46;
constexpr int32_t kMarkerFILE = 0x454C4946;
constexpr int32_t kMarkerFINS = 0x534E4946;
constexpr int32_t kMarkerSEOD = 0x444F4553;

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte characters pass
// unchanged and the length stays the same.
std::string Lower(std::string_view aText) {
  std::string out(aText);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return out;
}

std::string LowerExtension(std::string_view aName) {
  // The last dot counts: "Font.Old.TTF" gives ".ttf". A name without a dot gives an empty
  // extension, which is not a registered one.
  const size_t dot = aName.rfind('.');
  return dot == std::string_view::npos ? std::string() : Lower(aName.substr(dot));
}

// "a|b" with exactly two parts; otherwise the whole path and no second.
void SplitPair(const std::string& aPath, std::string& aFirst, std::string& aSecond) {
  const size_t bar = aPath.find('|');
  // A second bar makes the whole text one path: "a|b" splits into "a" and "b", but "a|b|c" stays
  // undivided.
  if (bar != std::string::npos && aPath.find('|', bar + 1) == std::string::npos) {
    aFirst = aPath.substr(0, bar);
    aSecond = aPath.substr(bar + 1);
  } else {
    aFirst = aPath;
    aSecond.clear();
  }
}

// The slash stays with the folder: "//srv/fonts/a.ttf" gives "//srv/fonts/" here and "a.ttf" from
// NameOf. Without a slash rfind returns npos, npos + 1 wraps to 0, and the folder is empty while
// the name is the whole text.
std::string FolderOf(const std::string& aPath) { return aPath.substr(0, aPath.rfind('/') + 1); }
std::string NameOf(const std::string& aPath) { return aPath.substr(aPath.rfind('/') + 1); }

// A time before 1970 becomes 0; casting the negative value would turn it into a huge one.
uint64_t UnixSeconds(const statx_timestamp& aTime) { return aTime.tv_sec > 0 ? static_cast<uint64_t>(aTime.tv_sec) : 0; }

// Size and times as the service's file-system provider takes them, so that
// a font reached either way is recorded alike.
void SetEntry(TUNCLocatorFileEntry& aEntry, const struct statx& aInfo) {
  aEntry.Size = aInfo.stx_size;
  aEntry.Modified = UnixSeconds(aInfo.stx_mtime);
  // Not every file system reports a creation time. The mask bit tells whether the field was filled
  // in; if not, the modification time stands in for it.
  aEntry.Created = (aInfo.stx_mask & STATX_BTIME) ? UnixSeconds(aInfo.stx_btime) : aEntry.Modified;
}

// A link as the last part of the path is not followed, so it fails the regular-file test. aInfo is
// meaningful only when this returns true.
bool StatRegular(int aDirFd, const std::string& aPath, struct statx& aInfo) {
  return ::statx(aDirFd, aPath.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                 STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &aInfo) == 0 &&
         S_ISREG(aInfo.stx_mode);
}

// mountinfo escapes blanks, tabs, newlines and backslashes as octal.
std::string Unescape(std::string_view aField) {
  std::string out;
  for (size_t i = 0; i < aField.size(); ++i) {
    // Three characters must follow the backslash: "\040" is octal 40, which is 32, a blank. A
    // backslash without three octal digits after it is kept as it is.
    if (aField[i] == '\\' && i + 3 < aField.size()) {
      const std::string digits(aField.substr(i + 1, 3));
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::strtol(digits.c_str(), nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(aField[i]);
  }
  return out;
}

bool SameNoCase(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// When the file cannot be opened the text is empty, and the caller then finds no mount.
std::string ReadMountInfo() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder path or a file path; false (nothing read) when it is unreachable.
bool LocalPathOf(const std::string& aSharePath, std::string& aLocal) { return MapSharePath(aSharePath, aLocal); }

} // namespace

// ".pfb" is left out on purpose: an outline file is reported with its ".pfm" by AddPFBCompanion,
// and as a file of its own only when the request asks for all files.
bool UNCRegisteredFontExtension(std::string_view aExtension) {
  const std::string ext = Lower(aExtension);
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".pfm";
}

// Splits the path into server, share and rest, then looks for a mount that covers it, the
// desktop's first. "//srv/fonts/a/b/" gives "srv", "fonts" and "a/b/". aLocalPath is set only on
// success, and success means that the share is mounted, not that the file exists. A trailing slash
// is carried over, which callers that append a name to the result depend on.
bool MapSharePath(const std::string& aSharePath, std::string& aLocalPath, const std::string& aMountInfo) {
  // "//server/share" and the rest below it, without steps up.
  if (aSharePath.size() < 3 || aSharePath.compare(0, 2, "//") != 0 || aSharePath[2] == '/')
    return false;
  const size_t serverEnd = aSharePath.find('/', 2);
  if (serverEnd == std::string::npos || serverEnd + 1 >= aSharePath.size())
    return false;
  size_t shareEnd = aSharePath.find('/', serverEnd + 1);
  if (shareEnd == std::string::npos)
    shareEnd = aSharePath.size();
  // An empty share name, as in "//srv//x", is refused.
  if (shareEnd == serverEnd + 1)
    return false;
  const std::string server = aSharePath.substr(2, serverEnd - 2);
  const std::string share = aSharePath.substr(serverEnd + 1, shareEnd - serverEnd - 1);
  const std::string rest = shareEnd < aSharePath.size() ? aSharePath.substr(shareEnd + 1) : std::string();
  // Compares whole parts, so a name like "a..b" passes while "a/../b" is refused; such a step
  // could lead out of the share once appended to the mount point. With an empty rest the loop sees
  // one empty part and ends.
  for (size_t pos = 0; pos <= rest.size();) {
    size_t next = rest.find('/', pos);
    if (next == std::string::npos)
      next = rest.size();
    const std::string_view part = std::string_view(rest).substr(pos, next - pos);
    if (part == ".." || part == ".")
      return false;
    pos = next + 1;
  }
  // A zero byte would end the path early in the system calls, which would then open something
  // other than the path checked here.
  if (rest.find('\0') != std::string::npos)
    return false;

  // The desktop's own mount of the share.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    const std::string gvfs = std::string(runtime) + "/gvfs/";
    const std::string wanted = "smb-share:server=" + server + ",share=" + share;
    // The folder is listed rather than opened by a built name, because server and share are
    // compared without regard to case and the entry's own spelling is needed for the path. If the
    // folder cannot be opened, the search goes on with the mount table.
    if (std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(gvfs.c_str()), &::closedir); dir) {
      while (dirent* entry = ::readdir(dir.get())) {
        if (SameNoCase(entry->d_name, wanted)) {
          aLocalPath = gvfs + entry->d_name + "/" + rest;
          return true;
        }
      }
    }
  }
  // A cifs or nfs mount of it.
  const std::string mountInfo = aMountInfo.empty() ? ReadMountInfo() : aMountInfo;
  std::istringstream lines(mountInfo);
  for (std::string line; std::getline(lines, line);) {
    // A varying number of optional fields stands before the " - ", so the line is split there
    // instead of counting fields to the file system type.
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos)
      continue;
    std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
    std::string id, parent, device, root, mountPoint, fsType, source;
    head >> id >> parent >> device >> root >> mountPoint;
    tail >> fsType >> source;
    // Unescaped only after the fields were split at blanks; doing it earlier would break a name
    // that contains a blank.
    source = Unescape(source);
    std::string sourceServer, sourcePath;
    if (fsType == "cifs" || fsType == "smb3") {
      // "//server/share[/folder]"
      if (source.size() < 3 || source.compare(0, 2, "//") != 0)
        continue;
      // "//srv/fonts/a" gives the server "srv" and the source path "fonts/a", without a leading
      // slash.
      const size_t slash = source.find('/', 2);
      if (slash == std::string::npos)
        continue;
      sourceServer = source.substr(2, slash - 2);
      sourcePath = source.substr(slash + 1);
    } else if (fsType == "nfs" || fsType == "nfs4") {
      // "server:/export"
      const size_t colon = source.find(":/");
      if (colon == std::string::npos)
        continue;
      // "srv:/export/fonts" gives "srv" and "export/fonts", so the first folder of the export
      // takes the place of the share name.
      sourceServer = source.substr(0, colon);
      sourcePath = source.substr(colon + 2);
    } else {
      continue;
    }
    // Trailing slashes would defeat the boundary test below, which expects the slash right after
    // the source path. An export of the server's root becomes empty here and is skipped.
    while (!sourcePath.empty() && sourcePath.back() == '/')
      sourcePath.pop_back();
    const std::string wanted = rest.empty() ? share : share + "/" + rest;
    // The mount's source covers the share, or a folder of it.
    if (!SameNoCase(sourceServer, server) || sourcePath.empty() ||
        !(SameNoCase(wanted.substr(0, sourcePath.size()), sourcePath) &&
          (wanted.size() == sourcePath.size() || wanted[sourcePath.size()] == '/')))
      continue;
    // With "//srv/fonts/a" mounted on /mnt/a, a wanted "fonts/a/b/" leaves "/b/", and the result
    // is "/mnt/a/b/". A wanted "fonts/abc" does not match, since the character after "fonts/a" is
    // no slash. The first matching line of the table decides.
    std::string below = wanted.substr(sourcePath.size());
    if (!below.empty() && below.front() == '/')
      below.erase(0, 1);
    aLocalPath = Unescape(mountPoint) + "/" + below;
    return true;
  }
  return false;
}

// ------------------------------------------------------------- records

TUNCLocatorFolder::TUNCLocatorFolder(TUNCLocatorFolder* aParent, std::string_view aName) : fParent(aParent) {
  // A subfolder takes over the settings of its request, so AbortDirectory finds it by the same
  // fLibId, but not the flags: it starts unscanned and is no root. fParent is a plain pointer and
  // relies on the parent staying in the work queue at least as long as its subfolders.
  if (aParent) {
    fFolder = std::string(aName);
    fPath = aParent->fPath + fFolder + "/";
    fLibId = aParent->fLibId;
    fRecursive = aParent->fRecursive;
    fAllFiles = aParent->fAllFiles;
    fTouched = aParent->fTouched;
  } else {
    fPath = std::string(aName);
  }
}

// Writes the whole queue, so a folder that is still waiting or only partly scanned appears too,
// and one folder can occur in several batches. A closing batch carries no records, even if items
// remain.
std::string TUNCLocatorFolderList::Serialize(uint32_t aCycleId, uint32_t aPacketCounter, bool aClosing) {
  TBinarySerializer out;
  out.WriteCardinal(aCycleId);
  out.WriteCardinal(aPacketCounter);
  if (!aClosing) {
    for (auto& item : fItems) {
      TUNCLocatorFolder& folder = *item;
      if (folder.Has(ujfSingleFile)) {
        std::string first, second;
        SplitPair(folder.fPath, first, second);
        out.WriteInteger(kMarkerFILE);
        out.WriteCardinal(folder.fLibId);
        out.WriteString(std::string_view(FolderOf(first)));
        out.WriteCardinal(folder.fTouched);
      } else {
        out.WriteInteger(kMarkerFLDR);
        // Written before ujfPreCommit is set below, so a folder's first record lacks that bit. A
        // root sent in mid-scan goes out as 4, and again once scanned as 4 + 8 + 1 = 13.
        out.WriteByte(folder.fFlags);
        out.WriteCardinal(folder.fLibId);
        out.WriteString(std::string_view(folder.fPath));
        out.WriteCardinal(folder.fTouched);
      }
      out.WriteInteger(static_cast<int32_t>(folder.fFiles.size()));
      for (const TUNCLocatorFile& file : folder.fFiles) {
        out.WriteInteger(static_cast<int32_t>(file.Entries.size()));
        for (const TUNCLocatorFileEntry& entry : file.Entries) {
          out.WriteString(std::string_view(entry.FileName));
          out.WriteUInt64(entry.Created);
          out.WriteUInt64(entry.Modified);
          out.WriteUInt64(entry.Size);
          out.WriteCardinal(entry.Touched);
        }
      }
      // The files go out once; the folder stays queued and gathers what is found after this batch.
      // RemoveDeadItems later drops it by the flag set here.
      folder.fFiles.clear();
      folder.Include(ujfPreCommit);
    }
  } else {
    out.WriteInteger(kMarkerFINS);
  }
  out.WriteInteger(kMarkerSEOD);
  return out.AsRawByteString();
}

// -------------------------------------------------------------- worker

TUNCLocatorWorker::TUNCLocatorWorker()
    : TThreadEx("UNCLocatorWorker"), fWakeSignal(NewObjectEvent(this, "fWakeSignal")) {
  // Started in the body, when the locks, queues and event that Execute uses have been constructed.
  Start();
}

// Called here because those same members are destroyed as soon as this body ends.
TUNCLocatorWorker::~TUNCLocatorWorker() { Shutdown(); }

// Releases Execute from its endless wait, so that it can see the request to terminate.
void TUNCLocatorWorker::TerminateRequested() { fWakeSignal->Set(); }

void TUNCLocatorWorker::SetOnDataReady(TDataReady aReceiver) {
  // SendQueue copies the receiver under this lock and calls the copy after releasing it. A
  // replaced receiver may therefore still be running when this returns, and what it refers to must
  // live that long.
  std::lock_guard guard(fReceiverLock);
  fOnDataReady = std::move(aReceiver);
}

// The path must end with '/', as names of subfolders are appended to it directly.
void TUNCLocatorWorker::IndexDirectory(const std::string& aPath, bool aRecursive, bool aAllFiles, uint32_t aLibId) {
  LogText("IndexDirectory: Path: \"%s\"  Recursive: \"%s\"  AllFiles: \"%s\"  LibEntry: %d",
          {aPath, aRecursive ? "True" : "False", aAllFiles ? "True" : "False", aLibId});
  auto folder = std::make_unique<TUNCLocatorFolder>(nullptr, aPath);
  folder->Include(ujfRootFolder);
  folder->fRecursive = aRecursive;
  folder->fAllFiles = aAllFiles;
  folder->fLibId = aLibId;
  // The time of the request, not of the scan; the subfolders and the files found inherit it, so
  // the whole tree carries one stamp.
  folder->fTouched = static_cast<uint32_t>(std::time(nullptr));
  {
    // This lock is held only briefly, so the caller does not wait for a scan step. The item is
    // queued before the event is set, so the woken worker finds it.
    std::lock_guard guard(fQueueLock);
    fQueue.Items().push_back(std::move(folder));
  }
  fWakeSignal->Set();
}

// aPath may name two files as "first|second". The item goes to the tail of the work queue, where
// the worker looks first, so it is handled ahead of folders already waiting there. Taking
// fWorkQueueLock can mean waiting for the current step.
void TUNCLocatorWorker::IndexFile(const std::string& aPath, uint32_t aRequestId) {
  LogText("IndexFile: Path: \"%s\"  ", {aPath});
  auto folder = std::make_unique<TUNCLocatorFolder>(nullptr, aPath);
  folder->Include(ujfSingleFile);
  folder->fLibId = aRequestId;
  {
    std::lock_guard guard(fWorkQueueLock);
    fWorkQueue.Items().push_back(std::move(folder));
  }
  fWakeSignal->Set();
}

void TUNCLocatorWorker::AbortDirectory(uint32_t aLibId) {
  {
    // This queue must be cleared before the work queue. The worker moves items from here to there,
    // so in the reverse order a request could slip across after the work queue was searched. The
    // lock is released before the next one is taken.
    std::lock_guard guard(fQueueLock);
    fQueue.Items().remove_if([&](const auto& aFolder) { return aFolder->fLibId == aLibId; });
  }
  // Waits for the folder being scanned: the worker holds the lock for each step.
  std::lock_guard guard(fWorkQueueLock);
  // A single file keeps a request id in fLibId, which may happen to equal a library id, hence the
  // test of the flag. Folders and their subfolders share the id and leave together, so no fParent
  // is left dangling.
  fWorkQueue.Items().remove_if(
      [&](const auto& aFolder) { return aFolder->fLibId == aLibId && !aFolder->Has(ujfSingleFile); });
}

// The outer loop runs one cycle per wake-up, the middle one takes in a folder request per pass,
// and the inner one does single steps until the work queue is empty. A cycle that has begun tries
// to send its closing batch even when termination cuts it short.
void TUNCLocatorWorker::Execute() {
  while (!CheckTerminated()) {
    if (fWakeSignal->Wait(INFINITE) != platform::WaitResult::Signaled || CheckTerminated())
      break;
    ++fCycleId;
    LogText("New cycle id: %d", {fCycleId});
    fPacketCounter = 0;
    for (;;) {
      {
        // Both locks are held, queue before work, so that the emptiness test covers both queues at
        // one moment and a request is never seen in neither while it moves.
        std::lock_guard queue(fQueueLock);
        std::lock_guard work(fWorkQueueLock);
        if (fQueue.Empty() && fWorkQueue.Empty())
          break;
        // One request per pass: if A, B and C are waiting, C is scanned with its subfolders, then
        // B, then A, unless newer ones arrive meanwhile.
        if (!fQueue.Empty()) {
          // The newest request first, at the front of the work queue.
          fWorkQueue.Items().push_front(std::move(fQueue.Items().back()));
          fQueue.Items().pop_back();
        }
      }
      if (CheckTerminated())
        break;
      fStartTime = platform::GetTickCount();
      while (!CheckTerminated()) {
        // Taken anew for each step; held across the loop, it would keep IndexFile and
        // AbortDirectory out until the whole tree was done.
        std::lock_guard work(fWorkQueueLock);
        if (fWorkQueue.Empty())
          break;
        try {
          // Comes before the search because it may remove items from the tail, which would
          // invalidate an iterator already chosen.
          CheckCommit(false);
          auto& items = fWorkQueue.Items();
          auto next = items.end();
          // Takes the last unscanned item. Subfolders are inserted right after their parent: if P
          // yields a and then b, the list is P, b, a, and a is scanned with everything below it
          // before b. Finished items thus collect at the tail, where RemoveDeadItems can drop
          // them.
          for (auto it = items.end(); it != items.begin();) {
            --it;
            if (!(*it)->Has(ujfScanned)) {
              next = it;
              break;
            }
          }
          // Everything left is scanned. The forced commit sends it and empties the queue, which
          // ends the inner loop.
          if (next == items.end())
            CheckCommit(true);
          else if ((*next)->Has(ujfSingleFile))
            ScanSingleFile(**next);
          else
            ScanFolder(**next, next);
        } catch (const std::exception& e) {
          // A step that fails drops the work queue rather than the thread.
          LogError("UNC locating failed: %s", {std::string(e.what())});
          // The failing item would still count as unscanned and be picked again without end.
          // Requests still in fQueue are not affected.
          fWorkQueue.Items().clear();
        }
      }
    }
    try {
      std::lock_guard work(fWorkQueueLock);
      // Sent on its own after the last step, with the next packet number: two data batches
      // numbered 1 and 2 are closed by number 3.
      SendQueue(true);
    } catch (const std::exception& e) {
      LogError("Closing the cycle failed: %s", {std::string(e.what())});
    }
  }
}

// Called between steps and after each file in a folder, with fWorkQueueLock held. The clock is
// read only at these points, so one slow file access can stretch the interval beyond kCommitTime.
void TUNCLocatorWorker::CheckCommit(bool aForced) {
  const bool timeOut = platform::TickCountElapsed(fStartTime, platform::GetTickCount()) > kCommitTime;
  const bool limit = fQueueCommitCount >= kCommitCount;
  if (!timeOut && !limit && !aForced)
    return;
  LogText("I have to commit!! Timeout: %s   Limit: %s   Count: %d",
          {timeOut ? "True" : "False", limit ? "True" : "False", fQueueCommitCount});
  SendQueue(false);
  fQueueCommitCount = 0;
  fStartTime = platform::GetTickCount();
  // Must follow the send, since only items whose final state has gone out may be dropped.
  RemoveDeadItems();
}

void TUNCLocatorWorker::SendQueue(bool aClosing) {
  ++fPacketCounter;
  LogText("Serializing shizzle and sending it to service! CycleId: %d, PacketCounter: %d", {fCycleId, fPacketCounter});
  // Serializing already frees the files, so a batch that finds no receiver is lost and is not sent
  // again.
  const std::string batch = fWorkQueue.Serialize(fCycleId, fPacketCounter, aClosing);
  TDataReady receiver;
  {
    std::lock_guard guard(fReceiverLock);
    receiver = fOnDataReady;
  }
  // The receiver runs on the worker thread while fWorkQueueLock is held. It must not call
  // IndexFile or AbortDirectory, which would lock the same mutex again; IndexDirectory uses the
  // other lock.
  if (receiver)
    receiver(batch);
  else
    LogError("OnDataReady is not assigned!!");
}

void TUNCLocatorWorker::RemoveDeadItems() {
  auto& items = fWorkQueue.Items();
  while (!items.empty()) {
    const TUNCLocatorFolder& last = *items.back();
    // ujfPreCommit alone is not enough, as a folder may have been sent in mid-scan and have found
    // more files since. Stopping at the first unfinished item keeps parents, which stand before
    // their subfolders, alive for fParent.
    if (!last.Has(ujfScanned) || !last.Has(ujfPreCommit) || !last.fFiles.empty())
      break;
    items.pop_back();
  }
  if (!items.empty())
    LogText("RemoveDeadItems EXIT fWorkQueue.Count %d", {static_cast<int64_t>(items.size())});
}

void TUNCLocatorWorker::ScanSingleFile(TUNCLocatorFolder& aFolder) {
  std::string first, second;
  SplitPair(aFolder.fPath, first, second);
  TUNCLocatorFile file;
  for (const std::string& path : {first, second}) {
    if (path.empty())
      continue;
    TUNCLocatorFileEntry entry;
    // The second file is named by its path when it lies elsewhere.
    entry.FileName = &path == &second && FolderOf(second) != FolderOf(first) ? second : NameOf(path);
    std::string local;
    struct statx info;
    // An unreachable file keeps its entry with size and times at zero, so the request is still
    // answered.
    if (LocalPathOf(path, local) && StatRegular(AT_FDCWD, local, info))
      SetEntry(entry, info);
    else
      LogText("Failed to get file info for: %s : %s", {path, std::string("not reachable")});
    file.Entries.push_back(std::move(entry));
  }
  aFolder.fFiles.push_back(std::move(file));
  ++fQueueCommitCount;
  // Set even if nothing could be read; otherwise the worker would take this item again and again.
  aFolder.Include(ujfScanned);
}

void TUNCLocatorWorker::ScanFolder(TUNCLocatorFolder& aFolder, TUNCLocatorFolderList::TItems::iterator aAt) {
  std::string local;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(nullptr, &::closedir);
  if (LocalPathOf(aFolder.fPath, local))
    dir.reset(::opendir(local.c_str()));
  if (!dir) {
    // Unreachable: sent as scanned and empty.
    aFolder.Include(ujfScanned);
    return;
  }
  const int dirFd = ::dirfd(dir.get());
  while (dirent* entry = ::readdir(dir.get())) {
    if (Terminated())
      return;  // unscanned; the cycle still closes
    // Copied because the next readdir may overwrite the entry.
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    struct statx info;
    // Asked relative to the open folder, so no path has to be built. An entry that has vanished
    // since it was listed is skipped.
    if (::statx(dirFd, entry->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0)
      continue;
    // The type comes from statx, since some file systems leave the type in the directory entry
    // unknown.
    if (S_ISDIR(info.stx_mode)) {
      // Hidden folders are never entered, links never followed.
      if (name.front() == '.' || !aFolder.fRecursive)
        continue;
      LogText("Folder found at \"%s\"", {aFolder.fPath + name + "/"});
      // Right after the current folder: found later, scanned sooner.
      fWorkQueue.Items().insert(std::next(aAt), std::make_unique<TUNCLocatorFolder>(&aFolder, name));
    } else if (S_ISREG(info.stx_mode)) {
      const std::string ext = LowerExtension(name);
      if (!aFolder.fAllFiles && !UNCRegisteredFontExtension(ext))
        continue;
      TUNCLocatorFile file;
      TUNCLocatorFileEntry found;
      found.FileName = name;
      SetEntry(found, info);
      found.Touched = aFolder.fTouched;
      file.Entries.push_back(std::move(found));
      if (ext == ".pfm")
        AddPFBCompanion(aFolder, local, file, name);
      aFolder.fFiles.push_back(std::move(file));
      ++fQueueCommitCount;
      // Lets a large folder go out in parts. This folder is not yet marked scanned, so
      // RemoveDeadItems stops at it at the latest and both aFolder and aAt stay valid.
      CheckCommit(false);
    }
  }
  aFolder.Include(ujfScanned);
}

void TUNCLocatorWorker::AddPFBCompanion(TUNCLocatorFolder& aFolder, const std::string& aLocalFolder,
                                        TUNCLocatorFile& aFile, const std::string& aMetricsName) {
  // "Helv.pfm" looks for "Helv.pfb". If neither place has it, the metrics file is reported with
  // its single entry.
  const std::string name = aMetricsName.substr(0, aMetricsName.rfind('.')) + ".pfb";
  struct statx info;
  TUNCLocatorFileEntry entry;
  entry.Touched = aFolder.fTouched;
  if (StatRegular(AT_FDCWD, aLocalFolder + name, info)) {
    entry.FileName = name;
    SetEntry(entry, info);
    aFile.Entries.push_back(std::move(entry));
    return;
  }
  LogText("Could not find PFB in same folder for file \"%s\"", {aFolder.fPath + aMetricsName});
  std::string parentLocal;
  // A root has no parent here, so the search does not leave the requested tree. The parent's path
  // is in share form and has to be mapped again.
  if (aFolder.fParent && LocalPathOf(aFolder.fParent->fPath, parentLocal) &&
      StatRegular(AT_FDCWD, parentLocal + name, info)) {
    // Stored with its full share path, because the record names only the metrics file's folder.
    entry.FileName = aFolder.fParent->fPath + name;
    SetEntry(entry, info);
    aFile.Entries.push_back(std::move(entry));
    return;
  }
  LogText("Could not find PFB in 1 folder up for file  \"%s\"", {aFolder.fPath + aMetricsName});
}

// --------------------------------------------------------------- grabbing

bool ReadShareFile(const std::string& aSharePath, std::string& aData) {
  std::string local;
  if (!MapSharePath(aSharePath, local))
    return false;
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer. The type and size are then
  // checked on the open descriptor, so they belong to the very file that is read.
  platform::UniqueFd fd(::open(local.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st;
  // A file of exactly 125829120 bytes is still read. On failure aData is left as it was.
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > TUNCLocatorGrabberPool::kMaxFileSize)
    return false;
  aData.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < aData.size()) {
    const ssize_t n = ::read(fd.Get(), aData.data() + done, aData.size() - done);
    // A read interrupted by a signal has transferred nothing and is simply repeated.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  // If the file became shorter after its size was taken, the unread zero bytes at the end are cut
  // off.
  aData.resize(done);
  return true;
}

namespace {

// Holds its own copies of the request, so the caller's strings need not outlive the call to
// GetResources.
class TUNCLocatorGrabberJob : public TPoolJob {
public:
  TUNCLocatorGrabberJob(int32_t aRequestId, std::string aFile1, std::string aFile2,
                        TUNCLocatorGrabberPool::TReady aReady)
      : fRequestId(aRequestId), fFile1(std::move(aFile1)), fFile2(std::move(aFile2)), fReady(std::move(aReady)) {}

  void Execute(int) override {
    std::string data1, data2;
    const bool read1 = ReadShareFile(fFile1, data1);
    if (!read1)
      LogError("Failed to load resource[0] from file! \"%s\"", {fFile1});
    bool read2 = false;
    // The second file is read only after the first succeeded, so the receiver does not get a
    // second without a first.
    if (read1 && !fFile2.empty()) {
      read2 = ReadShareFile(fFile2, data2);
      if (!read2)
        LogError("Failed to load resource[1] from file \"%s\"", {fFile2});
    }
    // Called after a failure too, so the request gets an answer. A null pointer means not read,
    // which differs from an empty file. The pointers refer to locals of this method and are valid
    // only during the call.
    if (fReady)
      fReady(fRequestId, read1 ? &data1 : nullptr, read2 ? &data2 : nullptr);
  }

private:
  int32_t fRequestId;
  std::string fFile1, fFile2;
  TUNCLocatorGrabberPool::TReady fReady;
};

} // namespace

TUNCLocatorGrabberPool::TUNCLocatorGrabberPool() : TThreadPool(4, 0, "TUNCLocatorGrabberPool") {
  SetAutoStart(true);
}

TUNCLocatorGrabberPool::~TUNCLocatorGrabberPool() {
  LogText("I'm outta here!");
  Shutdown();
}

// Only queues the job. Answers can come in another order than the requests, which is why
// aRequestId is handed back, and aReady may run on several workers at once.
void TUNCLocatorGrabberPool::GetResources(int32_t aRequestId, const std::string& aFile1, const std::string& aFile2,
                                          TReady aReady) {
  AddJob(std::make_unique<TUNCLocatorGrabberJob>(aRequestId, aFile1, aFile2, std::move(aReady)));
}

} // namespace qv
