/*
 * Keeps a record for each view operation so that an answer arriving later finds its callback. An
 * operation files the record under a new id, sends that id in the request and returns it;
 * ProcessCommand reads the id from the answer, takes the record out and calls back. The record is
 * filed before the packet leaves, because the answer can arrive on another thread before the send
 * returns. Requests that need only a name and a few parameters share SendHeader, while compiling
 * builds its own packet to carry the source.
 */
#include "clientlib/fontlib/nodes/viewgenerator.h"

#include "foundation/debug/logging.h"
#include "foundation/rtl/unicode.h"
#include "platform/clock.h"
#include "protocol/tanglewood/viewgenerator.h"

namespace qv::fontlib {

void ViewGeneratorNodeUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(ViewGeneratorNodeUnit, 50); break;
    case ieInitialize:
      // Without a node list the class stays unregistered, and no error is raised.
      if (TClientNodeList* nodes = ClientNodes())
        nodes->RegisterNodeClass(kFeatureViewGenerator, &TFontLibViewGeneratorNode::Create);
      break;
    case ieFinalize: break;
  }
}

namespace {

const TUnitRegistration gRegistration(ViewGeneratorNodeUnit);

// Building a std::u16string from a null pointer is undefined, so a null name or source becomes an
// empty text here.
std::u16string Text(const char16_t* aText) { return aText ? std::u16string(aText) : std::u16string(); }

} // namespace

int TFontLibViewGeneratorNode::LogTagId() {
  // The tag is registered on the first call and reused afterwards; the initialisation of a local
  // static is thread-safe in C++.
  static const int tag = TLogCollector::RegLogTag("Nodes.ViewGenerator");
  return tag;
}

