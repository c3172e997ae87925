// The view generator client against the real service on a copy of the
// DejaVu corpus: views come back with paired sets whose rows equal the
// catalogue's, the view list holds the built-in views, a second view asked
// for before the first reply wins, a compiled view keeps its source, and a
// source the service cannot compile (no reply), a reply cut short and one
// whose sets do not pair up each end within the reply time-out with nothing
// pending. The damaged replies are the service's own, changed on their way
// from the library to the module. A list that took a view's sets over has
// its row patched by a rating that a second client (qv-nimbrel-host) makes,
// through the change notification alone.
#include "desktop/client/tests/client_host.h"
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/fontlist/glyphwarden/viewgenerator.h"
#include "desktop/client/utils/guisync.h"

#include "foundation/utils/serialization.h"
#include "protocol/tanglewood/changenotifier.h"
#include "testing/run_program.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qv::desktop {
namespace {
namespace viewgenerator_service_test {

using testing::Catalogue;
using testing::ClientHost;
using testing::ServiceProgram;
using testing::SpinUntil;
using testing::Units;

// Stands between the module and the library's view generator: every reply
// passes Tamper (when set) before the module sees it.
class Interposer final : public fontlib::IQVLMXClient, public fontlib::IFontLibViewGenerator {
public:
  using TTamper = std::function<void(std::string& aStatic, std::string& aDynamic, std::string& aTags)>;
  TTamper Tamper;

  explicit Interposer(fontlib::IQVLMXClient* aClient) : fClient(aClient) {
    fontlib::IInterface* intf = nullptr;
    EXPECT_EQ(aClient->IGetInterface(fontlib::kFeatureViewGenerator, &intf), 1);
    fReal = static_cast<fontlib::IFontLibViewGenerator*>(intf);
  }
  ~Interposer() {
    if (fReal != nullptr)
      fReal->_Release();
  }

  std::int32_t QueryInterface(const fontlib::TGUID&, void**) override { return fontlib::kE_NOINTERFACE; }
  std::int32_t _AddRef() override { return 2; }
  std::int32_t _Release() override { return 1; }
  std::int32_t IGetInterface(fontlib::TGUID aFeature, fontlib::IInterface** aIntf) override {
    if (aFeature != fontlib::kFeatureViewGenerator)
      return fClient->IGetInterface(aFeature, aIntf);
    *aIntf = static_cast<fontlib::IFontLibViewGenerator*>(this);
    return 1;
  }
  std::int32_t IHasInterface(fontlib::TGUID aFeature) override { return fClient->IHasInterface(aFeature); }
  std::int32_t IConnect() override { return 1; }
  std::int32_t IDisconnect(fontlib::TThunkMethod, std::uintptr_t) override { return 1; }
  void IForceCrash() override {}

