#include "desktop/client/glyphwarden/fontcache.h"

#include "desktop/client/fontlibrary.h"
#include "desktop/client/glyphwarden/fontcache/trialrender.h"
#include "desktop/client/glyphwarden/sysinfomemory.h"
#include "desktop/client/utils/simpletruetypefont.h"
#include "foundation/debug/logging.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/garbagecollector.h"
#include "platform/clock.h"
#include "platform/registry.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFontDatabase>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>

namespace qv::desktop {

namespace {

constexpr const char* kGlyphwardenKey = "Software\\Quorvane\\Glyphwarden";

// One counter for the whole process, so concurrent loads never share a name.
std::atomic<std::uint32_t> gPrivateNameCounter{0};

// Every use of Qt's font database by the cache (adding and removing fonts,
// their families) goes one at a time. Qt serialises its database itself,
// but with locks the thread checker cannot see; this lock makes the order
// visible. The trial render does not need it: it draws from the loaded
// bytes with FreeType, not through the database.
std::mutex gFontDatabaseLock;

std::atomic<void (*)(std::uint32_t)> gLoadHook{nullptr};

std::string Utf8(std::u16string_view aText) {
  return QString::fromUtf16(aText.data(), static_cast<qsizetype>(aText.size())).toStdString();
}

std::u16string Utf16(const QString& aText) { return aText.toStdU16String(); }

void RemoveFont(const TFontCacheItem& aItem) {
  if (aItem.ResHandle >= 0) {
    std::lock_guard fonts(gFontDatabaseLock);
    QFontDatabase::removeApplicationFont(aItem.ResHandle);
  }
}

// The Type 1 outline file of a "<pfm>|<pfb>" path pair; the path itself otherwise.
QString OutlineFile(const std::string& aResPath) {
  std::string path = aResPath;
  std::size_t start = 0;
  while (start <= aResPath.size()) {
    const std::size_t end = std::min(aResPath.find('|', start), aResPath.size());
    const std::string part = aResPath.substr(start, end - start);
    if (part.size() > 4) {
      std::string ext = part.substr(part.size() - 4);
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (ext == ".pfb" || ext == ".pfa")
        path = part;
    }
    start = end + 1;
  }
  return QString::fromStdString(path);
}

} // namespace

int FontCacheMaxSize(std::uint64_t aTotalPhysical, std::uint64_t aFreePhysical, float aPercentInUse) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  std::uint64_t size = aTotalPhysical / kGiB * 100 + 200;
  if (aPercentInUse > 50.0f)
    size = aFreePhysical / kGiB * 50 + 50;
  return static_cast<int>(std::min<std::uint64_t>(size, 500));
}

// --- TFontCacheItem --------------------------------------------------------------------

TFontCacheItem::~TFontCacheItem() {
  TLogCollector::LogString("TFontCacheItem.Destroy %s ColID %d %s ResHanlde %d %d",
                           {Utf8(FullFontNameOrg), CollectionId, ResPath, ResHandle, fLoaded});
  Preview.reset();
  if (fLoaded)
    RemoveFont(*this);
}

TFontCacheQueryInfo TFontCacheItem::QueryStatus() const {
  TFontCacheQueryInfo info;
  info.FullNameLoad = FullFontNameLoad;
  switch (Status) {
  case fcisRequested:
  case fcisQueued: info.Status = cqrNotCachedPending; break;
  case fcisReady: info.Status = cqrCached; break;
  case fcisError: info.Status = cqrNotCachedFailure; break;
  }
  return info;
}

TFontCacheQueryInfo TFontCacheItem::AddRef() {
  ++fLockCount;
  return QueryStatus();
}

void TFontCacheItem::Release() {
  if (fLockCount > 0)
    --fLockCount;
}

void TFontCacheItem::Unload() {
  if (!fLoaded)
    return;
  TLogCollector::LogString("TFontCacheItem.Unload %d %s", {CollectionId, Utf8(FullFontNameOrg)});
  fLoaded = false;
  Status = fcisQueued;
  RemoveFont(*this);
  ResHandle = -1;
}

// --- eviction ---------------------------------------------------------------------------

