// The information panel: the value texts of its rows (a table of cases);
// the comparison columns (selection, pinning through the header glyph,
// unpinning, tints in the light style, copying a row); fonts dropped from
// the font list fill the columns from the drop column and pin all but the
// last; collapsed sections are stored by their English captions and come
// back in a new panel; against the real service every compared row of
// four corpus faces equals its text from ttx and stat; changes of user data
// patch the shown fonts' rows; an empty full reply and a dropped refresh reply both
// answer their request, so a queued font is asked for. Column widths the
// user drags are stored through the layout manager's column helpers and,
// like the collapsed sections, come back when the settings change; a
// section the user opened stays open then. The panel's font, icons and
// glyph follow the density of its screen; the tints follow the style's
// window colour; a language change re-translates the header.
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/panels/fontidsmime.h"
#include "fontengine/base/features.h"
#include "testing/run_program.h"
#include "desktop/panels/fontinfo.h"
#include "protocol/tanglewood/changenotifier.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMimeData>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace qv::desktop {
namespace {
namespace fontinfo_test {

struct Request {
  std::uint32_t FontId;
  std::uint16_t Blocks;
  TSummaryGeneratorReadyCallback CallBack;
  std::uint32_t Id;
};

// Records the requests; replies are delivered by the test.
struct Service {
  std::vector<Request> Requests;
  std::uint32_t NextId = 1;
  TSummaryRequester Requester() {
    return [this](std::uint32_t aFontId, TSummaryBlocks aBlocks, TSummaryGeneratorReadyCallback aCallBack) {
      Requests.push_back({aFontId, aBlocks.Bits(), aCallBack, NextId});
      return static_cast<std::int32_t>(NextId++);
    };
  }
  // Answers a request with the summaries given (none: an empty reply).
  bool Reply(const Request& aRequest, std::vector<std::unique_ptr<TFontSummary>> aSummaries) {
    TSummaryGeneratorReadyParams parms(nullptr, aRequest.Id);
    for (auto& summary : aSummaries)
      parms.Summaries().push_back(std::move(summary));
    bool keep = false;
    aRequest.CallBack(parms, keep);
    return keep;
  }
};

std::unique_ptr<TFontSummary> Face(std::int32_t aId, const std::string& aFamily, const std::string& aStyle,
                                   int aWeight) {
  auto summary = std::make_unique<TFontSummary>(aId, TSummaryBlocks(TComparisonItem::kFullBlocks));
  auto info = std::make_unique<TFontInformation>();
  info->fFamilyPref = aFamily;
  info->fSubFamilyPref = aStyle;
  info->fFullFontName = aStyle == "Book" ? aFamily : aFamily + " " + aStyle;
  info->fFontType = ftOpenTypeTT;
  info->fWeight = aWeight;
  info->fWidth = 5;
  info->fPanose.FamilyType = 2;
  info->fExtendedNaming.Copyright = "Copyright " + aStyle;
  summary->SetFontInfo(std::move(info));
  summary->FontStatus().FileSize = 1000 + aId;
  return summary;
}

std::vector<std::unique_ptr<TFontSummary>> One(std::unique_ptr<TFontSummary> aSummary) {
  std::vector<std::unique_ptr<TFontSummary>> list;
  list.push_back(std::move(aSummary));
  return list;
}

struct Panel {
  Service service;
  std::map<std::string, std::string>* store;
  std::unique_ptr<TFontInfoFrame> frame;
  std::vector<int> starsDrawn;  // the ratings painted as stars

