// The font list panel and the views panel against the real service on a
// copy of the DejaVu corpus: the first built-in view shows once the views
// panel has its list, with the active and library counts of the catalogue
// beside their views; a refresh of a compiled view compiles its source
// again and keeps the list; a compile that gets no reply ends the loading
// within the reply time-out with the list, its names and its caption as
// they were; deleting the focused saved view shows the first built-in view.
#include "desktop/client/tests/client_host.h"
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/cyclemanager.h"
#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/fontlist/fonttreeview.h"
#include "desktop/panels/fontviews.h"
#include "desktop/panels/views.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace qv::desktop {
namespace {
namespace panels_service_test {

using testing::Catalogue;
using testing::ClientHost;
using testing::ServiceProgram;
using testing::SpinUntil;
using testing::Units;

int CatalogueInt(const std::string& aSQL) { return std::stoi(Catalogue(aSQL)); }

bool Loading(const TFontViewFrame& aFrame) { return aFrame.Caption().endsWith(" (loading...)"); }

TEST(FontViewPanels, ViewsBecomeTheFontListAndEveryReplyEndsTheLoading) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::filesystem::path folder = qv::testing::ScratchDir("panels");
  std::filesystem::copy(sans.parent_path(), folder / "dejavu", std::filesystem::copy_options::recursive);
  const auto fontFiles =
      std::distance(std::filesystem::directory_iterator(folder / "dejavu"), std::filesystem::directory_iterator());

  TGuiSynchronizeHook hook;
  Units units;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  TGlyphwardenClientModuleList modules;
  auto* settings = modules.Add(std::make_unique<TGlyphwardenSettings>());
  auto* cycle = modules.Add(std::make_unique<TGlyphwardenCycleManager>());
  auto* statistics = modules.Add(std::make_unique<TGlyphwardenStatistics>(*cycle, *settings));
  auto* library = modules.Add(std::make_unique<TGlyphwardenLibraryManager>());
  auto* notifier = modules.Add(std::make_unique<TGlyphwardenChangeNotifier>());
  auto* views = modules.Add(std::make_unique<TGlyphwardenViewGenerator>(settings));
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  ASSERT_TRUE(SpinUntil([&] { return settings->SettingsLoaded(); }));
  library->AddFolder(folder.string());
  ASSERT_TRUE(SpinUntil(
      [&] { return Catalogue("select count(*) from fonts where available = 'Y'") == std::to_string(fontFiles) + "\n"; },
      std::chrono::seconds(120)));

  TFontViewFrameContext frameContext;
  frameContext.ViewGenerator = views;
  frameContext.Settings = settings;
  frameContext.ChangeNotifier = notifier;
  TFontViewFrame frame(frameContext);
  frame.resize(800, 600);
  frame.Loaded();
  EXPECT_EQ(frame.Caption().toStdString(), "(No view selected)");
  EXPECT_TRUE(frame.OverlayVisible());
  TViewsPanelContext panelContext;
  panelContext.ViewGenerator = views;
  panelContext.Statistics = statistics;
  TViewsPanel panel(panelContext, frame);

  // The first built-in view, the active fonts, once the list arrived.
  ASSERT_TRUE(SpinUntil([&] { return frame.ViewName() == "%active%" && !Loading(frame) && !frame.OverlayVisible(); }));
  ASSERT_GT(panel.SysNode()->childCount(), 1);
  EXPECT_EQ(panel.Tree()->currentItem(), panel.SysNode()->child(0));
  EXPECT_EQ(frame.Caption().toStdString(), "View > Active Fonts (" + std::to_string(frame.Treeview().FontCount()) + ")");
  // The counts beside the views are the catalogue's.
  const std::string activeSql =
      "SELECT (SELECT COUNT(*) FROM fonts WHERE loaded = 'Y') + (SELECT COUNT(*) FROM active_unknown)";
  const std::string librarySql = "SELECT COUNT(*) FROM fonts WHERE available = 'Y'";
  ASSERT_TRUE(SpinUntil([&] { return statistics->FontCount() == CatalogueInt(librarySql); }));
  QTreeWidgetItem* activeItem = panel.SysNode()->child(0);
  QTreeWidgetItem* libraryItem = panel.SysNode()->child(1);
  EXPECT_EQ(libraryItem->data(0, TViewsPanel::kData1Role).toString(), "%library%");
  EXPECT_EQ(panel.CountText(activeItem), QString::number(CatalogueInt(activeSql)));
  EXPECT_EQ(panel.CountText(libraryItem), QString::number(CatalogueInt(librarySql)));
  EXPECT_EQ(panel.CountText(panel.SysNode()->child(2)), "");
  EXPECT_EQ(TViewsPanel::ViewIconIndex("%active%"), 15);
  EXPECT_EQ(TViewsPanel::ViewIconIndex("%library%"), 72);
  EXPECT_EQ(TViewsPanel::ViewIconIndex("%serif%"), 77);