bool TFontCacheSorter::operator()(const std::unique_ptr<TFontCacheItem>& a,
                                  const std::unique_ptr<TFontCacheItem>& b) const {
  if (a.get() == b.get())
    return false;
  const bool aFailed = a->Status == fcisError, bFailed = b->Status == fcisError;
  if (aFailed != bFailed)
    return bFailed;
  if (a->LockCount() != b->LockCount())
    return a->LockCount() > b->LockCount();
  return a->Touched > b->Touched;
}

TFontCacheItemList MakeRoom(TFontCacheItemList& aItems, int aMaxSize) {
  TFontCacheItemList removed;
  const auto count = static_cast<long>(aItems.size());
  long target = count;
  if (aMaxSize < count)
    target = std::lrint(aMaxSize * 0.8);  // halves to the even neighbour
  if (target >= count)
    return removed;
  std::stable_sort(aItems.begin(), aItems.end(), TFontCacheSorter());
  for (long i = count - 1; i >= 0 && static_cast<long>(aItems.size()) > target; --i) {
    TFontCacheItem& item = *aItems[static_cast<std::size_t>(i)];
    if (item.LockCount() != 0)
      break;
    if (item.Status != fcisReady && item.Status != fcisError)
      continue;
    TLogCollector::LogString("Font cached removes font with collection id %d", {item.CollectionId});
    removed.push_back(std::move(aItems[static_cast<std::size_t>(i)]));
    aItems.erase(aItems.begin() + i);
  }
  return removed;
}

// --- TFontCacheJob ----------------------------------------------------------------------

struct TFontCachePool::TLoadedFace {
  QByteArray Data;  // the bytes handed to Qt (renamed where the font allows it)
  QString File;     // or the file of a path-loaded font
};

// Qt's font database takes one font at a time. Workers that each waited for
// it in turn would leave it idle after every add for as long as the
// scheduler takes to wake the next one, so their adds are combined: a
// worker queues its font and, when no other worker is adding, adds the
// queue itself until it is empty; a worker whose font another one adds
// goes on with its trial render and collects the answer afterwards. Each
// add still takes the font database lock on its own, so that the GUI
// thread's removals get in between.
class TFontCachePool::TFontAdder {
public:
  struct TRequest {
    QByteArray Data;
    bool WantFamilies = false;  // a font loaded under its own name
    // Under the adder's lock.
    bool Done = false;
    bool Abandoned = false;  // its worker stopped waiting: the font must not stay
    int Id = -1;
    QStringList Families;
  };
  using TRequestPtr = std::shared_ptr<TRequest>;

  void Submit(TRequestPtr aRequest) {
    std::unique_lock lock(fLock);
    fQueue.push_back(std::move(aRequest));
    if (fAdding)
      return;  // the worker adding now takes it before it stops
    fAdding = true;
    while (!fQueue.empty()) {
      const TRequestPtr next = std::move(fQueue.front());
      fQueue.pop_front();
      const bool wanted = !next->Abandoned;
      lock.unlock();
      int id = -1;
      QStringList families;
      if (wanted) {
        try {
          std::lock_guard fonts(gFontDatabaseLock);
          id = QFontDatabase::addApplicationFontFromData(next->Data);
          if (id >= 0 && next->WantFamilies)
            families = QFontDatabase::applicationFontFamilies(id);
        } catch (const std::exception& e) {
          TLogCollector::LogError("TFontCache: adding a font failed: %s", {e.what()});
        }
      }
      lock.lock();
      if (next->Abandoned && id >= 0) {
        lock.unlock();
        {
          std::lock_guard fonts(gFontDatabaseLock);
          QFontDatabase::removeApplicationFont(id);
        }
        lock.lock();
        id = -1;
      }
      next->Id = id;
      next->Families = std::move(families);
      next->Done = true;
      fDone.notify_all();
    }
    fAdding = false;
  }

  // Waits for the request's answer; false when it did not come within
  // aTimeOut, and then the font is removed again once it is added.
  bool Wait(const TRequestPtr& aRequest, std::chrono::milliseconds aTimeOut) {
    std::unique_lock lock(fLock);
    if (fDone.wait_for(lock, aTimeOut, [&] { return aRequest->Done; }))
      return true;
    aRequest->Abandoned = true;
    return false;
  }

private:
  std::mutex fLock;
  std::condition_variable fDone;
  std::deque<TRequestPtr> fQueue;
  bool fAdding = false;
};