  explicit Panel(std::map<std::string, std::string>* aStore = nullptr) : store(aStore) {
    TFontInfoFrameContext context;
    context.Requester = service.Requester();
    context.DrawRating = [this](QPainter&, int aRating, bool, const QRect&, int) { starsDrawn.push_back(aRating); };
    if (store != nullptr) {
      context.ReadString = [this](std::string_view aSection, std::string_view aName, std::string& aValue) {
        const auto it = store->find(std::string(aSection) + "/" + std::string(aName));
        if (it == store->end())
          return false;
        aValue = it->second;
        return true;
      };
      context.WriteString = [this](std::string_view aSection, std::string_view aName, std::string_view aValue) {
        (*store)[std::string(aSection) + "/" + std::string(aName)] = std::string(aValue);
      };
    }
    frame = std::make_unique<TFontInfoFrame>(context);
    // The light style.
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, Qt::white);
    frame->setPalette(palette);
    frame->resize(1300, 400);
  }
  int Row(const char* aCaption, const char* aSection = "") const { return frame->FindNode(aCaption, aSection); }
  QColor Tint(const char* aCaption, const char* aSection = "") const { return frame->RowColor(Row(aCaption, aSection)); }
  std::vector<int> Visible() const {
    std::vector<int> columns;
    for (int c = 1; c <= TFontInfoFrame::kSlots; ++c)
      if (frame->ColumnVisible(c) && !frame->vdtInformation->isColumnHidden(c))
        columns.push_back(c);
    return columns;
  }
  std::vector<int> Pinned() const {
    std::vector<int> columns;
    for (int c = 1; c <= TFontInfoFrame::kSlots; ++c)
      if (frame->Slot(c)->Locked())
        columns.push_back(c);
    return columns;
  }
};

const QColor kGreen(192, 220, 192);
const QColor kRed(255, 204, 204);

TEST(FontInfoTexts, ValueTextsOfTheRows) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {InfoWeightText(400), "Normal"},
      {InfoWeightText(410), "Normal (410)"},
      {InfoWeightText(700), "Bold"},
      {InfoWeightText(150), "Extra-light (150)"},
      {InfoWeightText(1000), "Super-bold"},
      {InfoWeightText(0), "Invalid value (0)"},
      {InfoWeightText(1001), "Invalid value (1001)"},
      {InfoWidthText(5), "Medium"},
      {InfoWidthText(9), "Ultra-expanded"},
      {InfoWidthText(-1), "-- Unknown"},
      {InfoWidthText(0), "Invalid value (0)"},
      {InfoEmbeddingText(0x0308), "Editable, No subsetting, Bitmap only"},
      {InfoEmbeddingText(0), "Installable"},
      {InfoEmbeddingText(0x0004), "Print and preview"},
      {InfoEmbeddingText(0x0102), "Restricted license, No subsetting"},
      {InfoEmbeddingText(-1), "--"},
      {InfoItalicText('N', 0), "No"},
      {InfoItalicText('N', -12000), "No (-12.00 degrees)"},
      {InfoItalicText('Y', 0), "Yes (0.00 degrees)"},
      {InfoItalicText('-', 0), "-"},
      {InfoTypeText(2, 'Y'), "OpenType TT (VAR)"},
      {InfoTypeText(3, 'N'), "OpenType CFF"},
      {InfoTypeText(7, 'N'), "OpenType Collection CFF"},
      {InfoTypeText(0, 'N'), "Unknown"},
      {InfoVersionText(2037), "2.037"},
      {InfoVersionText(-1), "--"},
      {InfoFileSizeText(756072), "738.35 KB (756,072 bytes) "},
      {InfoFileSizeText(100), "100 B (100 bytes) "},
      {PanoseNames(3)[8], "X-Ascent"},
      {PanoseDigitName({2, 11, 0, 1}, 1), "Latin Text"},
      {PanoseDigitName({5, 11, 0, 1}, 1), "Latin Symbol (Pictorial)"},
      {PanoseDigitName({2, 11, 0, 1}, 3), "Any"},
      {PanoseDigitName({2, 11, 0, 1}, 4), "No fit"},
      {PanoseDigitName({2, 99}, 2), "Invalid"},
      {PanoseNames(9)[0], "Undefined"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.got, c.want);
}

