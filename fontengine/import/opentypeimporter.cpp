/*
 * Reads an sfnt font from a stream and fills a font container with its model. The table directory
 * is walked first and each accepted table is loaded into fFontTables; the import steps of DoImport
 * then look tables up there by tag and write characters, metrics, outlines, variations, colour,
 * layout features, names and kerning into the container. The order of those steps matters, as
 * later ones use layers, flags and feature data left by earlier ones. Problems go two ways:
 * warnings to TWarningCollector, and faults to fFaults, where glyph index -1 stands for the table
 * as a whole.
 */
#include "fontengine/import/opentypeimporter.h"

#include "fontengine/base/fonttable.h"
#include "fontengine/base/nametable.h"
#include "fontengine/base/streams.h"
#include "fontengine/import/varimporter.h"
#include "fontengine/layout/featurearray.h"
#include "fontengine/layout/featureparams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featuresetreader.h"
#include "fontengine/layout/gdefreader.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/smalltables.h"
#include "fontengine/model/statdata.h"
#include "fontengine/model/univarsequences.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/model/varinstances.h"
#include "fontengine/tables/cff2importer.h"
#include "fontengine/tables/cfftable.h"
#include "fontengine/tables/cmaptable.h"
#include "fontengine/tables/colortables.h"
#include "fontengine/tables/fonttables.h"
#include "fontengine/tables/kernconverter.h"
#include "fontengine/tables/kerntable.h"
#include "fontengine/tables/metrictables.h"
#include "fontengine/tables/posttable.h"
#include "fontengine/tables/tableimports.h"
#include "fontengine/tables/tablestream.h"
#include "foundation/streams/substream.h"
#include "foundation/utils/exceptionhandler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <new>

namespace qv::fontengine {

namespace {

constexpr uint32_t kVersionTrueType = 0x00010000;
constexpr uint32_t kVersionOTTO = 0x4F54544F;
// The same tag with its two 16-bit halves swapped: 4F54 544F becomes 544F 4F54. ImportOutlines
// accepts both and stores the normal form.
constexpr uint32_t kVersionOTTOReversed = 0x544F4F54;
constexpr uint32_t kHeadMagic = 0x5F0F3CF5;

// Tables that others depend on while loading. LoadTable takes the glyph count from maxp, the
// offset format and units per em from head, and the long metric counts from hhea and vhea, so
// ReadTableDirectory loads these four before the rest, whatever their order in the directory.
bool IsFirstPassTag(std::string_view aTag) {
  return aTag == "head" || aTag == "hhea" || aTag == "maxp" || aTag == "vhea";
}

// Tables the engine neither models nor keeps.
bool IsDroppedTag(std::string_view aTag) {
  static constexpr std::array<std::string_view, 35> kDropped = {
      "JSTF", "DSIG", "hdmx", "LTSH", "PCLT", "VDMX", "VORG", "cvar", "PfEd", "TeX ", "BDF ", "FFTM",
      "TSI0", "TSI1", "TSI2", "TSI3", "TSI4", "TSI5", "TSIB", "TSID", "TSIJ", "TSIP", "TSIS", "Silf",
      "Sile", "Sill", "Silt", "Gloc", "Glat", "Feat", "TSI\xA9"};
  // LoadTable asks this before it looks at OptionAllowUnknownTables, so a listed tag is left out
  // even when unknown tables are kept.
  return std::find(kDropped.begin(), kDropped.end(), aTag) != kDropped.end();
}

// Ends the container's update bracket once, whatever leaves the import.
class TUpdateBracket {
public:
  // DoImport leaves by several early returns and by exceptions; tying EndUpdate to the scope
  // covers them all. ImportCFFOutlines opens a second bracket inside the first, so the container's
  // update calls must nest.
  explicit TUpdateBracket(TFontContainer& aFont) : fFont(aFont) { fFont.BeginUpdate(); }
  ~TUpdateBracket() { fFont.EndUpdate(); }
  // A copy would call EndUpdate a second time for one BeginUpdate.
  TUpdateBracket(const TUpdateBracket&) = delete;
  TUpdateBracket& operator=(const TUpdateBracket&) = delete;

private:
  TFontContainer& fFont;
};

// Name IDs that go to the font's and the default instance's name lists.
constexpr std::array<int32_t, 25> kImportedNameIDs = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                      13, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};

} // namespace

TOpenTypeImporter::TOpenTypeImporter(TFontContainer& aFontContainer)
    : fFontContainer(aFontContainer), fFontTables(std::make_unique<TFontTables>()) {}

// Defined here because deleting fFontTables through its unique_ptr needs the complete TFontTables
// type.
TOpenTypeImporter::~TOpenTypeImporter() = default;

// Looks at the low 16 bits of the entry count, the same bits DoImport compares with the glyph
// count. A post table that is present but lists no entries therefore counts as having no names,
// which lets DoImport generate them in the automatic mode.
bool TOpenTypeImporter::HasPostscriptNames() const {
  const auto* post = fFontTables->Table<TTablePost>("post");
  return post != nullptr && int16_t(post->NumberOfEntries()) != 0;
}

// These accessors give null when fFontTables holds no such table. For loca that includes an import
// with OutlinesNeeded off, since LoadTable then skips it. The tables stay owned by fFontTables.
TTableCOLR* TOpenTypeImporter::FontTableCOLR() const { return fFontTables->Table<TTableCOLR>("COLR"); }
TTableCPAL* TOpenTypeImporter::FontTableCPAL() const { return fFontTables->Table<TTableCPAL>("CPAL"); }
TTableHead* TOpenTypeImporter::FontTableHead() const { return fFontTables->Table<TTableHead>("head"); }
TTableLoca* TOpenTypeImporter::FontTableLoca() const { return fFontTables->Table<TTableLoca>("loca"); }
TTableSVG* TOpenTypeImporter::FontTableSVG() const { return fFontTables->Table<TTableSVG>("SVG "); }