  std::uint32_t ICompileView(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData, const char16_t* aName,
                             const char16_t* aSource) override {
    Remember(aCallBack, aUserData);
    return fReal->ICompileView(&Passed, this, aName, aSource);
  }
  std::uint32_t IDeleteView(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData,
                            const char16_t* aName) override {
    Remember(aCallBack, aUserData);
    return fReal->IDeleteView(&Passed, this, aName);
  }
  std::uint32_t IRequestActiveView(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData) override {
    Remember(aCallBack, aUserData);
    return fReal->IRequestActiveView(&Passed, this);
  }
  std::uint32_t IRequestGroupView(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                  std::uint32_t aGroupId, bool aRecursive) override {
    Remember(aCallBack, aUserData);
    return fReal->IRequestGroupView(&Passed, this, aGroupId, aRecursive);
  }
  std::uint32_t IRequestNamedView(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                  const char16_t* aName) override {
    Remember(aCallBack, aUserData);
    return fReal->IRequestNamedView(&Passed, this, aName);
  }
  std::uint32_t IRequestViewList(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                 std::uint8_t aSection) override {
    Remember(aCallBack, aUserData);
    return fReal->IRequestViewList(&Passed, this, aSection);
  }
  std::uint32_t IRequestViewSource(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData,
                                   const char16_t* aName) override {
    Remember(aCallBack, aUserData);
    return fReal->IRequestViewSource(&Passed, this, aName);
  }
  std::uint32_t IRequestResErrorView(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData) override {
    Remember(aCallBack, aUserData);
    return fReal->IRequestResErrorView(&Passed, this);
  }
  std::uint32_t IRenameView(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData, const char16_t* aOld,
                            const char16_t* aNew) override {
    Remember(aCallBack, aUserData);
    return fReal->IRenameView(&Passed, this, aOld, aNew);
  }

private:
  void Remember(fontlib::TViewGeneratorReadyCallback aCallBack, void* aUserData) {
    std::lock_guard guard(fLock);
    fCallBack = aCallBack;
    fUserData = aUserData;
  }
  static void Passed(void* aSelf, std::uint32_t aId, const std::uint8_t* aSet1, const std::uint8_t* aSet2,
                     const std::uint8_t* aSet3, std::uint32_t aSize1, std::uint32_t aSize2, std::uint32_t aSize3) {
    auto& self = *static_cast<Interposer*>(aSelf);
    std::string s1(reinterpret_cast<const char*>(aSet1), aSize1), s2(reinterpret_cast<const char*>(aSet2), aSize2),
        s3(reinterpret_cast<const char*>(aSet3), aSize3);
    TTamper tamper;
    fontlib::TViewGeneratorReadyCallback callBack;
    void* userData;
    {
      std::lock_guard guard(self.fLock);
      tamper = self.Tamper;
      callBack = self.fCallBack;
      userData = self.fUserData;
    }
    if (tamper)
      tamper(s1, s2, s3);
    const auto bytes = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
    callBack(userData, aId, bytes(s1), bytes(s2), bytes(s3), static_cast<std::uint32_t>(s1.size()),
             static_cast<std::uint32_t>(s2.size()), static_cast<std::uint32_t>(s3.size()));
  }

  fontlib::IQVLMXClient* fClient;
  fontlib::IFontLibViewGenerator* fReal = nullptr;
  std::mutex fLock;
  fontlib::TViewGeneratorReadyCallback fCallBack = nullptr;
  void* fUserData = nullptr;
};

struct Receiver {
  int Replies = 0;
  std::string ViewName, Source;
  bool Failed = false;
  std::vector<std::string> Names;  // column 0 of the static set
  int DynamicRows = -1;
  void Ready(TGlyphwardenViewGeneratorReadyParms& aParms, bool&) {
    ++Replies;
    ViewName = aParms.ViewName();
    Source = aParms.ViewSource();
    Failed = aParms.Failed();
    Names.clear();
    const TVirtualResultSet& set = aParms.StaticSet();
    for (int r = 0; r < set.NumRows(); ++r)
      Names.push_back(set.Row(r)->FieldByIndex(set.ColumnCount() > 2 ? 2 : 0)->AsWideString());
    DynamicRows = aParms.DynamicSet().Count();
  }
};

// The font list's part: keeps the sets it is handed and patches its rows
// from the service's user data changes.
struct ListStandIn {
  std::unique_ptr<TDBResultSet> Static;
  std::unique_ptr<TFontInfoSet> Dynamic;
  int NewViews = 0, Refreshes = 0, Patched = 0;
  void SetViewData(std::unique_ptr<TDBResultSet> aStatic, std::unique_ptr<TFontInfoSet> aDynamic) {
    Static = std::move(aStatic);
    Dynamic = std::move(aDynamic);
    ++NewViews;
  }
  void UpdateViewData(std::unique_ptr<TDBResultSet> aStatic, std::unique_ptr<TFontInfoSet> aDynamic) {
    Static = std::move(aStatic);
    Dynamic = std::move(aDynamic);
    ++Refreshes;
  }
  void Ready(TGlyphwardenViewGeneratorReadyParms& aParms, bool& aAccepted) {
    HandOverViewData(aParms, aAccepted, *this, true);
  }
  void UserDataChanged(const TChangeNotificationList& aChanges) {
    for (std::size_t i = 0; i < aChanges.Count(); ++i)
      if (TFontInfoRow* row = Dynamic ? Dynamic->FindByFontId(aChanges.Items(i).FontId()) : nullptr) {
        row->Update(aChanges.Items(i));
        ++Patched;
      }
  }
};

std::string Lines(std::vector<std::string> aNames) {
  std::sort(aNames.begin(), aNames.end());
  std::string text;
  for (const auto& name : aNames)
    text += name + "\n";
  return text;
}

TEST(ViewGeneratorService, ViewsOfTheCatalogueAndRepliesThatEndTheLoading) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::filesystem::path folder = qv::testing::ScratchDir("views");
  std::filesystem::copy(sans.parent_path(), folder / "dejavu", std::filesystem::copy_options::recursive);
  const auto fontFiles =
      std::distance(std::filesystem::directory_iterator(folder / "dejavu"), std::filesystem::directory_iterator());

