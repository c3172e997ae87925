// The view generator client over a view generator feature in the test:
// replies come on a thread of the test as they come on the library's router
// threads, with blocks the test writes, so that damaged and mismatched
// replies, time-outs, late and unrequested replies and aborts can be made
// at will. (The real service's replies: viewgenerator_service_test.cpp.)
#include "desktop/fontlist/glyphwarden/viewgenerator.h"
#include "desktop/client/utils/guisync.h"

#include "desktop/client/tests/client_host.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/serialization.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::desktop {
namespace {
namespace viewgenerator_test {

using testing::SpinUntil;
using testing::Units;

// The feature: records each call and hands out ids from 1.
class FakeViewGenerator : public fontlib::IFontLibViewGenerator, public fontlib::IQVLMXClient {
public:
  // One recorded request. Arg1, Arg2, Number and Flag stay at their defaults unless the method
  // called has such an argument, and CallBack with UserData is what Reply later uses to answer it.
  struct TCall {
    std::string Method;
    std::u16string Arg1, Arg2;
    std::uint32_t Number = 0;
    bool Flag = false;
    fontlib::TViewGeneratorReadyCallback CallBack = nullptr;
    void* UserData = nullptr;
    std::uint32_t Id = 0;
  };
  // The request with id n sits at index n - 1, which Reply relies on, so entries must not be
  // removed or reordered during a test.
  std::vector<TCall> Calls;
  // Run inside the request call, before it returns (a reply that beats it).
  std::function<void(const TCall&)> DuringCall;

  // Sends a reply the way the library does: on another thread, blocks
  // valid only during the call. The GUI thread serves it meanwhile.
  void Reply(std::uint32_t aId, const std::string& aStatic, const std::string& aDynamic, const std::string& aTags,
             std::string* aError = nullptr) {
    // Ids start at 1, so id 2 reads index 1. An id that was not handed out makes at() throw on the
    // test's own thread, before a worker exists.
    const TCall& call = Calls.at(aId - 1);
    // Atomic because the worker sets it while the test thread polls it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
      // An exception leaving a thread's function would end the whole process, so the client's
      // Exception is caught here and its text passed out through aError.
      try {
        call.CallBack(call.UserData, aId, Bytes(aStatic), Bytes(aDynamic), Bytes(aTags), Size(aStatic),
                      Size(aDynamic), Size(aTags));
      } catch (const Exception& e) {
        // The string is written only when something was thrown, so a caller can preset it and see
        // afterwards whether it was touched. Without aError the message is dropped, and the test
        // has to judge by the replies and the pending count.
        if (aError != nullptr)
          *aError = e.Message();
      }
      done = true;
    });
    // Waiting comes before join because the callback may need this thread to serve it; a bare join
    // would block this thread and the two could wait for each other.
    EXPECT_TRUE(SpinUntil([&] { return done.load(); }));
    // Once joined, the worker has finished with the caller's blocks and with aError, so both can
    // be used again.
    worker.join();
  }

  std::int32_t QueryInterface(const fontlib::TGUID&, void**) override { return fontlib::kE_NOINTERFACE; }
  // The counts are constants and nothing is freed at zero: the feature is a plain object owned by
  // the test and must outlive the client that uses it.
  std::int32_t _AddRef() override { return 2; }
  std::int32_t _Release() override { return 1; }
  // Returns 1 with the pointer set for the view generator feature, and 0 with aIntf untouched for
  // others. The cast selects that base of the two this class has, so the pointer handed out
  // addresses the right part of the object.
  std::int32_t IGetInterface(fontlib::TGUID aFeature, fontlib::IInterface** aIntf) override {
    if (aFeature != fontlib::kFeatureViewGenerator)
      return 0;
    *aIntf = static_cast<fontlib::IFontLibViewGenerator*>(this);
    return 1;
  }
  std::int32_t IHasInterface(fontlib::TGUID aFeature) override { return aFeature == fontlib::kFeatureViewGenerator; }
  std::int32_t IConnect() override { return 1; }
  std::int32_t IDisconnect(fontlib::TThunkMethod, std::uintptr_t) override { return 1; }
  void IForceCrash() override {}

