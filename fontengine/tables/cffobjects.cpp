/*
 * Converts CFF font data between its byte form and the objects of a font entry. Loading starts in
 * the Top DICT reader, which takes one operator at a time, stores plain values in the entry and
 * notes offsets, then seeks to the CharStrings, FDArray, FDSelect and charset in that order, since
 * the later ones take their counts from the earlier. A Private DICT is read as soon as its
 * operator turns up and brings in its local subroutines. The INDEX classes share one load and one
 * save routine, which work out the offsets and hand each item to a virtual LoadItem or SaveItem.
 * When saving, the Top DICT takes its offsets from the sizes of the entry's and font's save
 * streams, so those must be filled first.
 */
#include "fontengine/tables/cffobjects.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/base/streams.h"
#include "fontengine/tables/cfftable.h"
#include "foundation/rtl/format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qv::fontengine {

namespace {

// Being noreturn lets a value-returning function such as ReadInteger end in Fail without a dummy
// result.
[[noreturn]] void Fail(std::string_view aText) { throw FontException(std::string(aText)); }
[[noreturn]] void Fail(std::string_view aFormat, TVarArgs aArgs) { throw FontException(Format(aFormat, aArgs)); }

// Negative when the position lies past the end, so callers must compare with < and not test for
// zero.
int64_t BytesLeft(TStream& aStream) { return aStream.Size() - aStream.Position(); }

// Turns a DICT operand, held as a double, into an integer. The test is written as a negated "less
// than" so that NaN, which fails every comparison, also lands in the 0 branch; converting NaN or
// an oversized value to int32_t would be undefined.
int32_t Rounded(double v) {
  if (!(std::fabs(v) < 2147483647.0))
    return 0;
  return static_cast<int32_t>(std::lround(v));
}

} // namespace

// --- Operand stack ------------------------------------------------------------

void TCharStringBudget::FailOperators() {
  // CountOperator increments first and compares with >, so 65536 operators pass and the next one
  // ends here.
  throw FontException(Format("Charstring too complex: more than %d operators", {kMaxOperators}));
}

// A whole step is added before the test: with 65530 points counted, 6 more still pass and 7 fail.
void TCharStringBudget::FailPoints() {
  throw FontException(Format("Charstring too complex: more than %d points", {kMaxPoints}));
}

// The live operands are the Count slots from fFirst on. Shift only advances fFirst, so the free
// room may lie in front of them: after 48 pushes and one Shift, fFirst is 1 and Count 47, and the
// next Push moves the 47 values down to slot 0 and stores at slot 47. The limit applies to Count,
// not to the slot reached.
void TCFFOperandStack::Push(double aValue) {
  if (Count >= kMaxOperands)
    Fail("Stack overflow");
  if (fFirst + Count >= kMaxOperands) {
    // The source and target ranges can overlap, which memcpy would not allow.
    std::memmove(Items, Items + fFirst, sizeof(double) * static_cast<size_t>(Count));
    fFirst = 0;
  }
  Items[fFirst + Count++] = aValue;
}

// Takes from the bottom in constant time by advancing fFirst. When the last operand goes, fFirst
// returns to 0, which puts off the move in Push.
double TCFFOperandStack::Shift() {
  if (Count <= 0)
    Fail("Stack underflow");
  const double v = Items[fFirst++];
  if (--Count == 0)
    fFirst = 0;
  return v;
}

double TCFFOperandStack::Pop() {
  if (Count <= 0)
    Fail("Stack underflow");
  const double v = Items[fFirst + --Count];
  if (Count == 0)
    fFirst = 0;
  return v;
}

void TCFFOperandStack::CheckEmpty(bool aRaise) const {
  if (Count != 0 && aRaise)
    Fail("Expected empty stack but still %d items left", {Count});
}

// --- Numbers ------------------------------------------------------------------

int32_t TCFFObject::ReadInteger(TStream& aStream, uint8_t b0) {
  if (b0 == 28)
    return ReadInt16BE(aStream);
  if (b0 == 29)
    return static_cast<int32_t>(ReadUInt32BE(aStream));
  if (b0 >= 32 && b0 <= 246)
    return b0 - 139;
  if (b0 >= 247 && b0 <= 250)
    return (b0 - 247) * 256 + ReadUInt8(aStream) + 108;
  if (b0 >= 251 && b0 <= 254)
    return -(b0 - 251) * 256 - ReadUInt8(aStream) - 108;
  Fail("Wrong DICT byte %d", {int32_t(b0)});
}

