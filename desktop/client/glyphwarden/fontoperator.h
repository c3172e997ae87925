#pragma once
// Font operations from the desktop program: install, uninstall, activate,
// delete, move, copy, remove from groups and repair registry issues, carried
// out by the service's font operator. A caller opens an operation, adds the
// ids it applies to and ends it, optionally with a ready handler that runs
// on the GUI thread once the service reports the operation finished. Records
// of items that failed arrive while the operation runs; each is handed, as
// rows, to the one feedback handler on the GUI thread.
//
// The unit also holds the display helpers that turn catalogue values of a
// font into text for lists and panels.
#include "clientlib/fontlib/interfaces.h"
#include "desktop/client/gwmodule.h"
#include "desktop/client/utils/resultrows.h"
#include "foundation/lists/cardinallist.h"
#include "foundation/lists/methodlist.h"
#include "protocol/tanglewood/fontoperator.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EGlyphwardenFontOperatorException, EGlyphwardenClientModuleException);

using TFontOperatorReady = TMethod<>;
// The rows may be read only during the call.
using TFontOperatorFeedback = TMethod<const TResultRows& /*aFeedback*/>;

class TGlyphwardenFontOperator : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenFontOperator, EGlyphwardenFontOperatorException)

public:
  TGlyphwardenFontOperator();
  ~TGlyphwardenFontOperator() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Start() override;
  void Stop() override;
  void Unload() override;

  // Collecting and sending, on the GUI thread, between Start and Stop. A new
  // BeginUpdate drops the ids collected before.
  void BeginUpdate(TFontOperation aOperation);
  void AddFontId(std::uint32_t aId);
  void AddCollectionId(std::uint32_t aId);
  void AddGroupId(std::uint32_t aId);
  // A group operation adds the font ids first and the group last with this.
  void AddFontGroupId(std::uint32_t aId);
  void AddRegIssueId(std::uint32_t aId);
  void AddErrResId(std::uint32_t aId);
  void AddFontIds(const TCardinalList& aIds);
  void AddCollectionIds(const TCardinalList& aIds);
  void AddGroupIds(const TCardinalList& aIds);
  void AddRegIssueIds(const TCardinalList& aIds);
  void AddErrResIds(const TCardinalList& aIds);
  // Sends the collected operation; aCallBack (may be empty) runs on the GUI
  // thread when the service reports it finished. The request id; -1 when no
  // ids were collected (nothing is sent).
  std::int32_t EndUpdateCallback(TFontOperatorReady aCallBack);
  std::int32_t EndUpdate() { return EndUpdateCallback({}); }
  // Drops the collected ids; nothing is sent.
  void EndUpdateAbort();

  // Abandons the pending requests of that handler (compared by code); their
  // completions are then dropped.
  void AbortRequest(TFontOperatorReady aCallBack);
  void AbortAllRequests();
  std::size_t PendingRequests() const;

  // Set and cleared on the GUI thread by the operation status window.
  TFontOperatorFeedback OnFeedback;

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  struct TFontOperatorRequest {
    std::int32_t RequestId = 0;
    TFontOperatorReady Callback;
  };

  static void OperationReady(void* aUserData, std::uint32_t aRequestId, std::uint32_t aResult);
  static void FeedbackReady(void* aUserData, const void* aData, std::uint32_t aDataSize);
  void OpReady(std::uint32_t aRequestId);
  void Feedback(const void* aData, std::uint32_t aDataSize);
  TFontOperatorReady CallbackOf(const TFontOperatorRequest& aRequest) const;
  fontlib::IFontLibFontOperatorRequest& Operation() const;

  fontlib::IFontLibFontOperator* fFontOperator = nullptr;
  fontlib::IFontLibFontOperatorRequest* fFontOperation = nullptr;
  std::mutex fFeedbackLock;
  TResultRows fFeedbackData;
  std::mutex fOpReadyLock;
  TFontOperatorRequest* fOpReadyRequest = nullptr;
  mutable std::recursive_mutex fRequestLock;
  std::vector<std::unique_ptr<TFontOperatorRequest>> fRequestList;
};

// Display helpers for catalogue values of a font.

// ".ttf" (formats 1, 2 and unknown ones), ".otf" (3), ".ttc" (4, 6),
// ".pfm" (5), ".otc" (7).
std::string FontFormatExtension(int aFormat);
// "dd-mm-YYYY hh:mm:ss" in local time; "--" with aEmptyBefore1980 for a time
// at or before 1 January 1980 00:00:00 UTC.
std::string FormatOperatorDateTime(std::uint32_t aUnixTime, bool aEmptyBefore1980);
using TPanoseBytes = std::array<std::uint8_t, 10>;
// The ten values in upper-case hexadecimal joined by "-".
std::string PanoseToNumbers(const TPanoseBytes& aPanose);
// The names of the ten digits in the PANOSE 1.0 classification, joined by ", ".
std::string PanoseToNames(const TPanoseBytes& aPanose);
// The name of one digit (1 to 10): digit 1 names the family kind, the
// others their value in the classification of that kind.
std::string PanoseDigitName(const TPanoseBytes& aPanose, int aDigit);
// The name of the family kind (the first digit): "Latin Text" ...; "Invalid"
// beyond the classification.
std::string PanoseFamilyKindName(const TPanoseBytes& aPanose);
// -1 "-", 1 "Serif", 2 "Sans", 3 "Decorative", 4 "Script", 5 "Symbolic",
// otherwise "Undefined".
std::string ClassificationText(int aClassification);
// "H" "Both", "L" "kern", "Y" "OTLF", "N" "None", otherwise "-".
std::string KerningText(char aKerning);

// Drop effects of moving fonts between groups.
inline constexpr int kDropEffectCopy = 1;
inline constexpr int kDropEffectMove = 2;
// aSource and aTarget are group kinds: 0 a user group, 2 a local and 3 a
// network library folder group.
int AllowedGroupDropEffects(int aSource, int aTarget);

// The descriptive names of the feature tags, sorted, joined by CR LF.
std::string FeatureListText(const TCardinalList& aFeatures);

} // namespace qv::desktop