// The scale is shared between steps: reading the directory runs up to 20, and the glyph loops of
// the outline import go from 20 to 100.
void TOpenTypeImporter::DoProgress(int32_t aPercentage) {
  if (OnProgress)
    OnProgress(*this, fProgressActivity, aPercentage, false);
}

// Nothing is remembered between calls: the handler is asked afresh each time, and without a
// handler the answer is false. A handler that wants to stop the import has to keep answering true,
// because ImportVariations returns without passing its answer on and DoImport then asks again.
bool TOpenTypeImporter::CheckAbort() {
  bool abort = false;
  if (OnCheckAbortEx)
    OnCheckAbortEx(*this, abort);
  return abort;
}

// The file is read into memory in full first, because the directory walk and the table loaders
// jump to arbitrary positions.
void TOpenTypeImporter::ImportFromFile(const std::string& aFilename) {
  TExceptionHandler::StoreInfo("FileOpen.Font", aFilename);
  TMemoryStream stream;
  stream.LoadFromFile(aFilename);
  stream.SetPosition(0);
  ImportFromStream(stream, TImportContext::Normal);
}

// A quick check on the file alone, without building any tables. It walks the directory records in
// order and succeeds at the first head record whose magic number matches; records after that one
// are not looked at. A record that cannot be read, or whose table runs past the end of the file,
// makes the answer false at once.
bool TOpenTypeImporter::IsValidTrueType(const std::string& aFilename) {
  std::ifstream file(aFilename, std::ios::binary);
  if (!file)
    return false;
  file.seekg(0, std::ios::end);
  const int64_t size = file.tellg();
  // Reads up to four bytes at an absolute position and joins them high byte first, so the result
  // does not depend on the host's byte order: bytes 00 0A give 10. A short read returns false and
  // leaves aValue as it was.
  auto read = [&](int64_t aPosition, int aBytes, uint32_t& aValue) {
    uint8_t bytes[4] = {};
    file.seekg(aPosition);
    if (!file.read(reinterpret_cast<char*>(bytes), aBytes))
      return false;
    aValue = 0;
    for (int i = 0; i < aBytes; ++i)
      aValue = (aValue << 8) | bytes[i];
    return true;
  };
  uint32_t numTables = 0;
  // The header takes 12 bytes, with the table count in the two bytes at offset 4. A failed size
  // query gives -1 and also ends here.
  if (size < 12 || !read(4, 2, numTables) || numTables == 0)
    return false;
  for (uint32_t i = 0; i < numTables; ++i) {
    // Records are 16 bytes each: tag at 0, checksum at 4, offset at 8, length at 12. Record 2
    // starts at 12 + 32 = 44.
    const int64_t record = 12 + 16 * int64_t(i);
    uint32_t tag = 0, offset = 0, length = 0;
    if (!read(record, 4, tag) || !read(record + 8, 4, offset) || !read(record + 12, 4, length))
      return false;
    // Added in 64 bits, since offset and length together can exceed 32 bits.
    if (int64_t(offset) + length > size)
      return false;
    if (tag == 0x68656164) {  // 'head'
      uint32_t magic = 0;
      if (!read(int64_t(offset) + 12, 4, magic))
        return false;
      if (magic == kHeadMagic)
        return true;
    }
  }
  return false;
}

// Starts at the stream's current position, which need not be 0: a member of a font collection has
// its directory further in. Errors raised by the import are noted with TExceptionHandler and then
// passed on, so the caller still has to handle them.
void TOpenTypeImporter::ImportFromStream(TStream& aStream, TImportContext aContext) {
  if (aStream.Position() >= aStream.Size())
    RaiseFontException("Stream is empty!");
  try {
    DoImport(aStream, aContext);
  } catch (const Exception& e) {
    TExceptionHandler::StoreInfo("TOpenTypeImporter.ImportFromStream", e.Message());
    throw;
  } catch (const std::exception& e) {
    TExceptionHandler::StoreInfo("TOpenTypeImporter.ImportFromStream", e.what());
    throw;
  }
}

// Walks the directory twice over the same records, first for the tables named by IsFirstPassTag
// and then for the others. Each record is handled in exactly one pass, so the handled count
// reaches numTables and the progress ends at 20. Table offsets count from the start of the stream,
// while the records themselves are found relative to the directory's start.
void TOpenTypeImporter::ReadTableDirectory(TStream& aStream) {
  const int64_t start = aStream.Position();
  const int64_t size = aStream.Size();
  // Kept as read; ImportOutlines later uses it to decide between glyf and CFF outlines.
  fVersion = TFixedRec::FromPattern(ReadUInt32BE(aStream));
  const uint16_t declared = ReadUInt16BE(aStream);
  // Records the stream does not hold are not walked.
  const int32_t numTables = static_cast<int32_t>(std::min<int64_t>(declared, std::max<int64_t>(0, size - start - 12) / 16));
  if (numTables == 0)
    return;
  const int64_t recordsEnd = start + 12 + 16 * int64_t(numTables);
  int32_t handled = 0;
  for (int pass = 1; pass <= 2; ++pass)
    for (int32_t i = 0; i < numTables; ++i) {
      // Set anew for each record, because loading the previous table moved the stream.
      aStream.SetPosition(start + 12 + 16 * int64_t(i));
      const std::string tag = ReadTag(aStream);
      if (IsFirstPassTag(tag) != (pass == 1))
        continue;
      // Steps over the checksum, which is not verified.
      ReadUInt32BE(aStream);
      const uint32_t offset = ReadUInt32BE(aStream);
      uint32_t length = ReadUInt32BE(aStream);
      ++handled;
      // A table inside the directory's own header and records, or past
      // the stream, is no table of this font. (Tables of a collection may
      // lie before its member's directory.)
      if ((offset >= start && offset < recordsEnd) || offset < 12 || int64_t(offset) > size) {
        TWarningCollector::AddFmt("Invalid table offset: %d", {int64_t(offset)});
      } else {
        // A table that runs past the end is shortened instead of refused: offset 900 and length
        // 300 in a stream of 1000 bytes give a length of 100.
        if (int64_t(offset) + length > size)
          length = static_cast<uint32_t>(size - offset);
        aStream.SetPosition(offset);
        LoadTable(aStream, tag, length);
      }
      DoProgress(static_cast<int32_t>(std::lround(double(handled) / numTables * 20)));
    }
  // Runs before DoImport looks for the required tables, so those dropped here as empty are treated
  // as missing.
  fFontTables->RemoveEmptyTables();
}

