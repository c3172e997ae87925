#pragma once
// TFontOperatorRequest: one font operation a client (or the service itself)
// asked for, shared by whoever made it and the job that carries it out
// (reference counted). The job calls the ready handler exactly once when
// the operation has ended, however it ended, and the feedback handler with
// the items that failed since its previous call.
//
// Who asked is the peer of the connection the request came on, as the
// kernel recorded it; a request the service makes itself has no peer.
#include "foundation/lists/cardinallist.h"
#include "foundation/types/managedresource.h"
#include "protocol/qvlmxapi/clienttypes.h"
#include "protocol/tanglewood/fontoperator.h"
#include "service/lettermill/modules.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

class TFontOperatorRequest;
class TFontOperatorWorkQueue;

QV_DECLARE_EXCEPTION(EFontOperatorException, ELettermillModuleException);

// How the request names its fonts: the ordinals of TFontOperatorPacketDataType.
using TFontOperatorItemType = TFontOperatorPacketDataType;
inline constexpr TFontOperatorItemType itFontIds = dtFontIds;
inline constexpr TFontOperatorItemType itFontNames = dtPostScriptNames;
inline constexpr TFontOperatorItemType itGroupIds = dtGroupIds;
inline constexpr TFontOperatorItemType itGroupNames = dtGroupNames;
inline constexpr TFontOperatorItemType itRegIssueIds = dtRegIssueIds;
inline constexpr TFontOperatorItemType itResErrIds = dtResErrIds;
inline constexpr TFontOperatorItemType itCollectionIds = dtCollectionIds;
inline constexpr TFontOperatorItemType itGroupAndFonts = dtGroupAndFonts;
inline constexpr TFontOperatorItemType itGroupsAndFonts = dtGroupsAndFonts;

// aFaultItems: the job's error queue. aAborted: the operation ended by an
// error of its own (or never ran), not by its items.
using TFontOperatorRequestReady =
    std::function<void(TFontOperatorRequest& aRequest, const TFontOperatorWorkQueue& aFaultItems, bool aAborted)>;
using TFontOperatorRequestFeedback =
    std::function<void(TFontOperatorRequest& aRequest, const TFontOperatorWorkQueue& aItems)>;

// The session and user a request came from.
struct TFontOperatorPeer {
  bool Known = false;       // false: the service's own request
  uint32_t SessionId = 0;   // the peer's login session
  std::string User;         // its uid's text, which names its registry hive
};

class TFontOperatorRequest : public TManagedResource {
  QV_OBJECT(TFontOperatorRequest, EFontOperatorException)

public:
  TFontOperatorRequest(TFontOperatorPeer aPeer, TFontOperatorRequestReady aReady, TQVLMXClientType aClientType,
                       TFontOperatorItemType aItemType, TFontOperation aOperation);
  ~TFontOperatorRequest() override;

  void SetOnFeedback(TFontOperatorRequestFeedback aHandler) { fOnFeedback = std::move(aHandler); }
  const TFontOperatorRequestFeedback& OnFeedback() const { return fOnFeedback; }
  // Calls the ready handler the first time only.
  void Ready(const TFontOperatorWorkQueue& aFaultItems, bool aAborted);

  const TFontOperatorPeer& Peer() const { return fPeer; }
  uint32_t SessionId() const { return fPeer.SessionId; }
  TFontOperation Operation() const { return fOperation; }
  void SetOperation(TFontOperation aOperation) { fOperation = aOperation; }
  TFontOperatorItemType ItemType() const { return fItemType; }
  TQVLMXClientType ClientType() const { return fClientType; }
  TCardinalList& ItemIds() { return fItemIds; }
  std::vector<std::string>& ItemNames() { return fItemNames; }

private:
  TFontOperatorRequestReady fCallback;
  TFontOperatorRequestFeedback fOnFeedback;
  TFontOperatorPeer fPeer;
  TFontOperation fOperation;
  TCardinalList fItemIds;
  std::vector<std::string> fItemNames;
  TFontOperatorItemType fItemType;
  TQVLMXClientType fClientType;
  std::atomic<bool> fReadyCalled{false};
};

using TFontOperatorRequestRef = TManagedRef<TFontOperatorRequest>;

} // namespace qv
