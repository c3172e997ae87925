// The settings node behind a real pipe: settings a client program writes
// through the client library reach the catalogue with their signatures and
// a second program reads them back; a client of another user changes only
// the sections the desktop keeps for its display, and still reads all.
#include "foundation/hashing/crc32.h"
#include "foundation/utils/settings.h"
#include "service/lettermill/settings.h"
#include "service/lettermill/settings/dbsettings.h"
#include "service/pipenodes/settings.h"
#include "service/tests/crc_twin.h"
#include "service/tests/host_program.h"
#include "service/tests/service_nodes_fixture.h"
#include "testing/eventually.h"

#include <zlib.h>

#include <algorithm>

namespace qv {
namespace {
namespace settings_node_test {

using testing::HostProgram;

constexpr uint32_t kSETT = QVLMXSig("SETT");

// The signature the catalogue stores for a name: the CRC-32 of its UTF-16LE
// bytes, as a signed 32-bit value.
std::string StoredSignature(const std::string& aAsciiName) {
  std::string bytes;
  for (char c : aAsciiName) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  const uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(crc)));
}

// A blob of changes as a client sends it.
class ChangeBlob : public TCustomSettings {
public:
  std::string Take() { return SerializeDirty(); }

protected:
  void SaveChanges() override {}
};

class SettingsNodeService : public testing::ServiceNodesTest {
protected:
  void RegisterUnits() override { PipeNodesSettingsUnit(ieInitialize); }

