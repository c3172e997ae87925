/*
 * Keeps what a request was made with and passes the job's outcome to the ready handler, which
 * Ready runs once at most.
 */
#include "service/lettermill/fontoperator/request.h"

namespace qv {

TFontOperatorRequest::TFontOperatorRequest(TFontOperatorPeer aPeer, TFontOperatorRequestReady aReady,
                                           TQVLMXClientType aClientType, TFontOperatorItemType aItemType,
                                           TFontOperation aOperation)
    : fCallback(std::move(aReady)), fPeer(std::move(aPeer)), fOperation(aOperation), fItemType(aItemType),
      fClientType(aClientType) {}

TFontOperatorRequest::~TFontOperatorRequest() = default;

void TFontOperatorRequest::Ready(const TFontOperatorWorkQueue& aFaultItems, bool aAborted) {
  // The exchange tests and sets the flag in one atomic step, so of two threads in Ready only one
  // goes on.
  if (fReadyCalled.exchange(true))
    return;
  if (fCallback)
    fCallback(*this, aFaultItems, aAborted);
}

} // namespace qv
