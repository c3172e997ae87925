#pragma once
// Client nodes over a loopback router whose service side records every packet
// the nodes send and answers the requests a test's rule picks: the frame of
// the tests that check a node's payloads byte for byte and its answers.
#include "clientlib/fontlib/nodes.h"
#include "clientlib/tests/loopback_router.h"
#include "protocol/qvlmxapi/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::fontlib::testing {

// One packet a node sent.
struct TSentPacket {
  std::string command;
  std::uint32_t node;
  std::string payload;
};

// A number as the wire carries it, four bytes little-endian; a node's
// signature so reads as its four characters.
inline std::string LE32(std::uint32_t aValue) {
  std::string s(4, '\0');
  for (std::size_t i = 0; i < 4; ++i)
    s[i] = static_cast<char>(aValue >> (8 * i));
  return s;
}

// A request's payload: its id, the length of its data, the data and a spare NUL.
inline std::string Request(std::uint32_t aId, const std::string& aData) {
  return LE32(aId) + LE32(static_cast<std::uint32_t>(aData.size())) + aData + '\0';
}

// The service's answer to one request: the reply command and its data.
struct TServiceReply {
  std::uint32_t command;
  std::string data;
};
// Which packets (command text, node) are answered, and how.
using TAnswerRule = std::function<std::optional<TServiceReply>(const std::string& aCommand, std::uint32_t aNode)>;

// The service's side: records every packet and answers as its rule says,
// to the node that asked, with the request's id.
class TRecordingService {
public:
  explicit TRecordingService(TAnswerRule aRule) : fRule(std::move(aRule)) {}

  void Handle(TLoopbackRouter& aRouter, TQVLMXCommand& aCommand) {
    const std::string command = aCommand.CommandTagAsString();
    {
      std::lock_guard guard(fLock);
      fSent.push_back({command, aCommand.DestNID(),
                       std::string(reinterpret_cast<const char*>(aCommand.Payload().data()), aCommand.PayloadSize())});
      fChanged.notify_all();
    }
    const std::optional<TServiceReply> reply = fRule(command, aCommand.DestNID());
    if (!reply)
      return;
    TQVLMXCommandRef answer(TQVLMXCommand::Create(static_cast<std::uint32_t>(8 + reply->data.size() + 1)));
    answer->WriteUInt32(0, aCommand.ReadUInt32(0));
    answer->WriteUInt32(4, static_cast<std::uint32_t>(reply->data.size()));
    answer->WriteBytes(8, reply->data.data(), reply->data.size());
    answer->SetCommandSig(reply->command);
    answer->SetDestNID(aCommand.SourceNID());
    aRouter.Deliver(std::move(answer));
  }
  // The packets once there are aCount (or after the wait).
  std::vector<TSentPacket> WaitSent(std::size_t aCount) {
    std::unique_lock guard(fLock);
    fChanged.wait_for(guard, std::chrono::seconds(60), [&] { return fSent.size() >= aCount; });
    return fSent;
  }

private:
  TAnswerRule fRule;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<TSentPacket> fSent;
};

// The answers a request callback received, by request id.
struct TReplies {
  std::mutex lock;
  std::condition_variable cond;
  std::map<std::uint32_t, std::string> data;
  static void Callback(void* aUserData, std::uint32_t aId, const void* aData, std::uint32_t aSize) {
    auto* self = static_cast<TReplies*>(aUserData);
    std::lock_guard guard(self->lock);
    self->data[aId].assign(static_cast<const char*>(aData), aSize);
    self->cond.notify_all();
  }
  bool Wait(std::size_t aCount) {
    std::unique_lock guard(lock);
    return cond.wait_for(guard, std::chrono::seconds(60), [&] { return data.size() >= aCount; });
  }
};

// Each expected (command, payload) went to aNode. Sends may overtake each
// other on the workers, so packets are found by content, not by position.
inline void ExpectSent(const std::vector<TSentPacket>& aSent, std::uint32_t aNode,
                       const std::vector<std::pair<std::string, std::string>>& aExpected) {
  for (const auto& [command, payload] : aExpected) {
    const bool found = std::any_of(aSent.begin(), aSent.end(), [&](const TSentPacket& s) {
      return s.command == command && s.payload == payload && s.node == aNode;
    });
    EXPECT_TRUE(found) << LE32(aNode) << " " << command << " with " << payload.size() << " bytes";
  }
}

// The node classes a test registers, the service's rule, and the router
// between them, active from the start.
class TNodeFixture : public ::testing::Test {
protected:
  using TNodeClasses = std::vector<std::pair<TGUID, TCreateNodeInstance>>;

  TNodeFixture(TNodeClasses aNodeClasses, TAnswerRule aRule)
      : fService(std::move(aRule)), fNodeClasses(std::move(aNodeClasses)) {}

  void SetUp() override {
    CreateClientNodes();
    for (const auto& [guid, create] : fNodeClasses)
      ClientNodes()->RegisterNodeClass(guid, create);
    fRouter = std::make_shared<TLoopbackRouter>(
        [this](TLoopbackRouter& aRouter, TQVLMXCommand& aCommand) { fService.Handle(aRouter, aCommand); });
    fRouter->SetActive(true);
  }
  void TearDown() override {
    FreeClientNodeList();
    fRouter->Stop();
  }
  template <class I>
  I* Feature(const TGUID& aGuid) {
    IInterface* intf = nullptr;
    EXPECT_TRUE(ClientNodes()->GetInterface(aGuid, fRouter, intf));
    return static_cast<I*>(intf);
  }

  TRecordingService fService;
  std::shared_ptr<TLoopbackRouter> fRouter;

private:
  TNodeClasses fNodeClasses;
};

} // namespace qv::fontlib::testing
