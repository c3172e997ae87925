/*
 * Hands out the settings store and applies changes sent back to it. A read serialises the whole
 * store into one reply. A write passes through stages that must keep their order: parse the blob
 * for the sections it changes, check the sender's authority if one of them belongs to the service,
 * and apply the blob last. Each earlier exit leaves the store untouched.
 */
#include "service/pipenodes/settings.h"

#include "foundation/debug/logging.h"
#include "foundation/utils/settings.h"
#include "protocol/qvlmxapi/commands.h"
#include "service/lettermill/requester.h"
#include "service/lettermill/settings.h"
#include "service/lettermill/settings/dbsettings.h"

#include <strings.h>

namespace qv {

namespace {

constexpr uint32_t cmdGSET = QVLMXSig("GSET");
constexpr uint32_t cmdSSET = QVLMXSig("SSET");

} // namespace

void TQVLMXSettingsNode::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "Settings";
  aNodeId = QVLMXSig("SETT");
  // Unlike the other nodes that take requests concurrently, this one asks for ordered delivery, so
  // a GSET sent after an SSET is not handled ahead of it.
  aForceOrder = true;
}

TQVLMXSettingsNode::TQVLMXSettingsNode(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TQVLMXSettingsNode>(), aManager, aService),
      fSettings(&aService.GetModule<TServiceSettings>()) {}

TQVLMXSettingsNode::~TQVLMXSettingsNode() {
  // Commands dereference fSettings unchecked, so the node is deactivated before the pointer goes.
  Deactivate();
  fSettings = nullptr;
}

int TQVLMXSettingsNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.Settings"); }

bool TQVLMXSettingsNode::IsServiceSection(std::string_view aSection) {
  static constexpr std::string_view kSections[] = {"security", "system",          "handshake",    "indexing",
                                                   "network",  "uploads",         "plugins",      "databases",
                                                   "vault",    "userdatamanager", "fontoperator", "registryfixer"};
  // Lengths are compared first for two reasons: strncasecmp would otherwise accept a longer name
  // that merely starts with a section, and could read past the end of a shorter view, which need
  // not be null-terminated. "SYSTEM" matches "system"; "systems" does not.
  for (std::string_view section : kSections)
    if (section.size() == aSection.size() && ::strncasecmp(section.data(), aSection.data(), section.size()) == 0)
      return true;
  return false;
}

void TQVLMXSettingsNode::HandleGetSettings(const TQVLMXCommand& aCommand) {
  std::string data;
  fSettings->Settings().GetSettingsData(data);
  // The reply is built from a copy, as the constructor function's name and the local string's
  // short life require: data ends with this method.
  TQVLMXCommandRef reply(TQVLMXCommand::CreateCopyBuffer(data.data(), static_cast<uint32_t>(data.size())));
  Reply(cmdGSET, aCommand, *reply);
}

void TQVLMXSettingsNode::HandleSetSettings(const TQVLMXCommand& aCommand) {
  const std::span<const uint8_t> payload = aCommand.Payload();
  const std::string_view blob(reinterpret_cast<const char*>(payload.data()), payload.size());
  // The whole blob is read before anything of it is applied: a blob that
  // ends early would otherwise leave values applied in memory but unsaved.
  if (blob.empty())
    return;
  std::vector<std::string> sections;
  // Yields the names of the sections the blob changes without applying them. A malformed blob
  // raises here, while the store is still as it was.
  if (!TCustomSettings::DirtySections(blob, sections))
    RaiseError("HandleSetSettings: Malformed settings (%d bytes)", {static_cast<int64_t>(blob.size())});
  // A well-formed blob that changes no section needs neither an authority check nor a save.
  if (sections.empty())
    return;
  // Looks for the first service section. Authority belongs to the sender and not to a section, so
  // one check settles the whole blob: with it, break skips the remaining names; without it, the
  // return drops the blob, including sections the sender could have changed alone.
  for (const std::string& section : sections)
    if (IsServiceSection(section)) {
      const TRequester requester = RequesterOf(Router(), aCommand);
      if (HasServiceAuthority(Service(), requester))
        break;
      LogError("HandleSetSettings refused: %s may not change section \"%s\"", {requester.Describe(), section});
      LogRefusal("SSET", requester, "settings section \"" + section + "\"");
      return;
    }
  // Reached when no service section is named or the sender has authority. The same bytes that were
  // examined above are applied.
  fSettings->Settings().ApplyChanges(blob);
}

void TQVLMXSettingsNode::ProcessCommand(TQVLMXCommand& aCommand) {
  switch (aCommand.CommandSig()) {
    case cmdGSET:
      HandleGetSettings(aCommand);
      break;
    case cmdSSET:
      HandleSetSettings(aCommand);
      break;
    default:
      UnknownCommand(aCommand);
      break;
  }
}

// ---------------------------------------------------------------------------

void PipeNodesSettingsUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(PipeNodesSettingsUnit, 55);
      break;
    case ieInitialize:
      TPipeServerNode::Register<TQVLMXSettingsNode>();
      break;
    case ieFinalize:
      TPipeServerNode::Unregister<TQVLMXSettingsNode>();
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(PipeNodesSettingsUnit);
} // namespace

} // namespace qv
