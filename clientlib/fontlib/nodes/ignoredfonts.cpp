/*
 * Sends the two requests of the ignored fonts node, listing and un-ignoring, through the request
 * base, which returns the request id at once and delivers the answer to the callback later. The
 * class is registered at start-up and its nodes are made through CreateInstance.
 */
#include "clientlib/fontlib/nodes/ignoredfonts.h"

#include "foundation/debug/logging.h"
#include "foundation/utils/initializer.h"
#include "protocol/qvlmxapi/commands.h"

namespace qv::fontlib {

namespace {

constexpr std::uint32_t kNodeId = QVLMXSig("IGNF");

void IgnoredFontsNodeUnit(TInitializerEvent aEvent) {
  // Initialising without a node list registers nothing and is no error.
  if (aEvent == ieRegister)
    TUnitInitializer::Register(IgnoredFontsNodeUnit, 50);
  else if (aEvent == ieInitialize && ClientNodes())
    ClientNodes()->RegisterNodeClass(kFeatureIgnoredFonts, &TFontLibIgnoredFonts::CreateInstance);
}

const TUnitRegistration gRegistration(IgnoredFontsNodeUnit);

} // namespace

TFontLibIgnoredFonts::TFontLibIgnoredFonts(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("registryfixer", std::move(aRouter), kNodeId, QVLMXSig("LRDY"), "registry issue list") {}

TFontLibQVLMXClientNode* TFontLibIgnoredFonts::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibIgnoredFonts(std::move(aRouter));
  // The caller receives the node with this reference already counted.
  node->AddRef();
  return node;
}

int TFontLibIgnoredFonts::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.IgnoredFonts"); }

std::uint32_t TFontLibIgnoredFonts::IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) {
  LogText("IRequestList");
  return Ask(QVLMXSig("LIST"), nullptr, 0, aCallBack, aUserData);
}

std::uint32_t TFontLibIgnoredFonts::IUnIgnoreItems(TFontLibRequestCallback aCallBack, void* aUserData,
                                                   const void* aData, std::uint32_t aSize) {
  LogText("IUnIgnoreItems");
  // The items are the caller's own bytes, passed on without a look at their layout or size.
  return Ask(QVLMXSig("UNIG"), aData, aSize, aCallBack, aUserData);
}

} // namespace qv::fontlib
