// The client library's settings node: the copy it fetches, the typed reads
// with their buffer rules, and saves that send exactly what changed and
// then call the notifiers.
#include "clientlib/fontlib/nodes/settings.h"
#include "clientlib/tests/loopback_router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace qv::fontlib {
namespace {
namespace settings_node_test {

using testing::TLoopbackRouter;

// The service's store: answers GSET with itself and applies SSET.
class ServiceStore : public TCustomSettings {
public:
  std::vector<std::string> sets;  // the SSET payloads, in arrival order

  // Plays the service for each command the node sends; tags other than GSET and SSET are ignored.
  void Handle(TLoopbackRouter& aRouter, TQVLMXCommand& aCommand) {
    std::lock_guard guard(fLock);
    const std::string payload(reinterpret_cast<const char*>(aCommand.Payload().data()), aCommand.PayloadSize());
    if (aCommand.CommandTagAsString() == "GSET") {
      const std::string blob = Serialize();
      TQVLMXCommandRef reply(TQVLMXCommand::CreateCopyBuffer(blob.data(), static_cast<std::uint32_t>(blob.size())));
      reply->SetCommandSig(QVLMXSig("GSET"));
      // The answer goes back to whichever node asked.
      reply->SetDestNID(aCommand.SourceNID());
      aRouter.Deliver(std::move(reply));
    } else if (aCommand.CommandTagAsString() == "SSET") {
      sets.push_back(payload);
      // Applied before the lock is released, so once WaitSets returns true, Read already sees the
      // values of that save.
      DeserializeDirty(payload);
      fChanged.notify_all();
    }
  }
  // aCount is the total since the store was made, not the number of new saves.
  bool WaitSets(std::size_t aCount) {
    std::unique_lock guard(fLock);
    return fChanged.wait_for(guard, std::chrono::seconds(60), [&] { return sets.size() >= aCount; });
  }
  std::string Read(const char* aSection, const char* aName) {
    std::lock_guard guard(fLock);
    // The default tells a missing value from an empty one.
    return ReadString(aSection, aName, "<none>");
  }

protected:
  // The store lives in memory only, so there is nothing to write out.
  void SaveChanges() override {}

private:
  std::mutex fLock;
  std::condition_variable fChanged;
};

// Both notifiers write to one list, so it shows their order as well as their number.
struct Calls {
  std::vector<std::string> order;
  static void First(void* aUserData) { static_cast<Calls*>(aUserData)->order.push_back("first"); }
  static void Second(void* aUserData) { static_cast<Calls*>(aUserData)->order.push_back("second"); }
};

class SettingsNode : public ::testing::Test {
protected:
  void SetUp() override {
    // The store is filled before the router goes active, so the first fetch already finds these
    // values.
    fStore.WriteString("ui", "title", "0123456789");
    fStore.WriteString("ui", "five", "abcde");
    fStore.WriteInteger("ui", "width", 240);
    // Needs more than 32 bits, so a read that cut it down would show.
    fStore.WriteInt64("ui", "big", 1LL << 40);
    fStore.WriteBool("ui", "on", true);
    CreateClientNodes();
    ClientNodes()->RegisterNodeClass(kFeatureSettings, &TFontLibSettingsNode::CreateInstance);
    fRouter = std::make_shared<TLoopbackRouter>(
        [this](TLoopbackRouter& aRouter, TQVLMXCommand& aCommand) { fStore.Handle(aRouter, aCommand); });
    fRouter->SetActive(true);
    IInterface* intf = nullptr;
    ASSERT_TRUE(ClientNodes()->GetInterface(kFeatureSettings, fRouter, intf));
    fSettings = static_cast<IFontLibSettings*>(intf);
  }
  void TearDown() override {
    // Still null if SetUp failed before it got the interface.
    if (fSettings)
      fSettings->_Release();
    FreeClientNodeList();
    fRouter->Stop();
  }
  // The copy arrives some time after the request, so this polls: 600 rounds of 10 ms, about six
  // seconds at most.
  void Load() {
    fSettings->ILoadSettings();
    for (int i = 0; i < 600 && !fSettings->ISettingsLoaded(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fSettings->ISettingsLoaded());
  }
  // Counts what has gone out so far without waiting, which suits checks that nothing was sent;
  // WaitSets is for saves that must arrive.
  std::size_t SetsSent() {
    const std::vector<std::uint32_t> sent = fRouter->SentCommands();
    return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), QVLMXSig("SSET")));
  }

  // Declared before fRouter and so destroyed after it, because the router's handler uses the
  // store.
  ServiceStore fStore;
  std::shared_ptr<TLoopbackRouter> fRouter;
  IFontLibSettings* fSettings = nullptr;
};

