#pragma once
// Shared helpers of the font status tests: a service instance in this
// process with the change notifier and the font status monitor (and, when
// asked, the pipe server with the font status node), catalogue rows for
// fonts, and LFLS dumps.
#include "foundation/hashing/crc32.h"
#include "foundation/utils/serialization.h"
#include "platform/byteorder.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "service/connectors/pipeserver.h"
#include "service/db/virtualset.h"
#include "service/fontstatusmonitor/installed.h"
#include "service/fontstatusmonitor/loaded.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/dbrespathsql.h"
#include "service/lettermill/fontstatusmonitor.h"
#include "service/pipenodes/fontstatusmonitor.h"
#include "service/tests/indexing_fixture.h"
#include "testing/eventually.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::testing {

// One font of a dump.
struct TDumpFont {
  std::string FullName;
  std::string Family;
  std::string Style = "Regular";
  bool Italic = false;
  bool Symbol = false;
  bool Mono = false;
  int32_t Weight = 400;
  uint32_t Type = 2;
  uint32_t WinType = 4;
};

// The table of an LFLS dump (without the update id), the user's row first
// unless aUser is null.
inline std::string DumpTable(const char* aUser, const std::vector<TDumpFont>& aFonts) {
  TBinarySerializer writer;
  writer.WriteShortInt(9);
  writer.WriteCardinal(static_cast<uint32_t>(aFonts.size() + (aUser ? 1 : 0)));
  for (const char* column : {"fullname", "facename", "style", "italic", "symbol", "mono", "weight", "type", "wintype"})
    writer.WriteString(std::string_view(column));
  const auto row = [&](const TDumpFont& aFont) {
    writer.WriteString(std::string_view(aFont.FullName));
    writer.WriteString(std::string_view(aFont.Family));
    writer.WriteString(std::string_view(aFont.Style));
    writer.WriteBoolean(aFont.Italic);
    writer.WriteBoolean(aFont.Symbol);
    writer.WriteBoolean(aFont.Mono);
    writer.WriteInteger(aFont.Weight);
    writer.WriteCardinal(aFont.Type);
    writer.WriteCardinal(aFont.WinType);
  };
  if (aUser)
    row({"UserSID", aUser, "", true, true, true, 0, 0, 0});
  for (const TDumpFont& font : aFonts)
    row(font);
  return writer.AsRawByteString();
}

// An LFLS payload: the update id, then the table.
inline std::string DumpPayload(uint32_t aUpdateId, const std::string& aTable) {
  std::string payload(4, '\0');
  platform::PutLE32(reinterpret_cast<uint8_t*>(payload.data()), aUpdateId);
  return payload + aTable;
}

// Catalogue rows: a folder, a file in it, a collection with one font.
struct TCatalogueFont {
  int32_t CollectionId = 0;
  int32_t ResourceId = 0;
  int32_t FontId = 0;
};

inline int64_t Exec(TDBConnection& aConn, const std::string& aSQL) {
  EXPECT_TRUE(aConn.Query(std::string_view(aSQL))) << aSQL << ": " << aConn.GetLastError();
  return aConn.LastInsertID();
}