// A selection fills column 1; pinned through its header glyph, the next
// selection fills column 2; rows that agree are green, rows that differ
// red, the naming never tinted; unpinning column 1 empties it and moves it
// behind the others.
TEST(FontInfoFrame, ComparesPinnedColumnWithTheSelection) {
  Panel p;
  p.frame->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(p.frame.get()));
  const auto sans = Face(11, "DejaVu Sans", "Book", 400);
  const auto bold = Face(12, "DejaVu Sans", "Bold", 700);

  p.frame->SetSelectedSummary(sans.get());
  EXPECT_EQ(p.Visible(), std::vector<int>{1});
  EXPECT_EQ(p.frame->ColumnCaption(1), "DejaVu Sans");
  EXPECT_FALSE(p.Tint("Weight").isValid()) << "one column is never tinted";
  EXPECT_EQ(p.frame->GetFieldText(0, sfWeight), "Normal");

  // Pinned by a left click on the glyph of column 1.
  QHeaderView* header = p.frame->vdtInformation->header();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, p.frame->GlyphRect(1).center());
  EXPECT_EQ(p.Pinned(), std::vector<int>{1});

  p.frame->SetSelectedSummary(bold.get());
  EXPECT_EQ(p.Visible(), (std::vector<int>{1, 2}));
  EXPECT_EQ(p.frame->ColumnCaption(2), "DejaVu Sans Bold");
  EXPECT_EQ(p.Tint("Weight"), kRed);
  EXPECT_EQ(p.Tint("Family"), kGreen);
  EXPECT_EQ(p.Tint("Style"), kRed);
  EXPECT_FALSE(p.Tint("Copyright", "Naming").isValid());
  EXPECT_FALSE(p.Tint("Files", "Resources").isValid());
  EXPECT_EQ(p.frame->Node(p.Row("Serif Style")).Field, sfPanose2);

  // The ratings are drawn as stars.
  p.frame->Slot(2)->Summary()->FontStatus().Rating = 3;
  p.frame->resize(1300, 1600);
  p.frame->grab();
  EXPECT_NE(std::find(p.starsDrawn.begin(), p.starsDrawn.end(), 3), p.starsDrawn.end());
  p.frame->resize(1300, 400);

  // Copy on Weight: the values of the shown columns.
  p.frame->vdtInformation->setCurrentIndex(
      p.frame->vdtInformation->model()->index(2, 0, p.frame->vdtInformation->model()->index(2, 0)));
  p.frame->vdtInformation->selectionModel()->select(p.frame->vdtInformation->currentIndex(),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ASSERT_EQ(p.frame->vdtInformation->currentIndex().data().toString(), "Weight");
  p.frame->CopyToClipboard();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Normal | Bold");

  // The selection moves on; the pinned column stays.
  const auto mono = Face(13, "DejaVu Sans Mono", "Book", 400);
  p.frame->SetSelectedSummary(mono.get());
  EXPECT_EQ(p.frame->ColumnCaption(1), "DejaVu Sans");
  EXPECT_EQ(p.frame->ColumnCaption(2), "DejaVu Sans Mono");
  EXPECT_EQ(p.Tint("Weight"), kGreen);

  // A middle click anywhere on column 1 unpins it: emptied, hidden, last.
  const QPoint inColumn1(header->sectionViewportPosition(1) + 20, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::MiddleButton, {}, inColumn1);
  EXPECT_TRUE(p.Pinned().empty());
  EXPECT_EQ(p.Visible(), std::vector<int>{1});
  EXPECT_EQ(p.frame->ColumnCaption(1), "DejaVu Sans Mono");
  EXPECT_EQ(p.frame->Slot(5)->Summary(), nullptr);
  EXPECT_FALSE(p.Tint("Weight").isValid());

  // Unpinning the only column keeps it; the next selection replaces it.
  p.frame->TogglePin(1);
  p.frame->TogglePin(1);
  EXPECT_EQ(p.Visible(), std::vector<int>{1});
  p.frame->SetSelectedSummary(sans.get());
  EXPECT_EQ(p.frame->ColumnCaption(1), "DejaVu Sans");
  EXPECT_EQ(p.Visible(), std::vector<int>{1});
}