  // SSET with aBlob, then GSET, on one connection as nobody; the GSET answer
  // must hold aSection/aName = aExpected.
  int NobodySetsThenReads(const std::string& aBlob, const char* aSection, const char* aName,
                          const char* aExpected) {
    return AsNobody([&](testing::RawClient& aClient) {
      TQVLMXCommandRef set = testing::Packet("SSET", kSETT, aBlob);
      set->SetSourcePID(1);
      TQVLMXCommandRef get = testing::Packet("GSET", kSETT, "");
      get->SetSourcePID(2);
      if (!aClient.Send(set) || !aClient.Send(get))
        return 20;
      TQVLMXCommandRef reply = aClient.Receive();
      if (!reply || reply->CommandTagAsString() != "GSET")
        return 21;
      ChangeBlob store;
      store.Deserialize(std::string_view(reinterpret_cast<const char*>(reply->Payload().data()),
                                         reply->PayloadSize()));
      return store.ReadString(aSection, aName, "<none>") == aExpected ? 0 : 22;
    });
  }
};

TEST_F(SettingsNodeService, SettingsSavedThroughTheLibraryReachTheCatalogueAndASecondProgram) {
  const std::string query = "SELECT section, name, value, sectionsig, namesig FROM settings "
                            "WHERE section IN ('appearance', 'panels', 'plugins') ORDER BY section, name";
  {
    HostProgram writer({QV_NIMBREL_HOST, "settings", "set:appearance:theme:dark: blue", "int:panels:width:240",
                          "set:plugins:folder:/opt/x", "save"});
    ASSERT_TRUE(writer.WaitForLine("saved"));
    EXPECT_TRUE(writer.WaitForLine("settings notified host"));
    ASSERT_TRUE(testing::Eventually([&] { return Sqlite(query).find("plugins") != std::string::npos; }, std::chrono::seconds(60), std::chrono::milliseconds(50)))
        << Sqlite(query);
  }
  EXPECT_EQ(Sqlite(query),
            "appearance|theme|dark: blue|" + StoredSignature("appearance") + "|" + StoredSignature("theme") + "\n" +
                "panels|width|240|" + StoredSignature("panels") + "|" + StoredSignature("width") + "\n" +
                "plugins|folder|/opt/x|" + StoredSignature("plugins") + "|" + StoredSignature("folder") + "\n");

  HostProgram reader({QV_NIMBREL_HOST, "settings", "get:appearance:theme", "get:panels:width", "get:panels:none"});
  ASSERT_TRUE(reader.WaitForLine("done"));
  const std::vector<std::string> lines = reader.Lines();
  for (const char* line : {"loaded 1", "get appearance theme = dark: blue", "get panels width = 240",
                           "get panels none missing"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

TEST_F(SettingsNodeService, AnotherUserChangesOnlyDisplaySectionsAndStillReadsAll) {
  TLettermillDBSettings& settings = Module<TServiceSettings>().Settings();
  settings.BeginUpdate();
  settings.WriteString("security", "administrators", "sudo");
  settings.WriteString("appearance", "theme", "light");
  settings.EndUpdate();
  const std::string before = Sqlite("SELECT * FROM settings ORDER BY id");
  ASSERT_NE(before.find("sudo"), std::string::npos);

  // A service section in the blob refuses all of it; the answer to GSET still comes.
  ChangeBlob mixed;
  mixed.WriteString("appearance", "theme", "dark");
  mixed.WriteString("security", "administrators", "nogroup");
  EXPECT_EQ(NobodySetsThenReads(mixed.Take(), "security", "administrators", "sudo"), 0);
  ChangeBlob deletion;
  deletion.WriteString("Vault", "x", "1");
  deletion.DeleteSection("Vault");
  deletion.WriteString("system", "lcid", "7");
  EXPECT_EQ(NobodySetsThenReads(deletion.Take(), "appearance", "theme", "light"), 0);
  // Malformed: nothing of it applies.
  std::string truncated = [] {
    ChangeBlob blob;
    blob.WriteString("appearance", "theme", "dark");
    blob.WriteString("panels", "width", "1");
    return blob.Take();
  }();
  truncated.resize(truncated.size() - 6);
  EXPECT_EQ(NobodySetsThenReads(truncated, "appearance", "theme", "light"), 0);
  EXPECT_EQ(Sqlite("SELECT * FROM settings ORDER BY id"), before);

  // The desktop's own sections are open to every local user.
  ChangeBlob display;
  display.WriteString("appearance", "theme", "dark");
  EXPECT_EQ(NobodySetsThenReads(display.Take(), "appearance", "theme", "dark"), 0);
  EXPECT_EQ(Sqlite("SELECT value FROM settings WHERE section = 'appearance'"), "dark\n");
  EXPECT_EQ(Sqlite("SELECT value FROM settings WHERE section = 'security'"), "sudo\n");
}

// A section whose name has the signature of a service section is a section
// of its own: another user writing or deleting it leaves the service
// section's rows as they were, and an administrator's later write still
// lands in the service section.
TEST_F(SettingsNodeService, ASectionSharingAServiceSectionsSignatureLeavesItAlone) {
  static constexpr const char* kServiceSections[] = {
      "security", "system", "handshake", "indexing",        "network",      "uploads",
      "plugins",  "vault",  "databases", "userdatamanager", "fontoperator", "registryfixer"};
  TLettermillDBSettings& settings = Module<TServiceSettings>().Settings();
  settings.BeginUpdate();
  for (const char* section : kServiceSections)
    settings.WriteString(section, "administrators", "sudo");
  settings.EndUpdate();
  const std::string protectedRows = "SELECT id, sectionsig, section, namesig, name, value FROM settings WHERE value = "
                                    "'sudo' ORDER BY id";
  const std::string before = Sqlite(protectedRows);
  ASSERT_EQ(std::count(before.begin(), before.end(), '\n'), 12);

  // The sections themselves are refused to another user.
  for (const char* section : kServiceSections) {
    ChangeBlob write;
    write.WriteString(section, "administrators", "nogroup");
    EXPECT_EQ(NobodySetsThenReads(write.Take(), section, "administrators", "sudo"), 0) << section;
  }
  EXPECT_EQ(Sqlite(protectedRows), before);

  for (const char* section : kServiceSections) {
    const std::string twin = testing::CrcTwin(section);
    ASSERT_FALSE(twin.empty()) << section;
    ASSERT_EQ(TCRC32Hash::Signature(twin), TCRC32Hash::Signature(section)) << section;
    ChangeBlob write;
    write.WriteString(twin, "administrators", "nogroup");
    EXPECT_EQ(NobodySetsThenReads(write.Take(), section, "administrators", "sudo"), 0) << section;
    EXPECT_EQ(Sqlite(protectedRows), before) << section;
    ChangeBlob deletion;
    deletion.WriteString(twin, "administrators", "x");
    deletion.DeleteSection(twin);
    EXPECT_EQ(NobodySetsThenReads(deletion.Take(), section, "administrators", "sudo"), 0) << section;
    EXPECT_EQ(Sqlite(protectedRows), before) << section;
  }
  // No row of another section carries a service section's text.
  EXPECT_EQ(Sqlite("SELECT count(*) FROM settings WHERE value = 'nogroup' AND section IN ('security', 'system', "
                   "'handshake', 'indexing', 'network', 'uploads', 'plugins', 'databases', 'vault', "
                   "'userdatamanager', 'fontoperator', 'registryfixer')"),
            "0\n");

  // The service's own user writes through the pipe: the service section changes.
  testing::RawClient root;
  ASSERT_TRUE(Connect(root));
  ChangeBlob change;
  change.WriteString("security", "administrators", "wheel");
  TQVLMXCommandRef set = testing::Packet("SSET", kSETT, change.Take());
  set->SetSourcePID(1);
  TQVLMXCommandRef get = testing::Packet("GSET", kSETT, "");
  get->SetSourcePID(2);
  ASSERT_TRUE(root.Send(set) && root.Send(get));
  ASSERT_TRUE(root.Receive());
  EXPECT_EQ(Sqlite("SELECT value FROM settings WHERE section = 'security' AND name = 'administrators'"), "wheel\n");
  EXPECT_EQ(settings.ReadString("security", "administrators", ""), "wheel");
}

} // namespace settings_node_test
} // namespace
} // namespace qv
