/*
 * Keeps a reader's findings in order and turns an error into an exception once it is stored. Every
 * addition ends in the string form of AddIssue, which sets the flags, appends the finding and
 * throws for itError. The list can then be rendered as text or handed to another TFontIntegrity.
 */
#include "service/fontformats/integrity.h"

#include "foundation/rtl/format.h"

namespace qv {

std::string TIntegrityObject::IssueToString() const {
  const char* mark = "[?]";
  switch (fIssueType) {
  case itInfo: mark = "[I]"; break;
  case itWarning: mark = "[W]"; break;
  case itError: mark = "[E]"; break;
  }
  return std::string(mark) + " " + fIssue;
}

void TFontIntegrity::AddIssue(std::string aIssue, TIssueType aIssueType, TIntegrityErrorCode aErrorCode) {
  if (aIssueType == itWarning)
    fContainsWarnings = true;
  if (aIssueType == itError) {
    fContainsErrors = true;
    // An error given without a code is stored as recIntegrityError, while recNotAFontFile is kept.
    // A code passed with a warning or information is ignored.
    fErrorCode = aErrorCode == recNoError ? recIntegrityError : aErrorCode;
  }
  // The text is copied here, not moved, because the exception below still needs it.
  fIntegrityObjects.push_back(std::make_unique<TIntegrityObject>(aIssue, aIssueType));
  if (aIssueType == itError)
    throw EFontIntegrityException(std::move(aIssue), __builtin_extract_return_addr(__builtin_return_address(0)));
}

void TFontIntegrity::AddIssue(std::string_view aFormat, TVarArgs aArgs, TIssueType aIssueType,
                              TIntegrityErrorCode aErrorCode) {
  // Without arguments the text is taken as it stands, so a percent sign in it is not read as a
  // placeholder.
  AddIssue(aArgs.size() ? Format(aFormat, aArgs) : std::string(aFormat), aIssueType, aErrorCode);
}

void TFontIntegrity::Error(std::string_view aFormat, TVarArgs aArgs, TIntegrityErrorCode aCode) {
  AddIssue(aFormat, aArgs, itError, aCode);
  // AddIssue has already thrown for itError; this line gives the [[noreturn]] function no path
  // that returns.
  throw EFontIntegrityException("unreachable");
}

void TFontIntegrity::Clear() {
  fIntegrityObjects.clear();
  fContainsErrors = false;
  fContainsWarnings = false;
}

void TFontIntegrity::CopyTo(TFontIntegrity& aIntegrity) {
  aIntegrity.fContainsErrors = aIntegrity.fContainsErrors || fContainsErrors;
  aIntegrity.fContainsWarnings = aIntegrity.fContainsWarnings || fContainsWarnings;
  for (auto& item : fIntegrityObjects)
    aIntegrity.fIntegrityObjects.push_back(std::move(item));
  // The moves leave null pointers behind, which GetIssues would dereference, so the emptied
  // entries are dropped.
  fIntegrityObjects.clear();
}

std::string TFontIntegrity::GetIssues() const {
  std::string text;
  for (const auto& item : fIntegrityObjects) {
    if (&item != &fIntegrityObjects.front())
      text += "\r\n";
    text += item->IssueToString();
  }
  return text;
}

std::string TFontIntegrity::GetLastIssue() const {
  return fIntegrityObjects.empty() ? std::string() : fIntegrityObjects.back()->IssueToString();
}

} // namespace qv