// Seven fonts dropped on column 2: the first four fill columns 2 to 5,
// columns 2 to 4 pinned; the replies show their summaries.
TEST(FontInfoFrame, DroppedFontsFillTheColumnsFromTheDropColumn) {
  Panel p;
  p.frame->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(p.frame.get()));
  const auto sans = Face(11, "DejaVu Sans", "Book", 400);
  const auto bold = Face(12, "DejaVu Sans", "Bold", 700);
  p.frame->SetSelectedSummary(sans.get());
  p.frame->TogglePin(1);
  p.frame->SetSelectedSummary(bold.get());

  QTreeView* tree = p.frame->vdtInformation;
  const int x = tree->header()->sectionViewportPosition(2) + 30;
  std::unique_ptr<QMimeData> mime(NewFontIdsMimeData(TCardinalList{21, 22, 23, 24, 25, 26, 27}));
  QDragEnterEvent enter(QPoint(x, 40), Qt::MoveAction, mime.get(), Qt::LeftButton, {});
  QApplication::sendEvent(tree->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(x, 40), Qt::MoveAction, mime.get(), Qt::LeftButton, {});
  QApplication::sendEvent(tree->viewport(), &drop);

  ASSERT_EQ(p.service.Requests.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(p.service.Requests[i].FontId, 21 + i);
    EXPECT_EQ(p.service.Requests[i].Blocks, TComparisonItem::kFullBlocks);
  }
  EXPECT_EQ(p.Visible(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(p.Pinned(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(p.frame->ColumnCaption(3), " ! NIL ! ");
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(p.service.Reply(p.service.Requests[i], One(Face(21 + static_cast<int>(i), "DejaVu Sans", "Book", 400))));
  EXPECT_EQ(p.frame->ColumnCaption(5), "DejaVu Sans");
  EXPECT_EQ(p.frame->Slot(5)->FontId(), 24);
  EXPECT_EQ(p.Tint("Weight"), kGreen);

  // Data of another kind is refused.
  QMimeData text;
  text.setText("21");
  QDragEnterEvent other(QPoint(x, 40), Qt::MoveAction, &text, Qt::LeftButton, {});
  QApplication::sendEvent(tree->viewport(), &other);
  EXPECT_FALSE(other.isAccepted());
}

// The collapsed sections are stored by caption and collapse a new panel.
TEST(FontInfoFrame, CollapsedSectionsSurviveANewPanel) {
  std::map<std::string, std::string> store;
  {
    Panel p(&store);
    p.frame->Loaded();
    p.frame->SetExpanded(p.Row("PANOSE"), false);
    p.frame->SetExpanded(p.Row("Naming"), false);
  }
  EXPECT_EQ(store["fontinfo/sections.collapsed"], "PANOSE\r\nNaming");
  store["fontinfo/sections.collapsed"] += "\r\nGone";
  Panel again(&store);
  again.frame->Loaded();
  for (int i = 0; i < again.frame->NodeCount(); ++i) {
    const TSummaryNode& node = again.frame->Node(i);
    if (node.NodeType == TSummaryNode::ntSection) {
      EXPECT_EQ(again.frame->IsExpanded(i), node.Value != "PANOSE" && node.Value != "Naming") << node.Value;
    }
  }
}

// An empty full reply answers its request: no summary, the queued font is
// asked for. A refresh reply for a font replaced meanwhile answers too: the
// queued font is asked for and later refreshes are sent, not queued.
TEST(FontInfoFrame, EmptyAndDroppedRepliesAnswerTheirRequests) {
  Panel p;
  TComparisonItem& slot = *p.frame->Slot(1);
  slot.SetFontId(5);
  slot.SetFontId(6);
  ASSERT_EQ(p.service.Requests.size(), 1u);
  EXPECT_TRUE(slot.InFlight());
  EXPECT_FALSE(p.service.Reply(p.service.Requests[0], {}));
  EXPECT_EQ(slot.Summary(), nullptr);
  ASSERT_EQ(p.service.Requests.size(), 2u);
  EXPECT_EQ(p.service.Requests[1].FontId, 6u);
  EXPECT_TRUE(p.service.Reply(p.service.Requests[1], One(Face(6, "DejaVu Sans", "Book", 400))));
  EXPECT_FALSE(slot.InFlight());

  // A refresh of the shown font, then the selection replaces it.
  const auto bold = Face(12, "DejaVu Sans", "Bold", 700);
  p.frame->Refresh();
  ASSERT_EQ(p.service.Requests.size(), 3u);
  EXPECT_EQ(p.service.Requests[2].Blocks, TComparisonItem::kRefreshBlocks);
  p.frame->SetSelectedSummary(bold.get());
  slot.SetFontId(7);  // queued behind the refresh
  EXPECT_EQ(p.service.Requests.size(), 3u);
  auto stale = Face(6, "DejaVu Sans", "Book", 400);
  stale->TagString = "1";
  EXPECT_FALSE(p.service.Reply(p.service.Requests[2], One(std::move(stale))));
  EXPECT_EQ(p.frame->ColumnCaption(1), "DejaVu Sans Bold");
  ASSERT_EQ(p.service.Requests.size(), 4u);
  EXPECT_EQ(p.service.Requests[3].FontId, 7u);
  EXPECT_EQ(p.service.Requests[3].Blocks, TComparisonItem::kFullBlocks);
  EXPECT_TRUE(p.service.Reply(p.service.Requests[3], One(Face(7, "DejaVu Serif", "Book", 400))));
  p.frame->Refresh();
  ASSERT_EQ(p.service.Requests.size(), 5u);
  EXPECT_EQ(p.service.Requests[4].FontId, 7u);

  // An older reply changes nothing.
  EXPECT_FALSE(p.service.Reply(p.service.Requests[0], One(Face(5, "Old", "Book", 400))));
  EXPECT_EQ(slot.FontId(), 7);
}


// User-data changes patch the rows of the shown fonts they name; a group
// change of one asks for its groups and tags again.
TEST(FontInfoFrame, UserDataChangesPatchTheShownFonts) {
  Panel p;
  const auto sans = Face(11, "DejaVu Sans", "Book", 400);
  const auto bold = Face(12, "DejaVu Sans", "Bold", 700);
  p.frame->SetSelectedSummary(sans.get());
  p.frame->TogglePin(1);
  p.frame->SetSelectedSummary(bold.get());
  EXPECT_EQ(p.Tint("Installed"), kGreen);

  TChangeNotificationList changes;
  changes.Add(12).SetInstalled(true);
  changes.Add(12).SetComment("a note");
  changes.Add(11).SetRating(4);
  changes.Add(99).SetComment("not shown");
  p.frame->UserDataChanged(changes);
  EXPECT_EQ(p.frame->GetFieldText(1, sfInstalled), "Yes");
  EXPECT_EQ(p.Tint("Installed"), kRed);
  EXPECT_EQ(p.frame->GetFieldText(1, sfNote), "a note");
  EXPECT_EQ(p.frame->GetFieldText(0, sfNote), "");
  EXPECT_EQ(p.frame->GetFieldText(0, sfRating), "4");
  EXPECT_TRUE(p.service.Requests.empty());

  TChangeNotificationList grouped;
  grouped.Add(11).SetGrouped(true);
  p.frame->UserDataChanged(grouped);
  ASSERT_EQ(p.service.Requests.size(), 1u);
  EXPECT_EQ(p.service.Requests[0].FontId, 11u);
  EXPECT_EQ(p.service.Requests[0].Blocks, TComparisonItem::kRefreshBlocks);
}

// Four corpus faces dropped on the panel come from the real service; each
// compared row equals the text ttx's tables and stat give.
TEST(FontInfoFrame, RowsOfCorpusFacesMatchTheirTables) {
  using namespace testing;
  const CorpusFont bold{"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
  const CorpusFont naskh{"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf"};
  const CorpusFont inter{"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf"};
  FontCatalogue catalogue({kDejaVuSans, bold, naskh, inter});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  TGuiSynchronizeHook hook;
  Units units;
  ASSERT_TRUE(catalogue.Start());
  TGlyphwardenClientModuleList modules;
  auto* summaries = modules.Add(std::make_unique<TGlyphwardenSummaryGenerator>());
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());

  const std::vector<std::string> files = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "NotoNaskhArabic-Regular.ttf",
                                          "Inter.var.ttf"};
  // Each file's default face (Inter's named instances are fonts of their own).
  std::vector<std::uint32_t> ids;
  for (const std::string& file : files) {
    ids.push_back(static_cast<std::uint32_t>(CatalogueCount(
        "SELECT F.id FROM fonts AS F, resources AS R WHERE R.collection_id = F.collection_id AND R.parent_id = -1 "
        "AND R.file_name || R.file_extension = '" + file +
        "' AND F.id IN (SELECT font_id FROM fonts_data WHERE style IN ('Book', 'Bold', 'Regular'))")));
    ASSERT_GT(static_cast<std::int32_t>(ids.back()), 0) << file;
  }
  TFontInfoFrameContext context;
  context.Summaries = summaries;
  auto frame = std::make_unique<TFontInfoFrame>(context);
  frame->DropFonts(ids, 1);
  ASSERT_TRUE(SpinUntil([&] {
    for (int column = 1; column <= 4; ++column)
      if (frame->Slot(column)->Summary() == nullptr)
        return false;
    return true;
  }));

  std::vector<std::string> args = {"/usr/bin/python3", QV_FONTLIST_TESTS_DIR "/../../panels/tests/fontinfo_rows.py"};
  for (const std::string& file : files)
    args.push_back((catalogue.Folder() / file).string());
  std::istringstream lines(qv::testing::RunProgram(args));
  int slot = -1;
  int compared = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string caption = line.substr(0, tab);
    std::string want = line.substr(tab + 1);
    if (caption == "file") {
      ++slot;
      continue;
    }
    if (caption == "Features") {
      std::vector<std::string> names;
      std::istringstream tags(want);
      for (std::string tag; std::getline(tags, tag, ',');)
        names.push_back(fontengine::GetFeatureName(fontengine::TOpenTypeFeatureTagRec::FromTag(tag)));
      std::sort(names.begin(), names.end());
      want.clear();
      for (std::size_t i = 0; i < names.size(); ++i)
        want += (i > 0 ? "\r\n" : "") + names[i];
    }
    const int node = frame->FindNode(caption);
    ASSERT_GE(node, 0) << caption;
    EXPECT_EQ(frame->GetFieldText(slot, frame->Node(node).Field), want) << files[static_cast<std::size_t>(slot)] << ": " << caption;
    ++compared;
  }
  EXPECT_EQ(slot, 3);
  EXPECT_GE(compared, 4 * 18);
  EXPECT_EQ(frame->GetFieldText(3, sfType), "OpenType TT (VAR)");
  frame.reset();
}

// The panel on the program's settings (kept in memory, changes reported as
// the service reports them).
struct SettingsPanel {
  ::qv::testing::MemorySettingsFeature feature;
  TGlyphwardenSettings settings;
  std::vector<std::pair<int, int>> icons;  // (index, scale) asked for
  SettingsPanel() { settings.Load(&feature); }
  ~SettingsPanel() { settings.Unload(); }
  std::unique_ptr<TFontInfoFrame> Frame() {
    TFontInfoFrameContext context;
    context.Settings = &settings;
    context.Icon = [this](int aIndex, int aScale) {
      icons.emplace_back(aIndex, aScale);
      return QIcon();
    };
    context.ScaleFont = [](const QWidget& aControl, QFont& aFont) {
      aFont.setPointSize(aControl.logicalDpiX() > 100 ? 11 : 9);
    };
    auto frame = std::make_unique<TFontInfoFrame>(context);
    frame->resize(1300, 400);
    frame->show();
    frame->Loaded();
    return frame;
  }
  // Another writer's values, then the save that reports them.
  void Write(const char* aName, const std::string& aValue) {
    settings.WriteString("fontinfo", aName, aValue);
    settings.SaveChanges();
  }
};

QScreen* ScreenNamed(const QString& aName) {
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->name() == aName)
      return screen;
  return QGuiApplication::primaryScreen();
}