// Each byte holds two nibbles, high one first: e2 a2 5f gives "-2.25". Nibbles 0xd and 0xf add no
// text, and the end is looked for in the low nibble only, which works because an end mark in the
// high nibble is followed by a second 0xf as filler.
std::string TCFFObject::ReadRealText(TStream& aStream) {
  std::string text;
  // A real without its end nibble stops with the stream.
  uint8_t b = 0;
  while (aStream.Read(&b, 1) == 1) {
    for (const int nibble : {b >> 4, b & 0xf}) {
      if (nibble <= 9)
        text += char('0' + nibble);
      else if (nibble == 0xa)
        text += '.';
      else if (nibble == 0xb)
        text += 'E';
      else if (nibble == 0xc)
        text += "E-";
      else if (nibble == 0xe)
        text += '-';
    }
    if ((b & 0xf) == 0xf)
      break;
  }
  return text;
}

double TCFFObject::ReadReal(TStream& aStream) {
  const std::string text = ReadRealText(aStream);
  double v = 0;
  // from_chars ignores the locale, so the decimal point is a '.' everywhere. The whole text has to
  // be consumed: "1.2.3" stops at the second point and gives 0, as do an empty text and a number
  // out of range.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
    return 0;
  return v;
}

double TCFFObject::ReadFixed(TStream& aStream) {
  const int16_t whole = ReadInt16BE(aStream);
  const uint16_t fraction = ReadUInt16BE(aStream);
  return whole + fraction / 65536.0;
}

// Expects a size of 1 to 4; any other value is treated as 4, so the INDEX loader checks the size
// before it calls this.
uint32_t TCFFObject::ReadOffset(TStream& aStream, int32_t aOffSize) {
  switch (aOffSize) {
  case 1:
    return ReadUInt8(aStream);
  case 2:
    return ReadUInt16BE(aStream);
  case 3:
    return ReadUInt24BE(aStream);
  default:
    return ReadUInt32BE(aStream);
  }
}

// Picks the shortest form that holds v. The two-byte forms split the distance from 108: 1000
// leaves 892 = 3 * 256 + 124 and is written as 250, 124; -1000 becomes 254, 124. The order of the
// tests matters: the last branch gets what remains of the 16-bit range.
void TCFFObject::WriteDictInteger(TStream& aStream, int32_t v) {
  if (v >= -107 && v <= 107) {
    WriteUInt8(aStream, uint8_t(v + 139));
  } else if (v >= 108 && v <= 1131) {
    WriteUInt8(aStream, uint8_t(247 + (v - 108) / 256));
    WriteUInt8(aStream, uint8_t((v - 108) % 256));
  } else if (v >= -1131 && v <= -108) {
    WriteUInt8(aStream, uint8_t(251 + (-v - 108) / 256));
    WriteUInt8(aStream, uint8_t((-v - 108) % 256));
  } else if (v < -32768 || v > 32767) {
    WriteUInt8(aStream, 29);
    WriteUInt32BE(aStream, static_cast<uint32_t>(v));
  } else {
    WriteUInt8(aStream, 28);
    WriteUInt16BE(aStream, static_cast<uint32_t>(v));
  }
}

void TCFFObject::WriteCharStringInteger(TStream& aStream, int32_t v) {
  if (v < -32768 || v > 32767)
    throw Exception(Format("Can't store this value %d", {v}));
  if (v >= -1131 && v <= 1131) {
    // Values up to 1131 in magnitude take the one- and two-byte forms there, so byte 29 cannot
    // come out of this call.
    WriteDictInteger(aStream, v);
  } else {
    WriteUInt8(aStream, 28);
    WriteUInt16BE(aStream, static_cast<uint32_t>(v));
  }
}

// Turns the formatted text into nibbles and packs them in pairs after the marker byte 30. The text
// "1e-05" gives 1, c, 0, 5, then two end nibbles, so the bytes are 30, 1c, 05, ff.
void TCFFObject::WriteReal(TStream& aStream, double aValue) {
  std::string text = Format("%g", {aValue});
  if (text.size() > 11)
    text.resize(11);
  std::vector<uint8_t> nibbles;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-')
      nibbles.push_back(0xe);
    else if (c == '.')
      nibbles.push_back(0xa);
    else if (c >= '0' && c <= '9')
      nibbles.push_back(uint8_t(c - '0'));
    else if (c == 'E' || c == 'e') {
      // "E-" is a single nibble, so the minus is consumed with it; otherwise the loop would add a
      // separate 0xe.
      if (i + 1 < text.size() && text[i + 1] == '-') {
        nibbles.push_back(0xc);
        ++i;
      } else {
        nibbles.push_back(0xb);
      }
    }
    // A '+' of the exponent has no nibble: a positive exponent is the default.
  }
  WriteUInt8(aStream, 30);
  // At least one end nibble is needed, and the total must be even to fill whole bytes: an odd
  // count gets one 0xf, an even count two.
  if (nibbles.size() % 2 == 0)
    nibbles.push_back(0xf), nibbles.push_back(0xf);
  else
    nibbles.push_back(0xf);
  for (size_t i = 0; i < nibbles.size(); i += 2)
    WriteUInt8(aStream, uint8_t(nibbles[i] << 4 | nibbles[i + 1]));
}

