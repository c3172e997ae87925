/*
 * Sends font operations to the service through one reusable request object, and turns catalogue
 * values of fonts into display text. Start creates the request, BeginUpdate and the Add methods
 * fill it, and EndUpdateCallback sends it and files the ready handler under the returned id.
 * OpReady later finds that entry by id, runs its handler on the GUI thread and removes it, while
 * Feedback passes on records that arrive in between. The request list, the completion slot and the
 * feedback rows each have their own lock. The display helpers further down keep no state and need
 * no operator.
 */
#include "desktop/client/glyphwarden/fontoperator.h"

#include "fontengine/base/features.h"
#include "foundation/debug/logging.h"
#include "foundation/threading/threadex.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace qv::desktop {

TGlyphwardenFontOperator::TGlyphwardenFontOperator() = default;

// Releases the request before the feature that created it, also when Stop or Unload was not
// called.
TGlyphwardenFontOperator::~TGlyphwardenFontOperator() {
  if (fFontOperation != nullptr) {
    fFontOperation->_Release();
    fFontOperation = nullptr;
  }
  ReleaseFeature(fFontOperator);
}

void TGlyphwardenFontOperator::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenFontOperatorException(aMessage);
}

void TGlyphwardenFontOperator::Load(fontlib::IQVLMXClient* aClient) {
  BindFeature(aClient, fontlib::kFeatureFontOperator, fFontOperator);
}

void TGlyphwardenFontOperator::Start() {
  // A repeated Start gives back the earlier request first, so its reference is not lost when the
  // pointer is overwritten.
  if (fFontOperation != nullptr) {
    fFontOperation->_Release();
    fFontOperation = nullptr;
  }
  if (fFontOperator == nullptr)
    return;
  fontlib::IFontLibFontOperatorRequest* request = nullptr;
  // If creation fails the pointer stays null, and the collecting methods then raise through
  // Operation().
  if (fFontOperator->ICreateRequest(&request) && request != nullptr)
    fFontOperation = request;
  fFontOperator->ISetOnFeedback(&FeedbackReady, this);
}

void TGlyphwardenFontOperator::Stop() {
  // Feedback is disconnected before the request is released. Entries in fRequestList stay, so
  // completions of operations already sent are still recognised.
  if (fFontOperator != nullptr)
    fFontOperator->ISetOnFeedback(nullptr, nullptr);
  if (fFontOperation != nullptr) {
    fFontOperation->_Release();
    fFontOperation = nullptr;
  }
}

void TGlyphwardenFontOperator::Unload() { ReleaseFeature(fFontOperator); }

// Gate for all collecting and sending: outside Start and Stop it raises instead of handing out a
// null reference. RaiseModuleError throws, so the dereference is reached only with a request.
fontlib::IFontLibFontOperatorRequest& TGlyphwardenFontOperator::Operation() const {
  if (fFontOperation == nullptr)
    RaiseModuleError("The font operator is not started");
  return *fFontOperation;
}

void TGlyphwardenFontOperator::BeginUpdate(TFontOperation aOperation) { Operation().IBeginUpdate(aOperation); }
void TGlyphwardenFontOperator::AddFontId(std::uint32_t aId) { Operation().IAddFontId(aId); }
void TGlyphwardenFontOperator::AddCollectionId(std::uint32_t aId) { Operation().IAddCollectionId(aId); }
void TGlyphwardenFontOperator::AddGroupId(std::uint32_t aId) { Operation().IAddGroupId(aId); }
void TGlyphwardenFontOperator::AddFontGroupId(std::uint32_t aId) { Operation().IAddFontGroupId(aId); }
void TGlyphwardenFontOperator::AddRegIssueId(std::uint32_t aId) { Operation().IAddRegIssueId(aId); }
void TGlyphwardenFontOperator::AddErrResId(std::uint32_t aId) { Operation().IAddErrResId(aId); }

