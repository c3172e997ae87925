#pragma once
// The fonts the service ignores: their list for the ignored fonts window,
// and taking fonts off it (answered with the new list). Pending requests
// keep their handlers across Stop: the window aborts its own when it closes.
#include "clientlib/fontlib/interfaces.h"
#include "desktop/client/gwmodule.h"
#include "desktop/client/requests.h"
#include "desktop/client/utils/resultrows.h"
#include "foundation/lists/cardinallist.h"

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EIgnoredFontsException, EGlyphwardenClientModuleException);

struct TGlyphwardenIgnoredFontsReadyParms : TReadyParms {
  TResultRows DataSet;
};

using TIgnoredFontsReadyCallBack = TMethod<TGlyphwardenIgnoredFontsReadyParms& /*aParms*/, bool& /*aAccepted*/>;

class TGlyphwardenIgnoredFonts : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenIgnoredFonts, EIgnoredFontsException)

public:
  TGlyphwardenIgnoredFonts();
  ~TGlyphwardenIgnoredFonts() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Unload() override;

  // Each returns the request id (0 when not bound).
  std::uint32_t RequestIgnoredList(TIgnoredFontsReadyCallBack aCallBack);
  std::uint32_t UnIgnoreFonts(const TCardinalList& aFontIds, TIgnoredFontsReadyCallBack aCallBack);
  void AbortRequests(TIgnoredFontsReadyCallBack aCallBack) { fRequests.AbortRequests(aCallBack); }
  std::size_t PendingRequests() const { return fRequests.PendingCount(); }

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  using TRequests = TModuleRequests<TGlyphwardenIgnoredFontsReadyParms>;
  static void ReplyReady(void* aUserData, std::uint32_t aRequestId, const void* aData, std::uint32_t aSize);

  TRequests fRequests;
  fontlib::IFontLibIgnoredFonts* fIgnoredFonts = nullptr;
};

} // namespace qv::desktop