struct TFontCachePool::TPendingLoad {
  bool Over = false;  // the load has ended: Result holds
  bool Result = false;
  TFontAdder::TRequestPtr Request;
  std::u16string PrivateName;
  std::uint32_t CollectionId = 0;
  std::u16string NameOrg;
  std::uint32_t ResSize = 0;
};

namespace {
// How long a worker waits for the adds before its own: far beyond any
// font's, so that it only ends a wait on a font database that hangs.
constexpr std::chrono::seconds kAddTimeOut{60};
} // namespace

void TFontCacheJob::Execute(int aWorkerId) {
  std::u16string nameOrg;
  std::uint32_t collectionId = 0;
  {
    std::lock_guard list(fPool.fListLock);
    nameOrg = Item->FullFontNameOrg;
    collectionId = Item->CollectionId;
  }
  // The marker names the font whose load or trial render was running when the
  // process ended; it is cleared when both are over. A load that ends in an
  // exception keeps its font named.
  TFontLoadMarkers& markers = *fPool.fLoadMarkers;
  markers.Begin(aWorkerId, Utf8(nameOrg), collectionId);
  TFontCachePool::TLoadedFace face;
  TFontCachePool::TPendingLoad load;
  try {
    if (auto* hook = gLoadHook.load())
      hook(collectionId);
    fPool.StartLoad(*Item, face, load);

    // The trial render, while Qt adds the font: a font that cannot draw
    // fails here rather than in a panel (and one that crashes the
    // rasteriser does so under the marker).
    const int pixels = static_cast<int>(std::lround(16.0 * InitScreenPixelsPerInch() / 72));  // 16 points
    TTrialRenderResult drawn = TTrialRenderResult::NoFont;
    try {
      drawn = TrialRender(face.Data.constData(), static_cast<std::size_t>(face.Data.size()), face.File.toStdString(),
                          pixels);
    } catch (...) {
      fJobResult = fPool.FinishLoad(*Item, face, load);
      throw;
    }
    fJobResult = fPool.FinishLoad(*Item, face, load);
    if (drawn == TTrialRenderResult::NoCanvas) {
      TExceptionHandler::StoreException("TFontCacheJob failed to get canvas handle for font " + Utf8(nameOrg));
      fJobResult = false;
    } else if (drawn == TTrialRenderResult::NoFont && fJobResult) {
      TLogCollector::LogString("TFontCacheJob.Execute: the trial render could not open %s ColID %d",
                               {Utf8(nameOrg), collectionId});
    }
  } catch (...) {
    markers.Keep(aWorkerId);
    throw;
  }
  markers.End(aWorkerId);
  fRenderSpeed = 0;
}

void SetFontCacheLoadHookForTesting(void (*aHook)(std::uint32_t aCollectionId)) { gLoadHook = aHook; }

// --- TFontCachePool ---------------------------------------------------------------------

TFontCachePool::TFontCachePool(int aPoolSize, TGlyphwardenPreviewGenerator* aPreviews)
    : TThreadPool(aPoolSize, 0, "TFontCachePool"), fPreviews(aPreviews) {
  SetAutoStart(true);
  SetHandOff(true);
  SetFontComplexity(tfcAcceptNormal);
  tzset();  // the crash markers' time texts read it on the workers
  fCrashMarkers = RecoverFontLoadMarkers();
  fLoadMarkers = std::make_unique<TFontLoadMarkers>(aPoolSize);
  fAdder = std::make_unique<TFontAdder>();
  try {
    const TSysInfoMemory memory;
    fMaxSize = FontCacheMaxSize(memory.Physical().Total, memory.Physical().Free, memory.Physical().Percent);
  } catch (const Exception& e) {
    TLogCollector::LogError("TFontCache: no memory figures, the size limit stays %d: %s", {fMaxSize.load(), e.Message()});
  }
  TLogCollector::WatchValue("TFontCache.MaxSize", fMaxSize.load());
  try {
    const platform::RegKey key = platform::RegKey::Create(platform::HKEY_CURRENT_USER, kGlyphwardenKey);
    if (const auto value = key.TryReadValue("SafeMode"))
      fSafeMode = value->type == platform::REG_QWORD ? value->AsQword() != 0 : value->AsDword() != 0;
  } catch (const std::exception& e) {
    TLogCollector::LogError("TFontCache: SafeMode could not be read: %s", {e.what()});
    fSafeMode = false;
  }
}

