/*
 * Checks how the localisation handlers read captions, hints, sizes and lists from Qt controls and
 * write translated ones back. Report collects a control's properties into a fresh
 * TLocalizationProperties; Apply parses a few lines of translation text and hands the item "X" to
 * SetProperties. Where nothing else may be reported, the tests compare Found() as an exact set. No
 * window is shown, so sizes that matter are set by resize.
 */
#include "desktop/ncl/languagemanager.h"
#include "desktop/vcl/extctrls.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {
namespace languagehandlers_test {

using namespace qv;
using enum TItemPropertyType;

// Records a failure but still returns the properties: gtest's fatal assertions need a function
// returning void, so ASSERT_TRUE would not compile here.
TLocalizationProperties Report(QObject* aBase) {
  TLocalizationProperties properties;
  EXPECT_TRUE(TLocalizationHandlers::AddProperties(aBase, properties)) << aBase->metaObject()->className();
  return properties;
}

TTranslation Translation(const std::string& aLines) {
  TTranslation translation;
  translation.LoadFromBytes("_meta.locale = \"de\";\n" + aLines);
  return translation;
}

// Applies the translation's item "X" to a control.
void Apply(QObject* aBase, const std::string& aLines) {
  const TTranslation translation = Translation(aLines);
  const TDetailedTranslationItem* item = translation.FindTranslation("X");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(TLocalizationHandlers::SetProperties(aBase, *item));
}

TEST(LocalizationHandlers, Buttons) {
  // Declared first and so destroyed last. A window destroyed earlier would delete its children,
  // which live on the stack; the other tests with a window keep this order.
  QWidget window;
  QToolButton speed(&window);
  speed.setText("Open");
  speed.setToolTip("Open a file");
  speed.resize(20, 20);
  TLocalizationProperties narrow = Report(&speed);
  // At 20 pixels wide the button's text is left out although it is set; at 80 it is reported.
  EXPECT_FALSE(narrow.Found().Contains(Text));
  EXPECT_EQ(narrow.Hint(), "Open a file");
  EXPECT_EQ(narrow.Width(), 20);
  speed.resize(80, 20);
  EXPECT_EQ(Report(&speed).Text(), "Open");

  QCheckBox check("Show hidden fonts", &window);
  check.resize(200, 20);
  const TLocalizationProperties checked = Report(&check);
  // A check box reports 30 pixels less than its own width: 200 - 30 = 170.
  EXPECT_EQ(checked.Width(), 170);
  EXPECT_EQ(checked.Text(), "Show hidden fonts");

  // Decorations are not reported; the size still is.
  QPushButton browse("...", &window);
  browse.resize(30, 24);
  const TLocalizationProperties ellipsis = Report(&browse);
  EXPECT_EQ(ellipsis.Found(), TItemPropertyTypes{Size});

  // With an action, only what differs from the action's texts.
  QAction save("&Save");
  save.setToolTip("Save the file");
  QToolButton bound(&window);
  bound.setDefaultAction(&save);
  bound.resize(80, 24);
  // setDefaultAction copies the action's text and tool tip to the button, so neither counts as its
  // own until the tip is changed on the button itself.
  EXPECT_EQ(Report(&bound).Found(), TItemPropertyTypes{Size});
  bound.setToolTip("Save it elsewhere");
  EXPECT_EQ(Report(&bound).Hint(), "Save it elsewhere");

  QRadioButton radio("Bold", &window);
  Apply(&radio, "X = \"Fett\";\nX.Hint = \"Fetter Schnitt\";");
  EXPECT_EQ(radio.text(), "Fett");
  EXPECT_EQ(radio.toolTip(), "Fetter Schnitt");
  // What a translation lacks stays.
  Apply(&radio, "X.Hint = \"Nur der Hinweis\";");
  EXPECT_EQ(radio.text(), "Fett");
}

TEST(LocalizationHandlers, LabelsEditsAndTitles) {
  QWidget window;
  QLabel fixed("Two\nlines", &window);
  // A label held to a fixed width reports its size; the plain one below, free to grow, does not.
  fixed.setFixedWidth(120);
  fixed.resize(120, 40);
  fixed.setWordWrap(true);
  const TLocalizationProperties label = Report(&fixed);
  EXPECT_EQ(label.Found(), (TItemPropertyTypes{Size, WordWrap, Text}));
  // Line breaks are reported as \r\n, while a translation's escaped \n reaches the control as a
  // single line feed.
  EXPECT_EQ(label.Text(), "Two\r\nlines");
  QLabel autoSized("Fonts", &window);
  EXPECT_FALSE(Report(&autoSized).Found().Contains(Size));
  Apply(&autoSized, "X = \"Zeile 1\\nZeile 2\";");
  EXPECT_EQ(autoSized.text(), "Zeile 1\nZeile 2");

  QLineEdit edit(&window);
  edit.setPlaceholderText("Search");
  edit.setToolTip("Filter by name");
  const TLocalizationProperties prompt = Report(&edit);
  // The empty edit reports neither Text nor Size. When applied, the bare X value fills the text
  // and X.TextPrompt the placeholder.
  EXPECT_EQ(prompt.Found(), (TItemPropertyTypes{TextPrompt, Hint}));
  Apply(&edit, "X = \"Vorgabe\";\nX.TextPrompt = \"Suchen\";");
  EXPECT_EQ(edit.text(), "Vorgabe");
  EXPECT_EQ(edit.placeholderText(), "Suchen");

  // A window of its own is a form; the same widget inside one is not.
  QDialog form;
  form.setWindowTitle("Options");
  EXPECT_EQ(Report(&form).Text(), "Options");
  Apply(&form, "X = \"Optionen\";");
  EXPECT_EQ(form.windowTitle(), "Optionen");

  QMenu menu("&File", &window);
  EXPECT_EQ(Report(&menu).Text(), "&File");
  Apply(&menu, "X = \"&Datei\";");
  EXPECT_EQ(menu.title(), "&Datei");

  QDockWidget dock("Preview", &window);
  EXPECT_EQ(Report(&dock).Text(), "Preview");
  Apply(&dock, "X = \"Vorschau\";");
  EXPECT_EQ(dock.windowTitle(), "Vorschau");
}

TEST(LocalizationHandlers, GroupsTabsAndRadioGroups) {
  QWidget window;
  QGroupBox box("Options", &window);
  EXPECT_EQ(Report(&box).Found(), TItemPropertyTypes{Text});

  TRadioGroup group(&window);
  group.setTitle("Sort by");
  group.SetItems({"Name", "Size"});
  group.SetItemIndex(1);
  const TLocalizationProperties radio = Report(&group);
  EXPECT_EQ(radio.Text(), "Sort by");
  EXPECT_EQ(radio.Items(), (std::vector<std::string>{"Name", "Size"}));
  // Two translated items meet two buttons, so the captions are replaced; the selection made
  // before, index 1, has to survive that.
  Apply(&group, "X = \"Sortieren\";\nX.Items[0] = \"Name\";\nX.Items[1] = \"Groesse\";");
  EXPECT_EQ(group.Items(), (QStringList{"Name", "Groesse"}));
  EXPECT_EQ(group.ItemIndex(), 1);
  EXPECT_EQ(group.title(), "Sortieren");

  QTabWidget tabs(&window);
  auto* general = new QWidget;
  tabs.addTab(new QWidget, "First");
  tabs.addTab(general, "General");
  tabs.setTabToolTip(1, "General settings");
  // Caption and tip of a tab belong to the QTabWidget. The handler gets only the page and has to
  // find its tab, here index 1.
  const TLocalizationProperties page = Report(general);
  EXPECT_EQ(page.Text(), "General");
  EXPECT_EQ(page.Hint(), "General settings");
  Apply(general, "X = \"Allgemein\";");
  EXPECT_EQ(tabs.tabText(1), "Allgemein");
  // A widget outside a tab widget is nothing the handlers know.
  QWidget plain(&window);
  TLocalizationProperties none;
  EXPECT_FALSE(TLocalizationHandlers::AddProperties(&plain, none));
}

TEST(LocalizationHandlers, ListsKeepTheirItemsUnlessTheCountsMatch) {
  QWidget window;
  QComboBox combo(&window);
  combo.addItems({"Name", "Size", "Date"});
  combo.setCurrentIndex(2);
  combo.setToolTip("Sort order");
  EXPECT_EQ(Report(&combo).Items(), (std::vector<std::string>{"Name", "Size", "Date"}));
  // Two items for a combo of three: the list stays as it was, yet the hint is applied. With three
  // items the captions change and the index stays 2.
  Apply(&combo, "X.Hint = \"Sortierung\";\nX.Items[0] = \"Name\";\nX.Items[1] = \"Groesse\";");
  EXPECT_EQ(combo.itemText(1), "Size");
  EXPECT_EQ(combo.toolTip(), "Sortierung");
  Apply(&combo, "X.Items[0] = \"Name\";\nX.Items[1] = \"Groesse\";\nX.Items[2] = \"Datum\";");
  EXPECT_EQ(combo.itemText(2), "Datum");
  EXPECT_EQ(combo.currentIndex(), 2);

  // The same three titles meet five columns twice: the QTreeWidget keeps its header, whereas the
  // QTreeView's model takes the first three and keeps D and E.
  const std::string threeColumns = "X.Columns[0] = \"Eins\";\nX.Columns[1] = \"Zwei\";\nX.Columns[2] = \"Drei\";";
  QTreeWidget list(&window);
  list.setHeaderLabels({"A", "B", "C", "D", "E"});
  list.addTopLevelItem(new QTreeWidgetItem(QStringList{"row"}));
  const TLocalizationProperties listed = Report(&list);
  EXPECT_EQ(listed.Columns().size(), 5u);
  EXPECT_EQ(listed.Items(), std::vector<std::string>{"row"});
  Apply(&list, threeColumns);
  EXPECT_EQ(list.headerItem()->text(0), "A");
  list.setHeaderHidden(true);
  EXPECT_FALSE(Report(&list).Found().Contains(Columns));

  QStandardItemModel model(0, 5);
  model.setHorizontalHeaderLabels({"A", "B", "C", "D", "E"});
  QTreeView tree(&window);
  tree.setModel(&model);
  EXPECT_EQ(Report(&tree).Columns(), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  Apply(&tree, threeColumns);
  QStringList titles;
  for (int i = 0; i < 5; ++i)
    titles << model.headerData(i, Qt::Horizontal).toString();
  EXPECT_EQ(titles, (QStringList{"Eins", "Zwei", "Drei", "D", "E"}));
}

TEST(LocalizationHandlers, ActionsAndSeparators) {
  QAction separator;
  separator.setSeparator(true);
  // A separator is recognised, since Report expects AddProperties to return true, but contributes
  // no property.
  EXPECT_TRUE(Report(&separator).Found().Empty());

  QAction refresh("&Refresh...");
  // With no tool tip set, QAction derives one from its text, here "Refresh" from "&Refresh...".
  EXPECT_EQ(Report(&refresh).Found(), TItemPropertyTypes{Text});  // Qt's own tool tip is no hint
  refresh.setToolTip("Read the folders again");
  EXPECT_EQ(Report(&refresh).Hint(), "Read the folders again");
  Apply(&refresh, "X = \"&Aktualisieren\";\nX.Hint = \"Ordner neu lesen\";");
  EXPECT_EQ(refresh.text(), "&Aktualisieren");
  EXPECT_EQ(refresh.toolTip(), "Ordner neu lesen");
}

} // namespace languagehandlers_test
} // namespace
