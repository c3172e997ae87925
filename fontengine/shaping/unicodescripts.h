#pragma once
// The Unicode script table of the shaper: the ranges of Scripts.txt with the
// OpenType script tag of each, read from the copy compiled into the engine
// (or from a Scripts.txt file given by the user).
#include "fontengine/base/unicodescripts.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::fontengine {

QV_DECLARE_EXCEPTION(EUnicodeScriptsException, Exception);

// One range of code points of one script.
struct TUnicodeScript {
  int32_t StartCode = 0;
  int32_t EndCode = 0;  // inclusive
  // The Scripts.txt name for display: "Old Italic", "Phags-Pa".
  std::string Name;
  // A script tag, or kScriptCommon, kScriptInherited, kScriptSpecial; 0 for
  // a name outside the tag table.
  TScriptTag Script = 0;
};

struct TUnicodeScriptItem {
  TScriptTag Script = 0;
};

// The script values met in the files loaded so far, each once, in order of
// first appearance.
class TScriptList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // EArgumentOutOfRangeException outside 0..Count()-1.
  const TUnicodeScriptItem& Items(int32_t aIndex) const;
  int32_t IndexOf(TScriptTag aScript) const;
  // Adds the value unless present; answers its index.
  int32_t Add(TScriptTag aScript);

private:
  std::vector<TUnicodeScriptItem> fItems;
};

class TUnicodeScripts {
public:
  // The longest file LoadFromFile reads; Scripts.txt is some 200 KB.
  static constexpr int64_t kMaxFileSize = 16 * 1024 * 1024;

  // Parses the text format of Scripts.txt from the stream's position and
  // replaces the ranges; they end up sorted by their first code point. A
  // line with no hexadecimal start, an end below its start or a code point
  // past U+10FFFF is skipped, as is a range that overlaps one kept before
  // it (the lookup needs disjoint ranges). The script list keeps what
  // earlier loads added.
  void LoadFromStream(TStream& aStream);
  // A missing file empties the table. A path that is no regular file, that
  // cannot be read or that is longer than kMaxFileSize raises
  // EUnicodeScriptsException and leaves the table as it was.
  void LoadFromFile(const std::string& aFileName);

  // The range that holds the code point, or nullptr.
  const TUnicodeScript* GetScriptBlock(int64_t aCodePoint) const;
  // The script value of the range that holds the code point; 0 outside
  // every range.
  TScriptTag GetScript(int64_t aCodePoint) const;

  int32_t Count() const { return static_cast<int32_t>(fRanges.size()); }
  // EArgumentOutOfRangeException outside 0..Count()-1.
  const TUnicodeScript& Items(int32_t aIndex) const;
  const TScriptList& Scripts() const { return fScripts; }

private:
  std::vector<TUnicodeScript> fRanges;
  TScriptList fScripts;
};

// The display form of a Scripts.txt script name: blanks for underscores,
// "Phags-Pa" for "Phags_Pa".
std::string UnicodeScriptDisplayName(std::string_view aName);

// The process-wide table, read once from the engine's Scripts.txt.
const TUnicodeScripts& UnicodeScripts();

} // namespace qv::fontengine