void TGlyphwardenFontOperator::AddFontIds(const TCardinalList& aIds) {
  for (std::uint32_t id : aIds)
    AddFontId(id);
}
void TGlyphwardenFontOperator::AddCollectionIds(const TCardinalList& aIds) {
  for (std::uint32_t id : aIds)
    AddCollectionId(id);
}
void TGlyphwardenFontOperator::AddGroupIds(const TCardinalList& aIds) {
  for (std::uint32_t id : aIds)
    AddGroupId(id);
}
void TGlyphwardenFontOperator::AddRegIssueIds(const TCardinalList& aIds) {
  for (std::uint32_t id : aIds)
    AddRegIssueId(id);
}
void TGlyphwardenFontOperator::AddErrResIds(const TCardinalList& aIds) {
  for (std::uint32_t id : aIds)
    AddErrResId(id);
}

void TGlyphwardenFontOperator::EndUpdateAbort() { Operation().IEndUpdateAbort(); }

std::int32_t TGlyphwardenFontOperator::EndUpdateCallback(TFontOperatorReady aCallBack) {
  // Fetched first, so a call without a started operator raises before an entry is made or the lock
  // is taken.
  fontlib::IFontLibFontOperatorRequest& operation = Operation();
  auto request = std::make_unique<TFontOperatorRequest>();
  request->Callback = aCallBack;
  // The list lock is held across the send: a completion that arrives before
  // the id is stored waits for it in its lookup.
  std::lock_guard list(fRequestLock);
  request->RequestId = operation.IEndUpdate(&OperationReady, this);
  // Read before the move below, which leaves request null. With -1 the entry is simply destroyed
  // at the end of the method and its handler never runs.
  const std::int32_t id = request->RequestId;
  // An operation without ids was not sent (-1): no completion will come, so
  // nothing waits for one.
  if (id != -1)
    fRequestList.push_back(std::move(request));
  return id;
}

// Clears the handler but keeps the entry: the completion still comes, and OpReady raises for an id
// it cannot find. The entry therefore counts in PendingRequests until then. Since only the code is
// compared, requests of the same method on another object are abandoned too.
void TGlyphwardenFontOperator::AbortRequest(TFontOperatorReady aCallBack) {
  std::lock_guard list(fRequestLock);
  for (auto& request : fRequestList)
    if (request->Callback && request->Callback.Code == aCallBack.Code)
      request->Callback = {};
}

void TGlyphwardenFontOperator::AbortAllRequests() {
  std::lock_guard list(fRequestLock);
  for (auto& request : fRequestList)
    request->Callback = {};
}

std::size_t TGlyphwardenFontOperator::PendingRequests() const {
  std::lock_guard list(fRequestLock);
  return fRequestList.size();
}

// Returns a copy taken under the list lock, so the handler can be tested and called without
// holding that lock.
TFontOperatorReady TGlyphwardenFontOperator::CallbackOf(const TFontOperatorRequest& aRequest) const {
  std::lock_guard list(fRequestLock);
  return aRequest.Callback;
}

void TGlyphwardenFontOperator::OperationReady(void* aUserData, std::uint32_t aRequestId, std::uint32_t /*aResult*/) {
  static_cast<TGlyphwardenFontOperator*>(aUserData)->OpReady(aRequestId);
}