TFontCachePool::~TFontCachePool() {
  Shutdown();
  fLoadMarkers.reset();  // every load is over
  TLogCollector::LogString("TFontCache.Destroy 2");
  {
    std::lock_guard list(fListLock);
    fItemList.clear();
  }
  TLogCollector::LogString("TFontCache.Destroy 3");
  {
    std::lock_guard events(fReadyEventsLock);
    // A listener left registered would be called into after it went; it is
    // reported, not raised from a destructor.
    if (!fReadyEvents.empty())
      TExceptionHandler::StoreException("Afmelden aub!!!");
  }
  TLogCollector::LogString("TFontCache.Destroy - I'm outta here");
}

void TFontCachePool::SetFontComplexity(TFontComplexity aValue) {
  fFontComplexity = aValue;
  static constexpr std::uint32_t kSpeeds[] = {1000, 100, 40, 10};
  fMaxSpeed = kSpeeds[std::clamp(static_cast<int>(aValue), 0, 3)];
}

int TFontCachePool::Count() const {
  std::lock_guard list(fListLock);
  return static_cast<int>(fItemList.size());
}

std::uint64_t TFontCachePool::TotalMemory() const {
  std::lock_guard list(fListLock);
  return fTotalMemory;
}

std::uint32_t TFontCachePool::LockCountOf(std::uint32_t aCollectionId) const {
  std::lock_guard list(fListLock);
  const TFontCacheItem* item = Find(aCollectionId);
  return item != nullptr ? item->LockCount() : 0;
}

TFontCacheItem* TFontCachePool::Find(std::uint32_t aCollectionId) const {
  for (auto it = fItemList.rbegin(); it != fItemList.rend(); ++it)
    if ((*it)->CollectionId == aCollectionId)
      return it->get();
  return nullptr;
}

TFontCacheQueryInfo TFontCachePool::CacheAndRef(std::uint32_t aCollectionId, std::u16string_view aFullFontName,
                                                TFontType aFontType) {
  return DoCache(aCollectionId, aFullFontName, aFontType, true);
}

void TFontCachePool::Cache(std::uint32_t aCollectionId, std::u16string_view aFullFontName, TFontType aFontType) {
  DoCache(aCollectionId, aFullFontName, aFontType, false);
}

TFontCacheQueryInfo TFontCachePool::DoCache(std::uint32_t aCollectionId, std::u16string_view aFullFontName,
                                            TFontType aFontType, bool aRef) {
  TFontCacheQueryInfo result;
  if (fSafeMode) {
    result.Status = cqrNotCachedFailure;
    return result;
  }
  result.Status = cqrNotCachedPending;
  std::lock_guard list(fListLock);
  if (TFontCacheItem* item = Find(aCollectionId)) {
    item->Touched = ++fCounter;
    if (aRef)
      result = item->AddRef();
    TLogCollector::LogString("CacheAndRef CollectionId %d - Cache hit! LockCount: %d",
                             {aCollectionId, item->LockCount()});
    return result;
  }
  TLogCollector::LogString("CacheAndRef CollectionId %d - Requesting!", {aCollectionId});
  auto item = std::make_unique<TFontCacheItem>();
  item->Status = fcisRequested;
  item->FontType = aFontType;
  item->CollectionId = aCollectionId;
  item->FullFontNameOrg = aFullFontName;
  item->Touched = ++fCounter;
  if (aRef)
    item->AddRef();
  if (fPreviews != nullptr)
    item->PreviewId = fPreviews->RequestPreview(
        static_cast<std::int32_t>(aCollectionId), aFontType == ftPostScript,
        TGlyphwardenPreviewGeneratorReadyCallback::Of<&TFontCachePool::PreviewReady>(this));
  fItemList.push_back(std::move(item));
  return result;
}