  std::uint32_t ICompileView(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData, const char16_t* aName,
                             const char16_t* aSource) override {
    // The name and the source are copied into strings here, so the record stays readable after the
    // client's pointers have gone. Both must be non-null.
    return Record({"compile", aName, aSource}, aCallBack, aUserData);
  }
  std::uint32_t IDeleteView(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData,
                            const char16_t* aName) override {
    return Record({"delete", aName}, aCallBack, aUserData);
  }
  std::uint32_t IRequestActiveView(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData) override {
    return Record({"active"}, aCallBack, aUserData);
  }
  std::uint32_t IRequestGroupView(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                  std::uint32_t aGroupId, bool aRecursive) override {
    // Number and Flag come after the two text arguments in TCall, so they are set by name instead
    // of through a braced list.
    TCall call{"group"};
    call.Number = aGroupId;
    call.Flag = aRecursive;
    return Record(call, aCallBack, aUserData);
  }
  std::uint32_t IRequestNamedView(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                  const char16_t* aName) override {
    return Record({"named", aName}, aCallBack, aUserData);
  }
  std::uint32_t IRequestViewList(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                 std::uint8_t aSection) override {
    TCall call{"list"};
    // The section shares Number with the group id; Method tells which of the two it holds.
    call.Number = aSection;
    return Record(call, aCallBack, aUserData);
  }
  std::uint32_t IRequestViewSource(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                   const char16_t* aName) override {
    return Record({"source", aName}, aCallBack, aUserData);
  }
  std::uint32_t IRequestResErrorView(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData) override {
    return Record({"reserror"}, aCallBack, aUserData);
  }
  std::uint32_t IRenameView(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData, const char16_t* aOld,
                            const char16_t* aNew) override {
    return Record({"rename", aOld, aNew}, aCallBack, aUserData);
  }

private:
  static const std::uint8_t* Bytes(const std::string& aBlock) {
    return reinterpret_cast<const std::uint8_t*>(aBlock.data());
  }
  static std::uint32_t Size(const std::string& aBlock) { return static_cast<std::uint32_t>(aBlock.size()); }
  // Completes the record and stores it before the hook runs, so that a reply started from the hook
  // already finds its callback and id. The id is the list's size plus one: the first call on an
  // empty list gets 1, the next 2.
  std::uint32_t Record(TCall aCall, fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData) {
    aCall.CallBack = aCallBack;
    aCall.UserData = aUserData;
    aCall.Id = static_cast<std::uint32_t>(Calls.size() + 1);
    Calls.push_back(aCall);
    // At this point the client has not yet received the id, since the request method has still to
    // return.
    if (DuringCall)
      DuringCall(Calls.back());
    return aCall.Id;
  }
};

// A static set of n fonts (font_id, fullfontname) and its dynamic rows.
std::string StaticBlob(int aRows) {
  // The layout is the column count, the row count, the column names, then the values row by row.
  // The count of 2 must match both the names and the values written per row.
  TBinarySerializer w;
  w.WriteInteger(2);
  w.WriteInteger(aRows);
  w.WriteString("font_id");
  w.WriteString("fullfontname");
  for (int r = 0; r < aRows; ++r) {
    // DynamicBlob uses the same ids for the same positions, so equal row counts give matching
    // rows: row 2 is font 102, "Font 2", in the static set.
    w.WriteInteger(100 + r);
    w.WriteString("Font " + std::to_string(r));
  }
  return w.AsRawByteString();
}

std::string DynamicBlob(int aRows) {
  TBinarySerializer w;
  // Eleven columns: the names below and the eleven writes per row must keep this number and order,
  // or the values would be read under the wrong columns.
  w.WriteInteger(11);
  w.WriteInteger(aRows);
  for (const char* name : {"font_id", "collection_id", "available", "installed", "loaded", "foundry_id", "foundry",
                           "rating", "grouped", "tags", "comment"})
    w.WriteString(name);
  for (int r = 0; r < aRows; ++r) {
    w.WriteInteger(100 + r);
    w.WriteInteger(7);
    w.WriteString("Y");
    w.WriteString("y");  // only "Y" is true
    // Odd rows are loaded and even ones are not, so row 1 reads as true and row 0 as false.
    w.WriteString(r % 2 ? "Y" : "N");
    w.WriteByte(3);  // any integer kind of 4 bytes or less
    w.WriteString("Foundry");
    w.WriteInteger(60);
    // Starts with "Y" but is not equal to it, so it must read as false; the decoding test checks
    // this on Grouped.
    w.WriteString("Yes");
    w.WriteString("1,2");
    w.WriteString("note");
  }
  return w.AsRawByteString();
}

