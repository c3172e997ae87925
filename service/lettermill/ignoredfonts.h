#pragma once
// TIgnoredFontsModule: the fonts the catalogue ignores (table
// fonts_ignored, written by the font operator's ignore operation). It lists
// them for clients and takes them off the list again; the table's delete
// trigger makes a removed row's fonts available, and the removal is
// broadcast as a library change.
#include "foundation/utils/initializer.h"
#include "service/lettermill/modules.h"
#include "service/tanglewood/ignoredfonts.h"

#include <memory>
#include <mutex>

namespace qv {

class TChangeNotifier;
class TDBQuery;
class TMREWSClient;
class TSQLite3Connection;

QV_DECLARE_EXCEPTION(EIgnoredFontsException, ELettermillModuleException);

class TIgnoredFontsModule : public TLettermillModule, public IIgnoredFontsService {
  QV_OBJECT(TIgnoredFontsModule, EIgnoredFontsException)

public:
  explicit TIgnoredFontsModule(TLettermillInstance& aService);
  ~TIgnoredFontsModule() override;

  void LoadModule() override;
  void UnloadModule() override;

  // Columns id, description, fonttype_id, inserted.
  std::unique_ptr<TDBResultSet> GetIgnoredList() override;
  // One transaction: every id's row, or none when one delete fails.
  void UnIngoreItems(const TCardinalList& aItemIds) override;

private:
  std::mutex fModuleLock;
  std::unique_ptr<TMREWSClient> fDBSync;
  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TDBQuery> fSelIgnored;
  std::unique_ptr<TDBQuery> fDelIgnored;
  TChangeNotifier* fChangeNotifier = nullptr;
};

// Registers TIgnoredFontsModule as a module at priority 50.
void LettermillIgnoredFontsUnit(TInitializerEvent aEvent);

} // namespace qv
