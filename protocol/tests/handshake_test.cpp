/*
 * Runs the connection handshake over a real named pipe and also checks the byte layout of its
 * records. A server fixture gives an accepted socket a service-side handshake and collects the
 * outcomes under one lock, while the tests play the client, mostly packet by packet, so that they
 * can send wrong or misplaced packets. In the good case INIT is answered by IDEN and CHAL, and
 * HAND then completes the exchange. A refusal comes back as HSFL, while a wrong answer or a stall
 * just ends the connection. Outcomes are reported from other threads, so a test waits for a
 * verdict before it reads one.
 */
#include "protocol/qvlmxapi/commands/handshake.h"

#include "foundation/utils/exceptionhandler.h"
#include "protocol/tests/raw_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {
namespace handshake_test {

using namespace qv;
using qv::testing::ClientIdent;
using qv::testing::kLongWait;
using qv::testing::RawClient;
using qv::testing::ServiceIdent;

// Accepts connections and runs the service's handshake on each; records
// the verdicts.
class HandshakeServer {
public:
  // The connect handler is in place before fServer.Start(), so the first client cannot arrive
  // without one.
  explicit HandshakeServer(TQVLMXHandshakeSettings aSettings = QVLMXHandshakeSettings()) : fSettings(aSettings) {
    fServer.OnClientConnect = [this](TQVLMXCommandSocketServer&, std::unique_ptr<TQVLMXCommandSocket> aSocket) {
      auto handshake = std::make_unique<TQVLMXCommandSocketHandshake>(*aSocket, ServiceIdent(), fSettings);
      // Status and client type are copied out here because the handshake belongs to its socket and
      // goes away with it; a Verdict can be read later.
      handshake->OnFinished = [this](TQVLMXCommandSocketHandshake& h) {
        std::lock_guard lock(fLock);
        fFinished.push_back({h.Status(), h.Socket().ClientType()});
        fChanged.notify_all();
      };
      handshake->OnAbort = [this](TQVLMXCommandSocketHandshake&) {
        std::lock_guard lock(fLock);
        ++fAborted;
        fChanged.notify_all();
      };
      // The order matters: callbacks first, then attach, then Start. Once the socket runs, a
      // packet may come in, and the handshake must be there to take it.
      aSocket->AttachOwned(std::move(handshake));
      aSocket->Start();
      // Taken after Start, since the callbacks lock the same non-recursive mutex. A callback may
      // therefore run before its socket is in fSockets, which is harmless because it works from
      // its own argument.
      std::lock_guard lock(fLock);
      fSockets.push_back(std::move(aSocket));
    };
    fServer.Start();
    EXPECT_TRUE(qv::testing::WaitForPipe());
  }
  ~HandshakeServer() {
    // The accepting thread is stopped and waited for first, so that no socket is added to fSockets
    // after the swap below.
    fServer.Terminate();
    fServer.WaitFor();
    std::vector<std::unique_ptr<TQVLMXCommandSocket>> sockets;
    {
      // The sockets are moved out under the lock but destroyed outside it. A socket thread that is
      // just reporting needs fLock, and would hang together with a destructor that waits for it.
      std::lock_guard lock(fLock);
      sockets.swap(fSockets);
    }
    sockets.clear();  // their threads may still report to this object
  }

  struct Verdict {
    TQVLMXHandshakeStatus status;
    TQVLMXClientType type;
  };
  // Waits for at least aCount verdicts since the server was built. The condition is tested before
  // sleeping, so a verdict that came before the call counts too. False means the time ran out.
  bool WaitFinished(std::size_t aCount) {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return fFinished.size() >= aCount; });
  }
  bool WaitAborted(int aCount) {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return fAborted >= aCount; });
  }
  // Returns a copy, so the caller can index it without the lock while further verdicts come in.
  std::vector<Verdict> Finished() {
    std::lock_guard lock(fLock);
    return fFinished;
  }

private:
  TQVLMXHandshakeSettings fSettings;
  TQVLMXCommandSocketServer fServer;
  // Guards fSockets, fFinished and fAborted, which the callbacks change while the test's thread
  // reads them.
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::unique_ptr<TQVLMXCommandSocket>> fSockets;
  std::vector<Verdict> fFinished;
  int fAborted = 0;
};

// The HSFL code the service answers an INIT with; -1 when it answered
// something else or nothing.
int FailCodeFor(const TQVLMXCommandRef& aInit, std::string* aText = nullptr) {
  // A failed connect or send also gives -1. A proper refusal on a connection that then stays open
  // gives -2, so a caller comparing with a fail code sees both as mismatches.
  RawClient client;
  if (!client.Connect() || !client.Send(aInit))
    return -1;
  TQVLMXCommandRef answer = client.Receive();
  std::uint8_t code = 0;
  std::string text;
  if (!answer || answer->CommandSig() != cmdHSFL || !ReadFailPacket(*answer, code, text))
    return -1;
  if (aText)
    *aText = text;
  // The service ends the connection once its refusal is written.
  return client.Closed() ? code : -2;
}

