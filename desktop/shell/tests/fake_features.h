/*
 * Lets desktop code run in a test without a service, with the test playing the other end of each
 * request. FakeClient hands out pointers to its own members, so the code under test calls the same
 * objects the test inspects. A request becomes an entry in Pending; the test builds a reply with
 * ResultBlob and passes it to Answer, which runs the stored callback. Font operations are
 * collected between IBeginUpdate and IEndUpdate and finished by Done. Reference counts are
 * constants and free nothing, so the FakeClient must outlive the pointers it gave out.
 */
#pragma once
// The client library's registry fixer, plug-in manager, change notifier and
// font operator features answered by the test itself: every request is kept with its
// callback until the test answers it, in any order, with a list it builds;
// the change handlers the change notifier module sets are called by the
// test. Called on the GUI thread, the modules deliver at once.
#include "clientlib/fontlib/interfaces.h"
#include "foundation/utils/serialization.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qv::desktop::testing {

using Cell = std::variant<std::nullptr_t, std::int64_t, std::string>;

// A result set in the form it crosses the pipe.
inline std::string ResultBlob(const std::vector<std::string>& aColumns, const std::vector<std::vector<Cell>>& aRows) {
  // Writes the column count, the row count, the column names, then the cells row by row. Columns
  // {"id", "name"} with one row {7, "A"} give 2, 1, "id", "name", 7, "A". Nothing marks where a
  // row ends, so each row needs exactly as many cells as there are columns; this is not checked
  // here.
  TBinarySerializer w;
  w.WriteInteger(static_cast<std::int32_t>(aColumns.size()));
  w.WriteInteger(static_cast<std::int32_t>(aRows.size()));
  for (const std::string& column : aColumns)
    w.WriteString(std::string_view(column));
  for (const auto& row : aRows)
    for (const Cell& cell : row) {
      // get_if gives null when the cell holds another alternative, so a nullptr cell falls through
      // to WriteNull. Numbers are written as 64 bits, unlike the 32-bit counts above.
      if (const auto* number = std::get_if<std::int64_t>(&cell))
        w.WriteInt64(*number);
      else if (const auto* text = std::get_if<std::string>(&cell))
        w.WriteString(std::string_view(*text));
      else
        w.WriteNull();
    }
  return w.AsRawByteString();
}

struct FakeRequest {
  std::string Kind;  // "list", "rescan", "install", "uninstall", "update"
  std::uint32_t Id = 0;
  // Stays 0 for the kinds that concern no single plug-in, "list" and "rescan".
  std::uint32_t PluginId = 0;
  fontlib::TFontLibRequestCallback Callback = nullptr;
  void* UserData = nullptr;
};

// Requests are answered by position, not by Id: with Ids 1 and 2 pending, Answer(1) calls back
// with Id 2 and leaves Id 1 at index 0.
class FakeRequests {
public:
  // Oldest first; answering one moves the later ones down by one index.
  std::vector<FakeRequest> Pending;

  std::uint32_t File(std::string aKind, fontlib::TFontLibRequestCallback aCallback, void* aUserData,
                     std::uint32_t aPluginId = 0) {
    // The counter is raised before use, so the first Id is 1.
    Pending.push_back({std::move(aKind), ++fLastId, aPluginId, aCallback, aUserData});
    return fLastId;
  }
  // Answers the pending request at aIndex; it is no longer pending.
  void Answer(std::size_t aIndex, const std::string& aBlob) {
    // Copied and erased before the callback runs, because the callback may file a new request and
    // reallocate Pending. An index out of range throws from at().
    const FakeRequest request = Pending.at(aIndex);
    Pending.erase(Pending.begin() + static_cast<std::ptrdiff_t>(aIndex));
    // The callback gets a pointer into the caller's string, so the bytes are only sure to be there
    // during the call.
    request.Callback(request.UserData, request.Id, aBlob.data(), static_cast<std::uint32_t>(aBlob.size()));
  }

private:
  std::uint32_t fLastId = 0;
};

// Supplies the reference counting for a fake that is a plain member: _Release never destroys it,
// and its lifetime is its owner's. QueryInterface refuses each request and leaves the out pointer
// untouched.
template <class I>
struct FakeFeature : I {
  std::int32_t QueryInterface(const fontlib::TGUID&, void**) override { return fontlib::kE_NOINTERFACE; }
  std::int32_t _AddRef() override { return 2; }
  std::int32_t _Release() override { return 1; }
};

