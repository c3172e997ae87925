/*
 * Collects information for a font collection by running a fresh information object over each
 * member and keeping it in fInfos. Normalize later passes over the same objects, so it has to
 * follow the extraction.
 */
#include "service/fontinformation/ttcollection.h"

#include "service/fontformats/ttcollection.h"

namespace qv {

constinit const TFontFormatInformationClass TTTCInformation::Class{"TTTCInformation",
                                                                   &CreateFontInformation<TTTCInformation>};

void TTTCInformation::ExtractFromFont(TFontFormat& aFont) {
  fFontType = ftUnknown;
  auto* collection = dynamic_cast<TTrueTypeCollection*>(&aFont);
  if (!collection)
    return;
  for (const auto& member : collection->fFonts) {
    std::unique_ptr<TSFNTFontInformation> info;
    if (member->fContainsCFFBasedOutlines) {
      info = std::make_unique<TTTC_OTFontInformations>();
      fFontType = ftOpenTypeCollectionCFF;
    } else {
      info = std::make_unique<TTTC_TFFontInformations>();
      fFontType = ftOpenTypeCollectionTT;
    }
    try {
      info->ExtractFromFont(*member);
    } catch (...) {
      // The caller looks at the collection, so the member's findings are copied there before the
      // error goes on.
      member->Integrity().CopyTo(collection->Integrity());
      throw;
    }
    // Replaces the single-font type that the member's own extraction chose.
    info->fFontType = fFontType;
    fInfos.push_back(std::move(info));
  }
}

void TTTCInformation::Normalize() {
  TFontFormatInformation::Normalize();
  for (const auto& info : fInfos)
    info->Normalize();
}

} // namespace qv