TEST(FontInfoFrame, DraggedWidthsAndCollapsedSectionsFollowTheSettings) {
  SettingsPanel s;
  auto frame = s.Frame();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  QHeaderView* header = frame->vdtInformation->header();
  ASSERT_EQ(header->sectionSize(0), 160);

  // The user drags the divider of the Property column: stored at the end.
  QWidget* grip = header->viewport();
  QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(159, header->height() / 2));
  QTest::mouseMove(grip, QPoint(190, header->height() / 2));
  QTest::mouseMove(grip, QPoint(219, header->height() / 2));
  EXPECT_EQ(s.settings.ReadString("fontinfo", "columns.width", ""), "") << "stored while dragging";
  QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(219, header->height() / 2));
  const int dragged = header->sectionSize(0);
  ASSERT_GT(dragged, 200);
  EXPECT_EQ(s.settings.ReadString("fontinfo", "columns.width", ""),
            std::to_string(dragged) + ",200,200,200,200,200,");
  EXPECT_EQ(s.settings.ReadInteger("fontinfo", "ppi", 0), 96);
  EXPECT_EQ(s.settings.ReadString("fontinfo", "columns.visible", "none"), "none");

  // Other values arrive (a layout loaded): widths and sections follow, and
  // what the panel set itself is not written back.
  s.Write("columns.width", "180,250,200,200,200,200,");
  ASSERT_TRUE(testing::SpinUntil([&] { return header->sectionSize(0) == 180; }, std::chrono::seconds(10)));
  EXPECT_EQ(s.settings.ReadString("fontinfo", "columns.width", ""), "180,250,200,200,200,200,");
  const auto sans = Face(11, "DejaVu Sans", "Book", 400);
  frame->SetSelectedSummary(sans.get());
  EXPECT_EQ(header->sectionSize(1), 250);
  const int panose = frame->FindNode("PANOSE");
  s.Write("sections.collapsed", "PANOSE");
  ASSERT_TRUE(testing::SpinUntil([&] { return !frame->IsExpanded(panose); }, std::chrono::seconds(10)));

  // The user opens it again; a later change of any setting keeps it open.
  const QModelIndex panoseIndex = frame->vdtInformation->model()->index(3, 0);
  ASSERT_EQ(panoseIndex.data().toString(), "PANOSE");
  frame->vdtInformation->expand(panoseIndex);
  ASSERT_TRUE(frame->IsExpanded(panose));
  EXPECT_EQ(s.settings.ReadString("fontinfo", "sections.collapsed", "none"), "");
  s.Write("columns.width", "170,250,200,200,200,200,");
  ASSERT_TRUE(testing::SpinUntil([&] { return header->sectionSize(0) == 170; }, std::chrono::seconds(10)));
  EXPECT_TRUE(frame->IsExpanded(panose));

  // A new panel starts with the stored widths.
  frame.reset();
  auto again = s.Frame();
  EXPECT_EQ(again->vdtInformation->header()->sectionSize(0), 170);
}