TFontCacheQueryInfo TFontCachePool::QueryCache(std::uint32_t aCollectionId) {
  TFontCacheQueryInfo result;
  std::lock_guard list(fListLock);
  if (TFontCacheItem* item = Find(aCollectionId)) {
    item->Touched = ++fCounter;
    result = item->QueryStatus();
  }
  return result;
}

TFontCacheQueryInfo TFontCachePool::Ref(std::uint32_t aCollectionId) {
  TFontCacheQueryInfo result;
  std::lock_guard list(fListLock);
  if (TFontCacheItem* item = Find(aCollectionId)) {
    result = item->AddRef();
    TLogCollector::LogString("Ref CollectionId %d - Cache hit! LockCount: %d", {aCollectionId, item->LockCount()});
  } else {
    TLogCollector::LogString("[ ERROR ] Ref aCollectionId %d is not in the cache!!", {aCollectionId});
  }
  return result;
}

void TFontCachePool::UnRef(std::uint32_t aCollectionId) {
  std::lock_guard list(fListLock);
  if (TFontCacheItem* item = Find(aCollectionId)) {
    item->Release();
    TLogCollector::LogString("UnRef CollectionId %d - Cache hit! LockCount: %d", {aCollectionId, item->LockCount()});
  } else {
    TLogCollector::LogString("[ ERROR ] UnRef aCollectionId %d is not in the cache!!", {aCollectionId});
  }
}

void TFontCachePool::Unload(std::uint32_t aCollectionId) {
  std::lock_guard list(fListLock);
  if (TFontCacheItem* item = Find(aCollectionId)) {
    TLogCollector::LogString("Unload CollectionId %d - Cache hit! LockCount: %d", {aCollectionId, item->LockCount()});
    item->Unload();
  } else {
    TLogCollector::LogString("[ ERROR ] Unload aCollectionId %d is not in the cache!!", {aCollectionId});
  }
}

void TFontCachePool::RemoveItems(TFontCacheItemList aItems) {
  for (const auto& item : aItems)
    fTotalMemory -= std::min<std::uint64_t>(fTotalMemory, item->Memory);
  aItems.clear();  // unloads their fonts
}

void TFontCachePool::Flush(const TCardinalList& aCollectionIds) {
  if (aCollectionIds.empty())
    return;
  std::lock_guard list(fListLock);
  TFontCacheItemList removed;
  for (auto it = fItemList.begin(); it != fItemList.end();) {
    if ((*it)->Status != fcisQueued && aCollectionIds.IndexOf((*it)->CollectionId) >= 0) {
      TLogCollector::LogString("Font cached removes font with collection id %d", {(*it)->CollectionId});
      removed.push_back(std::move(*it));
      it = fItemList.erase(it);
    } else {
      ++it;
    }
  }
  RemoveItems(std::move(removed));
}

void TFontCachePool::Flush() {
  std::lock_guard list(fListLock);
  TFontCacheItemList removed;
  for (auto it = fItemList.begin(); it != fItemList.end();) {
    if ((*it)->Status != fcisQueued) {
      removed.push_back(std::move(*it));
      it = fItemList.erase(it);
    } else {
      ++it;
    }
  }
  RemoveItems(std::move(removed));
}

void TFontCachePool::RegisterNotifier(TFontCacheReadyEvent aNotifier) {
  std::lock_guard events(fReadyEventsLock);
  fReadyEvents.push_back(aNotifier);
}

void TFontCachePool::UnRegisterNotifier(TFontCacheReadyEvent aNotifier) {
  std::lock_guard events(fReadyEventsLock);
  const auto it = std::find(fReadyEvents.begin(), fReadyEvents.end(), aNotifier);
  if (it != fReadyEvents.end())
    fReadyEvents.erase(it);
}

