#pragma once
// The import stages that move the values of the header, metric and colour
// tables into the font's model: the font-wide values, the gasp ranges, the
// default master's metrics and the colour data. The import driver calls
// them with the font's parts; what has no home in the model yet comes back
// as plain data.
#include <cstdint>

namespace qv::fontengine {

class TFontTables;
class TGlobalMetrics;
class TGaspRanges;
class TVariationMetrics;
class TMetricsExtended;
class TPalettesList;
struct TColorImportResult;

// 'head', then 'OS/2', 'maxp' and 'meta' when present; a last-resort font
// (format 13 under (3,10)) sets bit 14 of the flags.
void ImportGlobalMetrics(const TFontTables& aTables, TGlobalMetrics& aGlobalMetrics, bool aLastResort);
// Every 'gasp' range, when the table is present.
void ImportGasp(const TFontTables& aTables, TGaspRanges& aRanges);
// The default master's metrics; aHasVerticalMetrics tells whether 'vhea'
// was there. Missing values take the defaults of a font without them.
void ImportVariationMetrics(const TFontTables& aTables, TVariationMetrics& aMetrics, TMetricsExtended& aExtended,
                            bool& aHasVerticalMetrics);
// Palettes (appended to aPalettes), then the colour layers and the SVG
// documents of the glyphs below aNumberOfGlyphs. The font makes sure of a
// default palette afterwards.
void ImportColorData(const TFontTables& aTables, int32_t aNumberOfGlyphs, TPalettesList& aPalettes,
                     TColorImportResult& aResult);

} // namespace qv::fontengine