// Picks the table class by tag, gives it the values it needs from tables already loaded, adds it
// to fFontTables and lets it read its own bytes. The stream must stand at the table's first byte.
// Dropped tags, and unknown ones unless OptionAllowUnknownTables is set, return without a warning.
void TOpenTypeImporter::LoadTable(TStream& aStream, std::string_view aTag, uint32_t aLength) {
  std::unique_ptr<TFontTable> table;
  TFontTables& tables = *fFontTables;
  if (aTag == "cmap") {
    auto cmap = std::make_unique<TTableCmap>();
    if (auto* maxp = tables.Table<TTableMaxp>("maxp"))
      cmap->InitializeNumGlyphs(maxp->fNumGlyphs);
    table = std::move(cmap);
  } else if (aTag == "head") {
    table = std::make_unique<TTableHead>();
  } else if (aTag == "hhea") {
    table = std::make_unique<TTableHhea>();
  } else if (aTag == "maxp") {
    table = std::make_unique<TTableMaxp>();
  } else if (aTag == "vhea") {
    table = std::make_unique<TTableVhea>();
  } else if (aTag == "OS/2") {
    table = std::make_unique<TTableOS_2>();
  } else if (aTag == "meta") {
    table = std::make_unique<TTableMeta>();
  } else if (aTag == "gasp") {
    table = std::make_unique<TTableGasp>();
  } else if (aTag == "hmtx" || aTag == "vmtx") {
    std::unique_ptr<TTableMtxBase> mtx;
    if (aTag == "hmtx")
      mtx = std::make_unique<TTableHmtx>();
    else
      mtx = std::make_unique<TTableVmtx>();
    // hmtx takes its count of full entries from hhea, vmtx from vhea. If that header table is
    // absent the count is not set here.
    if (auto* hea = tables.Table<TTableHheaBase>(aTag == "hmtx" ? "hhea" : "vhea"))
      mtx->SetNumberOfLongMetrics(hea->NumberOfMetrics);
    if (auto* maxp = tables.Table<TTableMaxp>("maxp"))
      mtx->InitializeNumGlyphs(maxp->fNumGlyphs);
    table = std::move(mtx);
  } else if (aTag == "loca") {
    if (!OutlinesNeeded)
      return;
    auto loca = std::make_unique<TTableLoca>();
    if (auto* head = tables.Table<TTableHead>("head")) {
      loca->indexToLocFormat = head->IndexToLocFormat;
      // The loca table holds one offset more than there are glyphs, in 2-byte units for format 0
      // and 4-byte units otherwise. A length of 10 in the short format gives 10 / 2 - 1 = 4
      // glyphs, and a length of 20 in the long format gives 4 as well. An empty table would give
      // -1 and is set to 0. The count follows the table's length, and a different count in maxp
      // brings a warning.
      loca->NumGlyphs = static_cast<int32_t>(head->IndexToLocFormat == 0 ? int64_t(aLength) / 2 - 1 : int64_t(aLength) / 4 - 1);
      if (loca->NumGlyphs < 0)
        loca->NumGlyphs = 0;
      auto* maxp = tables.Table<TTableMaxp>("maxp");
      if (maxp != nullptr && maxp->fNumGlyphs != loca->NumGlyphs)
        TWarningCollector::AddFmt("numglyphs loca (%d) and maxp (%d) are different.",
                                  {loca->NumGlyphs, int32_t(maxp->fNumGlyphs)});
    }
    table = std::move(loca);
  } else if (aTag == "glyf") {
    if (!OutlinesNeeded)
      return;
    table = std::make_unique<TTableGlyf>();
  } else if (aTag == "post") {
    table = std::make_unique<TTablePost>();
  } else if (aTag == "name") {
    table = std::make_unique<TTableName>();
  } else if (aTag == "kern") {
    table = std::make_unique<TTableKern>();
  } else if (aTag == "CFF ") {
    auto cff = std::make_unique<TTableCFF>();
    if (auto* head = tables.Table<TTableHead>("head"))
      cff->UnitsPerEm = head->fUnitsPerEm;
    table = std::move(cff);
  } else if (aTag == "CFF2") {
    table = std::make_unique<TTableCFF2>();
  } else if (aTag == "GSUB") {
    table = std::make_unique<TTableGSUB>();
  } else if (aTag == "GPOS") {
    table = std::make_unique<TTableGPOS>();
  } else if (aTag == "GDEF") {
    table = std::make_unique<TTableGDEF>();
  } else if (aTag == "fvar") {
    table = std::make_unique<TTableFvar>();
  } else if (aTag == "avar") {
    table = std::make_unique<TTableAvar>();
  } else if (aTag == "gvar") {
    table = std::make_unique<TTableGvar>();
  } else if (aTag == "HVAR") {
    table = std::make_unique<TTableHVAR>();
  } else if (aTag == "MVAR") {
    table = std::make_unique<TTableMVAR>();
  } else if (aTag == "STAT") {
    table = std::make_unique<TTableSTAT>();
  } else if (aTag == "VVAR") {
    table = std::make_unique<TTableVVAR>();
  } else if (aTag == "COLR") {
    table = std::make_unique<TTableCOLR>();
  } else if (aTag == "CPAL") {
    table = std::make_unique<TTableCPAL>();
  } else if (aTag == "SVG ") {
    table = std::make_unique<TTableSVG>();
  } else if (aTag == "TSIV") {
    table = std::make_unique<TTableTSIV>();
  } else if (aTag == "cvt " || aTag == "fpgm" || aTag == "prep") {
    // Hinting programs and control values are not interpreted by the importer;
    // MoveRawTablesToContainer later hands them to the container.
    table = std::make_unique<TTableHinting>(aTag);
  } else if (IsDroppedTag(aTag)) {
    return;
  } else if (OptionAllowUnknownTables) {
    table = std::make_unique<TTableUnknown>(aTag);
  } else {
    return;
  }
  // The first table of a tag wins; a later one is reported and discarded unread.
  if (tables.TableByName(aTag) != nullptr) {
    TWarningCollector::AddFmt("Duplicate font table: %s", {aTag});
    return;
  }
  // The reference stays valid after the move, since only ownership passes to the list. The table
  // is in the list before it is read.
  TFontTable& added = *table;
  tables.Add(std::move(table));
  // Limits the loader to this table's bytes, so that its positions count from the table's start
  // and its reads do not run on into the next table.
  TSubStream window(aStream, static_cast<uint32_t>(aStream.Position()), aLength);
  try {
    added.LoadFromStream(window);
  } catch (const Exception& e) {
    // A table that fails to load ends the whole import: the fault is recorded with its tag and the
    // exception goes on to ImportFromStream. This is stricter than the glyph loops, which record a
    // fault and continue.
    fFaults.push_back({std::string(aTag), -1, e.Message()});
    throw;
  } catch (const std::exception& e) {
    fFaults.push_back({std::string(aTag), -1, e.what()});
    throw;
  }
}