TQVLMXCommandRef Init(const TQVLMXClientAppIdentInfo& aIdent) { return BuildIdentPacket(cmdINIT, aIdent); }

TEST(Handshake, WireRecordsHaveTheirFixedLayout) {
  TQVLMXClientAppIdentInfo ident = ClientIdent("GWCL", 12);
  // The bytes of a version part differ, so a swapped pair shows: 0x0102 must appear as 02 at
  // offset 17 and 01 at 18.
  ident.LibIdent.Version = {0x0102, 0x0304, 0x0506, 0x0708};
  std::uint8_t wire[TQVLMXClientAppIdentInfo::kWireSize] = {};
  ident.Encode(wire);
  EXPECT_EQ(std::memcmp(wire, "MAGI", 4), 0);
  EXPECT_EQ(wire[4] | wire[5] << 8 | wire[6] << 16 | wire[7] << 24, 0x00060000);
  EXPECT_EQ(wire[8], 1);                                 // LibIdent.Valid
  EXPECT_EQ(std::memcmp(wire + 9, "N\0M\0B\0L\0", 8), 0);  // Id as UTF-16
  EXPECT_EQ(wire[17], 0x02);                             // Version.Major, little-endian
  EXPECT_EQ(wire[18], 0x01);
  EXPECT_EQ(wire[25], 'C');                              // Name at 17 of the ident
  // The library ident starts at 8, after four bytes of magic and four of version. Its GUIDs lie at
  // 147 and 163 of it, so it ends at 163 + 16 = 179, and the application ident starts at 8 + 179 =
  // 187. There the Id again follows the one-byte Valid flag.
  EXPECT_EQ(std::memcmp(wire + 8 + 147, ident.LibIdent.AppGUID.data(), 16), 0);
  EXPECT_EQ(std::memcmp(wire + 8 + 163, ident.LibIdent.SessGUID.data(), 16), 0);
  EXPECT_EQ(std::memcmp(wire + 187 + 1, "G\0W\0C\0L\0", 8), 0);
  EXPECT_EQ(TQVLMXClientAppIdentInfo::Decode(wire), ident);

  TQVLMXGUID guid{};
  ASSERT_TRUE(StringToGUID("{40E33C4F-9FC7-4200-A644-EDFA14AF1D74}", guid));
  EXPECT_EQ(guid[0], 0x4F);  // first group little-endian
  EXPECT_EQ(GUIDToString(guid), "{40E33C4F-9FC7-4200-A644-EDFA14AF1D74}");

  // The transforms change the bytes and undo exactly.
  const TQVLMXHandshakeSettings s = QVLMXHandshakeSettings();
  std::vector<std::uint8_t> bytes(84);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i);
  auto original = bytes;
  ChallengeTransform(bytes, s);
  // Without this check a transform that does nothing would pass the round trip below.
  EXPECT_NE(bytes, original);
  ChallengeTransformInverse(bytes, s);
  EXPECT_EQ(bytes, original);
  AnswerTransform(bytes, s);
  AnswerTransformInverse(bytes, s);
  EXPECT_EQ(bytes, original);
}

TEST(Handshake, AClientThatAnswersTheChallengeIsAccepted) {
  HandshakeServer server;
  RawClient client;
  ASSERT_TRUE(client.Connect());
  const TQVLMXClientAppIdentInfo ident = ClientIdent("GWCL", 12);
  ASSERT_TRUE(client.Handshake(ident));
  // The challenge names both ends' sessions and carries a valid checksum.
  EXPECT_EQ(client.Challenge.Kind, 2u);
  EXPECT_TRUE(client.Challenge.ChecksumValid);
  EXPECT_EQ(client.Challenge.ServiceSess, client.Service.LibIdent.SessGUID);
  EXPECT_EQ(client.Challenge.ClientLibSess, ident.LibIdent.SessGUID);
  EXPECT_EQ(client.Challenge.ClientAppSess, ident.AppIdent.SessGUID);
  EXPECT_EQ(client.Service.LibIdent.Id.Text(), "LMX ");
  // The client may be done before the service's callback has stored its verdict; indexing
  // Finished() without this wait could read past the end of an empty vector.
  ASSERT_TRUE(server.WaitFinished(1));
  EXPECT_EQ(server.Finished()[0].status, hssCompleted);
  EXPECT_EQ(server.Finished()[0].type, sctGlyphwarden);
}

