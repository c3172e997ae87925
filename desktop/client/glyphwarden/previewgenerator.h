#pragma once
// The preview generator client: asks the service for what the desktop needs
// to draw a font, for one collection id at a time either the bytes of the
// font's file or a path to a temporary copy of it (PostScript fonts, whose
// metrics file must lie beside the outlines). Its user is the font cache.
//
// Replies arrive on the client library's threads, are decoded there and
// handed to the requester on the GUI thread one at a time. A receiver that
// wants previews moves them out of the reply's list and sets aAccepted; the
// previews left in the list are freed as soon as its callback returns.
#include "clientlib/fontlib/interfaces.h"
#include "desktop/client/gwmodule.h"
#include "foundation/lists/methodlist.h"
#include "protocol/tanglewood/previewgenerator.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EGlyphwardenPreviewGeneratorException, EGlyphwardenClientModuleException);

class TGlyphwardenPreviewGenerator;

class TGlyphwardenPreviewGeneratorReadyParms : public TObjectEx {
  QV_OBJECT(TGlyphwardenPreviewGeneratorReadyParms, EGlyphwardenPreviewGeneratorException)

public:
  TGlyphwardenPreviewGeneratorReadyParms(TGlyphwardenPreviewGenerator* aGenerator, std::uint32_t aRequestId)
      : fGenerator(aGenerator), fRequestId(aRequestId) {}

  TGlyphwardenPreviewGenerator* Generator() const { return fGenerator; }
  TFontPreviewList& Previews() { return fPreviews; }
  std::uint32_t RequestId() const { return fRequestId; }
  bool KeepData() const { return fKeepData; }
  void SetKeepData(bool aKeep) { fKeepData = aKeep; }

private:
  TGlyphwardenPreviewGenerator* fGenerator;
  TFontPreviewList fPreviews;
  std::uint32_t fRequestId;
  bool fKeepData = false;
};

using TGlyphwardenPreviewGeneratorReadyCallback =
    TMethod<TGlyphwardenPreviewGeneratorReadyParms& /*aParms*/, bool& /*aAccepted*/>;

class TGlyphwardenPreviewGenerator : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenPreviewGenerator, EGlyphwardenPreviewGeneratorException)

public:
  TGlyphwardenPreviewGenerator();
  ~TGlyphwardenPreviewGenerator() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Stop() override;
  void Unload() override;

  // aIsPost asks for a path to a temporary copy instead of the bytes (the
  // request carries the negated id). Returns the request id; 0 when the
  // module is not bound. Collection id 0 raises.
  std::uint32_t RequestPreview(std::int32_t aCollectionId, bool aIsPost,
                               TGlyphwardenPreviewGeneratorReadyCallback aCallBack);
  std::uint32_t RequestPreview(std::int32_t aCollectionId, TGlyphwardenPreviewGeneratorReadyCallback aCallBack);
  // Abandons the pending requests whose callback has the code of aCallback.
  void AbortRequests(TGlyphwardenPreviewGeneratorReadyCallback aCallback);

  std::size_t PendingRequests() const;

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  struct TRequest {
    TGlyphwardenPreviewGeneratorReadyCallback CallBack;
    std::uint32_t RequestId = 0;
  };

  std::uint32_t Send(std::int32_t aId, TGlyphwardenPreviewGeneratorReadyCallback aCallBack);
  void AbortAllRequests();
  TGlyphwardenPreviewGeneratorReadyCallback CallBackOf(const TRequest& aRequest) const;
  void ReplyReady(std::uint32_t aRequestId, const void* aData, std::uint32_t aSize);
  static void LibraryReplyReady(void* aUserData, std::uint32_t aRequestId, const void* aData, std::uint32_t aSize);

  fontlib::IFontLibPreviewGenerator* fGenerator = nullptr;
  mutable std::recursive_mutex fListLock;
  std::vector<std::unique_ptr<TRequest>> fRequestList;
  std::mutex fSyncLock;
};

} // namespace qv::desktop