inline std::string Quoted(const std::string& aText) {
  std::string out = "'";
  for (char c : aText)
    out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A font of aFile (a paired "a.pfm|a.pfb" for Type 1) with the full name
// aFullName, as the indexer would have written it.
inline TCatalogueFont InsertCatalogueFont(TDBConnection& aConn, int32_t aCollectionId, const std::string& aFile,
                                          const std::string& aFullName, int aFontType = 2) {
  TCatalogueFont font;
  font.CollectionId = aCollectionId;
  TDBResPathSQL tree(&aConn);
  const auto addResource = [&](const std::string& aPath, int32_t aParent) {
    const std::filesystem::path file(aPath);
    int32_t parentId = 0;
    bool isNew = false;
    const int32_t pathId = tree.MakeFullPath(file.parent_path().string(), parentId, 0, isNew);
    const std::string upName = TDBResPathSQL::AsciiUpper(file.filename().string());
    return static_cast<int32_t>(Exec(
        aConn, "INSERT INTO resources (collection_id, signature3, parent_id, file_name, file_extension, file_full_name, "
               "file_path_id) VALUES (" +
                   std::to_string(aCollectionId) + ", " + std::to_string(TCRC32Hash::Signature(upName)) + ", " +
                   std::to_string(aParent) + ", " + Quoted(file.stem().string()) + ", " +
                   Quoted(file.extension().string()) + ", " + Quoted(upName) + ", " + std::to_string(pathId) + ")"));
  };
  const std::size_t bar = aFile.find('|');
  font.ResourceId = addResource(aFile.substr(0, bar), -1);
  if (bar != std::string::npos)
    addResource(aFile.substr(bar + 1), font.ResourceId);
  font.FontId = static_cast<int32_t>(Exec(aConn, "INSERT INTO fonts (collection_id, resource_id) VALUES (" +
                                                     std::to_string(aCollectionId) + ", " +
                                                     std::to_string(font.ResourceId) + ")"));
  Exec(aConn, "INSERT INTO fonts_data (font_id, fonttype_id, fullfontname, signature3) VALUES (" +
                  std::to_string(font.FontId) + ", " + std::to_string(aFontType) + ", " + Quoted(aFullName) + ", " +
                  std::to_string(TCRC32Hash::Signature(aFullName)) + ")");
  return font;
}

// A service with the indexing road and the font status monitor, its
// databases fresh, the machine's fonts folder made; with WithPipe also the
// pipe server and the font status node.
class FontStatusServiceTest : public IndexingServiceTest {
protected:
  void SetUp() override {
    IndexingServiceTest::SetUp();
    std::filesystem::create_directories(platform::FontsDir());
    LettermillFontStatusMonitorUnit(ieInitialize);
    if (WithPipe()) {
      PipeServerConnectorUnit(ieInitialize);
      PipeNodeFontStatusMonitorUnit(ieInitialize);
    }
  }
  void TearDown() override {
    Stop();
    if (WithPipe())
      PipeServerConnectorUnit(ieFinalize);
    IndexingServiceTest::TearDown();
  }

  virtual bool WithPipe() const { return false; }

  // The node of class TNode on the service's pipe server; raises "no
  // <aNodeName> node" when it has none.
  template <class TNode>
  TNode& PipeNode(const char* aNodeName) {
    TLettermillConnectorList& connectors = fService->Instance().Connectors();
    TNode* found = nullptr;
    connectors.Acquire();
    for (std::size_t i = 0; i < connectors.Count() && !found; ++i)
      if (auto* connector = dynamic_cast<TPipeServerConnector*>(connectors.Items(i))) {
        TPipeServerNodeList& nodes = connector->Nodes();
        nodes.Acquire();
        for (std::size_t n = 0; n < nodes.Count() && !found; ++n)
          found = dynamic_cast<TNode*>(nodes.Items(n));
        nodes.Release();
      }
    connectors.Release();
    if (!found)
      throw std::logic_error("no " + std::string(aNodeName) + " node");
    return *found;
  }

  TFontStatusMonitor& FontStatus() { return Module<TFontStatusMonitor>(); }
  TInstalledFontsMonitor& Installed() { return FontStatus().Installed(); }
  TLoadedFontsMonitor& Loaded() { return FontStatus().Loaded(); }

  // A connection to the catalogue, made and brought to its version first
  // when the service has not started yet.
  std::unique_ptr<TSQLite3Connection> Catalogue() {
    if (!fService) {
      EnsureBaseDatabases();
      std::string message;
      EXPECT_EQ(TMainDBMgr::CheckDatabaseUpgrade(TMainDBMgr::kCheckName, message, TMainDBMgr::kExpectedVersion),
                dcrOk)
          << message;
    }
    return TMainDBMgr::NewConnection("test");
  }

  // A dump as the font status node hands it over, from the user aUser.
  void Dump(uint32_t aUpdateId, const std::string& aTable, const std::string& aUser = "1000") {
    TVirtualResultSet dump;
    ASSERT_TRUE(dump.DeSerialize(aTable.data(), aTable.size()));
    Loaded().SetLoadedFonts(aUpdateId, dump, aUser);
  }
  // Dumps and waits for a crossmatch that saw the dump.
  void DumpAndMatch(uint32_t aUpdateId, const std::string& aTable, const std::string& aUser = "1000") {
    Dump(aUpdateId, aTable, aUser);
    ASSERT_TRUE(Loaded().WaitForCrossmatchOfDump(Loaded().DumpCount(), 30000));
  }
};

} // namespace qv::testing
