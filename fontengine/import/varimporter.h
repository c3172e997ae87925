#pragma once
// The variation tables of a variable font turned into the font's variation
// model: axes and named instances ('fvar'), axis value maps ('avar'), one
// tuple-variation list per glyph ('gvar'), style attributes ('STAT'),
// font-wide metric variations ('MVAR') and, for CFF2 outlines, advance
// variations ('HVAR', 'VVAR'). InstantiateMasters then creates a master at
// every tuple the glyphs vary at and generates the glyphs' layers there.
// Every reader gets the table's bytes with the stream at their start.
#include "fontengine/base/types.h"
#include "foundation/utils/exceptions.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {
class TStream;
}

namespace qv::fontengine {

class TFontContainer;
class TItemVariationStore;
class TMVValueRecords;
class TTupleVariationHeaders;

QV_DECLARE_EXCEPTION(EVARException, FontException);

class TVarImporter : public TObjectEx {
  QV_OBJECT(TVarImporter, EVARException)

public:
  explicit TVarImporter(TFontContainer& aFontContainer);
  ~TVarImporter() override;
  TVarImporter(const TVarImporter&) = delete;
  TVarImporter& operator=(const TVarImporter&) = delete;

  // FontException "Unknown fvar table version (%d.%d)".
  void LoadFromStreamFvar(TStream& aStream);
  // FontException "Unknown gvar table version (%d.%d)"; EVARException
  // "Unexpected value for AxisCount in gvar" / "... GlyphCount in gvar".
  void LoadFromStreamGvar(TStream& aStream);
  // An unknown version is skipped.
  void LoadFromStreamAvar(TStream& aStream);
  // An unknown version is skipped; EVARException "Axis not found in
  // VariationAxes" for an axis value naming no axis.
  void LoadFromStreamSTAT(TStream& aStream);
  // FontException "Unknown MVAR table version (%d.%d)".
  void LoadFromStreamMVAR(TStream& aStream);
  void InstantiateMasters();
  // CFF2 fonts only; unknown versions are skipped.
  void LoadFromStreamHVAR(TStream& aStream);
  void LoadFromStreamVVAR(TStream& aStream);
  void Sort() {}

  int32_t GlyphVariationsCount() const { return static_cast<int32_t>(fGlyphVariations.size()); }
  TTupleVariationHeaders& GlyphVariations(int32_t aGlyph) const { return *fGlyphVariations.at(size_t(aGlyph)); }
  const TMVValueRecords& ValueRecords() const { return *fValueRecords; }

private:
  void ApplyMVARValues();
  void LoadMetricVariations(TStream& aStream, bool aVertical);
  void ApplyMetricVariation(int32_t aGlyph, TItemVariationStore& aStore, int32_t aOuter, int32_t aInner,
                            int32_t aKind);

  TFontContainer& fFontContainer;
  std::vector<std::unique_ptr<TTupleVariationHeaders>> fGlyphVariations;
  std::unique_ptr<TMVValueRecords> fValueRecords;
  std::unique_ptr<TItemVariationStore> fItemVariationStore;
};

// Every primary master's italic angle from its coordinate on a used 'slnt'
// axis, then the caret offsets of every master.
void ImportItalicAngles(TFontContainer& aFontContainer);

} // namespace qv::fontengine
