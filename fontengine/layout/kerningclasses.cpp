/*
 * Reads and writes kerning classes as text, one class per line with a name, a side and a member
 * list. Loading decodes the bytes, then passes the lines one by one through ReadLine to
 * AddClassFromText, which resolves members against the font and the classes already in the list.
 * Because references look backwards only, line order matters. Malformed input raises an exception
 * in strict mode and is otherwise skipped. A list may own its classes or merely refer to them, as
 * the subclass lists do.
 */
#include "fontengine/layout/kerningclasses.h"

#include "fontengine/base/textlines.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "foundation/rtl/sysutils.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/format.h"
#include "platform/codepage.h"

#include <algorithm>
#include <cstdio>

namespace qv::fontengine {

namespace {

// The text of the bytes by their byte-order mark, else of the ANSI code page.
std::string DecodeClassText(std::string_view aBytes) {
  // Joins two bytes per unit and ignores an odd last byte. In little-endian order the bytes 41 00
  // give hi 00 and lo 41, the letter A.
  auto utf16 = [&](size_t aStart, bool aBigEndian) {
    std::u16string text;
    for (size_t i = aStart; i + 1 < aBytes.size(); i += 2) {
      const auto hi = uint8_t(aBytes[aBigEndian ? i : i + 1]), lo = uint8_t(aBytes[aBigEndian ? i + 1 : i]);
      text.push_back(char16_t(hi << 8 | lo));
    }
    return Utf16ToUtf8(text);
  };
  if (aBytes.starts_with("\xEF\xBB\xBF"))
    return std::string(aBytes.substr(3));
  if (aBytes.starts_with("\xFF\xFE"))
    return utf16(2, false);
  if (aBytes.starts_with("\xFE\xFF"))
    return utf16(2, true);
  // Text without a mark counts as ANSI even if it is UTF-8, which is why SaveToStream starts its
  // output with the UTF-8 mark.
  std::u16string text;
  platform::MultiByteToUtf16(platform::kAnsiCodePage, aBytes, text, false);
  return Utf16ToUtf8(text);
}

const char* DirectionText(TFontKernDirection aDirection) {
  return aDirection == fkdLeft ? "l" : aDirection == fkdRight ? "r" : "b";
}

} // namespace

// --- TFontKerningClass ------------------------------------------------------------------------

TFontKerningClass::TFontKerningClass() : fSubClasses(std::make_unique<TFontKerningClasses>(nullptr)) {}

TFontKerningClass::~TFontKerningClass() = default;

// --- TFontKerningClasses ----------------------------------------------------------------------

TFontKerningClasses::TFontKerningClasses(TFontContainer* aFontContainer) : fFontContainer(aFontContainer) {}

TFontKerningClasses::~TFontKerningClasses() = default;

TFontKerningClass& TFontKerningClasses::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return *fItems[size_t(aIndex)];
}

TFontKerningClass& TFontKerningClasses::Add(std::unique_ptr<TFontKerningClass> aClass) {
  // The reference is taken before the move empties aClass; the object itself does not move, so it
  // stays valid.
  TFontKerningClass& added = *aClass;
  fItems.push_back(&added);
  fOwned.push_back(std::move(aClass));
  return added;
}

// Adds without owning, so the class must outlive this list or be cleared from it first.
void TFontKerningClasses::AddRef(TFontKerningClass& aClass) { fItems.push_back(&aClass); }

void TFontKerningClasses::Clear() {
  fItems.clear();
  fOwned.clear();
}

// The comparison is exact and the first class of that name wins. aClass is null when the result is
// false.
bool TFontKerningClasses::FindClass(std::string_view aName, TFontKerningClass*& aClass) const {
  for (TFontKerningClass* item : fItems)
    if (item->Name() == aName) {
      aClass = item;
      return true;
    }
  aClass = nullptr;
  return false;
}

// Returns normally when not strict, so callers must skip the bad input themselves afterwards.
void TFontKerningClasses::ReportError(const std::string& aMessage) const {
  if (fStrict)
    throw Exception(aMessage);
}

void TFontKerningClasses::ReportErrorFmt(std::string_view aFormat, TVarArgs aArgs) const {
  if (fStrict)
    ReportError(SafeFormat(aFormat, aArgs));
}

void TFontKerningClasses::LoadFromFile(const std::string& aFileName) {
  TMemoryStream file;
  file.LoadFromFile(aFileName);
  LoadFromStream(file);
}

// Reads from the current position to the end and adds to the classes already present. Blank and
// comment lines are counted as well, so reported line numbers match the text.
void TFontKerningClasses::LoadFromStream(TStream& aStream) {
  const int64_t size = aStream.Size() - aStream.Position();
  std::string bytes(size_t(std::max<int64_t>(size, 0)), '\0');
  aStream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
  fLineNumber = 0;
  ForEachLine(DecodeClassText(bytes), [this](std::string_view aLine) {
    ++fLineNumber;
    ReadLine(aLine);
  });
}

