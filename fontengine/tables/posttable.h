#pragma once
// The 'post' table: the PostScript header values and, for format 2, one
// glyph name per glyph. Formats 1, 2 and 3 are read (format 1 as the 258
// standard Macintosh names); format 2 is written when there are names,
// format 3 otherwise.
#include "fontengine/base/fonttable.h"

#include <string>
#include <vector>

namespace qv::fontengine {

class TMetricsExtended;
class TVariationMetrics;

class TTablePost : public TFontTable {
public:
  explicit TTablePost(std::string_view aTableTag = "post");

  // Unsupported and unknown versions give a warning and read as version
  // 2.0 without names; the name count is bounded by the bytes that hold
  // the glyph indexes.
  void LoadFromStream(TStream& aStream) override;
  void SaveToStream(TStream& aStream) override;

  int32_t NumberOfEntries() const { return static_cast<int32_t>(fNames.size()); }
  // Empty text outside the list.
  std::string GetPostScriptName(int32_t aIndex) const;
  // "SetPostScriptName Index %d, Value %s, while count is %d" outside.
  void SetPostScriptName(int32_t aIndex, std::string_view aValue);
  void AddPostScriptName(std::string_view aValue);
  // "Can't change Post FormatType %d.%d to Format 2" unless version 1.0.
  void ConvertToFormat2();
  // The italic angle (degrees) into the extended metrics.
  void GlobalMetricsImport(TMetricsExtended& aMetricsExtended) const;
  // Underline thickness into 'unds', position into 'undo'.
  void VariationMetricsImport(TVariationMetrics& aMetrics) const;

  TFixedRec fVersion{0, 3};  // the fraction is the format type
  TFixedRec fItalicAngle;
  int16_t fUnderlinePosition = -217;
  int16_t fUnderlineThickness = 150;
  uint32_t fIsFixedPitch = 0;
  uint32_t fMinMemType42 = 0, fMaxMemType42 = 0, fMinMemType1 = 0, fMaxMemType1 = 0;

private:
  void ReadFormat2Names(TStream& aStream);

  std::vector<std::string> fNames;
};

} // namespace qv::fontengine
