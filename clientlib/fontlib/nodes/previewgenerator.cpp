/*
 * Provides two client nodes, one asking the service for previews and one for cycle information. A
 * single unit procedure registers both factories, each under its own feature. Both request methods
 * pass a command signature, optional data and the caller's callback to the base class's Request,
 * which yields the id they return. A standard exception on the way is logged and turned into the
 * result 0.
 */
#include "clientlib/fontlib/nodes/previewgenerator.h"

#include "foundation/debug/logging.h"
#include "foundation/utils/initializer.h"
#include "protocol/qvlmxapi/commands.h"

namespace qv::fontlib {

// Has external linkage, unlike the file-local registration object that refers to it, because the
// header declares it for other units. Both node classes depend on the same ClientNodes() check, so
// they are registered together or not at all.
void PreviewGeneratorNodeUnit(TInitializerEvent aEvent) {
  if (aEvent == ieRegister) {
    TUnitInitializer::Register(PreviewGeneratorNodeUnit, 50);
  } else if (aEvent == ieInitialize && ClientNodes()) {
    ClientNodes()->RegisterNodeClass(kFeaturePreviewGenerator, &TFontLibPreviewGeneratorNode::CreateInstance);
    ClientNodes()->RegisterNodeClass(kFeatureCycleManager, &TFontLibCycleManagerNode::CreateInstance);
  }
}

namespace {

const TUnitRegistration gRegistration(PreviewGeneratorNodeUnit);

} // namespace

TFontLibPreviewGeneratorNode::TFontLibPreviewGeneratorNode(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("previewgenerator", std::move(aRouter), QVLMXSig("PGEN"), QVLMXSig("PRDY"), "view") {}

TFontLibQVLMXClientNode* TFontLibPreviewGeneratorNode::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibPreviewGeneratorNode(std::move(aRouter));
  node->AddRef();
  return node;
}

int TFontLibPreviewGeneratorNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.PreviewGenerator"); }

std::uint32_t TFontLibPreviewGeneratorNode::IRequestPreviews(TPreviewGeneratorReadyCallback aCallBack,
                                                             void* aUserData, const void* aData,
                                                             std::uint32_t aDataSize) {
  LogText("Received preview request");
  try {
    // The size counts only when there is data: a null aData with aDataSize 64 is sent as size 0,
    // so the pointer is not paired with a length it cannot back.
    return Request(QVLMXSig("PREQ"), aData, aData ? aDataSize : 0, aCallBack, aUserData);
  } catch (const std::exception& e) {
    LogError("Requesting previews failed: %s", {std::string(e.what())});
    // The caller learns of the failure from this 0, not from an exception; the reason is just in
    // the log.
    return 0;
  }
}

TFontLibCycleManagerNode::TFontLibCycleManagerNode(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("cyclemanager", std::move(aRouter), QVLMXSig("CMGR"), QVLMXSig("IRDY"), "cycle info") {}

TFontLibQVLMXClientNode* TFontLibCycleManagerNode::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibCycleManagerNode(std::move(aRouter));
  node->AddRef();
  return node;
}

int TFontLibCycleManagerNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.CycleManagerNode"); }

std::uint32_t TFontLibCycleManagerNode::IRequestCycleInfo(TOnCycleManagerInfoReady aCallBack, void* aUserData) {
  LogText("IRequestCycleInfo");
  try {
    // CINF carries no data, hence null and 0; the answer is expected as IRDY, the signature given
    // in the constructor.
    return Request(QVLMXSig("CINF"), nullptr, 0, aCallBack, aUserData);
  } catch (const std::exception& e) {
    LogError("Requesting cycle info failed: %s", {std::string(e.what())});
    return 0;
  }
}

} // namespace qv::fontlib
