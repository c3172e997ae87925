#pragma once
// TFoundryDetector: the two foundries the catalogue records for every face.
// The file foundry comes from the font's vendor tag (a tag never seen before
// becomes a new, unnamed foundry); the system foundry from the first rule
// over the font's names that holds. The lists are loaded and the rules
// compiled once, on the connection the detector is made with; one thread
// at a time asks it.
#include "foundation/utils/exceptions.h"
#include "service/indexer/foundrydetector/known.h"
#include "service/indexer/foundrydetector/rules.h"

#include <memory>

namespace qv {

class TDBConnection;
class TDBQuery;
class TFontFormatInformation;

QV_DECLARE_EXCEPTION(EFoundryDetectorException, Exception);

class TFoundryDetector : public TObjectEx {
  QV_OBJECT(TFoundryDetector, EFoundryDetectorException)

public:
  // Loading and compiling errors raise out of the constructor.
  explicit TFoundryDetector(TDBConnection& aConn);
  ~TFoundryDetector() override;

  // File foundry (1 when unknown) and system foundry (-1 when no rule holds).
  // Raises only when the insert of a new vendor tag fails.
  void CalculateFoundry(const TFontFormatInformation& aInfo, int32_t& aFileFoundry, int32_t& aSystemFoundry);

  // Reads the known vendor tags again: after a transaction that inserted
  // some was rolled back, the catalogue no longer has them.
  void ReloadKnown();

  const TExpressionList& Expressions() const { return *fExpressions; }
  const TRuleList& Rules() const { return *fRules; }
  const TKnownFoundryList& Known() const { return *fKnown; }

private:
  std::unique_ptr<TExpressionList> fExpressions;
  std::unique_ptr<TRuleList> fRules;
  std::unique_ptr<TKnownFoundryList> fKnown;
  TDBConnection* fConn;
  std::unique_ptr<TDBQuery> fNewFoundry;
};

} // namespace qv
