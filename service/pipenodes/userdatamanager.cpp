/*
 * Translates the packets of the user data node into calls on the user data manager, which does the
 * actual work. ProcessCommand decodes the payload according to the signature; tagging, noting and
 * rating end with the call, whereas commands on the tag list make their change first and then send
 * the list back under the request's id. Export and import go through HandleExchange, which adds
 * the sender's identity and keeps its failures to the log. Decoding errors of the other commands
 * leave ProcessCommand as exceptions.
 */
#include "service/pipenodes/userdatamanager.h"

#include "foundation/debug/logging.h"
#include "foundation/utils/serialization.h"
#include "protocol/qvlmxapi/commands.h"
#include "service/db.h"
#include "service/lettermill/requester.h"
#include "service/lettermill/userdatamanager.h"
#include "service/pipenodes/listreply.h"
#include "protocol/tanglewood/userdata.h"

namespace qv {

namespace {

constexpr uint32_t cmdXEAD = QVLMXSig("XEAD");
constexpr uint32_t cmdMIAD = QVLMXSig("MIAD");
constexpr uint32_t cmdNOTE = QVLMXSig("NOTE");
constexpr uint32_t cmdRRND = QVLMXSig("RRND");
constexpr uint32_t cmdRFNT = QVLMXSig("RFNT");
constexpr uint32_t cmdRFTS = QVLMXSig("RFTS");
constexpr uint32_t cmdTFAD = QVLMXSig("TFAD");
constexpr uint32_t cmdTIAD = QVLMXSig("TIAD");
constexpr uint32_t cmdTFRM = QVLMXSig("TFRM");
constexpr uint32_t cmdTIRM = QVLMXSig("TIRM");
constexpr uint32_t cmdTFST = QVLMXSig("TFST");
constexpr uint32_t cmdTIST = QVLMXSig("TIST");
constexpr uint32_t cmdTAGL = QVLMXSig("TAGL");
constexpr uint32_t cmdFTGL = QVLMXSig("FTGL");
constexpr uint32_t cmdTAGM = QVLMXSig("TAGM");
constexpr uint32_t cmdTAGN = QVLMXSig("TAGN");
constexpr uint32_t cmdTAGR = QVLMXSig("TAGR");
constexpr uint32_t cmdCLUN = QVLMXSig("CLUN");
constexpr uint32_t cmdTAGD = QVLMXSig("TAGD");
// The one signature of this group that is sent; ProcessCommand receives the others.
constexpr uint32_t cmdLRDY = QVLMXSig("LRDY");

} // namespace

void TQVLMXUserdataManagerNode::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "UserdataManager";
  aNodeId = QVLMXSig("UDMG");
  aForceOrder = true;
}

TQVLMXUserdataManagerNode::TQVLMXUserdataManagerNode(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TQVLMXUserdataManagerNode>(), aManager, aService),
      fUserdataManager(&aService.GetModule<TUserdataManager>()) {}

// Called here rather than left to the base class, since this class's ProcessCommand override and
// fUserdataManager are still intact at this point.
TQVLMXUserdataManagerNode::~TQVLMXUserdataManagerNode() { Deactivate(); }

int TQVLMXUserdataManagerNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.UserdataManagerNode"); }

// Decoding happens inside the try block too, so a malformed packet is logged like a failed
// transfer and does not reach the caller of ProcessCommand.
void TQVLMXUserdataManagerNode::HandleExchange(const TQVLMXCommand& aCommand, bool aImport) {
  const char* operation = aImport ? "DataImport" : "DataExport";
  try {
    TFontExportData data;
    data.DeSerialize(aCommand.Payload().data(), aCommand.PayloadSize());
    const TRequester requester = RequesterOf(Router(), aCommand);
    // The authority check covers imports, which change the stored user data. An export skips it
    // but still passes the requester on, so the manager knows on whose behalf the file is written.
    if (aImport && !HasServiceAuthority(Service(), requester)) {
      LogRefusal(operation, requester, data.Filename);
      return;
    }
    if (aImport)
      fUserdataManager->DataImport(data.Filename, requester);
    else
      fUserdataManager->DataExport(data.Filename, requester);
  } catch (const std::exception& e) {
    // The client learns nothing of it; the log keeps what went wrong.
    LogError("%s failed: %s", {operation, std::string(e.what())});
  }
}

// aFull chooses between the two list queries: TAGL gets the plain one, FTGL and the commands that
// edit the list get the full one. The result set is owned here and lives until the reply has been
// built from it.
void TQVLMXUserdataManagerNode::ReplyTagList(const TQVLMXCommand& aCommand, std::uint32_t aRequestId, bool aFull) {
  std::unique_ptr<TDBResultSet> list = aFull ? fUserdataManager->GetFullTagList() : fUserdataManager->GetTagList();
  ReplyWithResultSet(*this, cmdLRDY, aCommand, aRequestId, *list);
}