void TFontCachePool::PreviewReady(TGlyphwardenPreviewGeneratorReadyParms& aParms, bool& aAccepted) {
  TLogCollector::LogString("PreviewReady - %d", {aParms.RequestId()});
  std::lock_guard list(fListLock);
  TFontCacheItem* item = nullptr;
  for (auto it = fItemList.rbegin(); it != fItemList.rend() && item == nullptr; ++it)
    if ((*it)->PreviewId == aParms.RequestId())
      item = it->get();
  if (item == nullptr || item->Status != fcisRequested) {
    TLogCollector::LogString("PreviewReady: -=-=-=-=- END -=-=-=-=-");
    return;
  }
  if (aParms.Previews().empty() || !aParms.Previews().front()) {
    // Nothing arrived to load: the font failed, as a load without bytes does.
    item->Status = fcisError;
    return;
  }
  item->Preview = std::move(aParms.Previews().front());
  item->Status = fcisQueued;
  aAccepted = true;
  AddJob(std::make_unique<TFontCacheJob>(*this, *item));
}

bool TFontCachePool::JobCanStart(TPoolJob& aJob) {
  auto& job = static_cast<TFontCacheJob&>(aJob);
  bool canStart = false;
  std::u16string name;
  TFontCacheItemList removed;
  {
    std::lock_guard list(fListLock);
    // The job's own item is referenced while room is made, so it stays.
    job.Item->AddRef();
    removed = MakeRoom(fItemList, fMaxSize);
    job.Item->Release();
    canStart = job.Item->Status == fcisQueued;
    name = job.Item->FullFontNameOrg;
    RemoveItems(std::move(removed));
  }
  TLogCollector::LogString("JobCanStart ?: %s %s", {canStart ? "True" : "False", Utf8(name)});
  return canStart;
}

void TFontCachePool::StartLoad(TFontCacheItem& aItem, TLoadedFace& aFace, TPendingLoad& aLoad) {
  TFontType type;
  bool already;
  const TFontPreview* preview;
  {
    std::lock_guard list(fListLock);
    aItem.FullFontNameLoad = aItem.FullFontNameOrg;
    type = aItem.FontType;
    already = aItem.fLoaded || aItem.ResHandle >= 0;
    preview = aItem.Preview.get();
    aLoad.CollectionId = aItem.CollectionId;
    aLoad.NameOrg = aItem.FullFontNameOrg;
  }
  const std::uint32_t collectionId = aLoad.CollectionId;
  TLogCollector::LogString("TFontCacheItem.Load %d %s", {collectionId, Utf8(aLoad.NameOrg)});
  aLoad.Over = true;
  aLoad.Result = already;
  if (already || preview == nullptr)
    return;

  if (type == ftPostScript) {
    // Private to this process and left out of every font list but its own.
    std::unique_lock fonts(gFontDatabaseLock);
    aFace.File = OutlineFile(preview->ResPath());
    const int id = QFontDatabase::addApplicationFont(aFace.File);
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    fonts.unlock();
    std::lock_guard list(fListLock);
    aItem.ResPath = preview->ResPath();
    if (id < 0) {
      TLogCollector::LogString("TFontCacheJob.Execute - AddFontResourceExW failed");
      aFace.File.clear();
      return;
    }
    aItem.ResHandle = id;
    aItem.fLoaded = true;
    if (!families.isEmpty())
      aItem.FullFontNameLoad = Utf16(families.front());
    aLoad.Result = true;
    return;
  }
  if (preview->ResSize() == 0) {
    TLogCollector::LogString("TFontCacheJob.Execute : Errrm... summary ready, but no blob assigned ?\?\?!!?\?");
    return;
  }

  // One copy of the bytes, into the buffer Qt keeps; a private name is
  // written into it on the way.
  const std::string& bytes = preview->ResBlob();
  QByteArray& data = aFace.Data;
  if (type == ftTrueType_Obsolete || type == ftOpenTypeTT || type == ftOpenTypeCFF) {
    TSimpleTrueTypeFontRenamer font(bytes);
    if (font.CanChangeFontName()) {
      const std::string name =
          "TMP" + std::to_string(collectionId) + "R" + std::to_string(gPrivateNameCounter.fetch_add(1) + 1);
      aLoad.PrivateName.assign(name.begin(), name.end());
      font.SetFontName(aLoad.PrivateName);
      data = QByteArray(static_cast<qsizetype>(font.Size()), Qt::Uninitialized);
      font.WriteTo(data.data());
    }
  }
  if (aLoad.PrivateName.empty())
    data = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
  aLoad.ResSize = preview->ResSize();
  aLoad.Over = false;
  aLoad.Request = std::make_shared<TFontAdder::TRequest>();
  aLoad.Request->Data = data;
  aLoad.Request->WantFamilies = aLoad.PrivateName.empty();
  fAdder->Submit(aLoad.Request);
}

