#pragma once
// The building blocks of a CFF font set: the number encodings of DICT data
// and charstrings, the operand stack, the INDEX structure with its stream,
// string and subroutine items, the Top and Private DICT readers and the
// Private DICT writer, the charset, the encoding stub, FDSelect and FDArray
// of CID-keyed fonts, the 391 standard strings and a stream that discards
// what is written (to measure a DICT before it is placed).
//
// Everything read from a font is bounded by the bytes that are there: INDEX
// counts and offsets are checked against the bytes left before anything is
// copied, so a hostile table ends with its FontException, never with a read
// outside the table.
#include "fontengine/base/lists.h"
#include "fontengine/base/types.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv::fontengine {

class TCFFFont;
class TCFFFontEntry;

// The operands of one DICT operator or charstring operator.
struct TCFFOperandStack {
  static constexpr int32_t kMaxOperands = 48;

  double Items[kMaxOperands] = {};
  int32_t Count = 0;
  int32_t StemCount = 0;  // stem hints declared so far
  int32_t MaskBytes = 0;  // bytes of a hintmask, 0 until the first mask
  int32_t SubrDepth = 0;  // nesting of subroutine calls

  void Init() { Count = StemCount = MaskBytes = SubrDepth = 0; }
  void Clear() { Count = 0; }
  // "Stack overflow" when 48 operands are there already.
  void Push(double aValue);
  // The bottom operand (the first pushed): operators take their operands in
  // the order in which they were written. "Stack underflow" when empty.
  double Shift();
  // The top operand; "Stack underflow" when empty.
  double Pop();
  // With aRaise, operands left over fail with "Expected empty stack but
  // still %d items left"; without, they are only worth a (silent) warning.
  void CheckEmpty(bool aRaise) const;

private:
  int32_t fFirst = 0;  // Shift moves this instead of the operands
};

// The work one glyph's decoding may do, its subroutine calls included:
// subroutines calling each other k times per level cost k^depth, and a
// hostile charstring would otherwise run for hours or fill the memory with
// points. Past either limit the glyph fails with its FontException.
class TCharStringBudget {
public:
  static constexpr int32_t kMaxOperators = 65536;
  static constexpr int32_t kMaxPoints = 65536;

  // "Charstring too complex: more than %d operators".
  void CountOperator() {
    if (++fOperators > kMaxOperators)
      FailOperators();
  }
  // "Charstring too complex: more than %d points" (a new contour counts as one).
  void CountPoints(int32_t aPoints) {
    fPoints += aPoints;
    if (fPoints > kMaxPoints)
      FailPoints();
  }
  void Reset() { fOperators = fPoints = 0; }

private:
  [[noreturn]] static void FailOperators();
  [[noreturn]] static void FailPoints();
  int32_t fOperators = 0;
  int32_t fPoints = 0;
};

class TCFFObject : public TObjectEx {
  QV_OBJECT(TCFFObject, FontException)

public:
  TCFFObject(TCFFFont* aParent, TCFFFontEntry* aEntry) : fParent(aParent), fEntry(aEntry) {}
  ~TCFFObject() override = default;
  TCFFObject(const TCFFObject&) = delete;
  TCFFObject& operator=(const TCFFObject&) = delete;

  virtual void Clear() {}
  virtual void LoadFromStream(TStream& aStream) = 0;
  virtual void SaveToStream(TStream& aStream) = 0;

  TCFFFont* Parent() const { return fParent; }
  TCFFFontEntry* Entry() const { return fEntry; }

  // --- Numbers (big-endian) ---
  // The integer forms after their first byte b0; any other b0 fails with
  // "Wrong DICT byte %d".
  static int32_t ReadInteger(TStream& aStream, uint8_t b0);
  // The nibble form after byte 30; 0 for a text that is not a number.
  static double ReadReal(TStream& aStream);
  // The text of the nibble form, as read (the CFF2 reader refuses what is
  // not a number).
  static std::string ReadRealText(TStream& aStream);
  // 16.16 after byte 255 (charstrings only).
  static double ReadFixed(TStream& aStream);
  static uint32_t ReadOffset(TStream& aStream, int32_t aOffSize);
  static void WriteDictInteger(TStream& aStream, int32_t aValue);
  // No five-byte form: 29 is an operator in charstrings. "Can't store this
  // value %d" outside -32768..32767.
  static void WriteCharStringInteger(TStream& aStream, int32_t aValue);
  static void WriteReal(TStream& aStream, double aValue);
  static void WriteOffset(TStream& aStream, int32_t aOffSize, uint32_t aValue);

protected:
  TCFFFont* fParent;
  TCFFFontEntry* fEntry;
};

