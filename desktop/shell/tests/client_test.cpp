// The client object against the real service: all its modules loaded and
// started, the fatal-error window when the service goes away under a running
// program (once), a second client interface refused, and the callbacks'
// order rules.
#include "desktop/shell/tests/shell_fixture.h"

#include "desktop/client/fontlibapi/loader.h"

namespace qv::glyphwarden::testing {
namespace {
namespace client_test {

using desktop::TQVLMXErrorCode;

class GlyphwardenClientTest : public ShellFixture {
protected:
  GlyphwardenClientTest() {
    TAppErrorHook::ShowReport = [this](TQVLMXErrorCode aCode, const std::string& aMessage) {
      fShown.emplace_back(aCode, aMessage);
    };
  }
  std::vector<std::pair<TQVLMXErrorCode, std::string>> fShown;
};

TEST_F(GlyphwardenClientTest, LoadsAndStartsEveryModuleAgainstTheService) {
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  WaitUntilReady();
  TGlyphwardenClient client(QV_NIMBREL_LIBRARY);
  ASSERT_EQ(client.Modules().Count(), 20u);
  ASSERT_TRUE(client.LoadLibrary());
  ASSERT_TRUE(client.Connect()) << client.LastError();
  ASSERT_TRUE(desktop::testing::SpinUntil([&] { return client.Status() == csReadyToRock; }));
  EXPECT_EQ(client.Operations(), coLoadLibrary | coLoadModules | coStartModules);
  // A module whose feature the service lacks, or that fails to start, is
  // logged and skipped by the list: none may be.
  const std::vector<std::string> failures = client.Modules().TakeFailures();
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);

  client.Disconnect();
  EXPECT_EQ(client.Status(), csDisconnectedInternal);
  EXPECT_TRUE(client.Modules().TakeFailures().empty());
  EXPECT_TRUE(fShown.empty());
}

TEST_F(GlyphwardenClientTest, TheLostServiceShowsTheFatalErrorOnceAndASecondInterfaceIsRefused) {
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  WaitUntilReady();
  TGlyphwardenClient client(QV_NIMBREL_LIBRARY);
  ASSERT_TRUE(client.LoadLibrary());
  ASSERT_TRUE(client.Connect()) << client.LastError();
  ASSERT_TRUE(desktop::testing::SpinUntil([&] { return client.Status() == csReadyToRock; }));

  // One client interface per process: the library answers 1.
  {
    TGlyphwardenClient second(QV_NIMBREL_LIBRARY);
    EXPECT_FALSE(second.Connect());
    EXPECT_EQ(second.LastError(), "Failed to get client interface, errorcode: 00000001");
  }

  ASSERT_TRUE(service.Stop());
  ASSERT_TRUE(desktop::testing::SpinUntil([&] { return !fShown.empty(); }));
  EXPECT_EQ(fShown[0].first, TQVLMXErrorCode::ecUnknown) << fShown[0].second;
  EXPECT_EQ(fShown[0].second.rfind("Glyphwarden has lost the connection to the font service. Please restart the font "
                                   "service through the Millwright utility and then restart Glyphwarden.",
                                   0),
            0u);
  EXPECT_NE(fShown[0].second.find(kSupportAddress), std::string::npos);
  EXPECT_EQ(client.Status(), csDisconnectedExternal);
  // Only the first fatal error is shown.
  client.IOnReceiveError(1, u"Disk full", 9);
  QCoreApplication::processEvents();
  EXPECT_EQ(fShown.size(), 1u);

  client.Disconnect();
  EXPECT_EQ(client.Status(), csDisconnectedInternal);
  EXPECT_EQ(client.DisconnectReason(), cdrUnknown);
  EXPECT_FALSE(desktop::TFontLibraryLoader::Loaded());
  // A ready signal after the reset loads nothing.
  client.IOnReadyToRock();
  EXPECT_EQ(client.Operations(), 0);
  EXPECT_EQ(client.Status(), csDisconnectedInternal);
}

TEST_F(GlyphwardenClientTest, AConnectionEndedByAStoppingServiceIsNoFatalError) {
  TGlyphwardenClient client(QV_NIMBREL_LIBRARY);
  client.IOnConnected();
  client.IOnServiceStopping();
  client.IOnDisconnected();
  QCoreApplication::processEvents();
  EXPECT_TRUE(fShown.empty());
  EXPECT_EQ(client.Status(), csDisconnectedExternal);
  EXPECT_EQ(client.DisconnectReason(), cdrStopping);

  // A receive error names its code and text.
  client.IOnReceiveError(1, u"The disk is full.xyz", 17);
  ASSERT_TRUE(desktop::testing::SpinUntil([&] { return !fShown.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(fShown[0], std::make_pair(TQVLMXErrorCode::ecDiskFull, std::string("The disk is full.")));
  EXPECT_EQ(client.DisconnectReason(), cdrFatalError);
  EXPECT_EQ(client.Status(), csFatalError);
}

TEST(GlyphwardenAppInfo, IdentifiesTheProgramToTheService) {
  const fontlib::TQVLMXAppInfo info = GlyphwardenAppInfo();
  EXPECT_EQ(info.Size, 167u);
  // The record is packed: its texts are read a character at a time.
  const fontlib::TQVLMXAppInfo* record = &info;
  const auto* bytes = reinterpret_cast<const unsigned char*>(record);
  std::u16string id, name;
  for (std::size_t i = 0; i < 4; ++i)
    id += static_cast<char16_t>(bytes[5 + 2 * i] | bytes[6 + 2 * i] << 8);
  for (std::size_t i = 0; i < 65 && (bytes[21 + 2 * i] | bytes[22 + 2 * i]) != 0; ++i)
    name += static_cast<char16_t>(bytes[21 + 2 * i] | bytes[22 + 2 * i] << 8);
  EXPECT_EQ(id, u"GWCL");
  EXPECT_EQ(info.Version[0], 12);
  EXPECT_EQ(info.Version[1] + info.Version[2] + info.Version[3], 0);
  EXPECT_EQ(name, u"Quorvane Glyphwarden 12.0");
  EXPECT_EQ(bytes[21 + 128] | bytes[22 + 128], 0);
}

} // namespace client_test
} // namespace
} // namespace qv::glyphwarden::testing