// Finishes one request: finds its entry, runs the handler on the GUI thread unless it was
// abandoned, and removes the entry in either case. The list lock is not held during the handler,
// so the GUI thread can start or abort requests meanwhile. An unknown id raises.
void TGlyphwardenFontOperator::OpReady(std::uint32_t aRequestId) {
  TLogCollector::LogString("Received a ready operation with ID: %d", {static_cast<std::int32_t>(aRequestId)});
  TFontOperatorRequest* request = nullptr;
  {
    std::lock_guard list(fRequestLock);
    for (auto& r : fRequestList)
      if (static_cast<std::uint32_t>(r->RequestId) == aRequestId) {
        // The pointer stays good after the lock is released: the list owns entries through
        // unique_ptr, so a growing vector moves the pointers and not the requests, and entries are
        // erased only at the end of this method.
        request = r.get();
        break;
      }
  }
  if (request == nullptr)
    RaiseModuleError("Operation ready that was not requested??");
  TLogCollector::LogString("A requested operation is ready. RequestId: %d", {static_cast<std::int32_t>(aRequestId)});
  try {
    if (CallbackOf(*request)) {
      // Completions take turns here because the GUI call reads its request from the shared slot
      // fOpReadyRequest.
      std::lock_guard sync(fOpReadyLock);
      fOpReadyRequest = request;
      // Tested again because the handler may have been abandoned while this thread waited for
      // fOpReadyLock; that spares a switch to the GUI thread.
      if (CallbackOf(*request)) {
        TThreadEx::Synchronize("TGlyphwardenFontOperator.OnOpReady", [this] {
          // Tested again on the GUI thread: an abort made there wins.
          if (TFontOperatorReady callback = CallbackOf(*fOpReadyRequest))
            callback();
        });
      }
      fOpReadyRequest = nullptr;
    }
  } catch (...) {
    // An exception from the handler still removes the entry, so it does not remain pending, and is
    // then passed on.
    std::lock_guard list(fRequestLock);
    std::erase_if(fRequestList, [&](const auto& r) { return r.get() == request; });
    throw;
  }
  std::lock_guard list(fRequestLock);
  std::erase_if(fRequestList, [&](const auto& r) { return r.get() == request; });
}

void TGlyphwardenFontOperator::FeedbackReady(void* aUserData, const void* aData, std::uint32_t aDataSize) {
  static_cast<TGlyphwardenFontOperator*>(aUserData)->Feedback(aData, aDataSize);
}

// Reads one record into fFeedbackData and shows it to OnFeedback on the GUI thread. The lock
// admits one record at a time, since the rows are a shared member.
void TGlyphwardenFontOperator::Feedback(const void* aData, std::uint32_t aDataSize) {
  std::lock_guard feedback(fFeedbackLock);
  // Empties the rows on every way out, including the early return and an exception. It is declared
  // after the lock guard and so destroyed before it, which means the rows are cleared while the
  // lock is still held.
  struct Clear {
    TResultRows& Data;
    ~Clear() { Data = {}; }
  } clear{fFeedbackData};
  try {
    fFeedbackData = ReadResultRows(aData, aDataSize);
  } catch (const Exception& e) {
    // A record that does not read is dropped; the operation goes on.
    TLogCollector::LogError("FontOperator: a feedback record could not be read: %s", {e.Message()});
    return;
  }
  // OnFeedback is tested on the GUI thread, where it is set and cleared, so it cannot change
  // between the test and the call.
  TThreadEx::Synchronize("TGlyphwardenFontOperator.FeedbackReady", [this] {
    if (OnFeedback)
      OnFeedback(fFeedbackData);
  });
}

// Display helpers.

std::string FontFormatExtension(int aFormat) {
  switch (aFormat) {
  case 3:
    return ".otf";
  case 4:
  case 6:
    return ".ttc";
  case 5:
    return ".pfm";
  case 7:
    return ".otc";
  default:
    return ".ttf";
  }
}

// With the flag set, 315532800 itself gives "--" and 315532801 is the first time written out.
// Without it, even 0 is formatted, as a moment around the start of 1970 depending on the time
// zone.
std::string FormatOperatorDateTime(std::uint32_t aUnixTime, bool aEmptyBefore1980) {
  constexpr std::uint32_t k1980 = 315532800;
  if (aEmptyBefore1980 && aUnixTime <= k1980)
    return "--";
  const std::time_t time = static_cast<std::time_t>(aUnixTime);
  std::tm local{};
  // Uses the variant that fills a local tm, so concurrent calls do not share a static buffer.
  localtime_r(&time, &local);
  // The text takes 19 characters and a terminator; a 32-bit time ends in 2106, so the year keeps
  // four digits.
  char text[32];
  std::strftime(text, sizeof text, "%d-%m-%Y %H:%M:%S", &local);
  return text;
}