  // A compiled view; F5 compiles its source again and keeps the list.
  const std::string mono = "[ident]\r\ndispname=Mono\r\n[fields]\r\nfontname=Mono\r\nfontnameop=like\r\n";
  const int monoFonts =
      CatalogueInt("SELECT COUNT(*) FROM fonts_data AS T2, fonts AS T1 WHERE T1.id = T2.font_id AND T1.available = "
                   "'Y' AND T2.fullfontname LIKE '%Mono%'");
  ASSERT_GT(monoFonts, 0);
  frame.SetCompileView("Quick Search", mono, "By Font Name", false);
  ASSERT_TRUE(SpinUntil([&] { return !Loading(frame); }));
  EXPECT_EQ(frame.Treeview().FontCount(), monoFonts);
  const QString monoCaption = QString("Quick Search > By Font Name (%1)").arg(monoFonts);
  EXPECT_EQ(frame.Caption().toStdString(), monoCaption.toStdString());
  const std::int32_t before = frame.RequestedViewId();
  frame.RefreshAction();
  EXPECT_GT(frame.RequestedViewId(), before);
  ASSERT_TRUE(SpinUntil([&] { return !Loading(frame) && frame.CurrentViewId() == frame.RequestedViewId(); }));
  EXPECT_EQ(frame.Treeview().FontCount(), monoFonts);
  EXPECT_EQ(frame.Caption().toStdString(), monoCaption.toStdString());
  EXPECT_EQ(frame.ViewSource(), mono);

  // A source the service cannot compile gets no reply: within the reply
  // time-out the loading ends and the list, names and caption stay.
  views->SetReplyTimeout(std::chrono::seconds(2));
  const auto started = std::chrono::steady_clock::now();
  frame.SetCompileView("Broken", "[fields]\r\nfamily=x\r\nfamilyop=LIKE", {}, false);
  EXPECT_TRUE(Loading(frame));
  ASSERT_TRUE(SpinUntil([&] { return !Loading(frame) && !frame.OverlayVisible(); }, std::chrono::seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(frame.Caption().toStdString(), monoCaption.toStdString());
  EXPECT_EQ(frame.Treeview().FontCount(), monoFonts);
  EXPECT_EQ(frame.ViewSource(), mono);
  EXPECT_EQ(views->PendingRequests(), 0u);
  views->SetReplyTimeout(TGlyphwardenViewGenerator::kDefaultReplyTimeout);

  // A saved view, focused in the views panel, then deleted: the first
  // built-in view shows.
  frame.SetCompileView("Mine", "[ident]\r\ndispname=Mine\r\n[fields]\r\nfontname=Sans\r\nfontnameop=like\r\n", {},
                       true);
  // Every compiled view is saved under its display name.
  const auto find = [&](const char* aCaption) -> QTreeWidgetItem* {
    for (int i = 0; i < panel.UsrNode()->childCount(); ++i)
      if (panel.UsrNode()->child(i)->data(0, TViewsPanel::kCaptionRole).toString() == aCaption)
        return panel.UsrNode()->child(i);
    return nullptr;
  };
  ASSERT_TRUE(SpinUntil([&] { return find("Mine") != nullptr; }));
  QTreeWidgetItem* mine = find("Mine");
  EXPECT_FALSE(panel.Action("acDeleteView")->isEnabled());
  panel.Tree()->setCurrentItem(mine);
  EXPECT_TRUE(panel.Action("acDeleteView")->isEnabled());
  ASSERT_TRUE(SpinUntil([&] { return frame.ViewStyle() == cvsNamed && frame.ViewName() != "%current%" && !Loading(frame); }));
  EXPECT_EQ(frame.Caption().toStdString(), "View > Mine (" + std::to_string(frame.Treeview().FontCount()) + ")");
  panel.Action("acDeleteView")->trigger();
  ASSERT_TRUE(SpinUntil([&] { return find("Mine") == nullptr && frame.ViewName() == "%active%" && !Loading(frame); }));
  EXPECT_EQ(panel.Tree()->currentItem(), activeItem);
}

} // namespace panels_service_test
} // namespace
} // namespace qv::desktop
