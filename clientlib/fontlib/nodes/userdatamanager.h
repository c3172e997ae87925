#pragma once
// The client node of the service's user data manager (node UDMG, feature
// USERDATAMANAGER): sends notes, ratings, tags and exchange-file requests as
// the caller serialised them, and numbers tag-list requests whose LRDY
// answers reach the caller's callback on a router worker.
#include "clientlib/fontlib/nodes.h"

namespace qv::fontlib {

class TFontLibUserdataManagerNode final
    : public TFontLibFeatureNode<IFontLibUserDataManager, TFontLibRequestNode> {
  QV_OBJECT(TFontLibUserdataManagerNode, EFontLibNodeException)

public:
  explicit TFontLibUserdataManagerNode(std::shared_ptr<TClientRouterLink> aRouter);
  static TFontLibQVLMXClientNode* CreateInstance(std::shared_ptr<TClientRouterLink> aRouter);

  void INoteFonts(const void* aData, std::uint32_t aSize) override;
  void IRateFont(std::uint32_t aFontId, std::int32_t aRating) override;
  void IRateFonts(const void* aData, std::uint32_t aSize) override;
  void IRandomRatings() override;
  void ITagFontsSet(const void* aData, std::uint32_t aSize) override;
  void ITagFontsAdd(const void* aData, std::uint32_t aSize) override;
  void ITagFontsDel(const void* aData, std::uint32_t aSize) override;
  std::uint32_t IRequestTagList(TFontLibRequestCallback aCallBack, void* aUserData) override;
  std::uint32_t IRequestFullTagList(TFontLibRequestCallback aCallBack, void* aUserData) override;
  std::uint32_t ITagDelete(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                           std::uint32_t aSize) override;
  std::uint32_t ITagRename(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                           std::uint32_t aSize) override;
  std::uint32_t ITagCleanUnused(TFontLibRequestCallback aCallBack, void* aUserData) override;
  std::uint32_t ITagAddNew(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                           std::uint32_t aSize) override;
  std::uint32_t ITagMerge(TFontLibRequestCallback aCallBack, void* aUserData, const void* aData,
                          std::uint32_t aSize) override;
  void ITagFontsSetById(const void* aData, std::uint32_t aSize) override;
  void ITagFontsAddById(const void* aData, std::uint32_t aSize) override;
  void ITagFontsDelById(const void* aData, std::uint32_t aSize) override;
  void IDataExport(const void* aData, std::uint32_t aSize) override;
  void IDataImport(const void* aData, std::uint32_t aSize) override;

  int GetLogTag() const override;

private:
  // A plain send whose payload is the caller's bytes; nothing it raises
  // leaves the library.
  void SendRecord(std::uint32_t aCommandSig, const void* aData, std::uint32_t aSize, const char* aLogLine);
  std::uint32_t Ask(std::uint32_t aCommandSig, const void* aData, std::uint32_t aSize,
                    TFontLibRequestCallback aCallBack, void* aUserData, const char* aLogLine);
};

} // namespace qv::fontlib
