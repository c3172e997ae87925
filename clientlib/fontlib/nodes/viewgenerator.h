#pragma once
// TFontLibViewGeneratorNode: the client side of the view generator (node
// VGEN, feature VIEWGENERATOR). Each operation files a record and sends one
// request; the VRDY answer goes to the record's callback with its three
// blocks. Compile requests are answered only for a connection's newest one:
// a compile request supersedes the pending older ones, whose records are
// dropped at once, since their answers may never come.
#include "clientlib/fontlib/nodes.h"
#include "foundation/utils/initializer.h"

#include <string>

namespace qv {
struct TViewRequestHeader;
}

namespace qv::fontlib {

// One filed view request.
struct TViewGeneratorRequest {
  std::uint32_t fViewId = 0;
  std::u16string fName;  // the request's name text
  std::uint32_t fRequestTime = 0;
  TViewGeneratorReadyCallback fCallBack = nullptr;
  void* fUserData = nullptr;
  bool fCompile = false;
};

class TFontLibViewGeneratorNode final : public TFontLibFeatureNode<IFontLibViewGenerator> {
  QV_OBJECT(TFontLibViewGeneratorNode, EFontLibNodeException)

public:
  explicit TFontLibViewGeneratorNode(std::shared_ptr<TClientRouterLink> aRouter);
  // Frees every pending record without calling its callback.
  ~TFontLibViewGeneratorNode() override;
  // The registry's way to make one (one reference, for the registry).
  static TFontLibQVLMXClientNode* Create(std::shared_ptr<TClientRouterLink> aRouter);

  std::uint32_t ICompileView(TViewGeneratorReadyCallback aCallBack, void* aUserData, const char16_t* aViewName,
                             const char16_t* aViewSource) override;
  std::uint32_t IDeleteView(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                            const char16_t* aViewName) override;
  std::uint32_t IRequestActiveView(TViewGeneratorReadyCallback aCallBack, void* aUserData) override;
  std::uint32_t IRequestGroupView(TViewGeneratorReadyCallback aCallBack, void* aUserData, std::uint32_t aGroupId,
                                  bool aRecursive) override;
  std::uint32_t IRequestNamedView(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                  const char16_t* aViewName) override;
  std::uint32_t IRequestViewList(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                 std::uint8_t aSection) override;
  std::uint32_t IRequestViewSource(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                   const char16_t* aViewName) override;
  std::uint32_t IRequestResErrorView(TViewGeneratorReadyCallback aCallBack, void* aUserData) override;
  std::uint32_t IRenameView(TViewGeneratorReadyCallback aCallBack, void* aUserData, const char16_t* aCurrentName,
                            const char16_t* aNewName) override;

  void ProcessCommand(TQVLMXCommand& aCommand) override;

  std::size_t PendingCount() const;

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

private:
  // Files a record; its id. A compile record drops the pending older ones.
  std::uint32_t File(TViewGeneratorReadyCallback aCallBack, void* aUserData, std::u16string aName, bool aCompile);
  // Files a record and sends the 295-byte header with its name; aParams
  // writes the command's parameters.
  template <class F>
  std::uint32_t SendHeader(std::uint32_t aCommandSig, TViewGeneratorReadyCallback aCallBack, void* aUserData,
                           std::u16string aName, F&& aParams);
  TPendingRequests<TViewGeneratorRequest, &TViewGeneratorRequest::fViewId> fRequests;
  std::atomic<std::int32_t> fViewCounter{0};
};

// The unit's initialisation procedure (priority 50): registers the node class.
void ViewGeneratorNodeUnit(TInitializerEvent aEvent);

} // namespace qv::fontlib
