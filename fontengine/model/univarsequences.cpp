/*
 * Keeps a list of sequences that each tie a base and a selector to a glyph of one font, and
 * converts that list to a binary form and to and from text. The list owns its sequences but only
 * points at the glyphs, so entries of glyphs marked for deletion must go while those glyphs still
 * exist. Text refers to a glyph by name, the binary form by index. Loading a file splits it into
 * lines and leaves the parsing to LoadFromStrings.
 */
#include "fontengine/model/univarsequences.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/base/lists.h"
#include "fontengine/base/streams.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/stream.h"
#include "foundation/rtl/sysutils.h"

#include <algorithm>
#include <cstring>

namespace qv::fontengine {

namespace {

// The next token up to a blank, trimmed, read as a number ("$"/"0x"
// hexadecimal too); -1 when it is no number.
int32_t NextCodePoint(std::string& aLine) {
  std::string token;
  ExtractToken(aLine, " ", token);
  int32_t value = -1;
  return TryStrToInt(Trim(token), value) ? value : -1;
}

} // namespace

TUniVarSequence& TUniVarSequences::Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }

TUniVarSequence& TUniVarSequences::AddSequence(int32_t aBase, int32_t aSelector, TGlyphContainer& aGlyph) {
  fItems.push_back(std::make_unique<TUniVarSequence>(TUniVarSequence{aBase, aSelector, &aGlyph}));
  return *fItems.back();
}

bool TUniVarSequences::Exists(int32_t aBase, int32_t aSelector) const {
  return std::any_of(fItems.begin(), fItems.end(), [&](const auto& s) { return s->IsSame(aBase, aSelector); });
}

void TUniVarSequences::DeleteMarkedGlyphs() {
  // Runs backwards so that an erase shifts only entries already visited: with 1 and 2 marked, 2
  // goes first and 1 keeps its index.
  for (size_t i = fItems.size(); i-- > 0;)
    if (fItems[i]->Glyph->States.Contains(gsDeletePending))
      fItems.erase(fItems.begin() + static_cast<std::ptrdiff_t>(i));
}

void TUniVarSequences::Assign(const TUniVarSequences& aSource) {
  // Without this, Clear would empty the source before it is copied.
  if (&aSource == this)
    return;
  Clear();
  for (const auto& s : aSource.fItems)
    AddSequence(s->Base, s->Selector, fFontContainer.Glyphs(s->Glyph->GlyphIndex()));
}

void TUniVarSequences::SortByBase() {
  // Equal bases are ordered by selector. Entries equal in both may end up in either order, as
  // std::sort is not stable.
  std::sort(fItems.begin(), fItems.end(), [](const auto& a, const auto& b) {
    return a->Base != b->Base ? a->Base < b->Base : a->Selector < b->Selector;
  });
}

void TUniVarSequences::SaveToStream(TStream& aStream) const {
  WriteUInt32BE(aStream, static_cast<uint32_t>(Count()));
  for (const auto& s : fItems) {
    WriteUInt32BE(aStream, static_cast<uint32_t>(s->Base));
    WriteUInt32BE(aStream, static_cast<uint32_t>(s->Selector));
    WriteUInt32BE(aStream, static_cast<uint32_t>(s->Glyph->GlyphIndex()));
  }
}

// Order counts, and glyphs compare by index, so lists of two different fonts can be equal.
bool TUniVarSequences::EqualsBinary(const TUniVarSequences& aOther) const {
  TMemoryStream a, b;
  SaveToStream(a);
  aOther.SaveToStream(b);
  return a.Size() == b.Size() && std::memcmp(a.Memory(), b.Memory(), static_cast<size_t>(a.Size())) == 0;
}

void TUniVarSequences::SaveToFile(const std::string& aFileName) const {
  std::string text = "# Unicode Variation Sequences\n# Base Selector GlyphName\n";
  for (const auto& s : fItems)
    text += Format("%s %s %s", {CodePointToDisplayText(s->Base), CodePointToDisplayText(s->Selector),
                                s->Glyph->Name()}) + "\n";
  TMemoryStream stream;
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  stream.SaveToFile(aFileName);
}

void TUniVarSequences::LoadFromFile(const std::string& aFileName) {
  TMemoryStream stream;
  stream.LoadFromFile(aFileName);
  const std::string text(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
  std::vector<std::string> lines;
  size_t start = 0;
  // For "A\r\nB" the first pass cuts "A\r" and drops the CR; the second finds no line feed, takes
  // "B" up to the end, and start becomes 5, past the size of 4.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  LoadFromStrings(lines);
}

void TUniVarSequences::LoadFromStrings(const std::vector<std::string>& aLines) {
  Clear();
  for (const std::string& text : aLines) {
    // The try sits inside the loop so that an exception costs one line and the rest still load.
    try {
      std::string line = text;
      std::string first;
      ExtractToken(line, " ", first);
      const std::string_view head = Trim(first);
      if (head.empty() || head.front() == '#')
        continue;
      int32_t base = -1;
      if (!TryStrToInt(head, base) || base < 0)
        continue;
      const int32_t selector = NextCodePoint(line);
      if (selector < 0)
        continue;
      std::string name;
      ExtractToken(line, " ", name);
      // A name the font lacks drops the line silently, while repeated pairs are all added.
      if (TGlyphContainer* glyph = fFontContainer.FindGlyph(Trim(name)))
        AddSequence(base, selector, *glyph);
    } catch (const Exception&) {
      // A line that cannot be read is skipped.
    }
  }
}

} // namespace qv::fontengine