// Runs the import steps in their fixed order. An abort at any CheckAbort returns normally, without
// an exception, and leaves the container holding what was imported so far; the old content is
// already gone by then. A missing head or maxp table raises an exception.
void TOpenTypeImporter::DoImport(TStream& aStream, TImportContext aContext) {
  fProgressActivity = "Loading Font...";
  DoProgress(1);
  bool generateNames = FixGlyphNames == fgnAlways;
  std::unique_ptr<TVarImporter> varImporter;
  // Opened before ClearAll, so clearing and filling the container fall within one update.
  TUpdateBracket bracket(fFontContainer);
  fFaults.clear();
  TWarningCollector::Clear();
  fFontContainer.ClearAll();

  ReadTableDirectory(aStream);
  TFontTables& tables = *fFontTables;
  if (tables.Table<TTableHead>("head") == nullptr)
    RaiseFontException("The font is not valid, as the head table is missing.");
  auto* maxp = tables.Table<TTableMaxp>("maxp");
  if (maxp == nullptr)
    RaiseFontException("The font is not valid, as the maxp table is missing.");
  if (auto* post = tables.Table<TTablePost>("post")) {
    // Masked so that the count compares as an unsigned 16-bit number. A difference from maxp is
    // only a warning, as names are looked up glyph by glyph.
    const int32_t names = post->NumberOfEntries() & 0xFFFF;
    if (names != 0 && names != maxp->fNumGlyphs)
      TWarningCollector::AddFmt("Post numberOfGlyphs (%d) does not equal Maxp numGlyphs (%d).",
                                {names, int32_t(maxp->fNumGlyphs)});
  }
  if (CheckAbort())
    return;
  // The glyphs must exist before ImportCharacters, which drops mappings to indexes at or beyond
  // the container's count.
  fFontContainer.SetGlyphCount(maxp->fNumGlyphs);
  ImportCharacters();
  // Comes after ImportCharacters, which sets fLastResort from the cmap.
  ImportGlobalMetrics(tables, fFontContainer.GlobalMetrics(), fLastResort);
  // For a project, the variation tables are taken out before anything reads them. The lookups of
  // fvar below and of the other tags in ImportVariations then find nothing and do no work.
  if (aContext == TImportContext::FromProject)
    for (const char* tag : {"avar", "cvar", "fvar", "gvar", "HVAR", "MVAR", "STAT", "VVAR"})
      tables.DeleteTableByName(tag);
  MoveRawTablesToContainer();
  ImportGasp(tables, fFontContainer.GaspRanges());
  varImporter = std::make_unique<TVarImporter>(fFontContainer);
  if (auto* fvar = tables.Table<TTableFvar>("fvar")) {
    fvar->Stream().SetPosition(0);
    varImporter->LoadFromStreamFvar(fvar->Stream());
  }
  // The default instance has to exist before ImportVarInstances writes the OS/2 style values into
  // it, and it comes after fvar so that the instances defined there are already loaded.
  fFontContainer.ForceDefaultInstance();
  ImportVarInstances();
  {
    TFontMaster& master = *fFontContainer.FontMasters().DefaultMaster();
    bool hasVertical = false;
    ImportVariationMetrics(tables, master.Metrics(), master.MetricsEx(), hasVertical);
    fFontContainer.SetIncludesVertical(hasVertical);
  }
  ImportOutlines();
  if (CheckAbort())
    return;
  // With AllowNonZeroOffset the metrics are instead set near the end of this method, after the
  // variations and by a different initialiser.
  if (!AllowNonZeroOffset)
    ImportMetrics();
  if (CheckAbort())
    return;
  ImportVariations(*varImporter);
  if (CheckAbort())
    return;
  varImporter.reset();
  // This context ends here, so colour, features, glyph names, the name table and kerning are not
  // imported for it.
  if (aContext == TImportContext::ForWoffExport)
    return;
  ImportColor();
  fFontContainer.UpdateIndexes();
  ImportOpenTypeFeatures();
  if (CheckAbort())
    return;
  // fFontWasCFF is known only after ImportOutlines, hence the late decision. In automatic mode,
  // names are generated for a glyf font whose post table is absent or has no entries; a CFF or
  // CFF2 font keeps the names it has. The mode fgnAlways set the flag at the start, whatever the
  // font or context.
  if (FixGlyphNames == fgnAuto && aContext == TImportContext::Normal && !fFontWasCFF && !HasPostscriptNames())
    generateNames = true;
  if (generateNames)
    fFontContainer.AutoNameGlyphs();
  if (CheckAbort())
    return;
  if (aContext == TImportContext::Normal) {
    // Follows the import of features and variations, since the name records are handed to the
    // feature parameters, axes, instances and style attributes that those steps created.
    ImportNaming();
    ImportKernTable();
  }
  if (CheckAbort())
    return;
  if (AllowNonZeroOffset) {
    auto* hmtx = tables.Table<TTableHmtx>("hmtx");
    auto* vmtx = tables.Table<TTableVmtx>("vmtx");
    TFontMaster& master = *fFontContainer.FontMasters().DefaultMaster();
    for (int32_t g = 0; g < fFontContainer.Count(); ++g) {
      TGlyphLayerMaster* layer = fFontContainer.Glyphs(g).Layers().FindByMaster(master);
      // Layers exist only if ImportOutlines added them; with OutlinesNeeded off there may be none.
      if (layer == nullptr)
        continue;
      // Glyphs beyond the end of a metrics table keep the metrics they have.
      if (hmtx != nullptr && g < hmtx->Count())
        layer->Metrics().InitMetricsRC13(hmtx->GetHorizontalMetricsLeftSide(g), hmtx->GetHorizontalMetricsWidth(g));
      if (vmtx != nullptr && g < vmtx->Count())
        layer->Metrics().InitVerticalMetrics(vmtx->GetVerticalMetricsTopSide(g), vmtx->GetVerticalMetricsHeight(g));
    }
  }
  if (CheckAbort())
    return;
  fFontContainer.ProcessFontMasters();
}

