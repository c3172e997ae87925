/*
 * Copies table values into the font's model, with each stage passing over a table that is absent.
 * The metrics stage also makes up values, so its order matters: 'hhea' comes first because the
 * extended metrics it is given stand in for an absent 'OS/2', and the tests for zero run after the
 * tables that could have filled those values.
 */
#include "fontengine/tables/tableimports.h"

#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/smalltables.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/tables/colortables.h"
#include "fontengine/tables/fonttables.h"
#include "fontengine/tables/metrictables.h"
#include "fontengine/tables/posttable.h"

namespace qv::fontengine {

void ImportGlobalMetrics(const TFontTables& aTables, TGlobalMetrics& aGlobalMetrics, bool aLastResort) {
  if (auto* head = aTables.Table<TTableHead>("head"))
    head->GlobalMetricsImport(aGlobalMetrics);
  if (auto* os2 = aTables.Table<TTableOS_2>("OS/2"))
    os2->GlobalMetricsImport(aGlobalMetrics);
  if (auto* maxp = aTables.Table<TTableMaxp>("maxp"))
    maxp->GlobalMetricsImport(aGlobalMetrics);
  if (auto* meta = aTables.Table<TTableMeta>("meta"))
    meta->GlobalMetricsImport(aGlobalMetrics);
  // The flag is only set here; with false, whatever the tables above left stays.
  if (aLastResort)
    aGlobalMetrics.SetLastResort(true);
}

void ImportGasp(const TFontTables& aTables, TGaspRanges& aRanges) {
  if (auto* gasp = aTables.Table<TTableGasp>("gasp"))
    for (int32_t i = 0; i < gasp->Count(); ++i)
      aRanges.AddGaspRange(gasp->Get(i).RangeMaxPPEM, gasp->Get(i).RangeGaspBehavior);
}

void ImportVariationMetrics(const TFontTables& aTables, TVariationMetrics& M, TMetricsExtended& E,
                            bool& aHasVerticalMetrics) {
  const auto* head = aTables.Table<TTableHead>("head");
  // Without 'head', 1000 units per em make the defaults below 500 and 700.
  const double unitsPerEm = head != nullptr ? head->fUnitsPerEm : 1000;
  const auto* post = aTables.Table<TTablePost>("post");
  if (auto* hhea = aTables.Table<TTableHhea>("hhea"))
    hhea->VariationMetricsImport(M, E);
  if (post != nullptr)
    post->GlobalMetricsImport(E);
  const auto* vhea = aTables.Table<TTableVhea>("vhea");
  aHasVerticalMetrics = vhea != nullptr;
  if (vhea != nullptr) {
    vhea->VariationMetricsImport(M);
  } else {
    const auto half = static_cast<int32_t>(RoundToInt(unitsPerEm * 0.5));
    // Zero counts as not set, so a value the metrics already hold is kept. With 1000 units the
    // defaults are 500 and -500.
    if (M.VertTypoAscender() == 0)
      M.SetVertTypoAscender(half);
    if (M.VertTypoDescender() == 0)
      M.SetVertTypoDescender(-half);
  }
  if (auto* os2 = aTables.Table<TTableOS_2>("OS/2")) {
    os2->VariationMetricsImport(M);
  } else {
    M.SetTypoAscender(E.Ascender());
    M.SetTypoDescender(E.Descender());
    M.SetTypoLineGap(E.LineGap());
    M.SetWinAscent(E.Ascender());
    M.SetWinDescent(E.Descender());
  }
  // Also reached when 'OS/2' is present but leaves both values zero. One zero value alone is kept
  // as it is.
  if (M.WinAscent() == 0 && M.WinDescent() == 0) {
    M.SetWinAscent(E.Ascender());
    M.SetWinDescent(E.Descender());
  }
  if (M.xHeight() == 0)
    M.SetxHeight(static_cast<int32_t>(RoundToInt(unitsPerEm * 0.5)));
  // With 2048 units per em this gives 1433.6, rounded to 1434.
  if (M.CapHeight() == 0)
    M.SetCapHeight(static_cast<int32_t>(RoundToInt(unitsPerEm * 0.7)));
  if (post != nullptr)
    post->VariationMetricsImport(M);
  if (auto* gasp = aTables.Table<TTableGasp>("gasp"))
    gasp->VariationMetricsImport(M);
}

void ImportColorData(const TFontTables& aTables, int32_t aNumberOfGlyphs, TPalettesList& aPalettes,
                     TColorImportResult& aResult) {
  if (auto* cpal = aTables.Table<TTableCPAL>("CPAL"))
    ImportPalettes(*cpal, aPalettes);
  // Runs after the palettes, since the layers are given the list just filled.
  if (auto* colr = aTables.Table<TTableCOLR>("COLR"))
    ImportColorLayers(*colr, aNumberOfGlyphs, aPalettes, aResult);
  if (auto* svg = aTables.Table<TTableSVG>("SVG "))
    ImportSVGDocuments(*svg, aNumberOfGlyphs, aResult);
}

} // namespace qv::fontengine