TEST(FontInfoFrame, DensityStyleAndLanguageReachTheirTexts) {
  SettingsPanel s;
  auto frame = s.Frame();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  const auto sans = Face(11, "DejaVu Sans", "Book", 400);
  const auto bold = Face(12, "DejaVu Sans", "Bold", 700);
  frame->SetSelectedSummary(sans.get());
  frame->grab();
  EXPECT_EQ(frame->ScalePercent(), 100);
  EXPECT_EQ(frame->font().pointSize(), 9);
  EXPECT_EQ(frame->GlyphRect(1).width(), 16);
  ASSERT_FALSE(s.icons.empty());
  EXPECT_EQ(s.icons.back(), std::make_pair(110, 100));
  QTreeView* tree = frame->vdtInformation;
  const QModelIndex metrics = tree->model()->index(2, 0), weightRow = tree->model()->index(2, 0, metrics);
  EXPECT_EQ(tree->visualRect(metrics).height(), 19);
  EXPECT_GE(tree->visualRect(weightRow).height(), 19);

  // On the screen of 144 pixels per inch: half as large again.
  frame->setScreen(ScreenNamed("right"));
  frame->resize(1301, 400);
  s.icons.clear();
  frame->grab();
  EXPECT_EQ(frame->ScalePercent(), 150);
  EXPECT_EQ(frame->font().pointSize(), 11);
  EXPECT_EQ(frame->GlyphRect(1).width(), 24);
  ASSERT_FALSE(s.icons.empty());
  EXPECT_EQ(s.icons.back(), std::make_pair(110, 150));
  tree->doItemsLayout();
  EXPECT_EQ(tree->visualRect(metrics).height(), 29);
  EXPECT_GE(tree->visualRect(weightRow).height(), 29);
  frame->setScreen(ScreenNamed("left"));
  frame->resize(1300, 400);

  // The tints of the light and of a dark style.
  frame->TogglePin(1);
  frame->SetSelectedSummary(bold.get());
  const int weight = frame->FindNode("Weight"), family = frame->FindNode("Family");
  QPalette palette = frame->palette();
  palette.setColor(QPalette::Window, QColor(240, 240, 240));
  frame->setPalette(palette);
  frame->StyleChanged();
  EXPECT_EQ(frame->RowColor(weight), kRed);
  EXPECT_EQ(frame->RowColor(family), kGreen);
  palette.setColor(QPalette::Window, QColor(32, 32, 32));
  frame->setPalette(palette);
  frame->StyleChanged();
  EXPECT_EQ(frame->RowColor(weight), QColor(128, 0, 128));
  EXPECT_EQ(frame->RowColor(family), QColor(0, 128, 0));
  EXPECT_FALSE(frame->RowColor(frame->FindNode("Copyright", "Naming")).isValid());
}

TEST(FontInfoFrame, ALanguageChangeTranslatesTheHeaderAgain) {
  std::string language = "en";
  TFontInfoFrameContext context;
  context.Translate = [&language](const std::string& aText) {
    return language == "de" && aText == "Property" ? std::string("Eigenschaft")
           : language == "de" && aText == "Weight" ? std::string("Gewicht")
                                                   : aText;
  };
  TFontInfoFrame frame(context);
  QAbstractItemModel* model = frame.vdtInformation->model();
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Property");
  language = "de";
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Property") << "before the change is told";
  frame.LanguageChange("de");
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Eigenschaft");
  EXPECT_EQ(model->index(2, 0, model->index(2, 0)).data().toString(), "Gewicht");
}

} // namespace fontinfo_test
} // namespace
} // namespace qv::desktop
