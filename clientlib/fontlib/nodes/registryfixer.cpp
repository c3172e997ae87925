/*
 * Registers the registry fixer's client node and sends its two requests, the issue list and a new
 * scan. Both go through the base class's Ask without data and share the answer signature LRDY set
 * in the constructor, so a caller's callback sees the same kind of answer for either.
 */
#include "clientlib/fontlib/nodes/registryfixer.h"

#include "foundation/debug/logging.h"
#include "foundation/utils/initializer.h"
#include "protocol/qvlmxapi/commands.h"

namespace qv::fontlib {

namespace {

constexpr std::uint32_t kNodeId = QVLMXSig("REGF");

// The factory is added on ieInitialize, and only if ClientNodes() exists by then; ieRegister just
// enters the procedure with priority 50.
void RegistryFixerNodeUnit(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(RegistryFixerNodeUnit, 50);
  else if (aEvent == ieInitialize && ClientNodes())
    ClientNodes()->RegisterNodeClass(kFeatureRegistryFixer, &TFontLibRegistryFixer::CreateInstance);
}

const TUnitRegistration gRegistration(RegistryFixerNodeUnit);

} // namespace

TFontLibRegistryFixer::TFontLibRegistryFixer(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("registryfixer", std::move(aRouter), kNodeId, QVLMXSig("LRDY"), "registry issue list") {}

TFontLibQVLMXClientNode* TFontLibRegistryFixer::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibRegistryFixer(std::move(aRouter));
  // The node leaves the factory with this reference already counted.
  node->AddRef();
  return node;
}

int TFontLibRegistryFixer::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.RegistryFixer"); }

std::uint32_t TFontLibRegistryFixer::IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) {
  LogText("IRequestList");
  return Ask(QVLMXSig("LIST"), nullptr, 0, aCallBack, aUserData);
}

std::uint32_t TFontLibRegistryFixer::IReScanForIssues(TFontLibRequestCallback aCallBack, void* aUserData) {
  LogText("IReScanForIssues");
  // Differs from IRequestList in the signature alone; the returned value is whatever Ask gives for
  // the request.
  return Ask(QVLMXSig("SCAN"), nullptr, 0, aCallBack, aUserData);
}

} // namespace qv::fontlib
