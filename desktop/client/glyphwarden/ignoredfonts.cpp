/*
 * Fetches the list of ignored fonts and takes fonts off it. Both requests return 0 while
 * fIgnoredFonts is unbound; otherwise they run the library call inside fRequests.Send, and
 * ReplyReady turns the answer into rows for the handler. Load and Unload set and release the
 * interface.
 */
#include "desktop/client/glyphwarden/ignoredfonts.h"

#include "foundation/debug/logging.h"

namespace qv::desktop {

TGlyphwardenIgnoredFonts::TGlyphwardenIgnoredFonts()
    : fRequests("View ready that was not requested??",
                [](const std::string& aMessage) { throw EIgnoredFontsException(aMessage); }) {}

TGlyphwardenIgnoredFonts::~TGlyphwardenIgnoredFonts() {
  // With no Stop in this class, this is the one place that abandons all pending requests at once.
  fRequests.AbortAllRequests();
  ReleaseFeature(fIgnoredFonts);
}

void TGlyphwardenIgnoredFonts::RaiseModuleError(const std::string& aMessage) const {
  throw EIgnoredFontsException(aMessage);
}

void TGlyphwardenIgnoredFonts::Load(fontlib::IQVLMXClient* aClient) {
  BindFeature(aClient, fontlib::kFeatureIgnoredFonts, fIgnoredFonts);
}

void TGlyphwardenIgnoredFonts::Unload() { ReleaseFeature(fIgnoredFonts); }

std::uint32_t TGlyphwardenIgnoredFonts::RequestIgnoredList(TIgnoredFontsReadyCallBack aCallBack) {
  if (fIgnoredFonts == nullptr)
    return 0;
  return fRequests.Send(aCallBack, [&] { return fIgnoredFonts->IRequestList(&ReplyReady, this); });
}

std::uint32_t TGlyphwardenIgnoredFonts::UnIgnoreFonts(const TCardinalList& aFontIds,
                                                      TIgnoredFontsReadyCallBack aCallBack) {
  if (fIgnoredFonts == nullptr)
    return 0;
  // The string outlives the Send below, so the pointer passed to the library is good for the whole
  // call.
  const std::string data = aFontIds.Serialize();
  return fRequests.Send(aCallBack, [&] {
    return fIgnoredFonts->IUnIgnoreItems(&ReplyReady, this, data.data(), static_cast<std::uint32_t>(data.size()));
  });
}

void TGlyphwardenIgnoredFonts::ReplyReady(void* aUserData, std::uint32_t aRequestId, const void* aData,
                                          std::uint32_t aSize) {
  auto* self = static_cast<TGlyphwardenIgnoredFonts*>(aUserData);
  self->fRequests.Reply(aRequestId, [&](TGlyphwardenIgnoredFontsReadyParms& aParms) {
    try {
      aParms.DataSet = ReadResultRows(aData, aSize);
    } catch (const Exception& e) {
      // An unreadable reply reaches the parameters as empty rows; there is no flag beside them,
      // only the log entry tells why.
      aParms.DataSet = {};
      TLogCollector::LogError("IgnoredFonts: the list could not be read: %s", {e.Message()});
    }
  });
}

} // namespace qv::desktop