// Both kinds of request share one Pending list and one Id sequence, so a test tells them apart by
// Kind.
struct FakeRegistryFixer final : FakeFeature<fontlib::IFontLibRegistryFixer>, FakeRequests {
  std::uint32_t IRequestList(fontlib::TFontLibRequestCallback aCallBack, void* aUserData) override {
    return File("list", aCallBack, aUserData);
  }
  std::uint32_t IReScanForIssues(fontlib::TFontLibRequestCallback aCallBack, void* aUserData) override {
    return File("rescan", aCallBack, aUserData);
  }
};

struct FakePluginManager final : FakeFeature<fontlib::IFontLibPluginManager>, FakeRequests {
  std::uint32_t IRequestList(fontlib::TFontLibRequestCallback aCallBack, void* aUserData) override {
    return File("list", aCallBack, aUserData);
  }
  // The plug-in's id comes first here but last in File, where it can be left out.
  std::uint32_t IInstallPlugin(std::uint32_t aId, fontlib::TFontLibRequestCallback aCallBack,
                               void* aUserData) override {
    return File("install", aCallBack, aUserData, aId);
  }
  std::uint32_t IUnInstallPlugin(std::uint32_t aId, fontlib::TFontLibRequestCallback aCallBack,
                                 void* aUserData) override {
    return File("uninstall", aCallBack, aUserData, aId);
  }
  std::uint32_t IUpdatePlugin(std::uint32_t aId, fontlib::TFontLibRequestCallback aCallBack, void* aUserData) override {
    return File("update", aCallBack, aUserData, aId);
  }
};

struct FakeChangeNotifier final : FakeFeature<fontlib::IFontLibChangeNotifier> {
  // Shared by the two setters that keep a handler: the later call overwrites it, so it suits both
  // handlers only when they were set with the same pointer.
  void* UserData = nullptr;
  // Null until the module has set it, so a test must let the module register before calling it.
  fontlib::TChangedHandler PluginManager = nullptr;
  fontlib::TTwoValuesChangedHandler RegistryFixer = nullptr;

  // This and the other empty setters drop their handler, so those changes cannot be raised through
  // this fake.
  void ISetActiveChangedHandler(void*, fontlib::TChangedHandler) override {}
  void ISetLibraryChangedHandler(void*, fontlib::TChangedHandler) override {}
  void ISetLibraryManagerChangedHandler(void*, fontlib::TChangedHandler) override {}
  void ISetPluginManagerChangedHandler(void* aUserData, fontlib::TChangedHandler aHandler) override {
    UserData = aUserData;
    PluginManager = aHandler;
  }
  void ISetGroupChangedHandler(void*, fontlib::TTwoValuesChangedHandler) override {}
  void ISetUserDataChangedHandler(void*, fontlib::TUserDataChangedHandler) override {}
  void ISetRegistryFixerChangedHandler(void* aUserData, fontlib::TTwoValuesChangedHandler aHandler) override {
    UserData = aUserData;
    RegistryFixer = aHandler;
  }
  void ISetTagManagerChangedHandler(void*, fontlib::TChangedHandler) override {}
};