void TQVLMXUserdataManagerNode::ProcessCommand(TQVLMXCommand& aCommand) {
  const uint32_t sig = aCommand.CommandSig();
  const std::span<const uint8_t> payload = aCommand.Payload();
  switch (sig) {
    case cmdXEAD:
    case cmdMIAD:
      HandleExchange(aCommand, sig == cmdMIAD);
      return;
    case cmdNOTE: {
      TFontNoteData data;
      data.DeSerialize(payload.data(), payload.size());
      fUserdataManager->NoteFonts(data.FontIds, data.Note);
      return;
    }
    case cmdRRND:
      fUserdataManager->RandomRating();
      return;
    case cmdRFNT: {
      // Font id at 0, rating at 4. Bytes beyond the eighth are ignored. The rating is signed, so
      // FF FF FF FF at offset 4 arrives as -1.
      if (payload.size() < 8)
        throw ENodeRequestException(
            SafeFormat("HandleRateFont: Invalid packet size, expecting 8 bytes, got %d", {payload.size()}));
      fUserdataManager->RateFont(aCommand.ReadUInt32(0), static_cast<int32_t>(aCommand.ReadUInt32(4)));
      return;
    }
    case cmdRFTS: {
      // The rating travels as the last entry of the id list: 12, 15, 3 rates fonts 12 and 15 with
      // 3. It has to be taken off first, or it would be treated as a font id.
      TCardinalList fonts = ReadIdList(payload, "HandleRateFonts");
      const int32_t rating = static_cast<int32_t>(PopLastValue(fonts));
      fUserdataManager->RateFonts(fonts, rating);
      return;
    }
    // The three commands share one layout, with tags given by name, and differ in what happens to
    // the tags: add, delete or set. The next group does the same with tag ids.
    case cmdTFAD:
    case cmdTFRM:
    case cmdTFST: {
      TFontTagData data;
      data.DeSerialize(payload.data(), payload.size());
      if (sig == cmdTFAD)
        fUserdataManager->TagFontsAdd(data.FontIds, data.Tags);
      else if (sig == cmdTFRM)
        fUserdataManager->TagFontsDelete(data.FontIds, data.Tags);
      else
        fUserdataManager->TagFontsSet(data.FontIds, data.Tags);
      return;
    }
    case cmdTIAD:
    case cmdTIRM:
    case cmdTIST: {
      TFontTagDataById data;
      data.DeSerialize(payload.data(), payload.size());
      if (sig == cmdTIAD)
        fUserdataManager->TagFontsAdd(data.FontIds, data.TagIds);
      else if (sig == cmdTIRM)
        fUserdataManager->TagFontsDelete(data.FontIds, data.TagIds);
      else
        fUserdataManager->TagFontsSet(data.FontIds, data.TagIds);
      return;
    }
    case cmdTAGL:
    case cmdFTGL:
      // The packet is read for its request id alone; nothing is changed before the reply.
      ReplyTagList(aCommand, ReadNodeRequest(aCommand, "HandleTagList").Id, sig == cmdFTGL);
      return;
    case cmdTAGM:
    case cmdTAGD: {
      const TNodeRequest request = ReadNodeRequest(aCommand, sig == cmdTAGM ? "HandleTagMerge" : "HandleTagDelete");
      // The ids are decoded before the manager is called, so a packet that fails to decode changes
      // no tag. The reply comes after the change and therefore shows its result.
      const TCardinalList tags = ReadIdList(request.Data, sig == cmdTAGM ? "HandleTagMerge" : "HandleTagDelete");
      if (sig == cmdTAGM)
        fUserdataManager->TagMerge(tags);
      else
        fUserdataManager->DeleteTags(tags);
      ReplyTagList(aCommand, request.Id, true);
      return;
    }
    case cmdTAGN: {
      const TNodeRequest request = ReadNodeRequest(aCommand, "HandleTagNew");
      TBinaryDeSerializer reader(request.Data.data(), request.Data.size());
      fUserdataManager->AddTag(reader.ReadString());
      ReplyTagList(aCommand, request.Id, true);
      return;
    }
    case cmdTAGR: {
      const TNodeRequest request = ReadNodeRequest(aCommand, "HandleTagRename");
      TBinaryDeSerializer reader(request.Data.data(), request.Data.size());
      // Read in a statement of its own because C++ does not fix the order in which arguments are
      // evaluated; with both reads inside the call, the name could be read before the id.
      const uint32_t tagId = reader.ReadCardinal();
      fUserdataManager->RenameTag(tagId, reader.ReadString());
      ReplyTagList(aCommand, request.Id, true);
      return;
    }
    case cmdCLUN: {
      const TNodeRequest request = ReadNodeRequest(aCommand, "HandleCleanUnused");
      fUserdataManager->DeleteUnused();
      ReplyTagList(aCommand, request.Id, true);
      return;
    }
    default:
      UnknownCommand(aCommand);
  }
}

// ---------------------------------------------------------------------------

void PipeNodesUserdataManagerUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(PipeNodesUserdataManagerUnit, 55);
      break;
    case ieInitialize:
      TPipeServerNode::Register<TQVLMXUserdataManagerNode>();
      break;
    case ieFinalize:
      // Takes back the registration made at ieInitialize.
      TPipeServerNode::Unregister<TQVLMXUserdataManagerNode>();
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(PipeNodesUserdataManagerUnit);
} // namespace

} // namespace qv