// Values are not padded: 2, 11, 6, 4 begins "2-B-6-4". A byte gives at most two hexadecimal
// digits, well within the buffer.
std::string PanoseToNumbers(const TPanoseBytes& aPanose) {
  std::string text;
  for (std::size_t i = 0; i < aPanose.size(); ++i) {
    char digit[8];
    std::snprintf(digit, sizeof digit, "%X", static_cast<unsigned>(aPanose[i]));
    if (i > 0)
      text += '-';
    text += digit;
  }
  return text;
}

namespace {

using TNames = std::vector<const char*>;

// Weights are shared by the text, hand-written and decorative kinds.
const TNames kWeight = {"Very Light", "Light", "Thin", "Book", "Medium", "Demi", "Bold", "Heavy", "Black",
                        "Extra Black (Nord)"};
// This list and the two beside it must stay above kDigits, which copies them while the objects of
// this file are initialised in order of definition. The decorative kind has a longer contrast list
// of its own.
const TNames kContrast = {"None", "Very Low", "Low", "Medium Low", "Medium", "Medium High", "High", "Very High"};
// Used for digits 6 to 10 of the symbol kind. Digits 3 and 5 of that kind have empty lists, so a
// value from 2 up reads "Invalid" there.
const TNames kCharacterAspect = {"No Width", "Exceptionally Wide", "Super Wide", "Very Wide", "Wide", "Normal",
                                 "Narrow", "Very Narrow"};

// Digits 2 to 10 of each family kind 2 to 5; entry k names value k + 2.
const std::array<std::array<TNames, 9>, 4> kDigits = {{
    // 2: Latin Text
    {{
        {"Cove", "Obtuse Cove", "Square Cove", "Obtuse Square Cove", "Square", "Thin", "Oval", "Exaggerated",
         "Triangle", "Normal Sans", "Obtuse Sans", "Perpendicular Sans", "Flared", "Rounded"},
        kWeight,
        {"Old Style", "Modern", "Even Width", "Extended", "Condensed", "Very Extended", "Very Condensed",
         "Monospaced"},
        kContrast,
        {"No Variation", "Gradual/ Diagonal", "Gradual/ Transitional", "Gradual/ Vertical", "Gradual/ Horizontal",
         "Rapid/ Vertical", "Rapid/ Horizontal", "Instant/ Vertical", "Instant/ Horizontal"},
        {"Straight Arms/ Horizontal", "Straight Arms/ Wedge", "Straight Arms/ Vertical",
         "Straight Arms/ Single Serif", "Straight Arms/ Double Serif", "Non-Straight/ Horizontal",
         "Non-Straight/ Wedge", "Non-Straight/ Vertical", "Non-Straight/ Single Serif", "Non-Straight/ Double Serif"},
        {"Normal/ Contact", "Normal/ Weighted", "Normal/ Boxed", "Normal/ Flattened", "Normal/ Rounded",
         "Normal/ Off Center", "Normal/ Square", "Oblique/ Contact", "Oblique/ Weighted", "Oblique/ Boxed",
         "Oblique/ Flattened", "Oblique/ Rounded", "Oblique/ Off Center", "Oblique/ Square"},
        {"Standard/ Trimmed", "Standard/ Pointed", "Standard/ Serifed", "High/ Trimmed", "High/ Pointed",
         "High/ Serifed", "Constant/ Trimmed", "Constant/ Pointed", "Constant/ Serifed", "Low/ Trimmed",
         "Low/ Pointed", "Low/ Serifed"},
        {"Constant/ Small", "Constant/ Standard", "Constant/ Large", "Ducking/ Small", "Ducking/ Standard",
         "Ducking/ Large"},
    }},
    // 3: Latin Hand Written
    {{
        {"Flat Nib", "Pressure Point", "Engraved", "Ball (Round Cap)", "Brush", "Rough", "Felt Pen/ Brush Tip",
         "Wild Brush - Drips a lot"},
        kWeight,
        {"Proportional Spaced", "Monospaced"},
        {"Very Condensed", "Condensed", "Normal", "Expanded", "Very Expanded"},
        kContrast,
        {"Roman Disconnected", "Roman Trailing", "Roman Connected", "Cursive Disconnected", "Cursive Trailing",
         "Cursive Connected", "Blackletter Disconnected", "Blackletter Trailing", "Blackletter Connected"},
        {"Upright/ No Wrapping", "Upright/ Some Wrapping", "Upright/ More Wrapping", "Upright/ Extreme Wrapping",
         "Oblique/ No Wrapping", "Oblique/ Some Wrapping", "Oblique/ More Wrapping", "Oblique/ Extreme Wrapping",
         "Exaggerated/ No Wrapping", "Exaggerated/ Some Wrapping", "Exaggerated/ More Wrapping",
         "Exaggerated/ Extreme Wrapping"},
        {"None/ No loops", "None/ Closed loops", "None/ Open loops", "Sharp/ No loops", "Sharp/ Closed loops",
         "Sharp/ Open loops", "Tapered/ No loops", "Tapered/ Closed loops", "Tapered/ Open loops",
         "Round/ No loops", "Round/ Closed loops", "Round/ Open loops"},
        {"Very Low", "Low", "Medium", "High", "Very High"},
    }},
    // 4: Latin Decorative
    {{
        {"Derivative", "Non-standard Topology", "Non-standard Elements", "Non-standard Aspect", "Initials",
         "Cartoon", "Picture Stems", "Ornamented", "Text and Background", "Collage", "Montage"},
        kWeight,
        {"Super Condensed", "Very Condensed", "Condensed", "Normal", "Extended", "Very Extended", "Super Extended",
         "Monospaced"},
        {"None", "Very Low", "Low", "Medium Low", "Medium", "Medium High", "High", "Very High", "Horizontal Low",
         "Horizontal Medium", "Horizontal High", "Broken"},
        {"Cove", "Obtuse Cove", "Square Cove", "Obtuse Square Cove", "Square", "Thin", "Oval", "Exaggerated",
         "Triangle", "Normal Sans", "Obtuse Sans", "Perpendicular Sans", "Flared", "Rounded", "Script"},
        {"None - Standard Solid Fill", "White/ No Fill", "Patterned Fill", "Complex Fill", "Shaped Fill",
         "Drawn/ Distressed"},
        {"None", "Inline", "Outline", "Engraved (Multiple Lines)", "Shadow", "Relief", "Backdrop"},
        {"Standard", "Square", "Multiple Segment", "Deco (E,M,S) Waco midlines", "Uneven Weighting", "Diverse Arms",
         "Diverse Forms", "Lombardic Forms", "Upper Case in Lower Case", "Implied Topology", "Horseshoe E and A",
         "Cursive", "Blackletter", "Swash Variance"},
        {"Extended Collection", "Litterals", "No Lower Case", "Small Caps"},
    }},
    // 5: Latin Symbol (Pictorial)
    {{
        {"Montages", "Pictures", "Shapes", "Scientific", "Music", "Expert", "Patterns", "Boarders", "Icons", "Logos",
         "Industry specific"},
        {},
        {"Proportional Spaced", "Monospaced"},
        {},
        kCharacterAspect,
        kCharacterAspect,
        kCharacterAspect,
        kCharacterAspect,
        kCharacterAspect,
    }},
}};

// Indexed by the family kind itself, without the offset of 2 used in kDigits.
const TNames kFamilyKinds = {"Any", "No fit", "Latin Text", "Latin Hand Written", "Latin Decorative",
                             "Latin Symbol (Pictorial)"};

// aDigit is the zero-based place in the PANOSE array, 1 to 9, so the second digit is 1 and reads
// the first list of its kind. Kind 2, place 1, value 11 takes entry 9, "Normal Sans"; value 16
// would be entry 14 of a list of 14 and gives "Invalid".
std::string DigitName(std::uint8_t aKind, std::size_t aDigit, std::uint8_t aValue) {
  // 0 and 1 mean the same in every digit, so they are answered before the tables, also for kinds 0
  // and 1, which have none.
  if (aValue == 0)
    return aKind > 5 ? "Invalid" : "Any";
  if (aValue == 1)
    return aKind > 5 ? "Invalid" : "No fit";
  // Keeps aKind - 2 within the four tables. Past the two tests above, aValue is at least 2, so its
  // subtraction cannot wrap either.
  if (aKind < 2 || aKind > 5)
    return "Invalid";
  const TNames& names = kDigits[aKind - 2u][aDigit - 1];
  const std::size_t index = aValue - 2u;
  return index < names.size() ? names[index] : "Invalid";
}

} // namespace