class TAbstractCFFIndex : public TCFFObject {
public:
  using TCFFObject::TCFFObject;

  virtual int32_t GetCount() const { return 0; }
  int32_t Count() const { return GetCount(); }
  virtual int64_t GetItemSize(int32_t) const { return 0; }
  virtual void LoadItem(int32_t aIndex, TStream& aStream, int64_t aSize) = 0;
  virtual void SaveItem(int32_t aIndex, TStream& aStream) = 0;

  // Refuses an offSize of 0 or above 4 ("Invalid INDEX OffsetSize") and an
  // INDEX whose offsets or data need more bytes than the stream holds, or
  // whose offsets run backwards ("Invalid INDEX data"), before any item is read.
  void LoadFromStream(TStream& aStream) override;
  // "Too many items to store" above 65535 items.
  void SaveToStream(TStream& aStream) override;
};

// One memory stream per item.
class TCFFStreamIndex : public TAbstractCFFIndex {
public:
  using TAbstractCFFIndex::TAbstractCFFIndex;

  void Clear() override { fItems.clear(); }
  int32_t GetCount() const override { return static_cast<int32_t>(fItems.size()); }
  int64_t GetItemSize(int32_t aIndex) const override;
  void LoadItem(int32_t aIndex, TStream& aStream, int64_t aSize) override;
  void SaveItem(int32_t aIndex, TStream& aStream) override;

  // The argument-out-of-range error outside 0..Count-1.
  TMemoryStream& GetItem(int32_t aIndex) const;
  TMemoryStream& AddItem();

protected:
  std::vector<std::unique_ptr<TMemoryStream>> fItems;
};

class TCFFTopDictIndex : public TCFFStreamIndex {
public:
  using TCFFStreamIndex::TCFFStreamIndex;
};

class TCFFSubroutines : public TCFFStreamIndex {
public:
  using TCFFStreamIndex::TCFFStreamIndex;

  void Clear() override {
    TCFFStreamIndex::Clear();
    fBias = 0;
  }
  int32_t Bias() const { return fBias; }
  // 0 for Type 1 charstrings; else 107, 1131 or 32768 by the count.
  void CalculateBias(int32_t aCharstringType);

private:
  int32_t fBias = 0;
};

// Built as a set of unique names (in the order added: string i is SID
// 391 + i); read as a plain list that keeps repeats.
class TCFFStringIndex : public TAbstractCFFIndex {
public:
  using TAbstractCFFIndex::TAbstractCFFIndex;

  void Clear() override;
  int32_t GetCount() const override { return static_cast<int32_t>(fStrings.size()); }
  int64_t GetItemSize(int32_t aIndex) const override;
  void LoadItem(int32_t aIndex, TStream& aStream, int64_t aSize) override;
  void SaveItem(int32_t aIndex, TStream& aStream) override;

  const std::string& GetString(int32_t aIndex) const;
  void InitForLoading();
  // The text made a valid PostScript name; the ordinal of the stored string
  // (an existing one's when the text was there already).
  int32_t AddUnique(std::string_view aString);

private:
  std::vector<std::string> fStrings;
  std::unordered_map<std::string, int32_t> fOrdinals;
  bool fLoading = false;
};

class TAbstractCFFDict : public TCFFObject {
public:
  using TCFFObject::TCFFObject;

  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream&) override {}
  // aStream: the CFF stream; aDictStream: exactly the DICT's bytes.
  virtual void LoadFromStream(TStream& aStream, TStream& aDictStream) = 0;
  virtual int64_t CalculateDictSize() { return 0; }
};