// Takes part as the requester. It copies what it needs out of each reply, because the parameters
// object does not stay with it after Ready returns.
struct Receiver {
  struct TReply {
    std::int32_t ViewId;
    std::string ViewName, Source, Reason;
    bool Failed;
    int StaticRows, DynamicRows, TagRows;
    TViewParams Params;
  };
  std::vector<TReply> Replies;
  // When false, Ready leaves aAccepted as it came and takes no set.
  bool Accept = false;
  std::unique_ptr<TVirtualResultSet> KeptStatic;
  std::unique_ptr<TFontInfoSet> KeptDynamic;

  void Ready(TGlyphwardenViewGeneratorReadyParms& aParms, bool& aAccepted) {
    // The row counts are read before the sets are taken below, while the parameters object still
    // owns them.
    Replies.push_back({aParms.ViewId(), aParms.ViewName(), aParms.ViewSource(), aParms.FailReason(), aParms.Failed(),
                       aParms.StaticSet().NumRows(), aParms.DynamicSet().Count(),
                       aParms.TagSet().NumRows(), aParms.Params()});
    if (Accept) {
      KeptStatic = aParms.TakeStaticSet();
      KeptDynamic = aParms.TakeDynamicSet();
      aAccepted = true;
    }
  }
};

class ViewGeneratorClient : public ::testing::Test {
protected:
  // The fixture brings the module up in the order add, load, start. The last check stops a test
  // early if the feature was not found, since a missing one is recorded as a failure and not
  // thrown.
  void SetUp() override {
    // Ownership passes to the list and fOwned becomes null; from here the tests reach the module
    // through fViews, which still points to the same object.
    fModules.Add(std::move(fOwned));
    fModules.Load(&fFeature);
    fModules.Start();
    ASSERT_TRUE(fModules.TakeFailures().empty());
  }
  void TearDown() override {
    // Stopping first silences requests a test left unanswered, so no receiver is called during the
    // unload.
    fModules.Stop();
    fModules.Unload();
  }

  TGuiSynchronizeHook fHook;
  Units fUnits;
  // Declared before fModules and therefore destroyed after it, so the feature still exists when
  // the list and its module go.
  FakeViewGenerator fFeature;
  std::unique_ptr<TGlyphwardenViewGenerator> fOwned = std::make_unique<TGlyphwardenViewGenerator>();
  // Initialised from fOwned, so it must stay declared after it.
  TGlyphwardenViewGenerator* fViews = fOwned.get();
  TGlyphwardenClientModuleList fModules;
  Receiver fReceiver;
  TViewGeneratorReadyCallBack fHandler = TViewGeneratorReadyCallBack::Of<&Receiver::Ready>(&fReceiver);
};

