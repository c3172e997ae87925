#pragma once
// The client library's UNC locator node (UNCL, feature UNCLOCATOR): inside a
// user session it lists folders and reads files on network shares for the
// service, which cannot reach them itself. Obtaining the feature creates the
// node, which tells the service at once that this connection can do so
// (SUNC); the service sends the work to the one connection it chose.
#include "clientlib/fontlib/nodes.h"
#include "protocol/qvlmxapi/packets.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {
class TUNCLocatorGrabberPool;
class TUNCLocatorWorker;
} // namespace qv

namespace qv::fontlib {

inline constexpr std::uint32_t kNodeUNCLocator = QVLMXSig("UNCL");

// The scanning worker and the pool of file readers.
class TUNCLocatorProvider : public TObjectEx {
  QV_OBJECT(TUNCLocatorProvider, EFontLibNodeException)

public:
  TUNCLocatorProvider();
  ~TUNCLocatorProvider() override;

  TUNCLocatorWorker& Worker() { return *fWorker; }
  TUNCLocatorGrabberPool& Pool() { return *fPool; }

private:
  std::unique_ptr<TUNCLocatorGrabberPool> fPool;
  std::unique_ptr<TUNCLocatorWorker> fWorker;
};

class TFontLibUNCLocatorNode final : public TFontLibFeatureNode<IFontLibUNCLocator, TFontLibQVLMXClientNode> {
  QV_OBJECT(TFontLibUNCLocatorNode, EFontLibNodeException)

public:
  static TFontLibQVLMXClientNode* CreateInstance(std::shared_ptr<TClientRouterLink> aRouter);

  void ProcessCommand(TQVLMXCommand& aCommand) override;
  // The service made this connection its UNC client (SUNC received).
  bool Responsible() const { return fResponsible.load(); }

private:
  explicit TFontLibUNCLocatorNode(std::shared_ptr<TClientRouterLink> aRouter);
  ~TFontLibUNCLocatorNode() override;

  // The path of an IDXP or IDXF: L characters of UTF-16LE at offset 10.
  static bool ReadPath(const TQVLMXCommand& aCommand, std::string& aPath);
  void HandleGetResources(const TQVLMXCommand& aCommand);
  void SendResources(std::int32_t aRequestId, const std::string* aFile1, const std::string* aFile2);

  std::atomic<bool> fResponsible{false};
  std::unique_ptr<TUNCLocatorProvider> fModule;
};

} // namespace qv::fontlib