void TCFFObject::WriteOffset(TStream& aStream, int32_t aOffSize, uint32_t aValue) {
  switch (aOffSize) {
  case 1:
    WriteUInt8(aStream, uint8_t(aValue));
    break;
  case 2:
    WriteUInt16BE(aStream, aValue);
    break;
  case 3:
    WriteUInt8(aStream, uint8_t(aValue >> 16));
    WriteUInt16BE(aStream, aValue & 0xffff);
    break;
  default:
    WriteUInt32BE(aStream, aValue);
  }
}

// --- INDEX --------------------------------------------------------------------

void TAbstractCFFIndex::LoadFromStream(TStream& aStream) {
  Clear();
  if (BytesLeft(aStream) < 2)
    Fail("Invalid INDEX data");
  const int32_t count = ReadUInt16BE(aStream);
  // An empty INDEX is the two count bytes alone, without offset size or offsets, so the stream
  // already stands behind it.
  if (count == 0)
    return;
  const int32_t offSize = ReadUInt8(aStream);
  if (offSize == 0 || offSize > 4)
    Fail("Invalid INDEX OffsetSize");
  const int64_t p = aStream.Position();
  // There is one offset more than items, the last marking the end of the data. With count 2 and
  // offSize 1 the data begins at p + 3; offsets 1, 4, 6 give item 0 three bytes from dataStart and
  // item 1 two bytes from dataStart + 3. The 64-bit arithmetic keeps large offsets from wrapping.
  const int64_t dataStart = p + int64_t(offSize) * (count + 1);
  if (dataStart > aStream.Size())
    Fail("Invalid INDEX data");
  std::vector<uint32_t> offsets(static_cast<size_t>(count) + 1);
  for (auto& o : offsets)
    o = ReadOffset(aStream, offSize);
  // Offsets start at 1, never run backwards and end inside the stream.
  if (offsets[0] < 1)
    Fail("Invalid INDEX data");
  for (int32_t i = 0; i < count; ++i)
    if (offsets[i + 1] < offsets[i])
      Fail("Invalid INDEX data");
  if (dataStart + int64_t(offsets[count]) - 1 > aStream.Size())
    Fail("Invalid INDEX data");
  for (int32_t i = 0; i < count; ++i) {
    // Set anew for each item, because a LoadItem may leave the stream anywhere: the one of
    // TCFFFDArray follows offsets to Private DICTs elsewhere in the font.
    aStream.SetPosition(dataStart + offsets[i] - 1);
    LoadItem(i, aStream, int64_t(offsets[i + 1]) - offsets[i]);
  }
  // Leaves the stream right behind the data, where a following structure can be read.
  aStream.SetPosition(dataStart + offsets[count] - 1);
}

// Writes the offsets from GetItemSize before any data, so SaveItem must write exactly the number
// of bytes that GetItemSize reported.
void TAbstractCFFIndex::SaveToStream(TStream& aStream) {
  const int32_t count = GetCount();
  if (count < 0 || count > 65535)
    Fail("Too many items to store");
  WriteUInt16BE(aStream, static_cast<uint32_t>(count));
  if (count == 0)
    return;
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i)
    total += GetItemSize(i);
  // The largest offset stored is total + 1. Each sum adds at least 1 to total, as count is not 0
  // here, so passing a test means that offset fits the chosen width. With 3 items and 100 bytes
  // the sum is 103 and one-byte offsets do.
  int32_t offSize = 4;
  if (count + total < 256)
    offSize = 1;
  else if (2 * count + total < 65536)
    offSize = 2;
  else if (3 * count + total < 16777216)
    offSize = 3;
  WriteUInt8(aStream, uint8_t(offSize));
  uint32_t offset = 1;
  WriteOffset(aStream, offSize, offset);
  for (int32_t i = 0; i < count; ++i) {
    offset += static_cast<uint32_t>(GetItemSize(i));
    WriteOffset(aStream, offSize, offset);
  }
  for (int32_t i = 0; i < count; ++i)
    SaveItem(i, aStream);
}

int64_t TCFFStreamIndex::GetItemSize(int32_t aIndex) const { return GetItem(aIndex).Size(); }

// An empty item still gets a stream, so that item numbers stay in step with the INDEX. The rewind
// lets a reader start at the first byte.
void TCFFStreamIndex::LoadItem(int32_t, TStream& aStream, int64_t aSize) {
  TMemoryStream& item = AddItem();
  if (aSize > 0)
    item.CopyFrom(aStream, aSize);
  item.SetPosition(0);
}

void TCFFStreamIndex::SaveItem(int32_t aIndex, TStream& aStream) {
  TMemoryStream& item = GetItem(aIndex);
  if (item.Size() > 0)
    aStream.WriteBuffer(item.Memory(), item.Size());
}

TMemoryStream& TCFFStreamIndex::GetItem(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetCount())
    throw EArgumentOutOfRangeException("Argument out of range");
  return *fItems[static_cast<size_t>(aIndex)];
}