  TGuiSynchronizeHook hook;
  Units units;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  TGlyphwardenClientModuleList modules;
  auto* library = modules.Add(std::make_unique<TGlyphwardenLibraryManager>());
  auto* notifier = modules.Add(std::make_unique<TGlyphwardenChangeNotifier>());
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  library->AddFolder(folder.string());
  ASSERT_TRUE(SpinUntil(
      [&] { return Catalogue("select count(*) from fonts where available = 'Y'") == std::to_string(fontFiles) + "\n"; },
      std::chrono::seconds(120)));

  Interposer interposer(host.Interface());
  TGlyphwardenViewGenerator views;
  views.Load(&interposer);
  views.Start();
  Receiver receiver;
  const auto handler = TViewGeneratorReadyCallBack::Of<&Receiver::Ready>(&receiver);
  const auto await = [&](int aReplies) {
    return SpinUntil([&] { return receiver.Replies == aReplies && views.PendingRequests() == 0; });
  };
  const std::string libraryNames =
      Catalogue("select fullfontname from fonts_data where font_id in (select id from fonts where available = 'Y')"
                " order by fullfontname");
  ASSERT_NE(libraryNames, "");

  // The built-in views, by name.
  views.RequestViewList(handler, tglSystem);
  ASSERT_TRUE(await(1));
  EXPECT_FALSE(receiver.Failed);
  EXPECT_NE(std::find(receiver.Names.begin(), receiver.Names.end(), "%library%"), receiver.Names.end());
  EXPECT_NE(std::find(receiver.Names.begin(), receiver.Names.end(), "%active%"), receiver.Names.end());

  // A second view asked for before the first reply wins: the first
  // request is abandoned, its reply consumed.
  views.RequestActiveView(handler);
  views.AbortRequests(handler);
  views.RequestNamedView(handler, "%library%");
  ASSERT_TRUE(await(2));
  EXPECT_EQ(receiver.ViewName, "%library%");
  EXPECT_FALSE(receiver.Failed);
  EXPECT_EQ(Lines(receiver.Names), libraryNames);
  EXPECT_EQ(receiver.DynamicRows, static_cast<int>(receiver.Names.size()));

  // A compiled view, with its source kept for a refresh.
  const std::string source = "[ident]\ndispname=Mono\n[fields]\nfontname=Mono\nfontnameop=like\n";
  views.CompileView("Mono", source, handler);
  ASSERT_TRUE(await(3));
  EXPECT_FALSE(receiver.Failed);
  EXPECT_EQ(receiver.Source, source);
  EXPECT_EQ(Lines(receiver.Names),
            Catalogue("select T2.fullfontname from fonts_data AS T2, families AS T3 where T2.family_id = T3.id"
                      " and T3.name || ' ' || T2.style like '%Mono%' order by T2.fullfontname"));

