// The groups panel as the user meets it: the program Glyphwarden on a
// virtual screen against the service; a group that a second client makes
// appears in the Groups dock without a restart (the dock's area of two
// screenshots differs).
#include "desktop/client/glyphwarden/groupmanager.h"
#include "desktop/client/tests/client_host.h"
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/welcome_off.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qv::glyphwarden::testing {
namespace {
namespace groups_process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::Catalogue;
using desktop::testing::FontCatalogue;

const std::string kExe = QV_GLYPHWARDEN_EXE;
const std::string kMainWindow = "^Glyphwarden 12\\.0\\.0\\.0";

int Geometry(const std::string& aWindow, const char* aField) {
  const std::string shell = qv::testing::RunProgram({"xdotool", "getwindowgeometry", "--shell", aWindow});
  const std::string key = std::string(aField) + "=";
  const std::size_t at = shell.find(key);
  return at == std::string::npos ? -1 : std::stoi(shell.substr(at + key.size()));
}

// The pixels of a rectangle of an xwd screenshot, row by row.
std::string Area(const fs::path& aFile, int aLeft, int aTop, int aWidth, int aHeight) {
  std::ifstream in(aFile, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() < 100)
    return {};
  auto field = [&](std::size_t aIndex) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + 4 * aIndex;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  };
  const std::size_t offset = field(0) + 12u * field(19);
  const std::size_t bytes = field(11) / 8, line = field(12);
  std::string area;
  for (int y = aTop; y < aTop + aHeight; ++y) {
    const std::size_t at = offset + static_cast<std::size_t>(y) * line + static_cast<std::size_t>(aLeft) * bytes;
    const std::size_t size = static_cast<std::size_t>(aWidth) * bytes;
    if (at + size > data.size())
      break;
    area.append(data, at, size);
  }
  return area;
}

TEST(GroupsProcess, AGroupMadeElsewhereShowsInTheGroupsDock) {
  FontCatalogue catalogue({desktop::testing::kDejaVuSans});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  TurnOffWelcome();

  XServer x;
  Process program({kExe}, x.Environment());
  const std::string window = WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.empty());
  const int left = Geometry(window, "X"), top = Geometry(window, "Y"), width = Geometry(window, "WIDTH"),
            height = Geometry(window, "HEIGHT");
  ASSERT_GT(width, 0);
  // The Groups dock: the lower part of the left column, below the views.
  const int areaLeft = left + 2, areaTop = top + height * 42 / 100, areaWidth = width / 5,
            areaHeight = height * 28 / 100;
  const fs::path shots = qv::testing::ScratchDir("groupsshots");
  // The first list arrives soon after the window; wait until the dock stays
  // the same between two looks.
  std::string before;
  for (int i = 0; i < 100; ++i) {
    ASSERT_GT(Screenshot(shots / "before.xwd"), 0u);
    std::string now = Area(shots / "before.xwd", areaLeft, areaTop, areaWidth, areaHeight);
    if (!now.empty() && now == before)
      break;
    before = std::move(now);
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_FALSE(before.empty());

  {
    // The second client.
    desktop::TGuiSynchronizeHook hook;
    desktop::testing::Units units;
    desktop::TGlyphwardenClientModuleList modules;
    auto* groups = modules.Add(std::make_unique<desktop::TGlyphwardenGroupManager>());
    desktop::testing::ClientHost host(modules);
    ASSERT_TRUE(host.Connect());
    TGroupItem item;
    item.Name = "Made Elsewhere";
    groups->AddGroup({}, 0, item);
    ASSERT_TRUE(desktop::testing::SpinUntil(
        [&] { return Catalogue("select count(*) from groups where name = 'Made Elsewhere'") == "1\n"; }));
    host.Disconnect();
  }

  bool changed = false;
  for (int i = 0; i < 200 && !changed; ++i) {
    ASSERT_GT(Screenshot(shots / "after.xwd"), 0u);
    changed = Area(shots / "after.xwd", areaLeft, areaTop, areaWidth, areaHeight) != before;
    if (!changed)
      std::this_thread::sleep_for(150ms);
  }
  EXPECT_TRUE(changed) << "the Groups dock did not change";

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
}

} // namespace groups_process_test
} // namespace
} // namespace qv::glyphwarden::testing