std::string PanoseFamilyKindName(const TPanoseBytes& aPanose) {
  return aPanose[0] < kFamilyKinds.size() ? kFamilyKinds[aPanose[0]] : "Invalid";
}

std::string PanoseDigitName(const TPanoseBytes& aPanose, int aDigit) {
  // Zero and negative digits are answered like digit 1.
  if (aDigit <= 1)
    return PanoseFamilyKindName(aPanose);
  if (aDigit > 10)
    return "Invalid";
  // aDigit counts from 1 while the array and DigitName count from 0. The two range tests above
  // keep the index between 1 and 9.
  return DigitName(aPanose[0], static_cast<std::size_t>(aDigit - 1), aPanose[static_cast<std::size_t>(aDigit - 1)]);
}

// The values 2, 11, 6, 4, 2 begin "Latin Text, Normal Sans, Medium, Even Width, None". An unknown
// kind does not end the text: all ten places are written, each as "Invalid".
std::string PanoseToNames(const TPanoseBytes& aPanose) {
  const std::uint8_t kind = aPanose[0];
  std::string text = kind < kFamilyKinds.size() ? kFamilyKinds[kind] : "Invalid";
  for (std::size_t digit = 1; digit < aPanose.size(); ++digit)
    text += ", " + DigitName(kind, digit, aPanose[digit]);
  return text;
}