TEST(Handshake, RefusedIdentsGetTheirFailCodeAndTheConnectionEnds) {
  HandshakeServer server;
  struct Case {
    const char* what;
    TQVLMXClientAppIdentInfo ident;
    int code;
  };
  std::vector<Case> cases;
  // A case starts from an ident the service accepts and changes what its name says, so the code
  // can be traced to that change.
  auto add = [&](const char* what, auto change, int code) {
    TQVLMXClientAppIdentInfo ident = ClientIdent();
    change(ident);
    cases.push_back({what, ident, code});
  };
  // The accepted version is 0x00060000; this case is one above it and the next one below, so both
  // edges are exact.
  add("version too high", [](auto& i) { i.Version = 0x00060001; }, hsfcFailVersionHigh);
  add("version too low", [](auto& i) { i.Version = 0x0005FFFF; }, hsfcFailVersionLow);
  // Read low byte first, "MAGI" is 0x4947414D; this value is off by one in the first letter.
  add("bad magic", [](auto& i) { i.Magic = 0x4947414E; }, hsfcFailInvalidMagic);
  add("foreign library", [](auto& i) { i.LibIdent.AppGUID = NewRandomGUID(); }, hsfcFailInvalidApp);
  // For GWCL the major version must match exactly: 12 is accepted in the test above, 11 is too low
  // and 13 too high.
  add("GWCL 11", [](auto& i) { i.AppIdent = ClientIdent("GWCL", 11).AppIdent; }, hsfcFailVersionLow);
  add("GWCL 13", [](auto& i) { i.AppIdent = ClientIdent("GWCL", 13).AppIdent; }, hsfcFailVersionHigh);
  // Magic is checked before the version, the version before the library.
  add("order", [](auto& i) { i.Magic = 0; i.Version = 1; i.LibIdent.AppGUID = {}; }, hsfcFailInvalidMagic);
  for (const Case& c : cases)
    EXPECT_EQ(FailCodeFor(Init(c.ident)), c.code) << c.what;

  // Any major version passes for other applications.
  RawClient other;
  ASSERT_TRUE(other.Connect());
  EXPECT_TRUE(other.Handshake(ClientIdent("IDPL", 99)));

  // 365 bytes are not an ident; the text travels with the code.
  TQVLMXCommandRef shortInit(TQVLMXCommand::Create(365));
  shortInit->SetCommandSig(cmdINIT);
  std::string text;
  EXPECT_EQ(FailCodeFor(shortInit, &text), hsfcFailInvalidSize);
  // The packet's own text is empty here; the readable words come from looking up the code with
  // HandshakeFailText.
  EXPECT_EQ(text, "");
  EXPECT_EQ(HandshakeFailText(hsfcFailInvalidSize), "Invalid packet size");

  // A command that is not part of the handshake.
  TQVLMXCommandRef unknown(TQVLMXCommand::Create(4));
  unknown->SetCommandSig(QVLMXSig("PREQ"));
  unknown->SetDestNID(QVLMXSig("PGEN"));
  EXPECT_EQ(FailCodeFor(unknown), hsfcUnknownCommand);
}

TEST(Handshake, OutOfOrderPacketsAreProtocolErrors) {
  HandshakeServer server;
  // A second INIT after an accepted one.
  RawClient client;
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.Send(Init(ClientIdent())));
  // Both replies have to be taken off the pipe, or the Receive after the second INIT would return
  // one of them instead of the HSFL.
  ASSERT_TRUE(client.Receive());  // IDEN
  ASSERT_TRUE(client.Receive());  // CHAL
  ASSERT_TRUE(client.Send(Init(ClientIdent())));
  TQVLMXCommandRef fail = client.Receive();
  std::uint8_t code = 0;
  std::string text;
  ASSERT_TRUE(fail && ReadFailPacket(*fail, code, text));
  EXPECT_EQ(code, hsfcProtocolError);
  EXPECT_EQ(text, "Not expecting client identification");
  EXPECT_TRUE(client.Closed());

  // A HAND before any INIT.
  RawClient early;
  ASSERT_TRUE(early.Connect());
  // The contents of the answer do not matter here: it is refused because no INIT came before it.
  ASSERT_TRUE(early.Send(BuildAnswerPacket(1, {}, QVLMXHandshakeSettings())));
  fail = early.Receive();
  ASSERT_TRUE(fail && ReadFailPacket(*fail, code, text));
  EXPECT_EQ(code, hsfcProtocolError);
  EXPECT_EQ(text, "Not expecting client handshake");
}

