#pragma once
// Font information of a collection: one information object per member.
#include "service/fontinformation/opentype.h"
#include "service/fontinformation/truetype.h"

#include <memory>
#include <vector>

namespace qv {

class TTTC_TFFontInformations : public TTrueTypeFontInformation {};
class TTTC_OTFontInformations : public TOpenTypeFontInformation {};

using TTTCFontInformations = std::vector<std::unique_ptr<TSFNTFontInformation>>;

class TTTCInformation : public TFontFormatInformation {
public:
  static const TFontFormatInformationClass Class;
  // One member information per member, in member order; the collection's
  // type is that of its last member.
  void ExtractFromFont(TFontFormat& aFont) override;
  void Normalize() override;

  TTTCFontInformations fInfos;
};

} // namespace qv
