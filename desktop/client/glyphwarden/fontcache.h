#pragma once
// The desktop's private font cache. Catalogue fonts the panels draw with are
// loaded into this process only, as Qt application fonts (other programs and
// the session's font list never see them), from the file bytes or, for
// PostScript Type 1 fonts, the file paths the preview generator hands out.
// Single TrueType and OpenType fonts are loaded under a private family name
// "TMP<collection id>R<n>", so they never clash with an installed font.
//
// Loads run on a pool of four workers, each guarded by a crash marker in the
// user's registry hive (HKCU "Software\Quorvane\Glyphwarden\Load") that stays
// behind when the process ends during the load (one hive write for all the
// loads of a pool: see fontcache/loadmarkers.h); a new pool reads the
// markers that earlier runs left. Fonts nobody references are
// evicted when the cache holds more than its limit, a number of fonts taken
// from the machine's memory. "SafeMode" in "Software\Quorvane\Glyphwarden"
// switches all loading off.
//
// Every item field that a load or its end changes is written and read under
// the pool's list lock; the fonts a job reads (name, type, preview) do not
// change while the job is queued or running, since neither a flush nor an
// eviction takes a queued item.
#include "desktop/client/glyphwarden/fontcache/loadmarkers.h"
#include "desktop/client/glyphwarden/fontcache/types.h"
#include "desktop/client/glyphwarden/previewgenerator.h"
#include "desktop/client/gwmodule.h"
#include "foundation/fontlibrary.h"
#include "foundation/lists/cardinallist.h"
#include "foundation/lists/methodlist.h"
#include "foundation/threading/threadpool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EGlyphwardenFontCacheException, EGlyphwardenClientModuleException);

// The cache's size limit for the physical memory figures: (total GiB) * 100
// + 200, or (free GiB) * 50 + 50 when more than half is in use; at most 500.
int FontCacheMaxSize(std::uint64_t aTotalPhysical, std::uint64_t aFreePhysical, float aPercentInUse);

class TFontCacheItem : public TObjectEx {
  QV_OBJECT(TFontCacheItem, EGlyphwardenFontCacheException)

public:
  TFontCacheItem() = default;
  // Unloads the font.
  ~TFontCacheItem() override;

  std::uint32_t LockCount() const { return fLockCount; }
  bool Loaded() const { return fLoaded; }
  // The state a user sees.
  TFontCacheQueryInfo QueryStatus() const;
  TFontCacheQueryInfo AddRef();
  // Never below 0: a release without a reference leaves the item unreferenced.
  void Release();
  // Removes the font from the process and returns the item to fcisQueued;
  // nothing when not loaded.
  void Unload();

  std::uint32_t CollectionId = 0;
  std::u16string FullFontNameOrg;
  std::u16string FullFontNameLoad;
  TFontType FontType = ftUnknown;
  int ResHandle = -1;  // the application font id; -1: none
  std::string ResPath;
  std::uint32_t Memory = 0;
  TFontCacheItemStatus Status = fcisRequested;
  std::uint32_t Touched = 0;
  std::uint32_t RenderSpeed = 0;
  std::unique_ptr<TFontPreview> Preview;
  std::uint32_t PreviewId = 0;

private:
  friend class TFontCachePool;
  std::uint32_t fLockCount = 0;
  bool fLoaded = false;
};

using TFontCacheItemList = std::vector<std::unique_ptr<TFontCacheItem>>;

// Eviction order: failed items last, then fewer references, then least
// recently touched last.
struct TFontCacheSorter {
  bool operator()(const std::unique_ptr<TFontCacheItem>& a, const std::unique_ptr<TFontCacheItem>& b) const;
};

// Sorts the items and takes unreferenced ready or failed items from the end
// until at most round(aMaxSize * 0.8) remain, stopping at the first
// referenced one; nothing while the count is within aMaxSize. Returns what
// it took out.
TFontCacheItemList MakeRoom(TFontCacheItemList& aItems, int aMaxSize);

using TFontCacheReadyEvent = TMethod<>;