class TCFFTopDICT : public TAbstractCFFDict {
public:
  using TAbstractCFFDict::TAbstractCFFDict;
  using TAbstractCFFDict::LoadFromStream;

  void LoadFromStream(TStream& aStream, TStream& aDictStream) override;
  // The Top DICT of a one-font set whose data follows the DICT: writes the
  // operators, then charset, CharStrings and Private with offsets counted
  // from aAssumedOffset (where the Top DICT INDEX begins).
  void SaveDict(TStream& aStream, int64_t aAssumedOffset);

  int32_t vOffsetCharset = 0;
  int32_t vOffsetCharStrings = 0;
  int32_t vOffsetPrivate = 0;

private:
  int32_t fOffsetCharSet = 0;
  int32_t fOffsetCharStrings = 0;
  int32_t fOffsetFDArray = 0;
  int32_t fOffsetFDSelect = 0;
};

class TCFFPrivateDICT : public TAbstractCFFDict {
public:
  using TAbstractCFFDict::TAbstractCFFDict;
  using TAbstractCFFDict::LoadFromStream;

  void LoadFromStream(TStream& aStream, TStream& aDictStream) override;
  void SaveToStream(TStream& aStream) override;

private:
  uint32_t fStartOfPrivateDict = 0;
};

// Reading stores nothing; writing writes format 0 with no codes.
class TCFFEncoding : public TCFFObject {
public:
  using TCFFObject::TCFFObject;

  void LoadFromStream(TStream& aStream) override;
  void SaveToStream(TStream& aStream) override;
};

// Glyph names by glyph index.
class TCFFCharset : public TCFFObject {
public:
  using TCFFObject::TCFFObject;

  void Clear() override { fGlyphNames.clear(); }
  // Takes the glyph count from the entry's charstrings.
  void LoadFromStream(TStream& aStream) override;
  // Format 0; names that are not standard strings join the String INDEX.
  void SaveToStream(TStream& aStream) override;

  int32_t Count() const { return static_cast<int32_t>(fGlyphNames.size()); }
  const std::string& GetGlyphName(int32_t aIndex) const;
  void SetGlyphName(int32_t aIndex, std::string_view aName);
  void Add(std::string_view aName) { fGlyphNames.emplace_back(aName); }

private:
  std::vector<std::string> fGlyphNames;
};

class TCFFFDSelect : public TCFFObject {
public:
  using TCFFObject::TCFFObject;

  void Clear() override { fEntries.Clear(); }
  // Formats 0 and 3; an entry outside the FDArray is refused with
  // "Invalid FDSelect entry %d".
  void LoadFromStream(TStream& aStream) override;
  // CID-keyed fonts are not written.
  void SaveToStream(TStream&) override {}

  int32_t Count() const { return fEntries.Count(); }
  // The argument-out-of-range error for a glyph without an entry.
  int32_t GetItem(int32_t aGlyph) const { return fEntries[aGlyph]; }

private:
  TIntegerList fEntries;
};

// The Font DICTs of a CID-keyed font, each one a font entry of its own.
class TCFFFDArray : public TAbstractCFFIndex {
public:
  TCFFFDArray(TCFFFont* aParent, TCFFFontEntry* aEntry);
  ~TCFFFDArray() override;

  int32_t Entries() const { return static_cast<int32_t>(fEntries.size()); }
  void LoadItem(int32_t aIndex, TStream& aStream, int64_t aSize) override;
  // "Not supported!"
  void SaveItem(int32_t aIndex, TStream& aStream) override;
  TCFFFontEntry& GetItem(int32_t aIndex) const;

private:
  std::vector<std::unique_ptr<TCFFFontEntry>> fEntries;
};

// Holds nothing: reading, writing and seeking all return -1.
class TDevNullStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return -1; }
  int64_t Write(const void*, int64_t) override { return -1; }
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }
};

// The 391 standard strings in SID order.
const std::vector<std::string>& CFFStandardStrings();
// The SID of a standard string (case-sensitive), else -1.
int32_t CFFStandardStringSID(std::string_view aText);

} // namespace qv::fontengine