TEST_F(ViewGeneratorClient, EachOperationCallsItsMethodWithItsNameAndParams) {
  // Each row gives the request, the method and texts that must reach the feature, and the view
  // name and first parameter byte that the reply must carry. Requests without a name of their own
  // get one from the client, such as "%active%", and a rename is reported under the new name.
  const struct {
    std::function<std::int32_t()> issue;
    std::string method, arg1, arg2, name;
    std::uint8_t byte0;
  } cases[] = {
      {[&] { return fViews->CompileView("Mine", "[fields]\nx=1", fHandler); }, "compile", "Mine", "[fields]\nx=1",
       "Mine", 0},
      {[&] { return fViews->DeleteView(fHandler, "%view1%"); }, "delete", "%view1%", "", "%view1%", 2},
      {[&] { return fViews->RequestActiveView(fHandler); }, "active", "", "", "%active%", 0},
      {[&] { return fViews->RequestNamedView(fHandler, "%serif%"); }, "named", "%serif%", "", "%serif%", 0},
      {[&] { return fViews->RequestViewList(fHandler, tglUser); }, "list", "", "", "%viewlist%", 2},
      {[&] { return fViews->RequestViewSource(fHandler, "%view1%"); }, "source", "%view1%", "", "%view1%", 0},
      {[&] { return fViews->RequestResErrorView(fHandler); }, "reserror", "", "", "%reserror%", 0},
      {[&] { return fViews->RenameView(fHandler, "Old", "New"); }, "rename", "Old", "New", "New", 2},
  };
  for (const auto& c : cases) {
    const std::int32_t id = c.issue();
    // The client returns the feature's own id unchanged: after the third request both the id and
    // the number of calls are 3.
    ASSERT_EQ(static_cast<std::size_t>(id), fFeature.Calls.size());
    const auto& call = fFeature.Calls.back();
    EXPECT_EQ(call.Method, c.method);
    EXPECT_EQ(call.Arg1, Utf8ToUtf16(c.arg1));
    EXPECT_EQ(call.Arg2, Utf8ToUtf16(c.arg2));
    // One static row with an empty dynamic block still counts as a good reply, so row counts are
    // compared only when a dynamic set was sent.
    fFeature.Reply(call.Id, StaticBlob(1), "", "");
    ASSERT_FALSE(fReceiver.Replies.empty());
    const auto& reply = fReceiver.Replies.back();
    EXPECT_EQ(reply.ViewId, id);
    EXPECT_EQ(reply.ViewName, c.name) << c.method;
    EXPECT_EQ(reply.Params.BParams[0], c.byte0) << c.method;
    EXPECT_EQ(reply.Source, c.method == "compile" ? "[fields]\nx=1" : "");
    EXPECT_FALSE(reply.Failed);
  }
  // The group request is checked apart from the table because its parameters fill more than the
  // first byte. The id has four different bytes, so a swapped order would show.
  const std::int32_t group = fViews->RequestGroupView(fHandler, 0x01020304, true);
  EXPECT_EQ(fFeature.Calls.back().Number, 0x01020304u);
  EXPECT_TRUE(fFeature.Calls.back().Flag);
  fFeature.Reply(static_cast<std::uint32_t>(group), StaticBlob(0), DynamicBlob(0), "");
  const TViewParams params = fReceiver.Replies.back().Params;
  EXPECT_EQ(params.DWParams(0), 0x01020304u);
  EXPECT_EQ(params.BParams[0], 4);  // little-endian
  // The recursive flag lies right behind the four bytes of the group id.
  EXPECT_EQ(params.BParams[4], 1);
  // The id is stored as the bytes 4, 3, 2, 1. Word 1 covers the last two, 2 and 1, which read as
  // 0x0102.
  EXPECT_EQ(params.WParams(1), 0x0102);
  EXPECT_EQ(fViews->PendingRequests(), 0u);
}

TEST_F(ViewGeneratorClient, SetsAreDecodedPairedAndKeptByAnAcceptingReceiver) {
  const std::int32_t id = fViews->RequestNamedView(fHandler, "%library%");
  fReceiver.Accept = true;
  fFeature.Reply(static_cast<std::uint32_t>(id), StaticBlob(3), DynamicBlob(3), "");
  ASSERT_EQ(fReceiver.Replies.size(), 1u);
  EXPECT_EQ(fReceiver.Replies[0].StaticRows, 3);
  EXPECT_EQ(fReceiver.Replies[0].DynamicRows, 3);
  EXPECT_EQ(fReceiver.Replies[0].TagRows, 0);  // tag size 0: an empty set
  // The reply itself is gone to the collector; what was taken lives on.
  ASSERT_TRUE(fReceiver.KeptStatic && fReceiver.KeptDynamic);
  EXPECT_EQ(fReceiver.KeptStatic->Row(2)->FieldByIndex(1)->AsWideString(), "Font 2");
  // Row 1 was written with id 100 + 1 and, being odd, with "Y" for loaded. Available was "Y" too,
  // while installed was "y" and grouped "Yes", which both read as false.
  const TFontInfoRow& row = *fReceiver.KeptDynamic->Items(1);
  EXPECT_EQ(row.FontId, 101);
  EXPECT_EQ(row.CollectionId, 7);
  EXPECT_TRUE(row.Available);
  EXPECT_FALSE(row.Installed);
  EXPECT_TRUE(row.Loaded);
  EXPECT_EQ(row.FoundryId, 3);
  EXPECT_EQ(row.Rating, 60);
  EXPECT_FALSE(row.Grouped);
  EXPECT_EQ(row.TagString, "1,2");
  EXPECT_EQ(row.Comment, "note");
}