TEST(Handshake, AWrongAnswerEndsTheConnectionSilentlyAndWritesNoReport) {
  HandshakeServer server;
  // The counter is shared by the process, so the test compares it with its value before the
  // attempt.
  const std::uint32_t reports = TExceptionHandler::ReportCount();
  RawClient client;
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.Send(Init(ClientIdent())));
  ASSERT_TRUE(client.Receive());
  ASSERT_TRUE(client.Receive());
  ASSERT_TRUE(client.Send(BuildAnswerPacket(1, NewRandomGUID(), QVLMXHandshakeSettings())));
  EXPECT_TRUE(client.Closed());  // no HSFL, no HSOK
  // The abort must be recorded before the next two checks, otherwise they could pass just because
  // the service had not got there yet. A wrong answer reaches OnAbort and not OnFinished.
  ASSERT_TRUE(server.WaitAborted(1));
  EXPECT_TRUE(server.Finished().empty());
  EXPECT_EQ(TExceptionHandler::ReportCount(), reports);
}

TEST(Handshake, AHandshakeThatStallsEndsItsConnection) {
  TQVLMXHandshakeSettings settings = QVLMXHandshakeSettings();
  // Set before the server is built, because the fixture takes the settings by value.
  settings.TimeOut = 200;
  HandshakeServer server(settings);
  RawClient silent;
  ASSERT_TRUE(silent.Connect());
  // This client sends nothing at all: the time limit applies from the connection on, not from the
  // first packet.
  EXPECT_TRUE(silent.Closed());
  RawClient halfway;
  ASSERT_TRUE(halfway.Connect());
  ASSERT_TRUE(halfway.Send(Init(ClientIdent())));
  ASSERT_TRUE(halfway.Receive());
  ASSERT_TRUE(halfway.Receive());
  EXPECT_TRUE(halfway.Closed());  // never answered the challenge
  EXPECT_TRUE(server.WaitAborted(2));
}

// Both ends of this code talk to each other; a refusal reaches the client as
// a verdict with the code's text.
TEST(Handshake, TheClientEndCompletesAgainstTheServiceEnd) {
  HandshakeServer server;
  // Filled by OnFinished on the socket's thread and read by the test after done is set. The
  // initial -1 is not a code the test expects, so an unset result shows.
  struct Result {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    TQVLMXHandshakeStatus status = hssUninitialized;
    int code = -1;
    std::string message;
    std::string serviceName;
  };
  auto run = [](const TQVLMXClientAppIdentInfo& aIdent, Result& r) {
    auto pipe = std::make_unique<TNamedPipeClientSocket>();
    EXPECT_TRUE(pipe->Connect(kQVLMXServicePipeName));
    auto socket = std::make_unique<TQVLMXCommandSocket>(0, std::move(pipe));
    auto handshake = std::make_unique<TQVLMXCommandSocketHandshake>(*socket, aIdent);
    handshake->OnFinished = [&r](TQVLMXCommandSocketHandshake& h) {
      std::lock_guard lock(r.lock);
      r.done = true;
      r.status = h.Status();
      r.code = h.FailCode();
      r.message = h.FailMessage();
      // At the client end ClientIdent() holds the ident of the peer, which is the service.
      r.serviceName = h.ClientIdent().LibIdent.NameText();
      r.changed.notify_all();
    };
    // Taken before the move empties the unique_ptr. It stays usable because the socket owns the
    // handshake and lives to the end of the lambda.
    auto* hs = handshake.get();
    socket->AttachOwned(std::move(handshake));
    hs->Start();  // INIT queued; the socket sends it once started
    EXPECT_THROW(hs->Start(), EQVLMXHandshakeException);
    socket->Start();
    std::unique_lock lock(r.lock);
    EXPECT_TRUE(r.changed.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return r.done; }));
    // Released before Disconnect, so that a callback it may cause can still take the lock.
    lock.unlock();
    socket->Disconnect();
  };
  Result ok;
  run(ClientIdent(), ok);
  EXPECT_EQ(ok.status, hssCompleted);
  EXPECT_EQ(ok.code, hsfcSuccess);
  EXPECT_EQ(ok.serviceName, "Quorvane Lettermill");

  TQVLMXClientAppIdentInfo foreign = ClientIdent();
  foreign.LibIdent.AppGUID = NewRandomGUID();
  Result refused;
  run(foreign, refused);
  // A refusal also arrives through OnFinished, so run returns normally; the status short of
  // hssCompleted and the fail code tell it from success.
  EXPECT_EQ(refused.status, hssCLIIdentified);
  EXPECT_EQ(refused.code, hsfcFailInvalidApp);
  EXPECT_EQ(refused.message, "Handshake error: Invalid Client. Not allowed to connect to Lettermill.");
}

} // namespace handshake_test
} // namespace
