#pragma once
// A list of code points that users type as text, for example "41-5A, 61":
// values and ranges separated by commas or spaces, written in the
// process-wide hexadecimal display mode.
#include "fontengine/base/lists.h"

#include <string>
#include <string_view>

namespace qv::fontengine {

QV_DECLARE_EXCEPTION(ECharacterSelectionException, Exception);

class TCharacterSelection : public TIntegerList {
public:
  // Every code point of the text (UTF-8) above U+0020, in order.
  void AssignStringEx(std::string_view aText, bool aIsSymbol);
  // Parses a selection text; ECharacterSelectionException with the reason
  // ("Invalid end of range [50-40].") when it is malformed. Values read
  // before the error stay in the list.
  void AssignCharactersEx(std::string_view aText);
  bool TryAssignCharactersEx(std::string_view aText);
  // "$41-$43, $45"; with aSort sorted first.
  std::string ToStringEx(bool aSort);

  void SortByValue();
  // Keeps the first of equal values; returns how many were removed.
  int32_t RemoveDuplicates();
  int32_t SortAndRemoveDuplicates();
  bool MatchesEx(TCharacterSelection& aOther);

private:
  // The error text; empty when the whole text was read.
  std::string Parse(std::string_view aText);
};

} // namespace qv::fontengine