void TFontKerningClasses::ReadLine(std::string_view aLine) {
  const std::string_view line = Trim(aLine);
  if (line.empty() || line.front() == '#')
    return;
  const std::vector<std::string> fields = SplitDelimitedText(line, ';', '"', true);
  // The fourth column is required but not read; the semicolon SaveToStream puts at the end of a
  // line supplies it.
  if (fields.size() != 4) {
    ReportErrorFmt("Line %u does not contain the right amount of columns (%d found %d expected)",
                   {fLineNumber, int32_t(fields.size()), 4});
    return;
  }
  const std::string& side = fields[1];
  // Any text other than l or r means both sides, including the b that DirectionText writes.
  const TFontKernDirection direction = side == "l" || side == "L"   ? fkdLeft
                                       : side == "r" || side == "R" ? fkdRight
                                                                    : fkdBoth;
  AddClassFromText(fields[0], direction, fields[2]);
}

void TFontKerningClasses::AddClassFromText(std::string_view aName, TFontKernDirection aDirection,
                                           std::string_view aMembers) {
  auto created = std::make_unique<TFontKerningClass>();
  created->SetName(std::string(aName));
  created->SetDirection(aDirection);
  const std::vector<std::string> items = SplitDelimitedText(aMembers, ',', '"', false);
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    if (item.empty()) {
      ReportErrorFmt("Invalid fileformat! Empty item in members on line %d", {fLineNumber});
      continue;
    }
    const std::u32string chars = Utf8ToUtf32(item);
    int32_t codePoint = -1;
    bool resolved = false;
    // Tested first so that a lone $ or @ is taken as that character. A longer item is a number
    // such as $0041, giving 65, or a reference such as @Name; other text is skipped without an
    // error.
    if (chars.size() == 1) {
      codePoint = int32_t(chars[0]);
    } else if (item.front() == '$') {
      if (!TryStrToInt(item, codePoint) || codePoint == -1) {
        ReportErrorFmt("Invalid unicode value \"%s\" on line %d", {item, fLineNumber});
        continue;
      }
    } else if (item.front() == '@') {
      TFontKerningClass* sub = nullptr;
      // Finds only classes from earlier lines or loaded before. An unknown name adds nothing and
      // reports nothing.
      if (FindClass(std::string_view(item).substr(1), sub)) {
        created->SubClasses().AddRef(*sub);
        resolved = true;
      }
    } else {
      continue;
    }
    if (codePoint >= 0 && fFontContainer) {
      TGlyphContainer* glyph = nullptr;
      if (fFontContainer->GlyphByCodepoint(codePoint, glyph)) {
        // A and $0041 name the same glyph, so it is added once and cannot satisfy the two-glyph
        // minimum below by itself.
        created->Glyphs().AddUnique(*glyph);
        resolved = true;
      }
    }
    // A line whose first member names nothing of this font is not read on.
    if (!resolved && i == 0)
      break;
  }
  // A class is kept with two glyphs, with one subclass, or when its member list had no items. A
  // line that resolves to a single glyph is dropped.
  if (created->Glyphs().Count() >= 2 || created->SubClasses().Count() > 0 || items.empty())
    Add(std::move(created));
}

void TFontKerningClasses::SaveToStream(TStream& aStream) const {
  std::string text = "\xEF\xBB\xBF";
  for (const TFontKerningClass* item : fItems) {
    std::string members;
    auto add = [&](const std::string& aMember) { members += (members.empty() ? "" : ",") + aMember; };
    for (int32_t g = 0; g < item->Glyphs().Count(); ++g) {
      const int32_t codePoint = item->Glyphs().Items(g).FirstCodePoint();
      // A glyph without a code point has no form in this format and is left out. Others get at
      // least four digits: 0x41 becomes $0041 and 0x1F600 becomes $1F600.
      if (codePoint >= 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "$%.4X", unsigned(codePoint));
        add(hex);
      }
    }
    for (int32_t s = 0; s < item->SubClasses().Count(); ++s)
      add("@" + item->SubClasses().Items(s).Name());
    // The name in quotes also when it starts like a comment line.
    std::string name = JoinDelimitedText({item->Name()}, ';', '"');
    // ReadLine would skip such a line as a comment. A name the join has already quoted starts with
    // the quote and is not wrapped twice.
    if (name.starts_with('#'))
      name = "\"" + name + "\"";
    const std::string line = name + ";" + DirectionText(item->Direction()) + ";" + members + ";";
    text += line;
    text += "\n";
  }
  aStream.WriteBuffer(text.data(), int64_t(text.size()));
}

void TFontKerningClasses::SaveToFile(const std::string& aFileName) const {
  TFileStream file(aFileName, fmCreate);
  SaveToStream(file);
}

} // namespace qv::fontengine
