#pragma once
// The findings a font reader makes about one file: information, warnings
// and errors in the order they were made. Adding an error raises
// EFontIntegrityException with the same text, which ends the reading.
#include "foundation/rtl/exception.h"
#include "foundation/rtl/varrec.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum TIssueType : int { itInfo = 0, itWarning = 1, itError = 2 };

enum TIntegrityErrorCode : int {
  recNoError = 0,
  recFileNotFound = 1,
  recZeroByteFile = 2,
  recAncientFormat = 3,
  recIntegrityError = 4,
  recPFMPFBMissing = 5,
  recNotAFontFile = 6,
};

QV_DECLARE_EXCEPTION(EFontIntegrityException, Exception);

class TIntegrityObject {
public:
  TIntegrityObject(std::string aIssue, TIssueType aIssueType) : fIssue(std::move(aIssue)), fIssueType(aIssueType) {}

  // "[I]", "[W]" or "[E]", a blank, the text.
  std::string IssueToString() const;

  std::string fIssue;
  TIssueType fIssueType;
};

using TIntegrityObjectList = std::vector<std::unique_ptr<TIntegrityObject>>;

class TFontIntegrity {
public:
  TFontIntegrity() = default;
  TFontIntegrity(const TFontIntegrity&) = delete;
  TFontIntegrity& operator=(const TFontIntegrity&) = delete;

  // An error raises EFontIntegrityException after the finding is stored.
  void AddIssue(std::string aIssue, TIssueType aIssueType, TIntegrityErrorCode aErrorCode = recNoError);
  void AddIssue(std::string_view aFormat, TVarArgs aArgs, TIssueType aIssueType,
                TIntegrityErrorCode aErrorCode = recNoError);

  // The readers' two kinds of findings, spelled out at their call sites.
  void Warning(std::string_view aFormat, TVarArgs aArgs = {}) { AddIssue(aFormat, aArgs, itWarning); }
  [[noreturn]] void Error(std::string_view aFormat, TVarArgs aArgs = {}, TIntegrityErrorCode aCode = recNoError);

  void Clear();
  // Moves every finding to the end of aIntegrity's list and ORs the flags
  // into it; the error code stays.
  void CopyTo(TFontIntegrity& aIntegrity);

  int GetIssueCount() const { return static_cast<int>(fIntegrityObjects.size()); }
  // Every finding as IssueToString, joined by CR LF.
  std::string GetIssues() const;
  std::string GetLastIssue() const;

  const TIntegrityObjectList& Items() const { return fIntegrityObjects; }
  TIntegrityErrorCode ErrorCode() const { return fErrorCode; }
  bool ContainsErrors() const { return fContainsErrors; }
  bool ContainsWarnings() const { return fContainsWarnings; }

private:
  TIntegrityErrorCode fErrorCode = recNoError;
  TIntegrityObjectList fIntegrityObjects;
  bool fContainsErrors = false;
  bool fContainsWarnings = false;
};

} // namespace qv