// The items are held by pointer, so the returned reference stays valid while further items are
// added, until Clear.
TMemoryStream& TCFFStreamIndex::AddItem() { return *fItems.emplace_back(std::make_unique<TMemoryStream>()); }

// Must run after loading, when the count is known; loading again resets the bias through Clear.
// For charstrings other than type 1, 1239 subroutines give 107, 1240 and 33899 give 1131, and
// 33900 gives 32768. In the Type 2 format this number is added to the operand of a call, so that
// small negative operands can be used too.
void TCFFSubroutines::CalculateBias(int32_t aCharstringType) {
  const int32_t count = GetCount();
  if (aCharstringType == 1)
    fBias = 0;
  else if (count < 1240)
    fBias = 107;
  else if (count <= 33899)
    fBias = 1131;
  else
    fBias = 32768;
}

void TCFFStringIndex::Clear() {
  fStrings.clear();
  fOrdinals.clear();
}

int64_t TCFFStringIndex::GetItemSize(int32_t aIndex) const { return static_cast<int64_t>(GetString(aIndex).size()); }

void TCFFStringIndex::LoadItem(int32_t, TStream& aStream, int64_t aSize) {
  std::string text(static_cast<size_t>(aSize), '\0');
  if (aSize > 0)
    aStream.ReadBuffer(text.data(), aSize);
  // The ordinal is the size before the push, so this must come first, and text must not yet be
  // moved from. emplace keeps an existing entry: a repeated string is stored again but looks up to
  // its first place.
  if (!fLoading)
    fOrdinals.emplace(text, static_cast<int32_t>(fStrings.size()));
  fStrings.push_back(std::move(text));
}

void TCFFStringIndex::SaveItem(int32_t aIndex, TStream& aStream) {
  const std::string& text = GetString(aIndex);
  if (!text.empty())
    aStream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

const std::string& TCFFStringIndex::GetString(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetCount())
    throw EArgumentOutOfRangeException("Argument out of range");
  return fStrings[static_cast<size_t>(aIndex)];
}

void TCFFStringIndex::InitForLoading() {
  Clear();
  fLoading = true;
}

// The lookup uses the name after conversion, so two inputs that become the same PostScript name
// share one ordinal. The result counts from 0 within this INDEX; it is not yet a SID.
int32_t TCFFStringIndex::AddUnique(std::string_view aString) {
  std::string name = MakeValidPostScriptName(aString);
  const auto [it, added] = fOrdinals.emplace(name, static_cast<int32_t>(fStrings.size()));
  if (added)
    fStrings.push_back(std::move(name));
  return it->second;
}

// --- DICTs --------------------------------------------------------------------

namespace {

// Reads operands up to the next operator; returns the operator (escaped
// codes as 1200 + second byte) or -1 at the end of the DICT.
int32_t ReadDictOperator(TStream& aDict, TCFFOperandStack& aStack, bool aStopWhenFull) {
  uint8_t b0 = 0;
  while (aDict.Read(&b0, 1) == 1) {
    // Bytes 0 to 21 are operators, so the operands before them are complete. Everything else is a
    // number; bytes that start no number form, such as 22 or 31, fail in ReadInteger.
    if (b0 <= 21) {
      if (b0 == 12)
        return 1200 + ReadUInt8(aDict);
      return b0;
    }
    if (b0 == 30)
      aStack.Push(TCFFObject::ReadReal(aDict));
    else
      aStack.Push(TCFFObject::ReadInteger(aDict, b0));
    // Ends the DICT quietly at the 48th operand, where without this flag the 49th would throw
    // "Stack overflow". The Private DICT reader asks for it; the Top DICT reader does not.
    if (aStopWhenFull && aStack.Count >= TCFFOperandStack::kMaxOperands)
      return -1;
  }
  return -1;
}

// The DICT bytes at aOffset in the CFF stream, refused when they are not all there.
void ReadWindow(TStream& aStream, int64_t aOffset, int64_t aSize, TMemoryStream& aOut) {
  if (aOffset < 0 || aSize < 0 || aOffset + aSize > aStream.Size())
    Fail("Invalid DICT data");
  aStream.SetPosition(aOffset);
  if (aSize > 0)
    aOut.CopyFrom(aStream, aSize);
  aOut.SetPosition(0);
}

} // namespace

