// The shared pictures (icons in four sizes, loaders, print previews), the
// scale rules that pick them, the Unicode data the module loads, and the
// stored form of the inline resource components.
#include "desktop/shell/datamodule/resources.h"

#include "fontengine/base/unicodenames.h"
#include "fontengine/base/unicoderesources.h"
#include "foundation/rtl/stream.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace qv::datamodule {
namespace {
namespace resources_test {

// The scan works on an ARGB32 copy, so the alpha test doesn't depend on the pixmap's own format.
// Alpha must exceed 128, so a picture made only of faint pixels counts as blank. A null pixmap has
// no rows and gives false.
bool HasOpaquePixel(const QPixmap& aPixmap) {
  const QImage image = aPixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 128)
        return true;
  return false;
}

// The text that damaged data turns into, behind a two-byte length with the low byte first: 0x16 is
// 22, the number of characters in the sentence. The explicit size 2 keeps the zero byte, which a
// plain C string would drop.
QByteArray CorruptText() {
  return QByteArray("\x16\x00", 2) + "Corrupt resource data.";
}

TEST(ResourceModuleIcons, FourListsOf154ThemePicturesInTheSameOrder) {
  TResourceModule module;
  // The message after << is evaluated only when the expectation fails, so front() isn't called on
  // an empty list.
  EXPECT_TRUE(MissingIconNames().empty()) << "theme lacks " << MissingIconNames().front();
  const TIconList* lists[] = {&module.ilIcons16(), &module.ilIcons24(), &module.ilIcons32(), &module.ilIcons48()};
  for (size_t l = 0; l < 4; ++l) {
    const TIconList& list = *lists[l];
    SCOPED_TRACE(list.Size());
    EXPECT_EQ(list.Size(), kIconSizes[l]);
    // Fatal on purpose: the loop below uses the same index for the list and for IconNames(), so a
    // wrong count must stop the test first.
    ASSERT_EQ(list.Count(), 154);
    for (int i = 0; i < list.Count(); ++i) {
      const QPixmap pixmap = list.Pixmap(i);
      ASSERT_FALSE(pixmap.isNull()) << i;
      EXPECT_EQ(pixmap.size(), QSize(list.Size(), list.Size())) << i;
      EXPECT_TRUE(HasOpaquePixel(pixmap)) << "index " << i << " " << IconNames()[static_cast<size_t>(i)];
    }
    // Valid indexes run from 0 to 153. One past either end must give a null pixmap rather than
    // fail.
    EXPECT_TRUE(list.Pixmap(154).isNull());
    EXPECT_TRUE(list.Pixmap(-1).isNull());
  }
  // The stars differ from each other at every size.
  for (const TIconList* list : lists) {
    // Indexes 16, 17 and 18 are rating, rating-half and rating-unrated. They are compared as
    // QImage because its operators compare the pixels.
    const QImage full = list->Pixmap(16).toImage(), half = list->Pixmap(17).toImage(),
                 empty = list->Pixmap(18).toImage();
    EXPECT_NE(full, half);
    EXPECT_NE(half, empty);
    EXPECT_NE(full, empty);
  }
}

TEST(ResourceModuleIcons, IndexesTheWindowsNameShowTheirSymbols) {
  struct Case {
    int index;
    const char* name;
  };
  // Callers pick pictures by number, so a name inserted or removed in the middle of the list would
  // shift the later ones. These fixed pairs catch such a shift, which the count of 154 alone would
  // miss if one name replaced another.
  for (const Case& c : {Case{5, "view-sort-descending"}, Case{6, "view-sort-ascending"}, Case{16, "rating"},
                        Case{17, "rating-half"}, Case{18, "rating-unrated"}, Case{24, "document-save"},
                        Case{25, "document-save-as"}, Case{26, "view-refresh"}, Case{31, "folder-important"},
                        Case{42, "application-x-font-type1"}, Case{43, "application-x-font-ttf"},
                        Case{54, "edit-copy"}, Case{63, "arrow-right"}, Case{64, "arrow-down"},
                        Case{116, "dialog-information"}, Case{117, "dialog-positive"}, Case{118, "dialog-warning"},
                        Case{119, "dialog-error"}, Case{124, "folder"}}) {
    EXPECT_STREQ(IconNames()[static_cast<size_t>(c.index)], c.name) << c.index;
  }
  // The thirty group icons are thirty different folders.
  std::set<std::string> groups;
  // Indexes 124 to 153 are 30 names. The set drops duplicates, so a size of 30 means no folder is
  // used twice.
  for (size_t i = 124; i < 154; ++i)
    groups.insert(IconNames()[i]);
  EXPECT_EQ(groups.size(), 30u);
}

TEST(ResourceModuleScales, MenusToolbarsAndLoadersFollowTheScreenScale) {
  struct Case {
    int scale, menu, toolbar, loader;
  };
  TResourceModule module;
  // Neighbouring rows bracket each step. Menu and toolbar sizes change at 125 and 175, loaders at
  // 150 and 200. At 149, for example, icons are already 24 and 32 while the loader is still 32,
  // and at 150 only the loader grows, to 48. A scale of 300 keeps the sizes of 200.
  for (const Case& c : {Case{100, 16, 24, 32}, Case{124, 16, 24, 32}, Case{125, 24, 32, 32}, Case{149, 24, 32, 32},
                        Case{150, 24, 32, 48}, Case{174, 24, 32, 48}, Case{175, 32, 48, 48}, Case{199, 32, 48, 48},
                        Case{200, 32, 48, 64}, Case{300, 32, 48, 64}}) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(module.GetScaledIcons(c.scale, true).Size(), c.menu);
    EXPECT_EQ(module.GetScaledIcons(c.scale, false).Size(), c.toolbar);
    const IScaledIcons& panels = module;
    // Addresses are compared, so the call through the interface must return the very same list
    // object and not an equal copy.
    EXPECT_EQ(&panels.GetScaledIcons(c.scale, true), &module.GetScaledIcons(c.scale, true));
    QLabel image;
    module.AssignAnimatedLoader(image, c.scale);
    ASSERT_NE(image.movie(), nullptr);
    // QMovie has no current image until a frame is read, so this also requires
    // AssignAnimatedLoader to leave a frame loaded before any animation is started.
    EXPECT_EQ(image.movie()->currentImage().size(), QSize(c.loader, c.loader));
  }
}

