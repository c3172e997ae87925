/*
 * Works out two foundry numbers for a face, one looked up by vendor tag and one taken from the
 * first matching rule. The constructor loads all three lists and prepares the insert; after that,
 * CalculateFoundry works from memory and goes to the database only for a tag not yet listed. The
 * connection must outlive the detector, which keeps using it.
 */
#include "service/indexer/foundrydetector.h"

#include "platform/codepage.h"
#include "service/db.h"
#include "service/fontformatinformation.h"

namespace qv {

TFoundryDetector::TFoundryDetector(TDBConnection& aConn)
    : fExpressions(std::make_unique<TExpressionList>()), fRules(std::make_unique<TRuleList>()),
      fKnown(std::make_unique<TKnownFoundryList>()), fConn(&aConn) {
  // Expressions load before rules, since rules are compiled against this list and point into it
  // without owning anything.
  fExpressions->LoadFromDatabase(aConn);
  fRules->LoadFromDatabase(*fExpressions, aConn);
  fKnown->LoadFromDatabase(aConn);
  fNewFoundry = aConn.NewQuery();
  if (!fNewFoundry->Prepare(std::string_view(
          "INSERT INTO foundries_known (signature, tag, name, process, origin) VALUES (?, ?, ?, \"Y\", 2)")))
    RaiseError("Create: Failed to prepare query (TFoundryDetector.fNewFoundry)");
}

TFoundryDetector::~TFoundryDetector() = default;

void TFoundryDetector::ReloadKnown() { fKnown->LoadFromDatabase(*fConn); }

void TFoundryDetector::CalculateFoundry(const TFontFormatInformation& aInfo, int32_t& aFileFoundry,
                                        int32_t& aSystemFoundry) {
  aFileFoundry = 1;
  aSystemFoundry = -1;
  if (aInfo.fFontType != ftPostScript) {
    const uint32_t signature = VendorSignature(aInfo.fFoundry);
    if (const TKnownFoundryEntry* known = fKnown->GetFoundry(signature)) {
      aFileFoundry = known->FoundryId;
      // With Process off the rules are skipped, so the system foundry stays -1 even where one
      // would hold.
      if (!known->Process)
        return;
    } else {
      std::string tag;
      if (!platform::CodePageToUtf8(platform::kAnsiCodePage, std::string_view(aInfo.fFoundry.Tag, 4), tag))
        tag.assign(aInfo.fFoundry.Tag, 4);
      fNewFoundry->Reset();
      if (!fNewFoundry->BindInt64(static_cast<int64_t>(signature)) || !fNewFoundry->BindText(std::string_view(tag)) ||
          !fNewFoundry->BindText(std::string_view("UNKNOWN-" + tag)) || !fNewFoundry->Execute())
        RaiseError("Failed to insert new unknown foundry: %s", {fConn->GetLastError()});
      // The insert names no foundry_id, so the list is read back to learn what the row holds; NULL
      // there reads as 1.
      fKnown->LoadFromDatabase(*fConn);
      if (const TKnownFoundryEntry* added = fKnown->GetFoundry(signature))
        aFileFoundry = added->FoundryId;
    }
  }
  // PostScript fonts come straight here with file foundry 1. Rules are kept in id order, so the
  // lowest id wins when several hold.
  for (size_t i = 0; i < fRules->Count(); ++i)
    if (fRules->Items(i).Evaluate(aInfo)) {
      aSystemFoundry = fRules->Items(i).fResult;
      break;
    }
}

} // namespace qv