void TCFFTopDICT::LoadFromStream(TStream& aStream, TStream& aDictStream) {
  TCFFFontEntry& entry = *fEntry;
  // A Font DICT of an FDArray is read for its Private DICT only, so that no
  // FDArray can lead back into itself.
  const bool isFontDict = entry.IsFontDict;
  TCFFOperandStack stack;
  for (;;) {
    // Operands belong to the one operator that follows them, so those of a skipped operator are
    // dropped here.
    stack.Clear();
    const int32_t op = ReadDictOperator(aDictStream, stack, false);
    if (op < 0)
      break;
    // A missing operand counts as 0 instead of failing.
    auto operand = [&](int32_t i) { return i < stack.Count ? stack.Items[i] : 0.0; };
    switch (op) {
    case 0:
      entry.Version = fParent->GetStringBySID(Rounded(operand(0)));
      break;
    case 1: case 2: case 3: case 4: case 5: case 13: case 14:
      break;
    case 15:
      fOffsetCharSet = Rounded(operand(0));
      break;
    case 16:
      break;
    case 17:
      fOffsetCharStrings = Rounded(operand(0));
      break;
    case 18: {
      // The size was written before the offset, and Shift returns them in that order. Here a
      // missing operand does fail, with "Stack underflow".
      const int32_t size = Rounded(stack.Shift());
      const int32_t offset = Rounded(stack.Shift());
      if (size != 0) {
        TMemoryStream dict;
        ReadWindow(aStream, offset, size, dict);
        // ReadWindow left the stream behind the DICT, but the Private DICT reader takes the
        // current position as the DICT's start and counts its subroutine offset from there.
        aStream.SetPosition(offset);
        TCFFPrivateDICT privateDict(fParent, fEntry);
        privateDict.LoadFromStream(aStream, dict);
      }
      break;
    }
    case 1200: case 1205: case 1208: case 1220: case 1221: case 1222: case 1223:
    case 1231: case 1232: case 1233: case 1234: case 1235: case 1238:
      break;
    // Private DICT operators (BlueValues to nominalWidthX, BlueScale to
    // initialRandomSeed) and the reserved single-byte codes: fonts carry
    // them here by mistake, and readers skip an operator they do not know
    // with its operands.
    case 6: case 7: case 8: case 9: case 10: case 11: case 19: case 20: case 21:
    case 1209: case 1210: case 1211: case 1212: case 1213: case 1214: case 1217: case 1218: case 1219:
      break;
    case 1201:
      entry.IsFixedPitch = Rounded(operand(0)) == 1;
      break;
    case 1202:
      entry.ItalicAngle = operand(0);
      break;
    case 1203:
      entry.UnderlinePosition = Rounded(operand(0));
      break;
    case 1204:
      entry.UnderlineThickness = Rounded(operand(0));
      break;
    case 1206:
      entry.CharStringType = Rounded(operand(0));
      break;
    case 1207: {
      // The six operands come column by column, so 0 and 1 fill the first column, 2 and 3 the
      // second, and 4 and 5 the translation. SaveDict has to pick them out in the same order.
      TCM m{};
      m[0] = {operand(0), operand(2), operand(4)};
      m[1] = {operand(1), operand(3), operand(5)};
      m[2] = {0, 0, 1};
      MatrixScale(m, fParent->UnitsPerEm, fParent->UnitsPerEm);
      RoundMatrix(m);
      entry.Matrix2 = m;
      break;
    }
    case 1230:
      entry.IsCIDFont = true;
      break;
    case 1236:
    case 1237:
      // The flag is set by operator 1230, so that operator has to stand before these two in the
      // DICT.
      if (!entry.IsCIDFont)
        RaiseError("CFF font not marked containing CID data, yet an FDSelect operator exists");
      (op == 1236 ? fOffsetFDArray : fOffsetFDSelect) = Rounded(operand(0));
      break;
    default:
      // Reached by escaped codes with no case above: 12 followed by 15 gives "Wrong DICT bytes 12
      // 15".
      Fail("Wrong DICT bytes %d %d", {op >= 1200 ? 12 : op, op >= 1200 ? op - 1200 : 0});
    }
  }
  if (isFontDict)
    return;
  // These loads wait for the end of the loop, as the operators may come in any order while the
  // data depends on each other: FDSelect checks its entries against the FDArray, and both FDSelect
  // and the charset need the glyph count. An offset of 0 means that the operator did not occur.
  if (fOffsetCharStrings > 0) {
    aStream.SetPosition(fOffsetCharStrings);
    entry.CharStrings().LoadFromStream(aStream);
  }
  if (fOffsetFDArray > 0) {
    aStream.SetPosition(fOffsetFDArray);
    entry.FDArray().LoadFromStream(aStream);
  }
  if (fOffsetFDSelect > 0) {
    aStream.SetPosition(fOffsetFDSelect);
    entry.FDSelect().LoadFromStream(aStream);
  }
  // In CFF the values 0, 1 and 2 name predefined charsets and are not positions, so there is
  // nothing to read at them.
  if (fOffsetCharSet > 2) {
    aStream.SetPosition(fOffsetCharSet);
    entry.CharSet().LoadFromStream(aStream);
  }
}