// Test hook: called on the worker inside every load, once the crash marker
// names the font and before the font is touched; nullptr for none.
void SetFontCacheLoadHookForTesting(void (*aHook)(std::uint32_t aCollectionId));

class TFontCachePool;
struct TFontAddRequest;

class TFontCacheJob : public TPoolJob {
  QV_OBJECT(TFontCacheJob, EGlyphwardenFontCacheException)

public:
  TFontCacheJob(TFontCachePool& aPool, TFontCacheItem& aItem) : fPool(aPool), Item(&aItem) {}
  void Execute(int aWorkerId) override;

  // The load's result when it ended in the job; a load handed to the font
  // adder publishes its outcome on the item when it ends.
  bool JobResult() const { return fJobResult; }
  std::uint32_t RenderSpeed() const { return fRenderSpeed; }

private:
  friend class TFontCachePool;
  TFontCachePool& fPool;
  bool fJobResult = false;
  std::uint32_t fRenderSpeed = 0;
  // The load handed to the font adder, whose end (the trial render's or the
  // add's, whichever comes last) ends the load instead of JobFinished; for
  // a retry job, the load whose add it repeats.
  std::shared_ptr<TFontAddRequest> fAdd;
  bool fRetry = false;

public:
  TFontCacheItem* Item;  // not owned
};

class TFontCachePool : public TThreadPool {
  QV_OBJECT(TFontCachePool, EGlyphwardenFontCacheException)

public:
  // aPreviews (borrowed) supplies the font files.
  TFontCachePool(int aPoolSize, TGlyphwardenPreviewGenerator* aPreviews);
  ~TFontCachePool() override;

  TFontCacheQueryInfo CacheAndRef(std::uint32_t aCollectionId, std::u16string_view aFullFontName, TFontType aFontType);
  void Cache(std::uint32_t aCollectionId, std::u16string_view aFullFontName, TFontType aFontType);
  TFontCacheQueryInfo QueryCache(std::uint32_t aCollectionId);
  TFontCacheQueryInfo Ref(std::uint32_t aCollectionId);
  void UnRef(std::uint32_t aCollectionId);
  void Unload(std::uint32_t aCollectionId);
  void Flush(const TCardinalList& aCollectionIds);
  void Flush();
  void RegisterNotifier(TFontCacheReadyEvent aNotifier);
  void UnRegisterNotifier(TFontCacheReadyEvent aNotifier);

  bool SafeMode() const { return fSafeMode; }
  int Count() const;
  int MaxSize() const { return fMaxSize; }
  void SetMaxSize(int aMaxSize) { fMaxSize = aMaxSize; }
  TFontComplexity FontComplexity() const { return fFontComplexity; }
  void SetFontComplexity(TFontComplexity aValue);
  std::uint64_t TotalMemory() const;
  // The references of an item; 0 when it is not cached.
  std::uint32_t LockCountOf(std::uint32_t aCollectionId) const;
  // The fonts whose load was running when an earlier run of the program
  // ended, from the crash markers found when the pool was created.
  const std::vector<TFontLoadMarker>& CrashMarkers() const { return fCrashMarkers; }

  // The preview generator's reply (GUI thread).
  void PreviewReady(TGlyphwardenPreviewGeneratorReadyParms& aParms, bool& aAccepted);

protected:
  // The pool hands jobs over directly: a worker that finishes a job takes
  // the next one itself (newest first), and a job added while a worker is
  // idle goes to it at once, so a load costs no detour through the pool's
  // own thread. These hooks therefore run on the thread that adds the job
  // or on the worker; they take the list lock. The pool runs dry when no
  // load is left in progress.
  bool JobCanStart(TPoolJob& aJob) override;
  void JobFinished(std::unique_ptr<TPoolJob> aJob) override;
  void JobRefused(std::unique_ptr<TPoolJob> aJob) override;
  void JobCancelled(std::unique_ptr<TPoolJob> aJob) override;
  // Also abandons the preview requests still out.
  void TerminateRequested() override;

private:
  friend class TFontCacheJob;