TEST(ResourceModuleScales, AControlGetsTheListsAndMessageFontOfItsScreen) {
  TResourceModule module;
  QLabel control;
  // A deliberately different font, so the last check shows that ReinitDPIAwareness overwrote its
  // argument.
  QFont font("Serif", 30);
  const TScaledIcons icons = module.ReinitDPIAwareness(control, font);
  // The offscreen screen has 96 pixels per inch and ratio 1: 100 %.
  ASSERT_EQ(control.logicalDpiX() * control.devicePixelRatioF(), 96.0);
  EXPECT_EQ(icons.Menu, &module.ilIcons16());
  EXPECT_EQ(icons.Toolbar, &module.ilIcons24());
  EXPECT_EQ(font, QApplication::font("QMessageBox"));
}

TEST(ResourceModuleLoaders, EveryLoaderIsAnAnimatedGifThatPlays) {
  TResourceModule module;
  struct Case {
    const TqvcResourceInline* resource;
    int size;
  };
  for (const Case& c : {Case{&module.riLoader, 32}, Case{&module.riLoader32, 32}, Case{&module.riLoader48, 48},
                        Case{&module.riLoader64, 64}}) {
    SCOPED_TRACE(c.size);
    // QBuffer keeps a pointer to this array and QMovie a pointer to the buffer. Declared in this
    // order, they are destroyed in reverse and neither outlives what it reads.
    QByteArray bytes = c.resource->FqvcResource.MemoryStream;
    ASSERT_TRUE(bytes.startsWith("GIF89a"));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QMovie movie(&buffer, "gif");
    ASSERT_TRUE(movie.isValid());
    EXPECT_GT(movie.frameCount(), 1);
    ASSERT_TRUE(movie.jumpToFrame(0));
    const QImage first = movie.currentImage();
    EXPECT_EQ(first.size(), QSize(c.size, c.size));
    ASSERT_TRUE(movie.jumpToNextFrame());
    // Several identical frames would pass the frame count yet look frozen on screen, so the first
    // two must differ in pixels.
    EXPECT_NE(movie.currentImage(), first) << "frames must differ";
  }

  QLabel image;
  module.AssignAnimatedLoader(image, 150);
  QMovie* movie = image.movie();
  ASSERT_NE(movie, nullptr);
  QSignalSpy frames(movie, &QMovie::frameChanged);
  TResourceModule::AnimateLoader(image, true);
  EXPECT_EQ(movie->state(), QMovie::Running);
  // Frames advance on a timer, so the event loop has to run. wait() runs it and returns at the
  // next frameChanged, or gives false after five seconds.
  EXPECT_TRUE(frames.wait(5000));
  TResourceModule::AnimateLoader(image, false);
  // NotRunning rather than Paused: switching the animation off has to stop the movie.
  EXPECT_EQ(movie->state(), QMovie::NotRunning);

  // A still picture is left alone.
  QLabel still;
  still.setPixmap(module.ilIcons16().Pixmap(0));
  // A label showing a pixmap has no movie, so AnimateLoader must cope with a null movie and must
  // not create one.
  TResourceModule::AnimateLoader(still, true);
  EXPECT_EQ(still.movie(), nullptr);
}

