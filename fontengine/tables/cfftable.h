#pragma once
// The 'CFF ' table: a CFF font set (header, Name INDEX, Top DICT INDEX,
// String INDEX, global subroutines) of which the first font is read, its
// glyph outlines and names for the import, and the writer of a set of one
// non-CID font. 'CFF2' stays raw here; the CFF2 importer reads it.
#include "fontengine/base/fonttable.h"
#include "fontengine/base/types.h"
#include "fontengine/model/masters.h"
#include "fontengine/tables/cffcharstrings.h"
#include "fontengine/tables/cffobjects.h"
#include "fontengine/tables/tablestream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

class TBaseGlyphLayer;
class TFontContainer;
class TOutlineElements;
class TTableCmap;

// The streams of one entry's data while a font set is written.
class TCFFFontEntrySaveStreams : public TObjectEx {
public:
  TMemoryStream fCharSetStream, fCharStringStream, fEncodingStream, fSubroutineStream, fPrivateDictStream;
  void Rewind();
};

class TCFFFontSaveStreams {
public:
  TMemoryStream fNonStdStringStream, fSubrsGlobalStream;
  void Clear();
  void Rewind();
};

class TCFFFontEntry : public TCFFObject {
public:
  explicit TCFFFontEntry(TCFFFont* aParent);
  ~TCFFFontEntry() override;

  // Top and Private DICT values.
  double BlueScale = 0.039625;
  double BlueShift = 7;
  double BlueFuzz = 1;
  int32_t CharStringType = 2;
  std::string Copyright;
  int32_t DefaultWidthX = 0;
  bool IsCIDFont = false;
  // A Font DICT of an FDArray: only its Private DICT is read.
  bool IsFontDict = false;
  double ExpansionFactor = 0.06;
  std::string FamilyName;
  std::string Name;
  TIntRect FontBBox;
  bool ForceBold = false;
  std::string FullFontName;
  std::string Weight;
  int32_t NominalWidthX = 0;
  std::string Version;
  bool IsFixedPitch = false;
  double ItalicAngle = 0;
  int32_t UnderlinePosition = -100;
  int32_t UnderlineThickness = 50;
  // Rows (a c tx), (b d ty), (0 0 1): the FontMatrix as read, scaled by the
  // units per em (identity for the usual 1/units-per-em matrix).
  TCM Matrix2;
  // The font whose glyph layers a write encodes; not owned.
  TFontContainer* FontContainer = nullptr;

  TCFFCharset& CharSet() const { return *fCharSet; }
  TCFFCharStrings& CharStrings() const { return *fCharStrings; }
  TCFFEncoding& Encoding() const { return *fEncoding; }
  TCFFFDSelect& FDSelect() const { return *fFDSelect; }
  TCFFFDArray& FDArray() const { return *fFDArray; }
  TCFFSubroutines& SubRoutines() const { return *fSubr; }
  int32_t GlyphCount() const { return fCharStrings->Count(); }

  void LoadFromStream(TStream&) override {}
  // The Top DICT (and through it everything it points to) from aDictStream.
  void LoadFromStream(TStream& aFontStream, TStream& aDictStream);
  // The charset, charstrings and Private DICT at the offsets the last Top
  // DICT write chose.
  void SaveToStream(TStream& aStream) override;

  // The outline of glyph aIndex into aOutline (in font units, the font
  // matrix applied). Per-glyph faults end with their exception; the caller
  // empties that glyph and goes on. aCMAPTable resolves the standard codes
  // of a seac accent (without one, a seac glyph fails).
  void GetGlyphOutline(int32_t aIndex, const TTableCmap* aCMAPTable, TOutlineElements& aOutline);
  void GetGlyphOutline(int32_t aIndex, const TTableCmap* aCMAPTable, TBaseGlyphLayer& aLayer);