// Replies that cannot be used reach the requester as failed, with empty
// sets, and leave nothing pending; the module serves the next one.
TEST_F(ViewGeneratorClient, UnusableRepliesReachTheRequesterAsFailed) {
  // Half of the bytes are gone, but the header still announces 50 rows, so reading runs out in the
  // middle of the rows.
  std::string cut = StaticBlob(50);
  cut.resize(cut.size() / 2);
  std::string cutDynamic = DynamicBlob(4);
  // The header still counts 4 rows, so the data ends before the last one is complete. The reason
  // then is the reader's own message, whereas a bad static or tag set gets a fixed text.
  cutDynamic.resize(cutDynamic.size() - 30);
  std::string hugeCount = StaticBlob(1);
  hugeCount[1 + 6] = '\x7f';  // the row count's high byte: far more rows than bytes
  const struct {
    const char* what;
    std::string staticBlock, dynamicBlock, tagBlock, reason;
  } cases[] = {
      {"cut static set", cut, "", "", "the static set could not be read"},
      {"row count beyond the bytes", hugeCount, "", "", "the static set could not be read"},
      {"cut dynamic set", StaticBlob(4), cutDynamic, "", "InternalRead: Insufficient data available"},
      {"more static rows", StaticBlob(3), DynamicBlob(2), "", "the static and the dynamic set differ in their row counts"},
      {"more dynamic rows", StaticBlob(2), DynamicBlob(3), "", "the static and the dynamic set differ in their row counts"},
      {"bad tag set", StaticBlob(1), DynamicBlob(1), "garbage", "the tag set could not be read"},
  };
  for (const auto& c : cases) {
    // Cleared per case, so that the size check below proves exactly one reply for this request.
    fReceiver.Replies.clear();
    const std::int32_t id = fViews->RequestNamedView(fHandler, "%library%");
    std::string error;
    fFeature.Reply(static_cast<std::uint32_t>(id), c.staticBlock, c.dynamicBlock, c.tagBlock, &error);
    // An empty text shows that the damage was reported to the requester and did not surface as an
    // exception on the replying thread.
    EXPECT_EQ(error, "") << c.what;
    ASSERT_EQ(fReceiver.Replies.size(), 1u) << c.what;
    const auto& reply = fReceiver.Replies[0];
    EXPECT_TRUE(reply.Failed) << c.what;
    EXPECT_EQ(reply.Reason, c.reason) << c.what;
    // The sets are dropped together: with 3 static and 2 dynamic rows, or with two good sets and a
    // bad tag set, nothing is passed on.
    EXPECT_EQ(reply.StaticRows + reply.DynamicRows + reply.TagRows, 0) << c.what;
    EXPECT_EQ(fViews->PendingRequests(), 0u) << c.what;
  }
}

// A list handed the sets of a good reply keeps them; a failed reply leaves
// it with what it shows.
struct ListStandIn {
  std::unique_ptr<TDBResultSet> Static;
  std::unique_ptr<TFontInfoSet> Dynamic;
  std::vector<std::string> Calls;
  bool HandedOver = false;
  // Chooses which method HandOverViewData calls: SetViewData when true, UpdateViewData when false.
  bool NewView = true;
  void SetViewData(std::unique_ptr<TDBResultSet> aStatic, std::unique_ptr<TFontInfoSet> aDynamic) {
    // Moving the new set in frees the one shown before, so this must run only for a usable reply.
    Static = std::move(aStatic);
    Dynamic = std::move(aDynamic);
    Calls.push_back("set");
  }
  void UpdateViewData(std::unique_ptr<TDBResultSet> aStatic, std::unique_ptr<TFontInfoSet> aDynamic) {
    Static = std::move(aStatic);
    Dynamic = std::move(aDynamic);
    Calls.push_back("update");
  }
  void Ready(TGlyphwardenViewGeneratorReadyParms& aParms, bool& aAccepted) {
    // Passes itself as the list that receives the sets. The result is true for a good reply and
    // false for a failed one, in which case neither method above is called.
    HandedOver = HandOverViewData(aParms, aAccepted, *this, NewView);
  }
};