void TCFFTopDICT::SaveDict(TStream& aStream, int64_t aAssumedOffset) {
  TCFFFontEntry& entry = *fEntry;
  TMemoryStream dict;
  // Splits the codes the way ReadDictOperator joins them: 1207 becomes the bytes 12, 7.
  auto writeOp = [&](int32_t aCode) {
    if (aCode >= 1200) {
      WriteUInt8(dict, 12);
      WriteUInt8(dict, uint8_t(aCode - 1200));
    } else {
      WriteUInt8(dict, uint8_t(aCode));
    }
  };
  auto writeString = [&](const std::string& aText, int32_t aCode) {
    const std::string text = NormalizeSpaces(aText);
    if (text.empty())
      return;
    WriteDictInteger(dict, fParent->SetStringBySID(text));
    writeOp(aCode);
  };
  writeString(entry.Version, 0);
  writeString(entry.Copyright, 1200);
  writeString(entry.FullFontName, 2);
  writeString(entry.FamilyName, 3);
  writeString(entry.Weight, 4);
  if (entry.IsFixedPitch) {
    WriteDictInteger(dict, 1);
    writeOp(1201);
  }
  if (entry.ItalicAngle != 0) {
    WriteReal(dict, entry.ItalicAngle);
    writeOp(1202);
  }
  // This and the thickness below are left out at their CFF default, which a reader assumes when
  // the operator is missing.
  if (entry.UnderlinePosition != -100) {
    WriteDictInteger(dict, entry.UnderlinePosition);
    writeOp(1203);
  }
  if (entry.UnderlineThickness != 50) {
    WriteDictInteger(dict, entry.UnderlineThickness);
    writeOp(1204);
  }
  const TIntRect& box = entry.FontBBox;
  // A box without width or height is taken as not set.
  if (box.Left != box.Right && box.Top != box.Bottom) {
    for (const int32_t v : {box.Left, box.Top, box.Right, box.Bottom})
      WriteDictInteger(dict, v);
    writeOp(5);
  }
  // Reading multiplied the matrix by the units per em; writing divides, so
  // that a rewritten font keeps its scale. The usual 1/units-per-em matrix
  // of 1000 units is the default and is left out.
  {
    // Falls back to 1000 so that an unset units per em never leads to a division by zero.
    const double upm = fParent->UnitsPerEm > 0 ? fParent->UnitsPerEm : 1000;
    const TCM& m = entry.Matrix2;
    // Listed in operand order, the reverse of how the reader fills the matrix: a scale of 1 at
    // 1000 units per em is written as 0.001. The two translation values are not divided.
    const double values[6] = {m[0][0] / upm, m[1][0] / upm, m[0][1] / upm, m[1][1] / upm, m[0][2], m[1][2]};
    TCM written{};
    written[0] = {values[0], values[2], values[4]};
    written[1] = {values[1], values[3], values[5]};
    written[2] = {0, 0, 1};
    if (!IsDefaultFontMatrix(written)) {
      for (const double v : values) {
        // A whole number is shorter as an integer: 0 takes one byte, against two as a real.
        if (v == std::floor(v) && std::fabs(v) < 32768)
          WriteDictInteger(dict, static_cast<int32_t>(v));
        else
          WriteReal(dict, v);
      }
      writeOp(1207);
    }
  }
  TCFFFontEntrySaveStreams& streams = *entry.SaveStreams();
  TCFFFontSaveStreams& fontStreams = *fParent->SaveStreams();
  const int64_t d = dict.Size();
  const int64_t f = aAssumedOffset + 5 + fontStreams.fNonStdStringStream.Size() + fontStreams.fSubrsGlobalStream.Size();
  const int64_t c0 = f + d + 25;
  const int64_t s0 = c0 + streams.fCharSetStream.Size();
  const int64_t p0 = s0 + streams.fCharStringStream.Size();
  const int64_t privateSize = streams.fPrivateDictStream.Size();
  const int64_t room = (c0 > 1131 ? 6 : 3) + (s0 > 1131 ? 6 : 3) + (p0 > 1131 ? 6 : 3) +
                       (privateSize <= 107 ? 1 : privateSize <= 1131 ? 2 : 5);
  // The charset, the CharStrings and the Private DICT follow each other without gaps, so each
  // offset is the one before plus the size of that part. Whoever writes the parts has to keep this
  // order.
  vOffsetCharset = static_cast<int32_t>(f + d + room);
  vOffsetCharStrings = vOffsetCharset + static_cast<int32_t>(streams.fCharSetStream.Size());
  vOffsetPrivate = vOffsetCharStrings + static_cast<int32_t>(streams.fCharStringStream.Size());
  WriteDictInteger(dict, vOffsetCharset);
  writeOp(15);
  WriteDictInteger(dict, vOffsetCharStrings);
  writeOp(17);
  WriteDictInteger(dict, static_cast<int32_t>(privateSize));
  WriteDictInteger(dict, vOffsetPrivate);
  writeOp(18);
  // A discarding stream measures only.
  aStream.Write(dict.Memory(), dict.Size());
}

