#pragma once
// What each worker of the pre-indexer keeps: its own catalogue connection
// with the lookup of a file's catalogue rows prepared once.
#include "foundation/utils/exceptions.h"

#include <memory>
#include <vector>

namespace qv {

class TDBQuery;
class TDBResultSet;
class TSQLite3Connection;

QV_DECLARE_EXCEPTION(EFontPreIndexerJobDataException, Exception);

class TFontPreIndexerJobData : public TObjectEx {
  QV_OBJECT(TFontPreIndexerJobData, EFontPreIndexerJobDataException)

public:
  // Raises "Create: Query prepare failed: %s" when the lookup cannot be prepared.
  explicit TFontPreIndexerJobData(int aIndex);
  ~TFontPreIndexerJobData() override;

  TSQLite3Connection& DBConn() { return *fDBConn; }
  TDBQuery& Query() { return *fQuery; }
  TDBResultSet& Result() { return *fResult; }

private:
  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TDBQuery> fQuery;
  std::unique_ptr<TDBResultSet> fResult;
};

class TFontPreIndexerJobDataList {
public:
  explicit TFontPreIndexerJobDataList(int aSize);
  TFontPreIndexerJobData& Items(int aIndex) { return *fItems.at(static_cast<size_t>(aIndex)); }
  void Clear() { fItems.clear(); }

private:
  std::vector<std::unique_ptr<TFontPreIndexerJobData>> fItems;
};

} // namespace qv