// Maps code points and variation sequences to glyphs. It also sets fLastResort and the container's
// symbol flag, which ImportGlobalMetrics and ImportNaming use later, so it has to run before both.
void TOpenTypeImporter::ImportCharacters() {
  auto* cmap = fFontTables->Table<TTableCmap>("cmap");
  if (cmap == nullptr)
    return;
  bool glyph0IsNotdef = true;
  if (auto* post = fFontTables->Table<TTablePost>("post")) {
    const std::string name = post->GetPostScriptName(0);
    // Without a post table, or with no name for glyph 0, that glyph is taken to be .notdef; only a
    // different name says otherwise.
    glyph0IsNotdef = name.empty() || name == ".notdef";
  }
  const TCmapImportResult result = ImportCmap(*cmap, fFontContainer.Count(), glyph0IsNotdef);
  fLastResort = result.LastResort;
  if (result.IsSymbol)
    fFontContainer.SetIsSymbol(true);
  for (const auto& character : result.Characters)
    if (character.GlyphIndex >= 0 && character.GlyphIndex < fFontContainer.Count())
      fFontContainer.AddCharacter(character.Codepoint, character.GlyphIndex);
  // The first entry for a pair of base and selector is kept, and repeats are skipped.
  for (const TVariationSequence& sequence : result.Sequences)
    if (sequence.GlyphIndex >= 0 && sequence.GlyphIndex < fFontContainer.Count() &&
        !fFontContainer.UniVarSequences().Exists(sequence.Base, sequence.Selector))
      fFontContainer.UniVarSequences().AddSequence(sequence.Base, sequence.Selector,
                                                   fFontContainer.Glyphs(sequence.GlyphIndex));
}

// Takes the tables that are kept as raw data out of fFontTables and gives the container copies.
// Both loops count down, so that removing entry i does not move the entries still to be visited.
// The extracted table is freed at the end of its turn, so pointers to it must not be kept.
void TOpenTypeImporter::MoveRawTablesToContainer() {
  TFontTables& tables = *fFontTables;
  for (int32_t i = tables.Count() - 1; i >= 0; --i)
    if (dynamic_cast<TTableUnknown*>(&tables.Items(i)) != nullptr) {
      std::unique_ptr<TFontTable> table = tables.Extract(i);
      fFontContainer.UnknownTables().AddCopy(*table);
    }
  for (int32_t i = tables.Count() - 1; i >= 0; --i)
    if (dynamic_cast<TTableHinting*>(&tables.Items(i)) != nullptr) {
      std::unique_ptr<TFontTable> table = tables.Extract(i);
      fFontContainer.HintingTables().AddCopy(*table);
    }
}

void TOpenTypeImporter::ImportVarInstances() {
  auto* os2 = fFontTables->Table<TTableOS_2>("OS/2");
  if (os2 == nullptr)
    return;
  const TOS2StyleValues values = os2->VarInstanceValues();
  TVarInstance& instance = fFontContainer.GetDefaultVarInstance();
  instance.WeightClass = values.usWeightClass;
  instance.WidthClass = values.usWidthClass;
  instance.FamilyClass = values.sFamilyClass;
  instance.Panose = values.Panose;
  instance.Selection = values.fsSelection;
}

// Gives each glyph a layer for the default master and fills it from glyf, CFF or CFF2 data. The
// tables present decide first: with loca and glyf both there, the font is read as glyf even if its
// version number is unexpected, which brings only a warning. Otherwise the version must be OTTO,
// or the import fails.
void TOpenTypeImporter::ImportOutlines() {
  auto* maxp = fFontTables->Table<TTableMaxp>("maxp");
  if (!OutlinesNeeded)
    return;
  TFontMaster& master = *fFontContainer.FontMasters().DefaultMaster();
  // Both outline readers use the result of FindByMaster without a null check, so the layers have
  // to be added first.
  for (int32_t g = 0; g < fFontContainer.Count(); ++g)
    fFontContainer.Glyphs(g).Layers().AddMaster(master);
  if (fFontTables->TableByName("loca") != nullptr && fFontTables->TableByName("glyf") != nullptr) {
    if (fVersion.Pattern() != kVersionTrueType) {
      TWarningCollector::AddFmt("Unknown font format (version number %d.%d).",
                                {int32_t(fVersion.Major), int32_t(fVersion.Minor)});
      fVersion.Major = 1;
    }
    ImportGlyfOutlines();
  } else if (fVersion.Pattern() == kVersionOTTO || fVersion.Pattern() == kVersionOTTOReversed) {
    fVersion = TFixedRec::FromPattern(kVersionOTTO);
    ImportCFFOutlines();
    // Set for CFF2 as well. ImportMetrics then takes only the widths from hmtx, and DoImport does
    // not generate glyph names in automatic mode.
    fFontWasCFF = true;
  } else {
    RaiseFontExceptionFmt("The font contains an unknown sfnt version (version number %d.%d).",
                          {int32_t(fVersion.Major), int32_t(fVersion.Minor)});
  }
  (void)maxp;
  // Waits until all outlines are loaded, because a composite glyph can refer to a component with a
  // higher index than its own.
  fFontContainer.InitCompositeConnections();
  for (int32_t g = 0; g < fFontContainer.Count(); ++g) {
    TGlyphLayers& layers = fFontContainer.Glyphs(g).Layers();
    if (!layers.HasComponents())
      continue;
    if (TGlyphLayerMaster* layer = layers.FindByMaster(master))
      layer->Outline().FixAllNotAreXYValues();
  }
}