bool TFontCachePool::FinishLoad(TFontCacheItem& aItem, TLoadedFace& aFace, TPendingLoad& aLoad) {
  if (aLoad.Over)
    return aLoad.Result;
  aLoad.Over = true;
  const std::uint32_t collectionId = aLoad.CollectionId;
  bool answered = false;
  const auto answer = [&](const TFontAdder::TRequestPtr& aRequest) {
    answered = fAdder->Wait(aRequest, kAddTimeOut);
    if (answered)
      return aRequest->Id;
    TLogCollector::LogError("TFontCacheJob.Execute : no answer from the font database for CollectionId: %d",
                            {collectionId});
    return -1;
  };
  int id = answer(aLoad.Request);
  const std::u16string& privateName = aLoad.PrivateName;
  if (id < 0 && !privateName.empty() && answered) {
    TThreadEx::SleepFor(100);
    auto again = std::make_shared<TFontAdder::TRequest>();
    again->Data = aFace.Data;
    fAdder->Submit(again);
    id = answer(again);
    TLogCollector::LogString(id >= 0 ? "TFontCacheJob.Execute %s ColID %d Now Works ResHanlde %d"
                                     : "TFontCacheJob.Execute %s ColID %d Still Fails ResHanlde %d",
                             {Utf8(privateName), collectionId, id});
  }
  TLogCollector::LogString("TFontCacheJob.Execute %s ColID %d ResHanlde %d", {Utf8(aLoad.NameOrg), collectionId, id});
  std::lock_guard list(fListLock);
  if (id < 0) {
    TLogCollector::LogError("TFontCacheJob.Execute : Failed to load font from memory!! CollectionId: %d",
                            {collectionId});
    return false;
  }
  aItem.ResHandle = id;
  aItem.Memory = aLoad.ResSize;
  aItem.fLoaded = true;
  if (!privateName.empty()) {
    aItem.FullFontNameLoad = privateName;
  } else {
    // A font loaded under its own name is drawn with the family it declares.
    const QStringList& families = aLoad.Request->Families;
    if (!families.isEmpty())
      aItem.FullFontNameLoad = Utf16(families.front());
  }
  return true;
}

void TFontCachePool::JobFinished(std::unique_ptr<TPoolJob> aJob) {
  auto& job = static_cast<TFontCacheJob&>(*aJob);
  int count = 0;
  std::uint64_t total = 0;
  {
    std::lock_guard list(fListLock);
    TFontCacheItem& item = *job.Item;
    item.Status = job.JobResult() ? fcisReady : fcisError;
    item.RenderSpeed = job.RenderSpeed();
    item.Preview.reset();
    fTotalMemory += item.Memory;
    total = fTotalMemory;
    count = static_cast<int>(fItemList.size());
  }
  TLogCollector::WatchValue("TFontCache.TotalMemory MB", static_cast<std::int64_t>(total >> 20));
  TLogCollector::WatchValue("TFontCache.Count", count);
  // This job is still in flight: when it is the only one, the pool runs dry.
  if (++fJobCounter > 20 || InFlight() <= 1)
    DoneNotification();
  TThreadPool::JobFinished(std::move(aJob));
}

void TFontCachePool::JobRefused(std::unique_ptr<TPoolJob> aJob) {
  if (InFlight() <= 1)
    DoneNotification();
  TThreadPool::JobRefused(std::move(aJob));
}

void TFontCachePool::TerminateRequested() {
  TThreadPool::TerminateRequested();
  if (fPreviews != nullptr)
    fPreviews->AbortRequests(TGlyphwardenPreviewGeneratorReadyCallback::Of<&TFontCachePool::PreviewReady>(this));
}