  TFontCacheQueryInfo DoCache(std::uint32_t aCollectionId, std::u16string_view aFullFontName, TFontType aFontType,
                              bool aRef);
  TFontCacheItem* Find(std::uint32_t aCollectionId) const;  // under fListLock
  void RemoveItems(TFontCacheItemList aItems);              // under fListLock
  struct TLoadedFace;
  class TFontAdder;
  // The load of the job's item, on a worker (aWorker). Prepares the bytes
  // (the private name written into them) in aFace, which the trial render
  // draws with. A font Qt takes from bytes is handed to the font adder
  // (aJob.fAdd) and its load ends later in EndLoad; any other load ends
  // here, with the result returned.
  bool StartLoad(TFontCacheJob& aJob, TFontCacheItem& aItem, TLoadedFace& aFace, int aWorker);
  // The worker's or the adder's part of a handed-over load is over; the
  // last of them ends the load.
  void Arrive(const std::shared_ptr<TFontAddRequest>& aRequest);
  // Publishes the load's outcome on the item (its load fields, its status)
  // under the list lock; a renamed font Qt refused is tried once more, after
  // 100 ms, by a retry job.
  void EndLoad(const std::shared_ptr<TFontAddRequest>& aRequest);
  // The repeated add of a retry job.
  void RetryAdd(TFontCacheJob& aJob, int aWorker);
  // Publishes a finished load's totals; every 21 loads and when none is
  // left in progress, the done notification.
  void LoadEnded(std::uint64_t aTotal, int aCount);
  void DoneNotification();

  bool fSafeMode = false;
  std::uint32_t fCounter = 0;
  std::atomic<std::uint32_t> fJobCounter{0};
  // Loads queued and not yet ended (their jobs finished, refused or cancelled).
  std::atomic<int> fLoadsInProgress{0};
  TFontCacheItemList fItemList;
  mutable std::recursive_mutex fListLock;
  std::atomic<int> fMaxSize{500};
  std::mutex fReadyEventsLock;
  std::vector<TFontCacheReadyEvent> fReadyEvents;
  std::uint64_t fTotalMemory = 0;
  TFontComplexity fFontComplexity = tfcAcceptNormal;
  std::uint32_t fMaxSpeed = 40;
  TGlyphwardenPreviewGenerator* fPreviews;
  std::vector<TFontLoadMarker> fCrashMarkers;
  std::unique_ptr<TFontLoadMarkers> fLoadMarkers;
  std::unique_ptr<TFontAdder> fAdder;
};

class TGlyphwardenFontCache : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenFontCache, EGlyphwardenFontCacheException)

public:
  // The preview generator module (borrowed) must outlive the cache's pool.
  explicit TGlyphwardenFontCache(TGlyphwardenPreviewGenerator* aPreviews);
  ~TGlyphwardenFontCache() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Stop() override;
  void Unload() override;

  // Without a pool (before Load, after Unload) the answers are cqrNotCached.
  TFontCacheQueryInfo CacheAndRef(std::uint32_t aCollectionId, std::u16string_view aFullFontName, TFontType aFontType);
  void Cache(std::uint32_t aCollectionId, std::u16string_view aFullFontName, TFontType aFontType);
  TFontCacheQueryInfo QueryCache(std::uint32_t aCollectionId);
  TFontCacheQueryInfo Ref(std::uint32_t aCollectionId);
  void UnRef(std::uint32_t aCollectionId);
  void Unload(std::uint32_t aCollectionId);
  void Flush(const TCardinalList& aCollectionIds);
  void Flush();
  void RegisterNotifier(TFontCacheReadyEvent aNotifier);
  void UnRegisterNotifier(TFontCacheReadyEvent aNotifier);
  bool SafeMode() const;

  TFontCachePool* Pool() const { return fPool.get(); }

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  TGlyphwardenPreviewGenerator* fPreviews;
  std::unique_ptr<TFontCachePool> fPool;
};

} // namespace qv::desktop
