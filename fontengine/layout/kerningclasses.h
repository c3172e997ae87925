#pragma once
// Kerning classes: named groups of the font's glyphs for one side of a pair
// (or both), as the kerning converters build them and as a class text file
// defines them. A line of the file is four fields separated by ";" (a field
// may stand in double quotes): the name, the side ("l" left, "r" right,
// anything else both), the members and a field that is not read. Members
// are separated by "," or blanks: one character stands for its code point,
// "$" and hexadecimal digits for a code point, "@" and a name for a class of
// an earlier line. Empty lines and lines starting with "#" are skipped.
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"
#include "fontengine/model/glyphlists.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

class TFontContainer;
class TGlyphContainer;

enum TFontKernDirection : uint8_t { fkdBoth, fkdLeft, fkdRight };

class TFontKerningClasses;

class TFontKerningClass : public TObjectEx {
public:
  TFontKerningClass();
  ~TFontKerningClass() override;
  TFontKerningClass(const TFontKerningClass&) = delete;
  TFontKerningClass& operator=(const TFontKerningClass&) = delete;

  TGlyphContainerList& Glyphs() { return fGlyphs; }
  const TGlyphContainerList& Glyphs() const { return fGlyphs; }
  const std::string& Name() const { return fName; }
  void SetName(std::string aName) { fName = std::move(aName); }
  TFontKernDirection Direction() const { return fDirection; }
  void SetDirection(TFontKernDirection aValue) { fDirection = aValue; }
  // Other classes of the same list; not owned.
  TFontKerningClasses& SubClasses() const { return *fSubClasses; }

private:
  TGlyphContainerList fGlyphs;
  std::string fName;
  TFontKernDirection fDirection = fkdBoth;
  std::unique_ptr<TFontKerningClasses> fSubClasses;
};

class TFontKerningClasses : public TObjectEx {
public:
  // The text names the glyphs of the font (none: no glyph resolves).
  explicit TFontKerningClasses(TFontContainer* aFontContainer);
  ~TFontKerningClasses() override;
  TFontKerningClasses(const TFontKerningClasses&) = delete;
  TFontKerningClasses& operator=(const TFontKerningClasses&) = delete;

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // The list's index error outside 0 .. Count - 1.
  TFontKerningClass& Items(int32_t aIndex) const;
  // Added classes are owned by the list, referred ones by another list.
  TFontKerningClass& Add(std::unique_ptr<TFontKerningClass> aClass);
  void AddRef(TFontKerningClass& aClass);
  void Clear();
  // The first class named exactly aName.
  bool FindClass(std::string_view aName, TFontKerningClass*& aClass) const;

  // Report problems of the text as exceptions instead of skipping them;
  // reading then stops at the first.
  bool Strict() const { return fStrict; }
  void SetStrict(bool aValue) { fStrict = aValue; }
  int32_t LineNumber() const { return fLineNumber; }

  // A byte-order mark (UTF-8, UTF-16 either way) chooses the encoding;
  // without one the text is in the ANSI code page. The classes read are
  // appended.
  void LoadFromFile(const std::string& aFileName);
  void LoadFromStream(TStream& aStream);
  // The classes as the reader reads them back, in UTF-8 with its
  // byte-order mark: glyphs by their first code point (a glyph without one
  // cannot be named and is left out), sub-classes by name.
  void SaveToStream(TStream& aStream) const;
  void SaveToFile(const std::string& aFileName) const;
  void AddClassFromText(std::string_view aName, TFontKernDirection aDirection, std::string_view aMembers);

private:
  void ReportError(const std::string& aMessage) const;
  void ReportErrorFmt(std::string_view aFormat, TVarArgs aArgs) const;
  void ReadLine(std::string_view aLine);

  TFontContainer* fFontContainer;
  bool fStrict = false;
  int32_t fLineNumber = 0;
  std::vector<TFontKerningClass*> fItems;
  std::vector<std::unique_ptr<TFontKerningClass>> fOwned;
};

} // namespace qv::fontengine