void TFontCachePool::DoneNotification() {
  fJobCounter = 0;
  if (QCoreApplication::instance() == nullptr || QCoreApplication::closingDown()) {
    TLogCollector::LogString("MMM... the application is no longer running.");
    return;
  }
  {
    std::lock_guard events(fReadyEventsLock);
    if (fReadyEvents.empty())
      return;
  }
  try {
    TThreadEx::Synchronize("TFontCache.Done", [this] {
      TLogCollector::LogString("TFontCache.SyncDone");
      std::vector<TFontCacheReadyEvent> events;
      {
        std::lock_guard guard(fReadyEventsLock);
        events = fReadyEvents;
      }
      try {
        for (const TFontCacheReadyEvent& event : events)
          event();
      } catch (const std::exception& e) {
        TExceptionHandler::StoreException(std::string("TFontCache.Done raised an exception: ") + e.what());
      }
    });
  } catch (const Exception& e) {
    TLogCollector::LogError("TFontCache.Done could not reach the GUI thread: %s", {e.Message()});
  }
}

// --- TGlyphwardenFontCache --------------------------------------------------------------

TGlyphwardenFontCache::TGlyphwardenFontCache(TGlyphwardenPreviewGenerator* aPreviews) : fPreviews(aPreviews) {}

TGlyphwardenFontCache::~TGlyphwardenFontCache() = default;

void TGlyphwardenFontCache::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenFontCacheException(aMessage);
}

void TGlyphwardenFontCache::Load(fontlib::IQVLMXClient* aClient) {
  TGlyphwardenClientModule::Load(aClient);
  fPool = std::make_unique<TFontCachePool>(4, fPreviews);
}

void TGlyphwardenFontCache::Stop() {
  if (fPool) {
    fPool->Terminate();
    fPool->WaitFor(INFINITE);
  }
  TGlyphwardenClientModule::Stop();
}

void TGlyphwardenFontCache::Unload() {
  TGlyphwardenClientModule::Unload();
  fPool.reset();
}

TFontCacheQueryInfo TGlyphwardenFontCache::CacheAndRef(std::uint32_t aCollectionId, std::u16string_view aFullFontName,
                                                       TFontType aFontType) {
  return fPool ? fPool->CacheAndRef(aCollectionId, aFullFontName, aFontType) : TFontCacheQueryInfo{};
}

void TGlyphwardenFontCache::Cache(std::uint32_t aCollectionId, std::u16string_view aFullFontName,
                                  TFontType aFontType) {
  if (fPool)
    fPool->Cache(aCollectionId, aFullFontName, aFontType);
}

TFontCacheQueryInfo TGlyphwardenFontCache::QueryCache(std::uint32_t aCollectionId) {
  return fPool ? fPool->QueryCache(aCollectionId) : TFontCacheQueryInfo{};
}

TFontCacheQueryInfo TGlyphwardenFontCache::Ref(std::uint32_t aCollectionId) {
  return fPool ? fPool->Ref(aCollectionId) : TFontCacheQueryInfo{};
}

void TGlyphwardenFontCache::UnRef(std::uint32_t aCollectionId) {
  if (fPool)
    fPool->UnRef(aCollectionId);
}

void TGlyphwardenFontCache::Unload(std::uint32_t aCollectionId) {
  if (fPool)
    fPool->Unload(aCollectionId);
}

void TGlyphwardenFontCache::Flush(const TCardinalList& aCollectionIds) {
  if (fPool)
    fPool->Flush(aCollectionIds);
}

void TGlyphwardenFontCache::Flush() {
  if (fPool)
    fPool->Flush();
}

void TGlyphwardenFontCache::RegisterNotifier(TFontCacheReadyEvent aNotifier) {
  if (fPool)
    fPool->RegisterNotifier(aNotifier);
}

void TGlyphwardenFontCache::UnRegisterNotifier(TFontCacheReadyEvent aNotifier) {
  if (fPool)
    fPool->UnRegisterNotifier(aNotifier);
}

bool TGlyphwardenFontCache::SafeMode() const { return fPool && fPool->SafeMode(); }

} // namespace qv::desktop