TFontLibViewGeneratorNode::TFontLibViewGeneratorNode(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("ViewGenerator", std::move(aRouter), kViewGeneratorNodeId) {}

TFontLibViewGeneratorNode::~TFontLibViewGeneratorNode() { fRequests.Clear(); }

TFontLibQVLMXClientNode* TFontLibViewGeneratorNode::Create(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibViewGeneratorNode(std::move(aRouter));
  node->AddRef();
  return node;
}

std::uint32_t TFontLibViewGeneratorNode::File(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                              std::u16string aName, bool aCompile) {
  // fetch_add returns the value before the addition, so the added 1 makes the first id 1. Being
  // atomic, it gives concurrent callers different ids.
  const auto id = static_cast<std::uint32_t>(fViewCounter.fetch_add(1) + 1);
  auto record = std::make_unique<TViewGeneratorRequest>();
  record->fViewId = id;
  record->fName = std::move(aName);
  record->fRequestTime = platform::GetTickCount();
  record->fCallBack = aCallBack;
  record->fUserData = aUserData;
  record->fCompile = aCompile;
  // The predicate picks the records to drop. With compile 3, list request 4 and compile 5 pending,
  // a new compile 6 removes 3 and 5 and leaves 4. A late answer to 3 then finds no record in
  // ProcessCommand and is only logged.
  if (aCompile)
    fRequests.Add(std::move(record), [](const TViewGeneratorRequest& aOlder) { return aOlder.fCompile; });
  else
    fRequests.Add(std::move(record));
  return id;
}

template <class F>
std::uint32_t TFontLibViewGeneratorNode::SendHeader(std::uint32_t aCommandSig, TViewGeneratorReadyCallback aCallBack,
                                                    void* aUserData, std::u16string aName, F&& aParams) {
  TViewRequestHeader header;
  // The name is copied into the header before File takes it by move; in the other order the header
  // would receive a moved-from string.
  header.ViewName = aName;
  header.ViewID = static_cast<std::int32_t>(File(aCallBack, aUserData, std::move(aName), false));
  // Runs once the id is set and before Encode, so what the caller writes into the header still
  // reaches the packet.
  aParams(header);
  // Encode gets only a bare pointer, so the payload must be allocated with the full header size
  // beforehand.
  TQVLMXCommandRef command(TQVLMXCommand::Create(TViewRequestHeader::kSize));
  header.Encode(command->MutablePayload().data());
  command->SetDestNID(NodeId());
  SendEx(aCommandSig, *command);
  return static_cast<std::uint32_t>(header.ViewID);
}

std::uint32_t TFontLibViewGeneratorNode::ICompileView(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                                      const char16_t* aViewName, const char16_t* aViewSource) {
  // Filing comes first because the request carries the id. It also drops older pending compiles,
  // before the new one has been sent.
  const std::uint32_t id = File(aCallBack, aUserData, Text(aViewName), true);
  LogText("Requested compile view. RequestId: %d", {id});
  TQVLMXCommandRef command = BuildCompileRequest(id, Text(aViewSource));
  command->SetDestNID(NodeId());
  SendEx(cmdVCMP, *command);
  return id;
}

std::uint32_t TFontLibViewGeneratorNode::IDeleteView(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                                     const char16_t* aViewName) {
  // The command needs nothing but the name, so the empty lambda leaves the header's parameters as
  // they were constructed.
  const std::uint32_t id = SendHeader(cmdVDEL, aCallBack, aUserData, Text(aViewName), [](TViewRequestHeader&) {});
  LogText("Deleted view. RequestId: %d", {id});
  return id;
}

std::uint32_t TFontLibViewGeneratorNode::IRequestActiveView(TViewGeneratorReadyCallback aCallBack, void* aUserData) {
  // This fixed text fills the name in both the header and the record, as the caller supplies none;
  // the command signature says what is wanted.
  const std::uint32_t id = SendHeader(cmdACTI, aCallBack, aUserData, u"%active%", [](TViewRequestHeader&) {});
  LogText("Requested active view. RequestId: %d", {id});
  return id;
}

std::uint32_t TFontLibViewGeneratorNode::IRequestGroupView(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                                           std::uint32_t aGroupId, bool aRecursive) {
  // The lambda may capture by reference because SendHeader calls it before returning.
  const std::uint32_t id = SendHeader(cmdVGRP, aCallBack, aUserData, u"%group%", [&](TViewRequestHeader& h) {
    h.SetDWParam(0, aGroupId);
    // The flag goes to index 4, behind the double word that holds the group id.
    h.Params[4] = aRecursive ? 1 : 0;
  });
  LogText("Requested group view. GroupId: %d  Recursive: %s  RequestId: %d",
          {aGroupId, aRecursive ? "True" : "False", id});
  return id;
}

std::uint32_t TFontLibViewGeneratorNode::IRequestNamedView(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                                           const char16_t* aViewName) {
  const std::uint32_t id = SendHeader(cmdVNAM, aCallBack, aUserData, Text(aViewName), [](TViewRequestHeader&) {});
  LogText("Requested named view \"%s\"  RequestId: %d", {Utf16ToUtf8(Text(aViewName)), id});
  return id;
}

std::uint32_t TFontLibViewGeneratorNode::IRequestViewList(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                                          std::uint8_t aSection) {
  // The section number travels in parameter 0 and is not checked here.
  const std::uint32_t id =
      SendHeader(cmdVLST, aCallBack, aUserData, u"%viewlist%", [&](TViewRequestHeader& h) { h.Params[0] = aSection; });
  LogText("Requested view list. Section: %d  RequestId: %d", {aSection, id});
  return id;
}

std::uint32_t TFontLibViewGeneratorNode::IRequestViewSource(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                                            const char16_t* aViewName) {
  const std::uint32_t id = SendHeader(cmdVSRC, aCallBack, aUserData, Text(aViewName), [](TViewRequestHeader&) {});
  LogText("Requested view source. Name: %s  RequestId: %d", {Utf16ToUtf8(Text(aViewName)), id});
  return id;
}

std::uint32_t TFontLibViewGeneratorNode::IRequestResErrorView(TViewGeneratorReadyCallback aCallBack,
                                                              void* aUserData) {
  const std::uint32_t id = SendHeader(cmdVRER, aCallBack, aUserData, u"%reserror%", [](TViewRequestHeader&) {});
  LogText("Requested resource error view. RequestId: %d", {id});
  return id;
}

std::uint32_t TFontLibViewGeneratorNode::IRenameView(TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                                     const char16_t* aCurrentName, const char16_t* aNewName) {
  // Both names travel in the single name field, separated by a newline: "Old" and "New" become
  // "Old\nNew". The header has a fixed size, so the two share the room that other commands have
  // for one.
  const std::uint32_t id = SendHeader(cmdVREN, aCallBack, aUserData, Text(aCurrentName) + u"\n" + Text(aNewName),
                                      [](TViewRequestHeader&) {});
  LogText("Deleted view. RequestId: %d", {id});
  return id;
}

// Counts the records still filed; a compile request that was superseded no longer counts.
std::size_t TFontLibViewGeneratorNode::PendingCount() const { return fRequests.Count(); }

void TFontLibViewGeneratorNode::ProcessCommand(TQVLMXCommand& aCommand) {
  std::uint32_t id = 0;
  // A packet that ReplyId does not accept as a VRDY answer ends here, and no record is touched.
  if (!ReplyId(aCommand, cmdVRDY, id))
    return;
  // Extract removes the record and hands over its ownership, so a repeated answer with the same id
  // finds nothing and the callback runs at most once.
  std::unique_ptr<TViewGeneratorRequest> record = fRequests.Extract(id);
  if (!record) {
    LogError("Errm... got a view while not requesting one ?! - Removed from queue ?");
    return;
  }
  TViewReadyBlocks blocks;
  // The record is already out of the list, so a malformed answer ends its request: the record is
  // freed on return and its callback is not called.
  if (!ReadViewReady(aCommand, blocks)) {
    LogError("Reply to request %u is malformed and was dropped", {record->fViewId});
    return;
  }
  // A null callback is allowed and the answer is then simply consumed. An Exception from the
  // callback is logged here instead of travelling on into the thread that delivers packets.
  try {
    if (record->fCallBack)
      record->fCallBack(record->fUserData, record->fViewId, blocks.Blocks[0], blocks.Blocks[1], blocks.Blocks[2],
                        blocks.Sizes[0], blocks.Sizes[1], blocks.Sizes[2]);
  } catch (const Exception& e) {
    LogError("HandleViewReady callback raised exception! \"%s\"", {e.Message()});
  }
}

} // namespace qv::fontlib
