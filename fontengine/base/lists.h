#pragma once
// Typed lists of the engine (integers, singles, design-space locations,
// points, glyph data offsets) with their stream forms, the small records the
// sfnt table models hand to the font container, and the known sfnt tables.
//
// A count read from a stream is checked against the bytes that remain before
// anything is allocated; short data fails with the stream read error.
#include "fontengine/base/types.h"
#include "foundation/rtl/stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

// The platform list's index error.
QV_DECLARE_EXCEPTION(EArgumentOutOfRangeException, Exception);

// The item of an owning list, with the list's index error outside it.
template <class T>
T& OwnedItemAt(const std::vector<std::unique_ptr<T>>& aItems, int32_t i) {
  if (i < 0 || i >= static_cast<int32_t>(aItems.size()))
    throw EArgumentOutOfRangeException("Argument out of range");
  return *aItems[static_cast<size_t>(i)];
}

// An ordered list of plain values with index-checked access.
template <class T>
class TValueList {
public:
  virtual ~TValueList() = default;

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  bool Empty() const { return fItems.empty(); }
  const T& operator[](int32_t i) const { return fItems[CheckIndex(i)]; }
  T& operator[](int32_t i) { return fItems[CheckIndex(i)]; }
  const T& Items(int32_t i) const { return (*this)[i]; }
  T& Items(int32_t i) { return (*this)[i]; }
  const T& Last() const { return (*this)[Count() - 1]; }

  int32_t Add(const T& v) {
    fItems.push_back(v);
    Notify();
    return Count() - 1;
  }
  void Insert(int32_t i, const T& v) {
    if (i < 0 || i > Count())
      RaiseIndex();
    fItems.insert(fItems.begin() + i, v);
    Notify();
  }
  void Delete(int32_t i) {
    fItems.erase(fItems.begin() + CheckIndex(i));
    Notify();
  }
  void Clear() {
    if (!fItems.empty())
      Notify();
    fItems.clear();
  }
  int32_t IndexOf(const T& v) const {
    for (size_t i = 0; i < fItems.size(); ++i)
      if (fItems[i] == v)
        return static_cast<int32_t>(i);
    return -1;
  }
  bool ValidIndex(int32_t i) const { return i >= 0 && i < Count(); }
  void Exchange(int32_t i, int32_t j) { std::swap(fItems[CheckIndex(i)], fItems[CheckIndex(j)]); }
  const std::vector<T>& Values() const { return fItems; }
  std::vector<T>& Values() { return fItems; }

protected:
  // Every add, remove and extract notifies.
  virtual void Notify() {}
  [[noreturn]] static void RaiseIndex() { throw EArgumentOutOfRangeException("Argument out of range"); }
  size_t CheckIndex(int32_t i) const {
    if (i < 0 || i >= Count())
      RaiseIndex();
    return static_cast<size_t>(i);
  }

  std::vector<T> fItems;
};

class TIntegerList : public TValueList<int32_t> {
public:
  void LoadFromStream(TStream& aStream);
  void SaveToStream(TStream& aStream) const;
  // The older project format: count and values big-endian.
  void LoadFromStreamRC13(TStream& aStream);
  bool Matches(const TIntegerList& aOther) const;
  void Swap(int32_t i, int32_t j) { Exchange(i, j); }
  void AddUnique(int32_t v);
  bool AllZero() const;
  void Assign(const TIntegerList& aOther);
  // Parts of the delimited text (blanks and quotes as a string list splits
  // them), each trimmed and read in decimal; 0 for a part that is no number.
  void FromCommaSeparated(std::string_view aText);
  std::string ToCommaSeparated() const;
  std::string ToLogString() const;
  bool Changed() const { return fChanged; }
  void ResetChanges() { fChanged = false; }

protected:
  void Notify() override { fChanged = true; }

private:
  bool fChanged = false;
};

class TSingleList : public TValueList<float> {
public:
  // The index of an equal single, else of the appended one.
  int32_t AddUnique(double aValue);
  void Assign(const TSingleList& aOther);
  float Pop();
};

// Axis coordinates of one location, one single per axis in axis order.
class TVarCoordinates : public TSingleList {
public:
  bool Equals(const TVarCoordinates& aOther) const;
  // Both true when the lengths differ.
  bool Less(const TVarCoordinates& aOther) const;
  bool More(const TVarCoordinates& aOther) const;
  void LoadFromStreamRC14(TStream& aStream);
  void SaveToStreamRC14(TStream& aStream) const;
  // 16.16 per coordinate, as in 'fvar' instance records.
  void SaveToFontStream(TStream& aStream) const;
};

// A normalised design-space location, one double per axis.
class TVarTuple : public TValueList<double> {
public:
  void Assign(const TVarTuple& aOther);
  double Distance(const TVarTuple& aOther) const;
  double DistanceToDefault() const;
  // Within just under one 2.14 step per coordinate.
  bool Equals(const TVarTuple& aOther) const;
  bool IsDefault() const;
  bool OnAxis() const;
  std::string ToLogString() const;
  // 2.14 values, as in 'gvar' and 'avar' data.
  void LoadFromStream(TStream& aStream, int32_t aAxisCount);
  void SaveToStream(TStream& aStream) const;
  void LoadFromStreamEx2(TStream& aStream);
  void SaveToStreamEx2(TStream& aStream) const;
  void LoadFromStreamExOld(TStream& aStream);
};

int32_t CompareVarTuples(const TVarTuple& a, const TVarTuple& b);
int32_t CompareVarCoordinates(const TVarCoordinates& a, const TVarCoordinates& b);

class TCoordinatePointList : public TValueList<TCoordinatePoint> {};

// The offsets of a 'loca' table, one per glyph plus one.
class TOffsets : public TIntegerList {
public:
  TOffsets() = default;

  TIntegerList fOffsets16;  // the even offsets of the short form
  TOffsetFormat fFormat = ofuint16;

  // Decides the format and prepares the short form; call after the offsets
  // are complete and before SaveToFontStream or GetSize.
  void Finalize();
  int32_t GetSize() const;
  // Appends aCount + 1 offsets; format 0 short (stored times two), 1 long,
  // any other reads nothing.
  void LoadFromFontStream(TStream& aStream, int32_t aCount, int32_t aFormat);
  void SaveToFontStream(TStream& aStream) const;
};

// --- Small records ---------------------------------------------------------------

struct TCharacterToGlyphIndexMapping {
  int32_t Character = 0;
  uint16_t GlyphIndex = 0;
};

struct THmtxMetrics {
  uint16_t advanceWidth = 0;
  int16_t leftSideBearing = 0;
};

struct TVmtxMetrics {
  uint16_t advanceHeight = 0;
  int16_t topSideBearing = 0;
};

struct TGaspRange {
  int32_t Index = 0;
  int32_t RangeMaxPPEM = 0;
  int32_t RangeGaspBehavior = 0;
  bool Selected = false;
};

struct TKerningPairEx {
  uint16_t Left = 0;
  uint16_t Right = 0;
  int16_t Value = 0;
};

struct TIndexToLocation {
  uint32_t Offset = 0;
};

// The table kind the importer dispatches on; 0 for a tag not listed (exact
// comparison of the tag as stored).
uint8_t GetTagTableValue(std::string_view aTag);

} // namespace qv::fontengine