TEST_F(ViewGeneratorClient, AListKeepsWhatItShowsWhenAReplyFails) {
  ListStandIn list;
  const auto handler = TViewGeneratorReadyCallBack::Of<&ListStandIn::Ready>(&list);
  fFeature.Reply(static_cast<std::uint32_t>(fViews->RequestNamedView(handler, "%library%")), StaticBlob(3),
                 DynamicBlob(3), "");
  EXPECT_TRUE(list.HandedOver);
  list.NewView = false;
  fFeature.Reply(static_cast<std::uint32_t>(fViews->RequestNamedView(handler, "%library%")), StaticBlob(2),
                 DynamicBlob(2), "");
  EXPECT_EQ(list.Calls, (std::vector<std::string>{"set", "update"}));
  ASSERT_TRUE(list.Static && list.Dynamic);
  EXPECT_EQ(list.Static->NumRows(), 2);
  // Four static rows against one dynamic row make this reply fail, so the list must still hold the
  // two rows of the second reply.
  fFeature.Reply(static_cast<std::uint32_t>(fViews->RequestNamedView(handler, "%library%")), StaticBlob(4),
                 DynamicBlob(1), "");
  EXPECT_FALSE(list.HandedOver);
  EXPECT_EQ(list.Calls.size(), 2u);
  EXPECT_EQ(list.Static->NumRows(), 2);
  EXPECT_EQ(list.Dynamic->Count(), 2);
  EXPECT_EQ(fViews->PendingRequests(), 0u);
}

