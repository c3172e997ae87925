#pragma once
// A raw client of a service's nodes, as the client library would be and as
// it never would: packets built by hand in the request layout the nodes
// share, sent in packet-number order, and the same sent from a child
// process running as nobody (65534).
#include "foundation/lists/cardinallist.h"
#include "platform/paths.h"
#include "protocol/tests/tagged_bytes.h"
#include "protocol/tests/raw_client.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <chrono>
#include <filesystem>
#include <grp.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace qv::testing {

inline uint32_t Sig(const char* aCommand) {
  return uint32_t(uint8_t(aCommand[0])) | uint32_t(uint8_t(aCommand[1])) << 8 | uint32_t(uint8_t(aCommand[2])) << 16 |
         uint32_t(uint8_t(aCommand[3])) << 24;
}

inline TQVLMXCommandRef Packet(const char* aCommand, uint32_t aNode, const std::string& aPayload) {
  TQVLMXCommandRef p(aPayload.empty() ? TQVLMXCommand::CreateEmpty()
                                      : TQVLMXCommand::CreateCopyBuffer(aPayload.data(),
                                                                        static_cast<uint32_t>(aPayload.size())));
  p->SetCommandSig(Sig(aCommand));
  p->SetDestNID(aNode);
  p->SetSourceNID(QVLMXSig("CLNT"));
  return p;
}

// [id][n][data][0], as the client library's requests are laid out.
inline std::string RequestPayload(uint32_t aId, const std::string& aData) {
  return LE32(aId) + LE32(static_cast<uint32_t>(aData.size())) + aData + '\0';
}

inline std::string List(std::initializer_list<uint32_t> aIds) { return TCardinalList(aIds).Serialize(); }

constexpr uid_t kNobody = 65534;

// Lets other users reach the service's pipe.
inline void OpenPipeToOthers() {
  namespace fs = std::filesystem;
  for (fs::path p = platform::RuntimeDir() / "pipe"; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                           fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add, ec);
    if (p == MachineRoot().parent_path())
      break;
  }
}

// Sends aPackets as nobody over a connection of its own, then aSync; 0 once
// aSync was answered with aReplyTag and its request id aSyncId.
inline int SendAsNobody(const std::vector<TQVLMXCommandRef>& aPackets, const TQVLMXCommandRef& aSync,
                        const char* aReplyTag, uint32_t aSyncId) {
  RawClient client;  // made before the fork: the child takes no lock
  const TQVLMXClientAppIdentInfo ident = ClientIdent();
  uint32_t pid = 0;
  for (const TQVLMXCommandRef& p : aPackets)
    p->SetSourcePID(++pid);
  aSync->SetSourcePID(++pid);
  ChildProcess child([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      return 10;
    if (!client.Connect() || !client.Handshake(ident))
      return 11;
    TQVLMXCommandRef stat = client.Receive();
    if (!stat)
      return 12;
    for (const TQVLMXCommandRef& p : aPackets)
      if (!client.Send(p))
        return 13;
    if (!client.Send(aSync))
      return 14;
    TQVLMXCommandRef reply = client.Receive();
    return reply && reply->CommandTagAsString() == aReplyTag && reply->ReadUInt32(0) == aSyncId ? 0 : 15;
  });
  return child.Wait(std::chrono::seconds(60));
}

} // namespace qv::testing