  void PrepareForSave();
  void SaveDictToStream(TStream& aStream, int64_t aAssumedOffset);
  void SavePrivateDict(TStream& aStream);
  TCFFFontEntrySaveStreams* SaveStreams() const { return fSaveStreams.get(); }
  void FreeSaveStreams() { fSaveStreams.reset(); }

private:
  friend class TCFFTopDICT;
  std::unique_ptr<TCFFCharset> fCharSet;
  std::unique_ptr<TCFFCharStrings> fCharStrings;
  std::unique_ptr<TCFFEncoding> fEncoding;
  std::unique_ptr<TCFFFDSelect> fFDSelect;
  std::unique_ptr<TCFFFDArray> fFDArray;
  std::unique_ptr<TCFFSubroutines> fSubr;
  std::unique_ptr<TCFFFontEntrySaveStreams> fSaveStreams;
  int32_t fOffsetCharset = 0, fOffsetCharStrings = 0, fOffsetPrivate = 0;
};

class TCFFFont : public TObjectEx {
  QV_OBJECT(TCFFFont, FontException)

public:
  TCFFFont();
  ~TCFFFont() override;
  TCFFFont(const TCFFFont&) = delete;
  TCFFFont& operator=(const TCFFFont&) = delete;

  int32_t UnitsPerEm = 1000;

  // The design location whose glyph layers a write encodes; without a
  // layer, each glyph's default master layer.
  TBaseLayerInstance& LayerInstance() const { return *fLayerInstance; }

  int32_t Count() const { return static_cast<int32_t>(fFonts.size()); }
  TCFFFontEntry& GetItem(int32_t aIndex) const;
  TCFFFontEntry& AddEntry();
  void Clear();

  TCFFStringIndex& NonStdStrings() const { return *fNonStdStrings; }
  TCFFSubroutines& SubrsGlobal() const { return *fSubrsGlobal; }
  TCFFFontSaveStreams* SaveStreams() const { return fSaveStreams.get(); }

  // Reads the font set at the stream's position; only the first font is read.
  void LoadFromStream(TStream& aStream);
  // A set of exactly one font.
  void SaveToStream(TStream& aStream);
  void PrepareForSave();

  std::string GetStringBySID(int32_t aSID) const;
  // The SID of a text, adding it to the String INDEX when it is not standard.
  int32_t SetStringBySID(std::string_view aText);

private:
  std::vector<std::unique_ptr<TCFFFontEntry>> fFonts;
  std::unique_ptr<TCFFStringIndex> fNonStdStrings;
  std::unique_ptr<TCFFSubroutines> fSubrsGlobal;
  std::unique_ptr<TCFFFontSaveStreams> fSaveStreams;
  std::unique_ptr<TBaseLayerInstance> fLayerInstance;
};

class TTableCFF : public TFontTable {
  QV_OBJECT(TTableCFF, FontException)

public:
  // "Creating Fonttable %s with tag %s" unless the tag is 'CFF '.
  explicit TTableCFF(std::string_view aTableTag = "CFF ");
  ~TTableCFF() override;

  // Set from 'head' before the table reads its data.
  int32_t UnitsPerEm = 1000;

  TCFFFont& CFFFont() const { return *fCFFFont; }
  TCFFFontEntry* FirstFont() const { return fFirstFont; }

  void LoadFromStream(TStream& aStream) override;
  void SaveToStream(TStream& aStream) override;
  void Clear() {}

  int32_t GlyphCount() const;
  std::string GetGlyphName(int32_t aIndex) const;
  void GetGlyphOutlines(int32_t aIndex, const TTableCmap* aCMAPTable, TOutlineElements& aOutline);
  void GetGlyphOutlines(int32_t aIndex, const TTableCmap* aCMAPTable, TBaseGlyphLayer& aLayer);

private:
  std::unique_ptr<TCFFFont> fCFFFont;
  TCFFFontEntry* fFirstFont = nullptr;
};

// The raw 'CFF2' table.
class TTableCFF2 : public TTableStream {
public:
  // "Creating Fonttable %s with tag %s" unless the tag is 'CFF2'.
  explicit TTableCFF2(std::string_view aTableTag = "CFF2");
};

} // namespace qv::fontengine