TEST(ResourceModuleContents, PrintPreviewsAndRichTextStyle) {
  TResourceModule module;
  for (const char* name : {"printpreview1", "printpreview2", "printpreview3", "printpreview4"})
    EXPECT_FALSE(module.PrintPreview(name).isNull()) << name;
  // An unknown name gives a null picture, not an exception, unlike the lookups in a resource
  // group.
  EXPECT_TRUE(module.PrintPreview("printpreview5").isNull());
  EXPECT_NE(module.PrintPreview("printpreview1").toImage(), module.PrintPreview("printpreview2").toImage());

  const TRichViewStyle& style = module.rvStyleGlobal;
  EXPECT_EQ(style.Color, QColor(Qt::white));
  EXPECT_EQ(style.HoverColor, QColor(0xDD, 0x69, 0x00));
  EXPECT_EQ(style.JumpCursor, 101);
  EXPECT_FALSE(style.FullRedraw);
  struct Expected {
    int size;
    QColor color;
    bool bold, italic, underline;
  };
  // Rows are matched to TextStyles by position, so the order matters as much as the values. Row 1,
  // for example, is size 16, black and bold. The font name is only required to be non-empty.
  const Expected expected[8] = {{10, Qt::black, false, false, false}, {16, Qt::black, true, false, false},
                                {12, QColor(0, 0, 0x80), true, false, false}, {12, QColor(0x80, 0, 0), false, true, false},
                                {10, QColor(0, 0, 0xFF), false, false, true}, {12, QColor(0, 0, 0xFF), false, true, true},
                                {4, QColor(0, 0, 0x80), false, false, false}, {10, QColor(0xFF, 0, 0), false, false, false}};
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const TRichTextStyle& s = style.TextStyles[i];
    EXPECT_EQ(s.Size, expected[i].size);
    EXPECT_EQ(s.Color, expected[i].color);
    EXPECT_EQ(s.Bold, expected[i].bold);
    EXPECT_EQ(s.Italic, expected[i].italic);
    EXPECT_EQ(s.Underline, expected[i].underline);
    EXPECT_FALSE(s.FontName.isEmpty());
  }
}

TEST(ResourceModuleUnicode, DataFilesFoundThroughTheEngineAndTablesFilled) {
  const fontengine::TqvcResourceGroupInline& group = fontengine::UnicodeDataResources();
  struct Case {
    const char* name;
    const char* starts;
  };
  // The first two rows name the same file in different case, and both must find it. An empty
  // second field means that only the size is checked.
  for (const Case& c : {Case{"unicodedata.txt", "0000;<control>"}, Case{"UnicodeData.txt", "0000;<control>"},
                        Case{"Blocks.txt", ""}, Case{"Scripts.txt", ""}, Case{"ArabicShaping.txt", ""},
                        Case{"ompl.txt", ""}}) {
    SCOPED_TRACE(c.name);
    TMemoryStream stream;
    group.SaveResourceToStream(c.name, stream);
    // Fatal because the next line reads 14 bytes straight from the stream's memory. 14 is also the
    // exact length of "0000;<control>".
    ASSERT_GT(stream.GetSize(), 1000);
    const std::string head(reinterpret_cast<const char*>(stream.Memory()), 14);
    if (*c.starts != '\0') {
      EXPECT_EQ(head, c.starts);
    }
  }
  // The module isn't used by name afterwards. It is built here so that its loading of the Unicode
  // data comes before the names are counted.
  TResourceModule module;
  EXPECT_GT(fontengine::UnicodeNames().Count(), 30000);
}

// --- stored forms --------------------------------------------------------------