// Only -1 gives the dash; 0 and other unlisted values give "Undefined".
std::string ClassificationText(int aClassification) {
  switch (aClassification) {
  case -1:
    return "-";
  case 1:
    return "Serif";
  case 2:
    return "Sans";
  case 3:
    return "Decorative";
  case 4:
    return "Script";
  case 5:
    return "Symbolic";
  default:
    return "Undefined";
  }
}

// The letters are case-sensitive, so 'h' gives "-".
std::string KerningText(char aKerning) {
  switch (aKerning) {
  case 'H':
    return "Both";
  case 'L':
    return "kern";
  case 'Y':
    return "OTLF";
  case 'N':
    return "None";
  default:
    return "-";
  }
}

// Returns a mask of the two drop effects, 0 to refuse the drop. Moving is offered only between two
// user groups or between two folder groups; crossing from one sort to the other allows a copy.
// Source 2 to target 3 gives 3 (copy or move), source 2 to target 0 gives 1, and a target of kind
// 1 gives 0.
int AllowedGroupDropEffects(int aSource, int aTarget) {
  constexpr int both = kDropEffectCopy | kDropEffectMove;
  if (aTarget == 0)
    return aSource == 0 ? both : kDropEffectCopy;
  if (aTarget == 2 || aTarget == 3) {
    if (aSource == 0 || aSource == 1)
      return kDropEffectCopy;
    if (aSource == 2 || aSource == 3)
      return both;
  }
  return 0;
}

std::string FeatureListText(const TCardinalList& aFeatures) {
  std::vector<std::string> names;
  names.reserve(aFeatures.size());
  for (std::uint32_t tag : aFeatures)
    names.push_back(fontengine::GetFeatureName(fontengine::TOpenTypeFeatureTagRec{tag}));
  // Sorted by name and not by tag, in plain character order, so capitals come before small
  // letters. Tags that occur twice are listed twice.
  std::sort(names.begin(), names.end());
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The line break goes between names only, so one name stands without a break and an empty list
    // gives an empty text.
    if (i > 0)
      text += "\r\n";
    text += names[i];
  }
  return text;
}

} // namespace qv::desktop
