#pragma once
// The per-worker bundle a font operation job works with: its own catalogue
// connection and "DBMain" client, the prepared statements, its registry
// cache and the modules it calls. Used on its worker's thread only.
#include "foundation/utils/exceptions.h"

#include <atomic>
#include <memory>
#include <vector>

namespace qv {

class IFontLoaderInterface;
class TChangeNotifier;
class TDBQuery;
class TDBResPathSQL;
class TDBResultSet;
class TFontOperatorActiveCache;
class TFontOperatorStatus;
class TFontRegistryCache;
class TFontStatusMonitor;
class TMREWSClient;
class TMREWSynchronizer;
class TResourceManager;
class TSQLite3Connection;

QV_DECLARE_EXCEPTION(EFontOperatorJobDataException, Exception);

// The references the module hands to the pool and on to every job data.
struct TFontOperatorInitObject {
  TFontOperatorActiveCache* ActiveCache = nullptr;
  TFontStatusMonitor* FontStatusMonitor = nullptr;
  TFontOperatorStatus* OperatorStatus = nullptr;
  TResourceManager* ResourceManager = nullptr;
  TChangeNotifier* ChangeNotifier = nullptr;
};

class TFontOperatorJobData : public TObjectEx {
  QV_OBJECT(TFontOperatorJobData, EFontOperatorJobDataException)

public:
  // Opens the connection and prepares every statement; raises "Create:
  // Failed to prepare query <name>: %s".
  TFontOperatorJobData(int aIndex, TMREWSynchronizer& aSynchroniser);
  ~TFontOperatorJobData() override;

  void Init(const TFontOperatorInitObject& aInit);
  void Clear() {}

  TFontOperatorActiveCache* fActiveCache = nullptr;
  TChangeNotifier* fChangeNotifier = nullptr;
  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TMREWSClient> fDBSync;
  std::unique_ptr<TDBResPathSQL> fDBResPathSQL;
  // Set and cleared by the OPER node, on its own thread.
  std::atomic<IFontLoaderInterface*> fLoadInterface{nullptr};
  TFontOperatorStatus* fOperatorStatus = nullptr;
  std::unique_ptr<TFontRegistryCache> fRegistryCache;
  TFontStatusMonitor* fFontStatusMonitor = nullptr;
  TResourceManager* fResourceManager = nullptr;
  std::unique_ptr<TDBResultSet> fSharedRes;

  std::unique_ptr<TDBQuery> fDelFromGroup;
  std::unique_ptr<TDBQuery> fDelTags;
  std::unique_ptr<TDBQuery> fInsInstalled;
  std::unique_ptr<TDBQuery> fInsLoaded;
  std::unique_ptr<TDBQuery> fInsIgnored;
  std::unique_ptr<TDBQuery> fInsResource;
  std::unique_ptr<TDBQuery> fSelGroupFonts;
  std::unique_ptr<TDBQuery> fSelGroupFontsRecursive;
  std::unique_ptr<TDBQuery> fSelDeleteInfo;
  std::unique_ptr<TDBQuery> fSelInstallInfo;
  std::unique_ptr<TDBQuery> fSelFontByPostName;
  std::unique_ptr<TDBQuery> fSelResByGroupId;
  std::unique_ptr<TDBQuery> fSelResByGroupIdRecursive;
  std::unique_ptr<TDBQuery> fSelUninstallInfo;
  std::unique_ptr<TDBQuery> fUpdLoaded;
  std::unique_ptr<TDBQuery> fUpdInstalled;
  std::unique_ptr<TDBQuery> fSelResByCollectionId;
  std::unique_ptr<TDBQuery> fSelResErrorInfo;
  std::unique_ptr<TDBQuery> fUpdMarkDeleted;
  std::unique_ptr<TDBQuery> fUpdMarkUninstalled;
  std::unique_ptr<TDBQuery> fUpdMarkUnloadedA;
  std::unique_ptr<TDBQuery> fUpdMarkUnloadedB;
  std::unique_ptr<TDBQuery> fSelRegIssueInfo;
};

// Entry i belongs to worker i.
class TFontOperatorJobDataList : public std::vector<std::unique_ptr<TFontOperatorJobData>> {
public:
  TFontOperatorJobDataList(int aSize, TMREWSynchronizer& aSynchroniser);
  void Init(const TFontOperatorInitObject& aInit);
  void SetLoaderInterface(IFontLoaderInterface* aIntf);
};

} // namespace qv