  // Within the bound, nothing pending: a source the service cannot
  // compile (it does not answer), a reply cut short, sets that differ.
  views.SetReplyTimeout(std::chrono::seconds(3));
  const struct {
    const char* what;
    Interposer::TTamper tamper;
    bool compile;
  } cases[] = {
      {"no reply", nullptr, true},
      {"cut static set", [](std::string& s, std::string&, std::string&) { s.resize(s.size() / 2); }, false},
      {"cut dynamic set", [](std::string&, std::string& d, std::string&) { d.resize(d.size() - 7); }, false},
      {"no dynamic rows",
       [](std::string&, std::string& d, std::string&) {
         TBinarySerializer w;
         w.WriteInteger(0);
         w.WriteInteger(0);
         d = w.AsRawByteString();
       },
       false},
  };
  int replies = 3;
  for (const auto& c : cases) {
    interposer.Tamper = c.tamper;
    const auto started = std::chrono::steady_clock::now();
    if (c.compile)
      views.CompileView("Broken", "[fields]\nfamily=x\nfamilyop=LIKE", handler);
    else
      views.RequestNamedView(handler, "%library%");
    ASSERT_TRUE(await(++replies)) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.what;
    EXPECT_TRUE(receiver.Failed) << c.what;
    EXPECT_TRUE(receiver.Names.empty()) << c.what;
    EXPECT_EQ(receiver.DynamicRows, 0) << c.what;
  }
  interposer.Tamper = nullptr;
  views.RequestNamedView(handler, "%library%");
  ASSERT_TRUE(await(++replies));
  EXPECT_FALSE(receiver.Failed);
  EXPECT_EQ(Lines(receiver.Names), libraryNames);

  // The list takes the sets over; a rating made by a second client
  // reaches its row through the change notification, with no request.
  ListStandIn list;
  notifier->AddUserDataChangeNotifier(TUserDataChangedEvent::Of<&ListStandIn::UserDataChanged>(&list));
  views.RequestNamedView(TViewGeneratorReadyCallBack::Of<&ListStandIn::Ready>(&list), "%library%");
  ASSERT_TRUE(SpinUntil([&] { return list.NewViews == 1 && views.PendingRequests() == 0; }));
  ASSERT_TRUE(list.Static && list.Dynamic);
  ASSERT_EQ(list.Dynamic->Count(), list.Static->NumRows());
  ASSERT_GT(list.Dynamic->Count(), 1);
  const TFontInfoRow& row = *list.Dynamic->Items(1);
  EXPECT_EQ(row.FontId, list.Static->Row(1)->FieldByIndex(0)->AsInteger());  // paired by position
  EXPECT_EQ(row.Rating, 0);
  const std::string rated = qv::testing::RunProgram({QV_NIMBREL_HOST, "rate", std::to_string(row.FontId), "80"});
  EXPECT_NE(rated.find("rated"), std::string::npos) << rated;
  // The second client hears of its own change too.
  EXPECT_NE(rated.find("notified"), std::string::npos) << rated;
  ASSERT_TRUE(SpinUntil([&] { return list.Patched > 0; })) << rated;
  EXPECT_EQ(row.Rating, 80);
  EXPECT_EQ(Catalogue("select rating from fonts_userdata where font_id = " + std::to_string(row.FontId)), "80\n");
  EXPECT_EQ(views.PendingRequests(), 0u);
  EXPECT_EQ(list.NewViews + list.Refreshes, 1);
  EXPECT_EQ(receiver.Replies, replies);
  notifier->RemoveUserDataChangeNotifier(TUserDataChangedEvent::Of<&ListStandIn::UserDataChanged>(&list));

  views.Stop();
  views.Unload();
}

} // namespace viewgenerator_service_test
} // namespace
} // namespace qv::desktop