// Loads each glyph from the byte range between two neighbouring loca offsets. A damaged glyph does
// not stop the import: its outline is cleared, the fault is recorded with its index and the loop
// continues. Missing loca, glyf, maxp or hmtx tables do stop it, while post is optional and only
// supplies names.
void TOpenTypeImporter::ImportGlyfOutlines() {
  TExceptionHandler::StoreInfo("RetrieveOutlines", "GLYF");
  auto* loca = fFontTables->Table<TTableLoca>("loca");
  auto* glyf = fFontTables->Table<TTableGlyf>("glyf");
  auto* maxp = fFontTables->Table<TTableMaxp>("maxp");
  auto* hmtx = fFontTables->Table<TTableHmtx>("hmtx");
  if (loca == nullptr || glyf == nullptr || maxp == nullptr || hmtx == nullptr)
    RaiseFontException("The font is not valid, as maxp, glyf, loca, post and/ or hmtx table(s) are missing!");
  auto* post = fFontTables->Table<TTablePost>("post");
  TFontMaster& master = *fFontContainer.FontMasters().DefaultMaster();
  TMemoryStream& data = glyf->Stream();
  const int32_t count = std::min<int32_t>(maxp->fNumGlyphs, fFontContainer.Count());
  // Glyph g ends at offset g + 1, so 101 offsets serve 100 glyphs. Glyphs past that get 0 for both
  // ends, which reads as an empty glyph.
  const int32_t locaGlyphs = std::max(0, loca->Count() - 1);
  for (int32_t g = 0; g < count; ++g) {
    TGlyphContainer& glyph = fFontContainer.Glyphs(g);
    const int64_t begin = g < locaGlyphs ? loca->Get(g) : 0;
    const int64_t end = g < locaGlyphs ? loca->Get(g + 1) : 0;
    // Equal offsets are the normal form of a glyph without an outline, such as a space, and bring
    // no warning.
    if (begin != end) {
      // A range that runs backwards or past the glyf data is reported, and the glyph stays without
      // an outline.
      if (end >= begin && end <= data.Size()) {
        TGlyphLayerMaster& layer = *glyph.Layers().FindByMaster(master);
        glyph.States.Include(gsLoading);
        try {
          layer.Outline().LoadFromGlyfStream(data, g, begin, end);
        } catch (const Exception& e) {
          // Removes whatever was read before the failure, so that no half-built outline remains.
          layer.Outline().Clear();
          fFaults.push_back({"glyf", g, e.Message()});
        } catch (const std::bad_alloc&) {
          layer.Outline().Clear();
          fFaults.push_back({"glyf", g, "Out of memory"});
        }
        glyph.States.Exclude(gsLoading);
      } else {
        TWarningCollector::AddFmt("[fixed] Glyph index %d offsets not correct: GlyphOffsetBegin %d GlyphOffsetEnd %d",
                                  {g, begin, end});
      }
    }
    if (post != nullptr)
      glyph.SetName(post->GetPostScriptName(g));
    // For glyph 50 of 200 this gives 20 + 50 / 200 * 80 = 40.
    DoProgress(20 + static_cast<int32_t>(std::lround(double(g) / count * 80)));
  }
}

// Uses the CFF table when cmap, post and hmtx are there too, and otherwise falls back to CFF2,
// which needs none of these. With neither possible the import fails. In the CFF loop a glyph fault
// is recorded and the loop goes on, as in ImportGlyfOutlines.
void TOpenTypeImporter::ImportCFFOutlines() {
  TExceptionHandler::StoreInfo("RetrieveOutlines", "CFF");
  auto* cmap = fFontTables->Table<TTableCmap>("cmap");
  auto* cff = fFontTables->Table<TTableCFF>("CFF ");
  auto* post = fFontTables->Table<TTablePost>("post");
  auto* hmtx = fFontTables->Table<TTableHmtx>("hmtx");
  if (cmap != nullptr && cff != nullptr && post != nullptr && hmtx != nullptr) {
    TFontMaster& master = *fFontContainer.FontMasters().DefaultMaster();
    TUpdateBracket bracket(fFontContainer);
    // The smaller of the two counts, so neither the container nor the CFF table is asked for a
    // glyph it does not have.
    const int32_t count = std::min(fFontContainer.Count(), cff->GlyphCount());
    for (int32_t g = 0; g < count; ++g) {
      TGlyphContainer& glyph = fFontContainer.Glyphs(g);
      TGlyphLayerMaster& layer = *glyph.Layers().FindByMaster(master);
      glyph.States.Include(gsLoading);
      try {
        cff->GetGlyphOutlines(g, cmap, layer);
      } catch (const Exception& e) {
        layer.Outline().Clear();
        fFaults.push_back({"CFF ", g, e.Message()});
      } catch (const std::bad_alloc&) {
        // Memory running out on one glyph is that glyph's fault.
        layer.Outline().Clear();
        fFaults.push_back({"CFF ", g, "Out of memory"});
      }
      glyph.States.Exclude(gsLoading);
      std::string name = post->GetPostScriptName(g);
      // The post name comes first; the name stored in the CFF table fills in where post has none.
      if (name.empty())
        name = cff->GetGlyphName(g);
      glyph.SetName(name);
      DoProgress(20 + static_cast<int32_t>(std::lround(double(g) / count * 80)));
    }
  } else if (auto* cff2 = fFontTables->Table<TTableCFF2>("CFF2")) {
    TCFF2Importer importer(fFontContainer);
    cff2->Stream().SetPosition(0);
    // Copies the importer's glyph faults to fFaults. It is called on success and on failure alike,
    // so faults found before a fatal error are kept and stand ahead of the error for the table
    // itself.
    auto glyphFaults = [&] {
      for (const TCFF2Importer::TGlyphFault& fault : importer.GlyphFaults())
        fFaults.push_back({"CFF2", fault.Glyph, fault.Text});
    };
    try {
      importer.LoadFromCFF2Table(cff2->Stream());
    } catch (const Exception& e) {
      glyphFaults();
      fFaults.push_back({"CFF2", -1, e.Message()});
      throw;
    }
    glyphFaults();
  } else {
    RaiseFontException("The font is not valid, as maxp, CFF, CFF2, post and/ or hmtx table(s) are missing!");
  }
}