TEST_F(SettingsNode, ReadsAnswerFromTheFetchedCopyWithTheBufferRules) {
  // Before the copy arrives: defaults, nothing found.
  EXPECT_FALSE(fSettings->ISettingsLoaded());
  EXPECT_EQ(fSettings->IReadInteger(u"ui", u"width", 7), 7);
  std::int32_t width = 0;
  // The Ex reads take no default and report a missing value by returning false.
  EXPECT_FALSE(fSettings->IReadIntegerEx(u"ui", u"width", width));
  Load();
  EXPECT_EQ(fSettings->IReadInteger(u"ui", u"width", 7), 240);
  EXPECT_EQ(fSettings->IReadInt64(u"ui", u"big", 0), 1LL << 40);
  EXPECT_TRUE(fSettings->IReadBool(u"ui", u"on", false));
  EXPECT_TRUE(fSettings->ISectionExists(u"ui"));
  // Section names are case-sensitive.
  EXPECT_FALSE(fSettings->ISectionExists(u"UI"));

  struct Case {
    const char16_t* name;
    const char16_t* fallback;
    std::int32_t room;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"title", u"default", 10, u"0123456789"},  // fits exactly
      {u"title", u"default", 5, u"defau"},        // too long: the default stands in, cut to the room
      {u"title", u"", 5, u""},                    // ... an empty default gives nothing
      {u"title", u"dflt", 5, u"dflt"},
      {u"missing", u"dflt", 20, u"dflt"},
      {u"title", u"x", 0, u""},
  };
  for (const Case& c : cases) {
    char16_t buffer[32];
    // The filler makes any write past the returned length visible, a terminator included.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    const std::int32_t n = fSettings->IReadString(u"ui", c.name, c.fallback, buffer, c.room);
    EXPECT_EQ(std::u16string(buffer, static_cast<std::size_t>(n)), c.expected);
    EXPECT_EQ(buffer[n], u'#') << "no terminator is written";
  }

  char16_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // Goes in as the room in the buffer and comes back as the length read.
  std::int32_t length = 5;
  EXPECT_TRUE(fSettings->IReadStringEx(u"ui", u"five", buffer, length));
  EXPECT_EQ(length, 5);
  // Compares one unit more than was read: the sixth is still the filler.
  EXPECT_EQ(std::u16string(buffer, 6), u"abcde#");
  // One unit too few: the read fails and the length stays as it was passed in.
  length = 4;
  EXPECT_FALSE(fSettings->IReadStringEx(u"ui", u"five", buffer, length));
  EXPECT_EQ(length, 4);
  EXPECT_FALSE(fSettings->IReadStringEx(u"ui", u"none", buffer, length));
}

TEST_F(SettingsNode, SavesSendWhatChangedAndThenNotifyInOrder) {
  Load();
  Calls calls;
  EXPECT_TRUE(fSettings->IRegisterNotifier(&Calls::First, &calls));
  EXPECT_TRUE(fSettings->IRegisterNotifier(&Calls::Second, &calls));
  // A notifier is found by function and user data together, and the result is 0 when no pair
  // matches.
  EXPECT_EQ(fSettings->IUnRegisterNotifier(&Calls::Second, nullptr), 0);  // other user data
  fSettings->ISetNotificationsEnabled(true);

  fSettings->ISaveChanges();  // nothing changed: nothing sent, nobody called
  EXPECT_EQ(SetsSent(), 0u);
  EXPECT_TRUE(calls.order.empty());

  // The length is an upper limit, counted in UTF-16 units.
  fSettings->IWriteString(u"ui", u"title", u"abcdefgh", 3);  // only the first three
  fSettings->IWriteString(u"ui", u"short", u"ab", 50);       // never past the terminator
  fSettings->IWriteInteger(u"ui", u"width", 240);            // unchanged: not sent
  fSettings->IWriteFloat(u"new", u"ratio", 0.5);
  fSettings->ISaveChanges();
  ASSERT_TRUE(fStore.WaitSets(1));
  EXPECT_EQ(fStore.Read("ui", "title"), "abc");
  EXPECT_EQ(fStore.Read("ui", "short"), "ab");
  EXPECT_EQ(fStore.Read("new", "ratio"), "0.5");
  // Read without a lock or a wait: the notifiers have to run before ISaveChanges returns.
  EXPECT_EQ(calls.order, (std::vector<std::string>{"first", "second"}));
  fSettings->ISaveChanges();  // already sent
  // The first save cleared the marks of what had changed, so a second one has nothing to send.
  EXPECT_EQ(SetsSent(), 1u);

  // A batch saves once, at its end; a deleted section goes as one.
  calls.order.clear();
  EXPECT_EQ(fSettings->IUnRegisterNotifier(&Calls::First, &calls), 1);
  fSettings->IBeginUpdate();
  fSettings->IDeleteSection(u"new");
  fSettings->IWriteBool(u"ui", u"on", false);
  // Neither write has left yet, as the batch is still open.
  EXPECT_EQ(SetsSent(), 1u);
  // Closing the batch saves by itself, without ISaveChanges, and sends the deletion and the write
  // in one SSET.
  fSettings->IEndUpdate();
  ASSERT_TRUE(fStore.WaitSets(2));
  EXPECT_EQ(fStore.Read("new", "ratio"), "<none>");
  EXPECT_EQ(fStore.Read("ui", "on"), "0");
  EXPECT_EQ(calls.order, std::vector<std::string>{"second"});
  fSettings->IEndUpdate();  // unbalanced: refused inside, nothing sent
  fSettings->ISetNotificationsEnabled(false);
  fSettings->IWriteInteger(u"ui", u"width", 1);
  // Switching notifications off silences the notifiers but does not hold back the save: a third
  // SSET goes out while the list stays as it was.
  fSettings->ISaveChanges();
  ASSERT_TRUE(fStore.WaitSets(3));
  EXPECT_EQ(calls.order, std::vector<std::string>{"second"});
  // The node's own copy kept every write.
  EXPECT_EQ(fSettings->IReadInteger(u"ui", u"width", 0), 1);
}

} // namespace settings_node_test
} // namespace
} // namespace qv::fontlib
