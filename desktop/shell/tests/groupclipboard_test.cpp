/*
 * Sends font ids through the Qt clipboard as a serialized cardinal list under a private MIME type
 * and checks what comes back. A test lets the clipboard class write a clip, or puts its own
 * content there, then reads the raw bytes or pastes into variables that already hold values. Those
 * starting values show whether a paste wrote, emptied or left each one. The clipboard is shared by
 * the whole process, so each test sets its content before it pastes.
 */
#include "desktop/panels/fontviews.h"
#include "desktop/shell/glyphwarden/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {
namespace groupclipboard_test {

using namespace qv;
using glyphwarden::DOZ4OvidAvura;

std::string ClipBytes() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr || !data->hasFormat(glyphwarden::kGroupClipMimeType))
    return {};
  const QByteArray bytes = data->data(glyphwarden::kGroupClipMimeType);
  // The explicit size keeps the zero bytes inside a clip; read as a C string, the clip of fonts 5
  // and 9 would end after five bytes.
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void PutPrivateClip(const std::string& aBytes) {
  auto* data = new QMimeData;
  data->setData(glyphwarden::kGroupClipMimeType, QByteArray(aBytes.data(), static_cast<qsizetype>(aBytes.size())));
  // The clipboard takes ownership of the QMimeData, so it is not deleted here.
  QGuiApplication::clipboard()->setMimeData(data);
}

struct TPasted {
  TCardinalList fonts;
  std::uint8_t action;
  desktop::TGroupViewData source;
};

// Pastes into a list and action that already hold something, and a source
// group that is not cleared yet.
TPasted Paste() {
  DOZ4OvidAvura clipboard;
  TPasted pasted{TCardinalList{99}, 77, desktop::TGroupViewData{3, true, true, true}};
  clipboard.PasteGetGroupFonts(pasted.fonts, pasted.action, pasted.source);
  return pasted;
}

void ExpectSource(const desktop::TGroupViewData& aGroup, std::uint32_t aId, bool aRecursive, bool aKeepInSync) {
  EXPECT_EQ(aGroup.GroupId, aId);
  EXPECT_EQ(aGroup.Recursive, aRecursive);
  EXPECT_EQ(aGroup.KeepInSync, aKeepInSync);
  // A cut's trailer has room for the group id, two flags and the operation only, so Networked
  // comes back false even when the source group had it set.
  EXPECT_FALSE(aGroup.Networked);
}

TEST(GroupClipboard, CopyOfFontsFiveAndNineIsTheTaggedListWithTrailerTwo) {
  DOZ4OvidAvura clipboard;
  const TCardinalList fonts{5, 9};
  clipboard.CopyGroupFonts(fonts);
  EXPECT_EQ(fonts, (TCardinalList{5, 9}));
  // The length is given because the literal holds zero bytes: 3 for the head and five records of 6
  // make 33. The i record counts the cardinals, 3 here: two fonts and the operation, low byte
  // first.
  const std::string expected("S\x01|"
                             "i\x03\x00\x00\x00|"
                             "U\x00\x00\x00\x00|"
                             "c\x05\x00\x00\x00|"
                             "c\x09\x00\x00\x00|"
                             "c\x02\x00\x00\x00|",
                             33);
  EXPECT_EQ(ClipBytes(), expected);

  const TPasted pasted = Paste();
  EXPECT_EQ(pasted.fonts, (TCardinalList{5, 9}));
  EXPECT_EQ(pasted.action, glyphwarden::kGroupClipCopy);
  ExpectSource(pasted.source, 0, false, false);
}

TEST(GroupClipboard, CutCarriesTheSourceGroupAndPastesBack) {
  DOZ4OvidAvura clipboard;
  clipboard.CutGroupFonts({7, 8}, desktop::TGroupViewData{12, true, false, true});
  TCardinalList items;
  ASSERT_TRUE(items.DeSerialize(ClipBytes()));
  // After the fonts come group 12, its two flags 1 and 0, and the operation 1; the paste takes
  // these four off again.
  EXPECT_EQ(items, (TCardinalList{7, 8, 12, 1, 0, 1}));

  const TPasted pasted = Paste();
  EXPECT_EQ(pasted.fonts, (TCardinalList{7, 8}));
  EXPECT_EQ(pasted.action, glyphwarden::kGroupClipCut);
  ExpectSource(pasted.source, 12, true, false);
}

TEST(GroupClipboard, ACopyOfNothingPastesAnEmptyListToCopy) {
  DOZ4OvidAvura clipboard;
  clipboard.CopyGroupFonts({});
  TCardinalList items;
  ASSERT_TRUE(items.DeSerialize(ClipBytes()));
  // Even an empty copy carries its operation, which sets it apart from a clip with no items.
  EXPECT_EQ(items, (TCardinalList{2}));
  const TPasted pasted = Paste();
  EXPECT_TRUE(pasted.fonts.empty());
  EXPECT_EQ(pasted.action, glyphwarden::kGroupClipCopy);
}

// A private clip without its full trailer, or with no items, or that cannot
// be read, pastes nothing.
TEST(GroupClipboard, ShortEmptyOrUnreadablePrivateClipsPasteNothing) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut with three items", TCardinalList{12, 0, 1}.Serialize()},
      {"cut with one item", TCardinalList{1}.Serialize()},
      {"no items", TCardinalList{}.Serialize()},
      {"not a list", std::string("hello")},
      {"empty data", std::string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutPrivateClip(c.bytes);
    const TPasted pasted = Paste();
    EXPECT_TRUE(pasted.fonts.empty());
    // A bad private clip overwrites the 77 with 0, which is neither copy nor cut.
    EXPECT_EQ(pasted.action, 0);
    ExpectSource(pasted.source, 0, false, false);
  }
}

// Another program's clip leaves the list and the action alone.
TEST(GroupClipboard, AClipOfAnotherFormatChangesNothing) {
  // The text spells out a valid cut, yet only the MIME type counts.
  QGuiApplication::clipboard()->setText("7,8,12,1,0,1");
  const TPasted pasted = Paste();
  EXPECT_EQ(pasted.fonts, (TCardinalList{99}));
  EXPECT_EQ(pasted.action, 77);
  // The source group is reset even when the list and action are left alone.
  ExpectSource(pasted.source, 0, false, false);

  QGuiApplication::clipboard()->clear();
  const TPasted none = Paste();
  EXPECT_EQ(none.fonts, (TCardinalList{99}));
  EXPECT_EQ(none.action, 77);
}

// An operation the program does not know is handed on as read.
TEST(GroupClipboard, AnUnknownOperationKeepsTheListAsRead) {
  PutPrivateClip(TCardinalList{4, 5, 0x103}.Serialize());
  const TPasted pasted = Paste();
  EXPECT_EQ(pasted.fonts, (TCardinalList{4, 5, 0x103}));
  // The action is one byte wide, so 0x103 is cut to its low byte, 3.
  EXPECT_EQ(pasted.action, 3);
}

} // namespace groupclipboard_test
} // namespace
