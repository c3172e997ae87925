#pragma once
// TFontOperatorActiveCache: every font installed or loaded right now, read
// from the catalogue when a job is about to start (the view install_cache:
// catalogue fonts installed or loaded, then the fonts loaded in a session
// that the catalogue does not know, with font id -1). The operation checks
// compare fonts with it by id and by upper-cased full name; a lookup gives
// the first entry, so entries added by a job do not hide older ones.
// Used by the operator's single worker (and the pool's thread between jobs).
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class TMREWSClient;
class TMREWSynchronizer;
class TSQLite3Connection;

QV_DECLARE_EXCEPTION(EFontOperatorActiveCacheException, Exception);

enum TActiveCacheFontStatusFlag : uint8_t { asInstalled = 1, asLoaded = 2 };

struct TActiveCacheItem {
  int32_t FontId = -1;
  uint32_t FontType = 0;
  uint8_t Status = 0;  // asInstalled | asLoaded
  int32_t Resource = -1;
  std::string UpName;
  uint32_t Version = 0;

  bool Installed() const { return Status & asInstalled; }
  bool Loaded() const { return Status & asLoaded; }
};

class TFontOperatorActiveCache : public TObjectEx {
  QV_OBJECT(TFontOperatorActiveCache, EFontOperatorActiveCacheException)

public:
  // Raises "Failed to prepare view "install_cache": %s".
  explicit TFontOperatorActiveCache(TMREWSynchronizer& aSynchroniser);
  ~TFontOperatorActiveCache() override;

  // Reloads the list under a read section; raises "Query failed %s".
  void Update();

  const TActiveCacheItem* InCache(int32_t aFontId) const;
  const TActiveCacheItem* InCache(const std::string& aFontName) const;
  void Add(int32_t aFontId, uint32_t aFontType, uint32_t aVersion, const std::string& aFontName, uint8_t aStatus);
  void Del(int32_t aFontId);
  std::size_t Count() const { return fList.size(); }

private:
  std::unique_ptr<TMREWSClient> fDBSync;
  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::vector<TActiveCacheItem> fList;
};

} // namespace qv