TEST_F(ViewGeneratorClient, AnUnansweredRequestFailsInTimeAndItsLateReplyIsConsumed) {
  fViews->SetReplyTimeout(std::chrono::milliseconds(200));
  const std::int32_t id = fViews->CompileView("Broken", "[fields]\nfamilyop=LIKE", fHandler);
  // The failed reply is expected after about 200 ms; the 30 seconds are just an upper bound for a
  // slow machine. The feature sends nothing here, so the client has to produce the reply itself.
  ASSERT_TRUE(SpinUntil([&] { return !fReceiver.Replies.empty(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(fReceiver.Replies[0].Failed);
  EXPECT_EQ(fReceiver.Replies[0].ViewId, id);
  EXPECT_EQ(fReceiver.Replies[0].Source, "[fields]\nfamilyop=LIKE");  // to compile again
  // The timed-out request no longer counts as pending, yet its id is still remembered, as the late
  // reply below shows.
  EXPECT_EQ(fViews->PendingRequests(), 0u);

  // Preset so that an untouched string can be told from one that was overwritten.
  std::string error = "none";
  fFeature.Reply(static_cast<std::uint32_t>(id), StaticBlob(1), DynamicBlob(1), "", &error);
  EXPECT_EQ(error, "none");  // consumed, not reported as unrequested
  EXPECT_EQ(fReceiver.Replies.size(), 1u);
  // Once only: the same id again is a reply nobody asked for.
  fFeature.Reply(static_cast<std::uint32_t>(id), StaticBlob(1), DynamicBlob(1), "", &error);
  EXPECT_EQ(error, "View ready that was not requested??");
}

TEST_F(ViewGeneratorClient, AbortsSilenceEveryReceiverOfTheRoutineAndTheSecondViewWins) {
  Receiver other;
  // The same member function as fHandler but bound to another object, which is what the abort
  // below has to match.
  const auto otherHandler = TViewGeneratorReadyCallBack::Of<&Receiver::Ready>(&other);
  const std::int32_t first = fViews->RequestNamedView(fHandler, "%library%");
  const std::int32_t second = fViews->RequestActiveView(otherHandler);
  // As the font views panel does when another view is chosen.
  fViews->AbortRequests(fHandler);
  // Issued with the handler just aborted and still delivered: an abort covers the requests already
  // made, not later ones.
  const std::int32_t third = fViews->RequestNamedView(fHandler, "%toprated%");
  EXPECT_EQ(fViews->PendingRequests(), 3u);  // aborted ones still await their replies
  fFeature.Reply(static_cast<std::uint32_t>(first), StaticBlob(2), DynamicBlob(2), "");
  fFeature.Reply(static_cast<std::uint32_t>(second), StaticBlob(1), DynamicBlob(1), "");
  fFeature.Reply(static_cast<std::uint32_t>(third), StaticBlob(1), DynamicBlob(1), "");
  // Silenced although the abort named fHandler, because requests are matched by the routine and
  // not by the receiving object.
  EXPECT_TRUE(other.Replies.empty());
  ASSERT_EQ(fReceiver.Replies.size(), 1u);
  EXPECT_EQ(fReceiver.Replies[0].ViewName, "%toprated%");
  EXPECT_EQ(fViews->PendingRequests(), 0u);

  std::string error;
  // The third request was answered above and is forgotten, so a second reply to it is refused.
  fFeature.Reply(static_cast<std::uint32_t>(third), StaticBlob(1), "", "", &error);
  EXPECT_EQ(error, "View ready that was not requested??");

  // After Stop, replies to earlier requests are consumed without a call.
  const std::int32_t fourth = fViews->RequestActiveView(fHandler);
  fViews->Stop();
  fFeature.Reply(static_cast<std::uint32_t>(fourth), StaticBlob(1), DynamicBlob(1), "");
  // Still the single reply to the third request.
  EXPECT_EQ(fReceiver.Replies.size(), 1u);
  EXPECT_EQ(fViews->PendingRequests(), 0u);
}

TEST_F(ViewGeneratorClient, AReplyBeforeTheRequestCallReturnsIsDelivered) {
  // Held outside the hook, because the thread is started inside the request call and can be joined
  // only after that call has returned. Joining in the hook would hold up this thread while the
  // reply may be waiting for it.
  std::unique_ptr<std::thread> early;
  std::atomic<bool> replied{false};
  fFeature.DuringCall = [&](const FakeViewGenerator::TCall& aCall) {
    // The call is captured by value, as the thread may outlive the hook and the reference it was
    // given.
    early = std::make_unique<std::thread>([&, aCall] {
      const std::string blob = StaticBlob(1);
      // The absent dynamic and tag blocks are sent as null with size 0, whereas Reply passes a
      // non-null pointer with size 0.
      aCall.CallBack(aCall.UserData, aCall.Id, reinterpret_cast<const std::uint8_t*>(blob.data()), nullptr, nullptr,
                     static_cast<std::uint32_t>(blob.size()), 0, 0);
      replied = true;
    });
  };
  fViews->RequestActiveView(fHandler);
  ASSERT_TRUE(SpinUntil([&] { return replied.load(); }));
  early->join();
  // The reply must be matched to its request even though its id can arrive before the client has
  // been given that id.
  ASSERT_EQ(fReceiver.Replies.size(), 1u);
  EXPECT_FALSE(fReceiver.Replies[0].Failed);
}

TEST(ViewGeneratorIdentity, TheFeatureReadsAsItsName) {
  // The three trailing blanks belong to the result: 13 letters and 3 blanks make 16 characters, as
  // many as a GUID has bytes.
  EXPECT_EQ(TGlyphwardenViewGenerator::ModuleGuidToText(fontlib::kFeatureViewGenerator), "VIEWGENERATOR   ");
  TGlyphwardenClientModuleList modules;
  modules.Add(std::make_unique<TGlyphwardenViewGenerator>());
  // Refuses every feature, so that loading the module has to fail.
  struct : FakeViewGenerator {
    std::int32_t IGetInterface(fontlib::TGUID, fontlib::IInterface**) override { return 0; }
  } none;
  modules.Load(&none);
  const auto failures = modules.TakeFailures();
  // A missing feature does not make Load throw; it leaves one entry in the failures, and that text
  // must name the feature.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("VIEWGENERATOR"), std::string::npos) << failures[0];
}

} // namespace viewgenerator_test
} // namespace
} // namespace qv::desktop