// Uses two streams so that loading the subroutines can move aStream without disturbing the walk
// through the DICT. The caller must place aStream on the first byte of the Private DICT.
void TCFFPrivateDICT::LoadFromStream(TStream& aStream, TStream& aDictStream) {
  TCFFFontEntry& entry = *fEntry;
  fStartOfPrivateDict = static_cast<uint32_t>(aStream.Position());
  TCFFOperandStack stack;
  for (;;) {
    stack.Clear();
    const int32_t op = ReadDictOperator(aDictStream, stack, true);
    if (op < 0)
      break;
    auto operand = [&](int32_t i) { return i < stack.Count ? stack.Items[i] : 0.0; };
    switch (op) {
    case 6: case 7: case 8: case 9: case 10: case 11:
    case 1210: case 1211: case 1212: case 1213: case 1215: case 1217: case 1218: case 1219:
      break;
    case 1209:
      entry.BlueScale = operand(0);
      break;
    case 1214:
      entry.ForceBold = Rounded(operand(0)) == 1;
      break;
    case 19: {
      // The subroutine offset counts from the start of this Private DICT, not from the start of
      // the CFF stream: a DICT at 500 with operand 40 has its INDEX at 540.
      const int64_t at = int64_t(fStartOfPrivateDict) + Rounded(operand(0));
      aStream.SetPosition(at);
      entry.SubRoutines().LoadFromStream(aStream);
      // Has to follow the load, which clears the bias and supplies the count.
      entry.SubRoutines().CalculateBias(entry.CharStringType);
      break;
    }
    case 20:
      entry.DefaultWidthX = Rounded(operand(0));
      break;
    case 21:
      entry.NominalWidthX = Rounded(operand(0));
      break;
    default:
      if (op >= 1200)
        Fail("Wrong DICT bytes %d %d", {12, op - 1200});
      Fail("Wrong DICT byte %d", {op});
    }
  }
}

// Writes only the values that differ from the default a reader assumes. No operator 19 is written,
// so the DICT refers to no local subroutines.
void TCFFPrivateDICT::SaveToStream(TStream& aStream) {
  const TCFFFontEntry& entry = *fEntry;
  auto writeOp = [&](int32_t aCode) {
    if (aCode >= 1200) {
      WriteUInt8(aStream, 12);
      WriteUInt8(aStream, uint8_t(aCode - 1200));
    } else {
      WriteUInt8(aStream, uint8_t(aCode));
    }
  };
  WriteDictInteger(aStream, -15);
  WriteDictInteger(aStream, 0);
  writeOp(6);
  if (entry.BlueScale != 0.039625) {
    WriteReal(aStream, entry.BlueScale);
    writeOp(1209);
  }
  if (entry.BlueShift != 7) {
    WriteReal(aStream, entry.BlueShift);
    writeOp(1210);
  }
  if (entry.BlueFuzz != 1) {
    WriteReal(aStream, entry.BlueFuzz);
    writeOp(1211);
  }
  if (entry.ExpansionFactor != 0.06) {
    WriteReal(aStream, entry.ExpansionFactor);
    writeOp(1218);
  }
  if (entry.DefaultWidthX != 0) {
    WriteDictInteger(aStream, entry.DefaultWidthX);
    writeOp(20);
  }
  if (entry.NominalWidthX != 0) {
    WriteDictInteger(aStream, entry.NominalWidthX);
    writeOp(21);
  }
  if (entry.ForceBold) {
    WriteDictInteger(aStream, 1);
    writeOp(1214);
  }
}

// --- Encoding, charset, FDSelect, FDArray ----------------------------------

void TCFFEncoding::LoadFromStream(TStream& aStream) { ReadUInt8(aStream); }

void TCFFEncoding::SaveToStream(TStream& aStream) {
  WriteUInt8(aStream, 0);
  WriteUInt8(aStream, 0);
}

// Needs the charstrings loaded, as the glyph count decides how many names are read. Glyph 0 is not
// stored in the data, so ".notdef" is added up front and the formats start at glyph 1. In a
// CID-keyed font the numbers are CIDs and not string ids, hence the made-up names such as "cid12".
// Any other format leaves ".notdef" alone.
void TCFFCharset::LoadFromStream(TStream& aStream) {
  Clear();
  const int32_t count = fEntry->GlyphCount();
  fGlyphNames.emplace_back(".notdef");
  auto add = [&](int32_t aValue) {
    if (fEntry->IsCIDFont)
      fGlyphNames.push_back("cid" + std::to_string(aValue));
    else
      fGlyphNames.push_back(fParent->GetStringBySID(aValue));
  };
  const uint8_t format = ReadUInt8(aStream);
  if (format == 0) {
    for (int32_t i = 1; i < count; ++i)
      add(ReadUInt16BE(aStream));
  } else if (format == 1 || format == 2) {
    // Ranges past the data read as zero and still cover one glyph each, so
    // the loop ends with the glyph count.
    while (Count() < count) {
      const int32_t first = ReadUInt16BE(aStream);
      // Counts the glyphs after the first one: first 34 and left 2 cover 34, 35 and 36. The 32-bit
      // loop variable can pass 65535 without wrapping round.
      const int32_t left = format == 1 ? ReadUInt8(aStream) : ReadUInt16BE(aStream);
      for (int32_t v = first; v <= first + left && Count() < count; ++v)
        add(v);
    }
  }
}