// Sets advances and side bearings of the default master's layers, after ImportOutlines has created
// them. Glyphs beyond the end of hmtx or vmtx are left as they are.
void TOpenTypeImporter::ImportMetrics() {
  auto* hmtx = fFontTables->Table<TTableHmtx>("hmtx");
  auto* vmtx = fFontTables->Table<TTableVmtx>("vmtx");
  // A CFF2 font may come without 'hmtx': its glyphs keep the advances the
  // outlines gave them.
  if (hmtx == nullptr)
    return;
  // Widths alone are taken for CFF outlines and when bit 1 of the global flags is set: flags 3 & 2
  // gives 2, so width only, while flags 1 & 2 gives 0, so the left side bearing is used too.
  const bool widthOnly = fFontWasCFF || (fFontContainer.GlobalMetrics().Flags & 2) != 0;
  TFontMaster& master = *fFontContainer.FontMasters().DefaultMaster();
  for (int32_t g = 0; g < fFontContainer.Count(); ++g) {
    TGlyphLayerMaster* layer = fFontContainer.Glyphs(g).Layers().FindByMaster(master);
    if (layer == nullptr)
      continue;
    if (g < hmtx->Count()) {
      if (widthOnly)
        layer->Metrics().InitAW(hmtx->GetHorizontalMetricsWidth(g));
      else
        layer->Metrics().InitHmtxMetrics(hmtx->GetHorizontalMetricsLeftSide(g), hmtx->GetHorizontalMetricsWidth(g));
    }
    if (vmtx != nullptr && g < vmtx->Count())
      layer->Metrics().InitVerticalMetrics(vmtx->GetVerticalMetricsTopSide(g), vmtx->GetVerticalMetricsHeight(g));
  }
  // A loop of its own, so that no layer is processed before the metrics loop has been through all
  // glyphs.
  for (int32_t g = 0; g < fFontContainer.Count(); ++g)
    if (TGlyphLayerMaster* layer = fFontContainer.Glyphs(g).Layers().FindByMaster(master))
      layer->ProcessHorDiff();
}

// Feeds the variation tables to the importer in a fixed order, with the masters instantiated only
// after gvar, avar, STAT and MVAR have been read. A table that is absent is skipped. On an abort
// the method simply returns, and DoImport checks again right after the call.
void TOpenTypeImporter::ImportVariations(TVarImporter& aVarImporter) {
  TFontTables& tables = *fFontTables;
  // Rewinds the table, passes it to the given reader and returns whether to abort. Since the calls
  // are joined with ||, the first true result keeps the remaining tables from being read.
  auto run = [&](const char* aTag, void (TVarImporter::*aReader)(TStream&)) {
    if (auto* table = dynamic_cast<TStreamTable*>(tables.TableByName(aTag))) {
      table->Stream().SetPosition(0);
      (aVarImporter.*aReader)(table->Stream());
    }
    return CheckAbort();
  };
  if (run("gvar", &TVarImporter::LoadFromStreamGvar) || run("avar", &TVarImporter::LoadFromStreamAvar) ||
      run("STAT", &TVarImporter::LoadFromStreamSTAT) || run("MVAR", &TVarImporter::LoadFromStreamMVAR))
    return;
  aVarImporter.InstantiateMasters();
  ImportItalicAngles(fFontContainer);
  if (CheckAbort())
    return;
  // Needed for CFF2 because its outlines carry no metric variations; in a glyf font, gvar varies
  // the metrics through the phantom points.
  if (tables.TableByName("CFF2") != nullptr)
    if (run("HVAR", &TVarImporter::LoadFromStreamHVAR) || run("VVAR", &TVarImporter::LoadFromStreamVVAR))
      return;
}

// Palettes are written straight into the container, whereas colour layers and SVG documents are
// collected in the result first and added from there.
void TOpenTypeImporter::ImportColor() {
  TColorImportResult result;
  ImportColorData(*fFontTables, fFontContainer.Count(), fFontContainer.Palettes(), result);
  for (const auto& layer : result.Layers)
    fFontContainer.AddColorLayer(layer.BaseGlyph, layer.LayerGlyph, layer.PaletteEntry);
  for (const auto& svg : result.SvgDocuments) {
    TMemoryStream document;
    if (!svg.Document.empty())
      document.WriteBuffer(svg.Document.data(), int64_t(svg.Document.size()));
    // Writing left the position at the end; the glyph reads the document from its start.
    document.SetPosition(0);
    fFontContainer.Glyphs(svg.Glyph).ColorSVGDocumentFromStream(document, document.Size());
  }
}