TEST(ResourceInline, StoredDataRoundTripsAndDamagedDataReadsAsCorrupt) {
  TqvcResourceInline source;
  // The explicit length of 16 keeps the zero bytes at both ends. Together with 0xFF they show that
  // the data is stored as raw bytes and not as text.
  source.FqvcResource.MemoryStream = QByteArray("\x00\x01\xFFGIF89a bytes\x00", 16);
  const QByteArray data = source.WriteData();
  // The stored form opens with a length byte of 63 and a 63-byte banner, so the resource bytes
  // begin at offset 64 and run to the end with no size of their own.
  ASSERT_EQ(static_cast<unsigned char>(data[0]), 63);
  EXPECT_TRUE(data.mid(1, 63).startsWith("QvcResourceInline v1.0"));
  EXPECT_TRUE(data.mid(1, 63).contains("Quorvane"));
  EXPECT_EQ(data.mid(64), source.FqvcResource.MemoryStream);

  TqvcResourceInline copy;
  copy.ReadData(data);
  EXPECT_EQ(copy.FqvcResource.MemoryStream, source.FqvcResource.MemoryStream);

  struct Case {
    const char* name;
    QByteArray data;
  };
  QByteArray noMaker = data;
  // Both words have eight letters, so the banner keeps its length and only the check for the maker
  // can reject the data.
  noMaker.replace("Quorvane", "Elsewhen");
  for (const Case& c : {Case{"empty", {}}, Case{"banner cut short", data.left(40)}, Case{"no maker", noMaker},
                        Case{"length only", data.left(1)}}) {
    SCOPED_TRACE(c.name);
    TqvcResourceInline damaged;
    // Old content shows that a failed read replaces what was there with the corrupt text instead
    // of leaving it in place.
    damaged.FqvcResource.MemoryStream = "old";
    damaged.ReadData(c.data);
    EXPECT_EQ(damaged.FqvcResource.MemoryStream, CorruptText());
  }

  // A banner alone holds an empty resource; assigning appends.
  TqvcResourceInline empty;
  // Exactly 64 bytes is a complete banner with nothing behind it, which is valid, while the
  // 40-byte cut above is damage.
  empty.ReadData(data.left(64));
  EXPECT_TRUE(empty.FqvcResource.MemoryStream.isEmpty());
  empty.Assign(source.FqvcResource);
  empty.Assign(source.FqvcResource);
  EXPECT_EQ(empty.FqvcResource.MemoryStream, source.FqvcResource.MemoryStream + source.FqvcResource.MemoryStream);
}

// The entries cover plain text, a resource without any bytes, and 3000 repeated characters that
// compress well. BuildImage packs them into the single block that the lookups search.
std::vector<TqvcResourceEntry> SampleEntries() {
  return {{"Blocks.txt", "C:\\data\\Blocks.txt", QByteArray("0000..007F; Basic Latin\n")},
          {"UnicodeData.txt", "C:\\data\\UnicodeData.txt", QByteArray("0041;LATIN CAPITAL LETTER A;Lu\n")},
          {"empty.bin", "", QByteArray()},
          {"ompl.txt", "ompl.txt", QByteArray(3000, 'x')}};
}