// Glyph 0 is implied and left out. SetStringBySID can add names to the String INDEX, so the
// charset has to be written before that INDEX is.
void TCFFCharset::SaveToStream(TStream& aStream) {
  WriteUInt8(aStream, 0);
  for (int32_t i = 1; i < Count(); ++i)
    WriteUInt16BE(aStream, static_cast<uint32_t>(fParent->SetStringBySID(fGlyphNames[static_cast<size_t>(i)])));
}

const std::string& TCFFCharset::GetGlyphName(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return fGlyphNames[static_cast<size_t>(aIndex)];
}

void TCFFCharset::SetGlyphName(int32_t aIndex, std::string_view aName) {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  fGlyphNames[static_cast<size_t>(aIndex)] = std::string(aName);
}

// Builds one FDArray number per glyph. The FDArray and the charstrings must be loaded first: with
// an empty FDArray every entry is refused.
void TCFFFDSelect::LoadFromStream(TStream& aStream) {
  Clear();
  const int32_t count = fEntry->GlyphCount();
  const int32_t fontDicts = fEntry->FDArray().Entries();
  auto add = [&](int32_t aFD) {
    if (aFD >= fontDicts)
      Fail("Invalid FDSelect entry %d", {aFD});
    fEntries.Add(aFD);
  };
  const uint8_t format = ReadUInt8(aStream);
  if (format == 0) {
    for (int32_t i = 0; i < count; ++i)
      add(ReadUInt8(aStream));
  } else if (format == 3) {
    const int32_t ranges = ReadUInt16BE(aStream);
    int32_t first = ReadUInt16BE(aStream);
    // Entries beyond the glyph count would address no glyph: they stop.
    for (int32_t r = 0; r < ranges && fEntries.Count() < count; ++r) {
      const int32_t fd = ReadUInt8(aStream);
      // A range ends where the next begins, and a last value closes the final one. With first 0,
      // then 0, 5 and 1, 8, glyphs 0 to 4 get Font DICT 0 and glyphs 5 to 7 get 1.
      const int32_t next = ReadUInt16BE(aStream);
      for (int32_t g = first; g < next && fEntries.Count() < count; ++g)
        add(fd);
      first = next;
    }
  } else {
    RaiseError("Unsupported FDSelect format!");
  }
}

// The constructor and destructor are defined here because destroying a unique_ptr needs the
// complete TCFFFontEntry, which the header only declares.
TCFFFDArray::TCFFFDArray(TCFFFont* aParent, TCFFFontEntry* aEntry) : TAbstractCFFIndex(aParent, aEntry) {}
TCFFFDArray::~TCFFFDArray() = default;

// Copies the DICT bytes out first, since reading the entry then moves aStream to its Private DICT.
// The flag must be set before the load, because the Top DICT reader tests it.
void TCFFFDArray::LoadItem(int32_t, TStream& aStream, int64_t aSize) {
  auto entry = std::make_unique<TCFFFontEntry>(fParent);
  entry->IsFontDict = true;
  // The entry's own type decides the bias of its local subroutines, so it takes over the type of
  // the font before its Private DICT is read.
  entry->CharStringType = fEntry->CharStringType;
  TMemoryStream dict;
  if (aSize > 0)
    dict.CopyFrom(aStream, aSize);
  dict.SetPosition(0);
  TCFFFontEntry& added = *fEntries.emplace_back(std::move(entry));
  added.LoadFromStream(aStream, dict);
}

void TCFFFDArray::SaveItem(int32_t, TStream&) { RaiseError("Not supported!"); }

TCFFFontEntry& TCFFFDArray::GetItem(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Entries())
    throw EArgumentOutOfRangeException("Argument out of range");
  return *fEntries[static_cast<size_t>(aIndex)];
}

// --- Standard strings -------------------------------------------------------

const std::vector<std::string>& CFFStandardStrings() {
  // Built once, on the first call. The position in the list is the SID, so the order of the
  // included strings must not change.
  static const std::vector<std::string> strings = {
#include "fontengine/tables/cffstandardstrings.inc"
  };
  return strings;
}

int32_t CFFStandardStringSID(std::string_view aText) {
  // The keys are views into the strings of the static list, which is never modified and is built
  // before this map, so it also outlives it.
  static const std::unordered_map<std::string_view, int32_t> sids = [] {
    std::unordered_map<std::string_view, int32_t> m;
    const auto& strings = CFFStandardStrings();
    for (size_t i = 0; i < strings.size(); ++i)
      m.emplace(strings[i], static_cast<int32_t>(i));
    return m;
  }();
  const auto it = sids.find(aText);
  return it == sids.end() ? -1 : it->second;
}

} // namespace qv::fontengine
