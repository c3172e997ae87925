/*
 * Checks the change notification list as bytes and the notifier as a dispatcher. The list tests
 * build the expected wire form by hand from small tagged pieces, compare it with Serialize, then
 * feed intact and damaged bytes to DeSerialize. The notifier tests register methods of Listener
 * objects, broadcast, and compare the shared log with the expected calls and their order. A last
 * test covers the index checks of the underlying method list.
 */
#include "service/lettermill/changenotifier.h"
#include "protocol/tanglewood/changenotifier.h"

#include "foundation/utils/serialization.h"
#include "service/lettermill/main.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {
namespace changenotifier_test {

using namespace std::string_literals;

// An integer is the letter i, four bytes with the lowest first, and a closing bar. The cast to
// unsigned makes the shifts well defined for negatives: -2 gives FE FF FF FF.
std::string Int(int32_t aValue) {
  std::string s = "i";
  for (int i = 0; i < 4; ++i)
    s += static_cast<char>((static_cast<uint32_t>(aValue) >> (8 * i)) & 0xFF);
  return s + "|";
}
// The s suffix makes the letter a std::string, so + appends the byte as a character, including a
// zero byte.
std::string Selector(uint8_t aField) { return "S"s + static_cast<char>(aField) + "|"; }
std::string Bool(bool aValue) { return "b"s + (aValue ? '\1' : '\0') + "|"; }

TEST(ChangeNotificationList, WireFormOfEachKindOfRecord) {
  struct Case {
    const char* name;
    void (*fill)(TChangeNotification&);
    std::string value;  // what follows font id and selector
    uint8_t field;
  };
  // Text is written as U, a byte length in four bytes, then UTF-16LE: "abc" takes 6 bytes and "Ö"
  // takes 2 (D6 00). The s suffix on these literals is needed because a plain C string would end
  // at the first zero byte.
  const Case cases[] = {
      {"unknown", [](TChangeNotification&) {}, "", nfUnknown},
      {"resources", [](TChangeNotification& n) { n.SetResources(); }, "", nfResources},
      {"available", [](TChangeNotification& n) { n.SetAvailable(true); }, Bool(true), nfAvailable},
      {"grouped false is sent as true", [](TChangeNotification& n) { n.SetGrouped(false); }, Bool(true), nfGrouped},
      {"installed and loaded", [](TChangeNotification& n) { n.SetInstalledLoaded(false, true); },
       Bool(false) + Bool(true), nfInstalledLoaded},
      {"tags", [](TChangeNotification& n) { n.SetTags("abc"); }, "U\x06\0\0\0a\0b\0c\0|"s, nfTags},
      {"tags then rating sends only the rating",
       [](TChangeNotification& n) {
         n.SetTags("abc");
         // The later setter replaces the selector, so the tags set before it must not reach the
         // wire.
         n.SetRating(5);
       },
       Int(5), nfRating},
      {"foundry", [](TChangeNotification& n) { n.SetFoundry(-2, "Ö"); }, Int(-2) + "U\x02\0\0\0\xD6\0|"s, nfFoundry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TChangeNotificationList list;
    c.fill(list.Add(77));
    // The leading Int(1) is the number of records; font id, selector and value follow for the
    // single record.
    EXPECT_EQ(list.Serialize(), Int(1) + Int(77) + Selector(c.field) + c.value);

    TChangeNotificationList back;
    const std::string bytes = list.Serialize();
    back.DeSerialize(bytes.data(), bytes.size());
    ASSERT_EQ(back.Count(), 1u);
    EXPECT_EQ(back.Items(0).FontId(), 77);
    EXPECT_EQ(back.Items(0).Field(), c.field);
    // Serializing the decoded list again also checks the value, which the field comparison above
    // does not look at.
    EXPECT_EQ(back.Serialize(), bytes);
  }
  EXPECT_EQ(TChangeNotificationList().Serialize(), "i\0\0\0\0|"s);
}

TEST(ChangeNotificationList, LoadedReadsTheSecondFlagOnlyForInstalledAndLoaded) {
  TChangeNotification n(1);
  // The flags differ on purpose: a Loaded that read the first flag here would return true.
  n.SetInstalledLoaded(true, false);
  EXPECT_TRUE(n.Installed());
  EXPECT_FALSE(n.Loaded());
  n.SetLoaded(true);
  EXPECT_EQ(n.Field(), nfLoaded);
  EXPECT_TRUE(n.Loaded());
}

TEST(ChangeNotificationList, DecodingMasksTheSelectorAndSkipsUnknownOnes) {
  // Selector 0x82 is 2 (installed) after masking; 11 is unknown and carries no value.
  const std::string bytes = Int(3) + Int(1) + Selector(0x82) + Bool(true) + Int(2) + Selector(11) + Int(3) +
                            Selector(nfRating) + Int(4);
  TChangeNotificationList list;
  // If the decoder read a value for selector 11, it would swallow the third font id and lose its
  // place, so the rating 4 of the third record proves that nothing was skipped wrongly.
  list.DeSerialize(bytes.data(), bytes.size());
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.Items(0).Field(), nfInstalled);
  EXPECT_TRUE(list.Items(0).Installed());
  EXPECT_EQ(list.Items(1).Field(), nfUnknown);
  EXPECT_EQ(list.Items(2).Rating(), 4);
}

TEST(ChangeNotificationList, DamagedBlobsRaiseAndKeepWhatWasDecoded) {
  const std::string good = Int(1) + Selector(nfRating) + Int(9);
  struct Case {
    const char* name;
    std::string bytes;
    size_t kept;
  };
  // In "ends early" the first of two records is whole and is kept, while the second announces 16
  // bytes of text and has 2. In the last case a whole record follows the count, yet none is kept:
  // an impossible count must be refused before decoding starts.
  const Case cases[] = {
      {"ends early", Int(2) + good + Int(2) + Selector(nfTags) + "U\x10\0\0\0ab"s, 1},
      {"wrong type letter", Int(1) + Int(1) + Selector(nfAvailable) + Int(1), 0},
      {"missing terminator", Int(1) + Int(1) + Selector(nfAvailable) + "b\1x", 0},
      {"count beyond the bytes", Int(0x7FFFFFFF) + good, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TChangeNotificationList list;
    EXPECT_THROW(list.DeSerialize(c.bytes.data(), c.bytes.size()), Exception);
    EXPECT_EQ(list.Count(), c.kept);
  }
}

// Appends to a log shared by several listeners, so the log shows the order across them. Active
// logs before it raises, which lets a test see that the failing handler was reached.
struct Listener {
  std::vector<std::string>* log;
  const char* name;
  bool raise = false;
  void Active() {
    log->push_back(name);
    if (raise)
      throw Exception(std::string(name) + " failed");
  }
  // Has the same signature as Active, so it fits the same event type and differs only in the
  // method.
  void Other() {}
  void Group(uint32_t aSource, uint32_t aDest) {
    log->push_back(std::string(name) + ":" + std::to_string(aSource) + ">" + std::to_string(aDest));
  }
  void UserData(const TChangeNotificationList& aChanges) {
    log->push_back(std::string(name) + ":" + std::to_string(aChanges.Count()));
  }
};

class ChangeNotifier : public ::testing::Test {
protected:
  void SetUp() override { LettermillMainUnit(ieInitialize); }
  // The objects are reset by hand because members would otherwise be destroyed after TearDown,
  // when the unit is already finalized. The notifier refers to the instance and so goes first.
  void TearDown() override {
    fNotifier.reset();
    fInstance.reset();
    LettermillMainUnit(ieFinalize);
  }
  std::unique_ptr<TLettermillInstance> fInstance = std::make_unique<TLettermillInstance>();
  std::unique_ptr<TChangeNotifier> fNotifier = std::make_unique<TChangeNotifier>(*fInstance);
  std::vector<std::string> fLog;
};

TEST_F(ChangeNotifier, HandlersAreCalledInOrderAsOftenAsTheyWereAdded) {
  Listener a{&fLog, "a"};
  Listener b{&fLog, "b"};
  auto ha = TActiveChangedEvent::Of<&Listener::Active>(&a);
  auto hb = TActiveChangedEvent::Of<&Listener::Active>(&b);
  fNotifier->BroadcastActiveChange();  // nobody listens
  // Adding returns the position in the list, and a handler added twice gets two entries.
  EXPECT_EQ(fNotifier->AddActiveChangeNotifier(ha), 0);
  EXPECT_EQ(fNotifier->AddActiveChangeNotifier(hb), 1);
  EXPECT_EQ(fNotifier->AddActiveChangeNotifier(ha), 2);
  fNotifier->BroadcastActiveChange();
  EXPECT_EQ(fLog, (std::vector<std::string>{"a", "b", "a"}));

  // One Remove takes the first of the two; a handler never added is not found.
  EXPECT_EQ(fNotifier->RemoveActiveChangeNotifier(ha), 0);
  Listener c{&fLog, "c"};
  EXPECT_EQ(fNotifier->RemoveActiveChangeNotifier(TActiveChangedEvent::Of<&Listener::Active>(&c)), -1);
  // The same object with another method is another handler.
  EXPECT_EQ(fNotifier->RemoveActiveChangeNotifier(TActiveChangedEvent::Of<&Listener::Other>(&b)), -1);
  fLog.clear();
  fNotifier->BroadcastActiveChange();
  EXPECT_EQ(fLog, (std::vector<std::string>{"b", "a"}));

  // Kinds do not mix, and arguments arrive.
  fLog.clear();
  // The active-change list still holds b and a here, so a mix-up of kinds would put bare names
  // into the log.
  fNotifier->AddGroupChangeNotifier(TGroupChangedEvent::Of<&Listener::Group>(&a));
  fNotifier->AddUserDataChangeNotifier(TUserDataChangedEvent::Of<&Listener::UserData>(&b));
  fNotifier->BroadcastGroupChange(3, 9);
  TChangeNotificationList changes;
  changes.Add(1).SetRating(2);
  fNotifier->BroadcastUserDataChange(changes);
  EXPECT_EQ(fLog, (std::vector<std::string>{"a:3>9", "b:1"}));
}

TEST_F(ChangeNotifier, ARaisingHandlerStopsTheBroadcastAndReleasesTheList) {
  Listener a{&fLog, "a", true};
  Listener b{&fLog, "b"};
  fNotifier->AddLibraryChangeNotifier(TLibraryChangedEvent::Of<&Listener::Active>(&a));
  fNotifier->AddLibraryChangeNotifier(TLibraryChangedEvent::Of<&Listener::Active>(&b));
  EXPECT_THROW(fNotifier->BroadcastLibraryChange(), Exception);
  EXPECT_EQ(fLog, (std::vector<std::string>{"a"}));
  // The lock was released: another thread can change the list and broadcast.
  std::thread other([&] {
    // This handler is built anew, so removal has to match by object and method. With the lock
    // still held, this thread would block and the join below would never return.
    fNotifier->RemoveLibraryChangeNotifier(TLibraryChangedEvent::Of<&Listener::Active>(&a));
    fNotifier->BroadcastLibraryChange();
  });
  other.join();
  EXPECT_EQ(fLog, (std::vector<std::string>{"a", "b"}));
}

TEST(MethodList, IndexesOutsideTheListAreRefused) {
  // On an empty list index 0 is already out of range, so reading, writing and deleting must all
  // raise.
  TMethodList<TMethod<>> list;
  EXPECT_THROW(list.Delete(0), EArgumentOutOfRangeException);
  EXPECT_THROW(list.GetItem(0), EArgumentOutOfRangeException);
  EXPECT_THROW(list.SetItem(0, {}), EArgumentOutOfRangeException);
}

} // namespace changenotifier_test
} // namespace
} // namespace qv
