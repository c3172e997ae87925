#pragma once
// TOpenTypeImporter reads one sfnt font (TrueType outlines, CFF or CFF2,
// static or variable) into a font container: the table directory first
// (a collection member when the stream stands at its directory), then
// glyphs, characters, metrics, axes, masters and instances, colour data,
// names and kerning, all inside one update bracket of the container, so its
// listeners see one batch at the end, also when the import fails. Failures
// are FontException with the texts below; findings that do not stop the
// import go to the warning collector.
#include "fontengine/base/types.h"
#include "foundation/utils/exceptions.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
class TStream;
}

namespace qv::fontengine {

class TFontContainer;
class TFontTables;
class TTableCOLR;
class TTableCPAL;
class TTableHead;
class TTableLoca;
class TTableSVG;
class TVarImporter;

enum class TImportContext : uint8_t { Normal, FromProject, ForWoffExport };
enum TFixGlyphNames : uint8_t { fgnNever, fgnAlways, fgnAuto };

// Sender, var aAbort.
using TOnCheckAbortEx = std::function<void(TObjectEx&, bool&)>;
using TOnImportProgress = std::function<void(TObjectEx&, std::string_view, int32_t, bool)>;

class TOpenTypeImporter : public TObjectEx {
  QV_OBJECT(TOpenTypeImporter, FontException)

public:
  explicit TOpenTypeImporter(TFontContainer& aFontContainer);
  ~TOpenTypeImporter() override;
  TOpenTypeImporter(const TOpenTypeImporter&) = delete;
  TOpenTypeImporter& operator=(const TOpenTypeImporter&) = delete;

  // The font whose directory starts at the stream's position; table
  // offsets count from the stream's start. "Stream is empty!" for a stream
  // at its end. An exception is noted with the exception handler and raised
  // again; the container keeps what was read and its bracket is closed.
  void ImportFromStream(TStream& aStream, TImportContext aContext);
  // The whole file, as a Normal import.
  void ImportFromFile(const std::string& aFilename);
  // Every table record inside the file and the 'head' magic in place.
  static bool IsValidTrueType(const std::string& aFilename);

  TFixedRec Version() const { return fVersion; }
  bool FontWasCFF() const { return fFontWasCFF; }
  bool LegacyKern() const { return fLegacyKern; }
  bool HasPostscriptNames() const;
  TTableCOLR* FontTableCOLR() const;
  TTableCPAL* FontTableCPAL() const;
  TTableHead* FontTableHead() const;
  TTableLoca* FontTableLoca() const;
  TTableSVG* FontTableSVG() const;
  TFontTables& FontTables() const { return *fFontTables; }

  // What went wrong on the way: a glyph whose outline could not be read
  // (left empty, the import goes on), or the table whose reading ended the
  // import (Glyph -1), each with its exception's text.
  struct TImportFault {
    std::string Table;
    int32_t Glyph = -1;
    std::string Text;
  };
  const std::vector<TImportFault>& Faults() const { return fFaults; }

  TOnImportProgress OnProgress;
  TOnCheckAbortEx OnCheckAbortEx;
  bool OptionAllowUnknownTables = true;
  TFixGlyphNames FixGlyphNames = fgnAlways;
  bool IsReadOnly = false;
  bool AllowNonZeroOffset = false;
  bool OutlinesNeeded = true;

private:
  void DoImport(TStream& aStream, TImportContext aContext);
  void ReadTableDirectory(TStream& aStream);
  void LoadTable(TStream& aStream, std::string_view aTag, uint32_t aLength);
  void MoveRawTablesToContainer();
  void ImportCharacters();
  void ImportVarInstances();
  void ImportOutlines();
  void ImportGlyfOutlines();
  void ImportCFFOutlines();
  void ImportMetrics();
  void ImportVariations(TVarImporter& aVarImporter);
  void ImportColor();
  void ImportOpenTypeFeatures();
  void ImportNaming();
  void ImportKernTable();
  void AddKernFeature();
  void DoProgress(int32_t aPercentage);
  bool CheckAbort();

  TFontContainer& fFontContainer;
  std::unique_ptr<TFontTables> fFontTables;
  TFixedRec fVersion;
  std::string fProgressActivity;
  bool fFontWasCFF = false;
  bool fLegacyKern = false;
  bool fLastResort = false;
  std::vector<TImportFault> fFaults;
};

} // namespace qv::fontengine