// Rebuilds the feature set from GDEF, GSUB and GPOS. It clears the model first, so anything that
// adds features, such as ImportKernTable, has to run after it.
void TOpenTypeImporter::ImportOpenTypeFeatures() {
  TOpenTypeFeatureSet& model = fFontContainer.FeatureSet();
  model.Clear(true);
  model.SetIsReadOnly(IsReadOnly);
  // GDEF first: the glyph classes, the attach and filter classes and the
  // item variation store must be there when lookups are read. A table that
  // cannot be read to its end keeps what was read of it; the fault is
  // noted and the other tables are still read.
  auto read = [&](const char* aTag, const auto& aRead) {
    auto* table = fFontTables->Table<TTableOTBase>(aTag);
    if (table == nullptr || table->Data().Size() == 0)
      return;
    table->Data().SetPosition(0);
    try {
      aRead(table->Data());
    } catch (const EOTLFTableReaderException& e) {
      fFaults.push_back({aTag, -1, e.Message()});
    } catch (const EFeatureSetException& e) {
      fFaults.push_back({aTag, -1, e.Message()});
    }
  };
  read("GDEF", [&](TStream& aStream) { TGDEFOpenTypeFeatureSetReader(model).LoadFromStream(aStream); });
  read("GSUB", [&](TStream& aStream) { TGSUBOpenTypeFeatureSetReader(model).LoadFromStream(aStream); });
  read("GPOS", [&](TStream& aStream) { TGPOSOpenTypeFeatureSetReader(model).LoadFromStream(aStream); });
  // A font opened for display keeps its model exactly as read.
  if (IsReadOnly)
    return;
  model.PrepareAfterLoad();
  model.BeginUpdate();
  try {
    // Enclosed in an update of the model, which the handler closes before passing an exception on,
    // so that the model is not left in the updating state.
    model.CreatePrettyNamesEx(true, true);
  } catch (...) {
    model.EndUpdate();
    throw;
  }
  model.EndUpdate();
  model.MarkGlyphFlags(true);
  for (int32_t g = 0; g < fFontContainer.Count(); ++g) {
    TGlyphContainer& glyph = fFontContainer.Glyphs(g);
    // Comes last because the glyph types and the computed component count depend on the features
    // just read and on the flags set by MarkGlyphFlags.
    if (glyph.OTType() == gotLigature)
      glyph.SetLigaCompCount(glyph.LigaCompCountCalc);
  }
}

// Copies the listed name IDs into the container's name lists, then offers all Windows records of
// one encoding to the parts of the model that refer to names by ID.
void TOpenTypeImporter::ImportNaming() {
  auto* name = fFontTables->Table<TTableName>("name");
  if (name == nullptr)
    return;
  const bool symbol = fFontContainer.IsSymbol();
  for (int32_t nameID : kImportedNameIDs)
    if (TSingleNameList* list = fFontContainer.GetSingleNameListByNameID(nameID))
      name->FillSingleNameList(*list, uint16_t(nameID), symbol);
  // The records the feature parameters, axes, instances and STAT values refer to.
  TFeatureParams& params = fFontContainer.FeatureSet().FeatureParams();
  // A symbol font stores its Windows names under encoding 0, others under encoding 1. The flag
  // comes from the cmap, through ImportCharacters.
  if (TNamePlatformList* windows = name->GetPlatform(3, symbol ? 0 : 1))
    for (int32_t l = 0; l < windows->Count(); ++l) {
      TNameLanguageList& language = windows->Get(l);
      for (int32_t n = 0; n < language.Count(); ++n) {
        const TNameField& field = language.Get(n);
        params.ProcessNaming(language.LanguageID, field.NameID, field.NameString);
        fFontContainer.VariationAxes().ProcessNaming(language.LanguageID, field.NameID, field.NameString);
        fFontContainer.VarInstances().ProcessNaming(language.LanguageID, field.NameID, field.NameString);
        fFontContainer.StyleAttributes().ProcessNaming(language.LanguageID, field.NameID, field.NameString);
      }
    }
  fFontContainer.FixFontNames();
}

// Converts the legacy kern table into a GPOS lookup and lets AddKernFeature decide whether it is
// used. It must follow ImportOpenTypeFeatures, which clears the model and reads the GPOS kerning
// that the decision depends on.
void TOpenTypeImporter::ImportKernTable() {
  TOpenTypeFeatureSet& features = fFontContainer.FeatureSet();
  features.BeginUpdate();
  try {
    if (auto* kern = fFontTables->Table<TTableKern>("kern")) {
      fLegacyKern = true;
      TKerningConverter().KernToGPOS(features, *kern);
    }
    AddKernFeature();
  } catch (...) {
    features.EndUpdate();
    throw;
  }
  features.EndUpdate();
}

// Settles between the font's own GPOS kerning and the lookup converted from the kern table, which
// it recognises by name alone; kName must therefore match the name the converter gives. Without a
// converted lookup the method changes nothing in the feature set.
void TOpenTypeImporter::AddKernFeature() {
  TOpenTypeFeatureSet& features = fFontContainer.FeatureSet();
  constexpr std::string_view kName = "KerningFromKernTable";
  const TOpenTypeFeatureTagRec kern = TOpenTypeFeatureTagRec::FromTag("kern");
  TOpenTypeFeatureArray array(features);
  // Narrows the array to kern features with GPOS lookups of type 2, pair adjustment. If no entry
  // is left, the font has no pair kerning of its own.
  array.RemoveGSUB();
  array.RemoveAllFeaturesExcept(kern.Signature);
  array.RemoveAllGPOSLookupsExcept(2);
  TAbstractFeatureSetLookup* converted = features.Lookups().FindByName(kName);
  if (array.Entries().Count() == 0) {
    if (!converted)
      return;
    // A lookup has no effect until a feature refers to it and a script and language lead to that
    // feature, so the whole chain is made here: the latn script, its language entry, a new kern
    // feature and the converted lookup.
    TOpenTypeFeatureLanguage& language = features.Scripts().ForceByEnum(LayoutTag("latn")).ForceLanguage(0);
    TOpenTypeFeature& feature = features.AddFeature(kern, false);
    feature.SetName(std::string(kName));
    language.Features().AddRef(feature);
    feature.Lookups().AddRef(*converted);
  } else if (converted) {
    // The font's own GPOS kerning wins over the legacy table.
    features.DeleteLookup(*converted);
  }
}

} // namespace qv::fontengine