// The font operator: each call of an operation becomes a line ("begin N",
// "issue N", "collection N", "end", "abort"); a sent one waits until the
// test says it is done.
struct FakeFontOperator final : FakeFeature<fontlib::IFontLibFontOperator>,
                                FakeFeature<fontlib::IFontLibFontOperatorRequest> {
  using FakeFeature<fontlib::IFontLibFontOperator>::QueryInterface;
  using FakeFeature<fontlib::IFontLibFontOperator>::_AddRef;
  using FakeFeature<fontlib::IFontLibFontOperator>::_Release;

  struct Sent {
    std::int32_t Id;
    fontlib::TFontOperatorReadyCallback Callback;
    void* UserData;
  };
  std::vector<std::string> Journal;
  std::vector<Sent> Pending;

  // Reports the sent operation at aIndex done.
  void Done(std::size_t aIndex) {
    // Copied out before erasing, as in Answer, since the callback may send another operation.
    const Sent sent = Pending.at(aIndex);
    Pending.erase(Pending.begin() + static_cast<std::ptrdiff_t>(aIndex));
    sent.Callback(sent.UserData, static_cast<std::uint32_t>(sent.Id), 0);
  }

  // The operator serves as its own request object, so there is one item count and operations must
  // not overlap.
  bool ICreateRequest(fontlib::IFontLibFontOperatorRequest** aRequest) override {
    *aRequest = this;
    return true;
  }
  void ISetOnFeedback(fontlib::TFontOperatorOnFeedback, void*) override {}
  void IBeginUpdate(std::uint32_t aOperation) override {
    Journal.push_back("begin " + std::to_string(aOperation));
    // Starting over here also discards the items of an operation that was aborted.
    fItems = 0;
  }
  // An operation without items returns -1, joins no list and never calls back, though its "end" is
  // journalled. "begin 3", "issue 7", "end" is sent and, as the first one, gets id 1.
  std::int32_t IEndUpdate(fontlib::TFontOperatorReadyCallback aCallback, void* aUserData) override {
    Journal.push_back("end");
    if (fItems == 0)
      return -1;
    Pending.push_back({++fLastId, aCallback, aUserData});
    return fLastId;
  }
  void IEndUpdateAbort() override { Journal.push_back("abort"); }
  // Counted but not journalled: such an item is enough for IEndUpdate to send the operation, yet
  // the Journal does not show it.
  void IAddFontId(std::uint32_t) override { ++fItems; }
  void IAddFontName(const char16_t*) override { ++fItems; }
  void IAddGroupId(std::uint32_t) override { ++fItems; }
  void IAddRegIssueId(std::uint32_t aId) override { Add("issue", aId); }
  void IAddErrResId(std::uint32_t) override { ++fItems; }
  void IAddCollectionId(std::uint32_t aId) override { Add("collection", aId); }
  void IAddFontGroupId(std::uint32_t) override { ++fItems; }

private:
  void Add(const char* aKind, std::uint32_t aId) {
    Journal.push_back(std::string(aKind) + " " + std::to_string(aId));
    ++fItems;
  }
  int fItems = 0;
  std::int32_t fLastId = 0;
};

// Hands out the four features; any other is asked of aOthers.
struct FakeClient final : fontlib::IQVLMXClient {
  explicit FakeClient(fontlib::IQVLMXClient* aOthers = nullptr) : Others(aOthers) {}

  // Not owned, and may be null.
  fontlib::IQVLMXClient* Others;
  FakeRegistryFixer Fixer;
  FakePluginManager Plugins;
  FakeChangeNotifier Notifier;
  FakeFontOperator Operator;

  std::int32_t QueryInterface(const fontlib::TGUID&, void**) override { return fontlib::kE_NOINTERFACE; }
  std::int32_t _AddRef() override { return 2; }
  std::int32_t _Release() override { return 1; }
  // Each cast names the interface whose IInterface is returned; FakeFontOperator has two interface
  // bases, so the choice matters there. An unknown feature without Others gives 0 and leaves
  // *aIntf unset.
  std::int32_t IGetInterface(fontlib::TGUID aFeature, fontlib::IInterface** aIntf) override {
    if (aFeature == fontlib::kFeatureRegistryFixer)
      *aIntf = static_cast<fontlib::IFontLibRegistryFixer*>(&Fixer);
    else if (aFeature == fontlib::kFeaturePluginManager)
      *aIntf = static_cast<fontlib::IFontLibPluginManager*>(&Plugins);
    else if (aFeature == fontlib::kFeatureChangeNotifier)
      *aIntf = static_cast<fontlib::IFontLibChangeNotifier*>(&Notifier);
    else if (aFeature == fontlib::kFeatureFontOperator)
      *aIntf = static_cast<fontlib::IFontLibFontOperator*>(&Operator);
    else
      return Others != nullptr ? Others->IGetInterface(aFeature, aIntf) : 0;
    return 1;
  }
  // Must name the same features as IGetInterface, so a new fake has to be added in both.
  std::int32_t IHasInterface(fontlib::TGUID aFeature) override {
    return aFeature == fontlib::kFeatureRegistryFixer || aFeature == fontlib::kFeaturePluginManager ||
           aFeature == fontlib::kFeatureChangeNotifier || aFeature == fontlib::kFeatureFontOperator ||
           (Others != nullptr && Others->IHasInterface(aFeature));
  }
  std::int32_t IConnect() override { return 1; }
  // Reports success at once and does not call the method it is given.
  std::int32_t IDisconnect(fontlib::TThunkMethod, std::uintptr_t) override { return 1; }
  void IForceCrash() override {}
};

} // namespace qv::desktop::testing