TEST(ResourceGroupInline, StoredDataRoundTripsAndLookupsIgnoreCase) {
  TqvcResourceGroup source;
  source.GroupImage = TqvcResourceGroup::BuildImage(SampleEntries());
  const QByteArray data = source.WriteData();
  ASSERT_EQ(static_cast<unsigned char>(data[0]), 63);
  EXPECT_TRUE(data.mid(1, 63).startsWith("QvcResourceGroupInline v1.0"));
  // In a group, the banner is followed by the size of the unpacked image in four bytes, low byte
  // first, and then the compressed image from offset 68. Comparing two of the size bytes is enough
  // here, as the sample image stays well below 65536 bytes.
  EXPECT_EQ(static_cast<uint32_t>(static_cast<unsigned char>(data[64]) | static_cast<unsigned char>(data[65]) << 8),
            static_cast<uint32_t>(source.GroupImage.size()));
  EXPECT_EQ(static_cast<unsigned char>(data[68]), 0x78) << "a zlib header";

  TqvcResourceGroup group;
  group.ReadData(data);
  ASSERT_EQ(group.GroupImage, source.GroupImage);
  // Old content again: each successful lookup must replace the output, not append to it.
  QByteArray out = "stale";
  group.SaveResourceToStream("unicodedata.txt", out);
  EXPECT_EQ(out, QByteArray("0041;LATIN CAPITAL LETTER A;Lu\n"));
  group.SaveResourceToStream("OMPL.TXT", out);
  EXPECT_EQ(out, QByteArray(3000, 'x'));
  // An entry that exists but has no bytes clears the output without an exception. That is how a
  // caller tells it from a missing name, which throws.
  group.SaveResourceToStream("empty.bin", out);
  EXPECT_TRUE(out.isEmpty());
  try {
    group.SaveResourceToStream("Scripts.txt", out);
    FAIL() << "no such entry";
  } catch (const EResourceModuleException& e) {
    // The message repeats the name as the caller wrote it.
    EXPECT_STREQ(e.what(), "Resource Scripts.txt not found.");
  }
  EXPECT_TRUE(out.isEmpty());

  // An empty group stores the banner alone and reads back empty.
  TqvcResourceGroup none;
  // An empty image is stored as the length byte and banner only, 1 + 63 bytes, with no size field
  // and no compressed block.
  EXPECT_EQ(none.WriteData().size(), 64);
  // The group still holds the sample image here, so this read must also clear the earlier content.
  group.ReadData(none.WriteData());
  EXPECT_TRUE(group.GroupImage.isEmpty());
  EXPECT_THROW(group.SaveResourceToStream("Blocks.txt", out), EResourceModuleException);

  // Damaged stored data: every lookup then finds nothing.
  QByteArray noMaker = data;
  noMaker.replace("Quorvane", "Elsewhen");
  QByteArray hugeClaim = data;
  hugeClaim[64] = hugeClaim[65] = hugeClaim[66] = hugeClaim[67] = '\xFF';
  // In turn: a wrong maker, a size field cut after two of its four bytes, a compressed block
  // missing its last three bytes, and a claimed size with all bits set. The corrupt text then
  // becomes the group image, and a lookup must search even that without finding an entry.
  for (const QByteArray& damaged : {noMaker, data.left(66), data.left(data.size() - 3), hugeClaim}) {
    group.ReadData(damaged);
    EXPECT_EQ(group.GroupImage, CorruptText());
    EXPECT_THROW(group.SaveResourceToStream("Blocks.txt", out), EResourceModuleException);
  }
}

TEST(ResourceGroupInline, TruncatedAndMutatedDataIsRefusedWithoutCrashing) {
  TqvcResourceGroup source;
  source.GroupImage = TqvcResourceGroup::BuildImage(SampleEntries());
  const QByteArray data = source.WriteData();
  // A lookup on damaged data may succeed or throw EResourceModuleException, but any other
  // exception fails the test. On success the output can't be larger than the image it came from,
  // and on failure it must stay empty. The content isn't compared, since a changed byte may lie
  // inside an entry.
  const auto probe = [](const TqvcResourceGroup& aGroup) {
    for (const char* name : {"Blocks.txt", "unicodedata.txt", "empty.bin", "ompl.txt"}) {
      QByteArray out;
      try {
        aGroup.SaveResourceToStream(name, out);
        EXPECT_LE(out.size(), aGroup.GroupImage.size());
      } catch (const EResourceModuleException&) {
        EXPECT_TRUE(out.isEmpty());
      }
    }
  };
  for (qsizetype n = 0; n < data.size(); ++n) {
    TqvcResourceGroup group;
    group.ReadData(data.left(n));
    probe(group);
    TqvcResourceInline inl;
    // The inline reader gets the same cut data. No result is expected of it beyond returning
    // normally.
    inl.ReadData(data.left(n));
  }
  // Directories cut anywhere or with any byte changed: lookups stay inside the image.
  for (qsizetype n = 0; n < source.GroupImage.size(); ++n) {
    TqvcResourceGroup group;
    // Setting the image directly skips the banner and decompression, so the damage reaches the
    // directory search itself.
    group.GroupImage = source.GroupImage.left(n);
    probe(group);
  }
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(20261218);
  for (int round = 0; round < 3000; ++round) {
    TqvcResourceGroup group;
    QByteArray image = source.GroupImage;
    QByteArray stored = data;
    for (int k = 0; k < 3; ++k) {
      // These changes stay within the first 120 bytes of the image, while those to the stored form
      // may fall anywhere, including the banner and the size field. The image is probed directly,
      // the stored form through ReadData.
      image[static_cast<qsizetype>(random() % 120)] = static_cast<char>(random());
      stored[static_cast<qsizetype>(random() % stored.size())] = static_cast<char>(random());
    }
    group.GroupImage = image;
    probe(group);
    group.ReadData(stored);
    probe(group);
  }
}

} // namespace resources_test
} // namespace
} // namespace qv::datamodule
