// Format recognition, the class factories, the findings list and reading
// whole files.
#include "foundation/rtl/stream.h"
#include "platform/codepage.h"
#include "platform/locale.h"
#include "service/filesystem/memoryfile.h"
#include "service/fontformatinformation.h"
#include "service/fontformats.h"
#include "service/fontformats/opentype.h"
#include "service/fontformats/postscript.h"
#include "service/fontformats/raster.h"
#include "service/fontformats/truetype.h"
#include "service/fontformats/ttcollection.h"
#include "service/sfntfont/tables.h"
#include "service/sfntfont/tables/head.h"
#include "service/tests/font_fixtures.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {
namespace fontformats_test {

using namespace qv;
using namespace qv::fixtures;

// Asks the format list about a stream over the bytes. The stream must be back at position 0
// afterwards, because ReadFont goes on to load from the same stream. For an empty string the
// stream gets the address of a dummy byte with a size of 0.
TFontFormatClassRef Recognise(const std::string& aBytes) {
  const uint8_t none = 0;
  TPointerStream stream(aBytes.empty() ? &none : reinterpret_cast<const uint8_t*>(aBytes.data()),
                        static_cast<uint32_t>(aBytes.size()));
  TFontFormatClassRef format = TFontFormats::FindSuitableFormat(stream);
  EXPECT_EQ(stream.Position(), 0);
  return format;
}

// Fills up with zeros to the wanted size, so that a short signature reaches the length a format
// asks for; a longer head would be cut to that size.
std::string Padded(std::string aHead, size_t aSize) {
  aHead.resize(aSize, '\0');
  return aHead;
}

// A factory of its own for the registry's rules, so that the service's
// registrations stay untouched.
struct Widget {
  virtual ~Widget() = default;
  virtual std::string Kind() const = 0;
};
struct Gear : Widget {
  std::string Kind() const override { return "gear"; }
};
struct WidgetClass {
  // A plain function pointer, which the lambdas below convert to because they capture nothing.
  std::unique_ptr<Widget> (*Create)();
};
const WidgetClass kGear{[]() -> std::unique_ptr<Widget> { return std::make_unique<Gear>(); }};
// Creates nothing; it serves as a second class with an address of its own, since the factory tells
// classes apart by pointer.
const WidgetClass kOther{[]() -> std::unique_ptr<Widget> { return nullptr; }};

class TWidgets : public TClassFactory<TWidgets, const WidgetClass*, Widget> {
public:
  // The step CreateInstance relies on to turn a registered class into an object. TBareWidgets
  // leaves it out, and creating from that factory raises the message checked in ClassFactoryRules.
  static std::unique_ptr<Widget> DoCreateInstance(const WidgetClass* aClass) { return aClass->Create(); }
};
class TBareWidgets : public TClassFactory<TBareWidgets, const WidgetClass*, Widget> {};

template <class F>
std::string RaisedBy(F aCall) {
  // Returns the message instead of letting the exception out, so one comparison covers both the
  // raising and the text. An exception of another type passes through and fails the test.
  try {
    aCall();
  } catch (const EClassFactoryException& e) {
    return e.Message();
  }
  return "nothing raised";
}

TEST(FontFormats, RecognisedByContentInRegistrationOrder) {
  const std::string pfm = PfmParts().Build();
  // The sizes mark the limits: a TrueType signature needs 50 bytes and is refused with 49, while
  // "MZ" is enough with its 2. An outline file is not recognised without its metrics file, which
  // is why the pair is entered through the .pfm.
  struct Case {
    const char* name;
    std::string bytes;
    TFontFormatClassRef format;
  } cases[] = {
      {"TrueType", Padded(std::string("\0\1\0\0", 4), 50), &TTrueTypeFont::Class},
      {"49 bytes of TrueType", Padded(std::string("\0\1\0\0", 4), 49), nullptr},
      {"OTTO", Padded("OTTO", 50), &TOpenTypeFont::Class},
      {"TOOT", Padded("TOOT", 50), &TOpenTypeFont::Class},
      {"collection", Padded("ttcf", 50), &TTrueTypeCollection::Class},
      {"metrics file", pfm, &TPostScriptFont::Class},
      {"outline file alone", Pfb(Type1Header()), nullptr},
      {"executable of 2 bytes", "MZ", &TRasterFont::Class},
      {"one byte", "M", nullptr},
      {"nothing", "", nullptr},
      {"text", Padded("hello", 200), nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Recognise(c.bytes), c.format) << c.name;

  // Compares the whole list as "name=class" texts, so a changed order, a changed extension or an
  // additional registration shows up here.
  std::vector<std::string> names;
  for (const auto& [name, cls] : TFontFormats::Items())
    names.push_back(name + "=" + cls->ClassName);
  EXPECT_EQ(names, (std::vector<std::string>{".ttf=TTrueTypeFont", ".pfm=TPostScriptFont", ".otf=TOpenTypeFont",
                                             ".ttc=TTrueTypeCollection", "|=TRasterFont"}));
}

TEST(FontFormats, OfficialExtensions) {
  EXPECT_TRUE(TTrueTypeFont::IsKnownFileExtension(".otf"));
  // The TrueType check is sensitive to case, while the PostScript check accepts ".PfM".
  EXPECT_FALSE(TTrueTypeFont::IsKnownFileExtension(".TTF"));
  EXPECT_TRUE(TOpenTypeFont::IsKnownFileExtension(".ttf"));
  EXPECT_TRUE(TTrueTypeCollection::IsKnownFileExtension(".otc"));
  EXPECT_FALSE(TTrueTypeCollection::IsKnownFileExtension(".ttf"));
  EXPECT_TRUE(TPostScriptFont::IsKnownFileExtension(".PfM"));
  EXPECT_FALSE(TPostScriptFont::IsKnownFileExtension(".pfb"));
  EXPECT_TRUE(TRasterFont::IsKnownFileExtension(".fon"));
}

TEST(FontFormats, FactoriesByName) {
  // Names compare without case in the format factory, with case in the table factory.
  EXPECT_EQ(TFontFormats::FindClassType(".TTF"), &TTrueTypeFont::Class);
  EXPECT_EQ(RaisedBy([] { TFontFormats::RegisterClass(".ttf", &TTrueTypeFont::Class); }),
            "RegisterClass: Class already registered \".ttf\"");
  EXPECT_EQ(TFontFormats::CreateInstance(".TTC")->ClassName(), "TTrueTypeCollection");
  EXPECT_TRUE(TSFNTTables::Registered("head"));
  EXPECT_FALSE(TSFNTTables::Registered("HEAD"));
  TFontIntegrity integrity;
  EXPECT_EQ(TSFNTTables::CreateInstance("head", integrity)->GetSignature(), TagNumber("head"));
  // A new information object has a weight of -1, which stands for unknown until a font has been
  // extracted.
  EXPECT_EQ(TFontFormatInformationFactory::CreateInstance("TTrueTypeFont")->fWeight, -1);
}

TEST(FontFormats, ClassFactoryRules) {
  // Starts from an empty factory: the messages that follow are those for no entries at all. Once
  // something is registered, an unknown name gets the different "not registered" message checked
  // further down.
  TWidgets::UnRegisterAll();
  EXPECT_FALSE(TWidgets::Registered("gear"));
  EXPECT_EQ(RaisedBy([] { TWidgets::FindClassType("gear"); }), "FindClassType: Empty factory, cannot create instance");
  EXPECT_EQ(RaisedBy([] { TWidgets::UnRegisterClass("gear"); }), "UnRegisterClass: Empty factory, cannot unregister");
  EXPECT_EQ(RaisedBy([] { TWidgets::UnRegisterClass(&kGear); }), "UnRegisterClass: Empty factory, cannot unregister");
  EXPECT_EQ(RaisedBy([] { TWidgets::RegisteredClasses(nullptr); }),
            "RegisteredClasses: Cannot store registered classes into a nil pointer");

  TWidgets::RegisterClass({"gear", "cog", "wheel"}, &kGear);
  TWidgets::RegisterClass("other", &kOther);
  EXPECT_EQ(TWidgets::CreateInstance("COG")->Kind(), "gear");
  EXPECT_EQ(RaisedBy([] { TWidgets::FindClassType("spring"); }), "FindClassType: Class not registered \"spring\"");
  EXPECT_EQ(RaisedBy([] { TWidgets::UnRegisterClass("spring"); }),
            "UnRegisterClass: Class not registered, cannot unregister");
  // The stale entry must be gone afterwards: three names of kGear and one of kOther make 4
  // entries, where appending would give 5.
  TWidgets::Entries entries{{"stale", nullptr}};
  TWidgets::RegisteredClasses(&entries);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3].first, "other");

  // Removing a class removes all its names; the list goes with the last entry.
  TWidgets::UnRegisterClass(&kGear);
  EXPECT_FALSE(TWidgets::Registered(&kGear));
  // Removing a class that is no longer registered passes silently here, as "other" still keeps the
  // factory from being empty; an unknown name raised in the same situation. After the next line
  // the factory is empty and removal by class raises too.
  TWidgets::UnRegisterClass(&kGear);
  TWidgets::UnRegisterClass("other");
  EXPECT_EQ(RaisedBy([] { TWidgets::UnRegisterClass(&kOther); }), "UnRegisterClass: Empty factory, cannot unregister");

  TBareWidgets::RegisterClass("gear", &kGear);
  EXPECT_EQ(RaisedBy([] { TBareWidgets::CreateInstance("gear"); }),
            "DoCreateInstance: Implement DoCreateInstance in the descendant class");
  TBareWidgets::UnRegisterAll();
}

TEST(FontFormats, FindingsList) {
  TFontIntegrity list;
  EXPECT_EQ(list.GetIssues(), "");
  EXPECT_EQ(list.GetLastIssue(), "");
  // The tag is formatted as a number: k, e, r, n are 6B, 65, 72, 6E, so the text holds 0x6B65726E.
  // The precision of 5 is a minimum and does not shorten the 8 digits, and they come out in upper
  // case.
  list.AddIssue("Table 0x%.5x has a size of 0 bytes", {TagNumber("kern")}, itWarning);
  list.AddIssue("just so", itInfo);
  EXPECT_FALSE(list.ContainsErrors());
  EXPECT_TRUE(list.ContainsWarnings());
  try {
    // The error is stored before it is raised, which is why the broken entry is in the list read
    // below. FAIL leaves the test function if nothing is raised.
    list.AddIssue("broken", itError);
    FAIL() << "an error must raise";
  } catch (const EFontIntegrityException& e) {
    EXPECT_EQ(e.Message(), "broken");
  }
  EXPECT_EQ(list.GetIssues(), "[W] Table 0x6B65726E has a size of 0 bytes\r\n[I] just so\r\n[E] broken");
  EXPECT_EQ(list.GetLastIssue(), "[E] broken");
  EXPECT_EQ(list.ErrorCode(), recIntegrityError);

  TFontIntegrity target;
  // Gives the target an error with a code of its own before the copy. CopyTo then moves rather
  // than copies: the source ends up with 0 entries and the target with 1 + 3 = 4. The target keeps
  // recZeroByteFile although the source carried recIntegrityError.
  EXPECT_THROW(target.AddIssue("Filesize is 0 bytes", itError, recZeroByteFile), EFontIntegrityException);
  list.CopyTo(target);
  EXPECT_EQ(list.GetIssueCount(), 0);
  EXPECT_EQ(target.GetIssueCount(), 4);
  EXPECT_EQ(target.GetLastIssue(), "[E] broken");
  EXPECT_EQ(target.ErrorCode(), recZeroByteFile);
  EXPECT_TRUE(target.ContainsWarnings());
  target.Clear();
  EXPECT_FALSE(target.ContainsErrors());
  EXPECT_EQ(target.GetIssueCount(), 0);
}

TEST(FontFormats, WholeFilesAndStreams) {
  // QUORVANE_ROOT must be set here, as a path cannot be made from a null pointer.
  const std::filesystem::path dir = std::filesystem::path(std::getenv("QUORVANE_ROOT")) / "fonts-in-test";
  std::filesystem::create_directories(dir);
  const std::string font = TrueTypeParts().Build();
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read below. The next line leaves a file of 0 bytes in the same way.
  std::ofstream(dir / "a.ttf", std::ios::binary) << font;
  std::ofstream(dir / "empty.ttf", std::ios::binary);

  TMemoryFile file;
  ASSERT_TRUE(file.LoadFromFile((dir / "a.ttf").string()));
  EXPECT_EQ(file.Size(), font.size());
  // A failed load does not keep the earlier font: an empty file returns false and leaves size 0
  // and no memory.
  EXPECT_FALSE(file.LoadFromFile((dir / "empty.ttf").string()));
  EXPECT_EQ(file.Size(), 0u);
  EXPECT_EQ(file.Memory(), nullptr);
  EXPECT_FALSE(file.LoadFromFile((dir / "missing.ttf").string()));

  // A missing file loads nothing and finds nothing.
  TTrueTypeFont missing;
  missing.LoadFromFile((dir / "missing.ttf").string(), 0, {lfCharacterCount});
  EXPECT_EQ(missing.Integrity().GetIssueCount(), 0);
  EXPECT_EQ(missing.fTables.Count(), 0);

  TTrueTypeFont fromFile;
  fromFile.LoadFromFile((dir / "a.ttf").string(), 0, {lfCharacterCount});
  EXPECT_EQ(fromFile.fTables.Count(), 8);
  // A file stream is copied; its position is where reading starts.
  TFileStream stream((dir / "a.ttf").string(), fmOpenRead);
  TTrueTypeFont fromStream;
  // Loads without the character count flag; the table directory is read all the same, with the 8
  // tables found through the file.
  fromStream.LoadFromStream(stream, 0, TFontFormatLoadFlags{});
  EXPECT_EQ(fromStream.fTables.Count(), 8);
  fromStream.Clear();
  EXPECT_EQ(fromStream.fTables.Count(), 0);
}

TEST(FontFormats, CodePagesAndLocales) {
  std::string text;
  EXPECT_TRUE(platform::CodePageToUtf8(10000, "\x8A", text));
  EXPECT_EQ(text, "\xC3\xA4");  // a with diaeresis
  EXPECT_TRUE(platform::CodePageToUtf8(936, "\xC4\xE3\xBA\xC3", text));
  EXPECT_EQ(text, "\xE4\xBD\xA0\xE5\xA5\xBD");
  // The byte 0x80 becomes the euro sign, as in Windows-1252.
  EXPECT_TRUE(platform::CodePageToUtf8(platform::CP_ACP, "\x80", text));
  EXPECT_EQ(text, "\xE2\x82\xAC");
  // 0xC4 opens a two-byte character in this code page, so alone it is incomplete. The call fails
  // and also empties the output, which still held the euro sign.
  EXPECT_FALSE(platform::CodePageToUtf8(936, "\xC4", text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(platform::CodePageToUtf8(12345, "a", text));
  EXPECT_TRUE(platform::CodePageToUtf8(10001, "\x82\xa0", text));  // Japanese
  EXPECT_EQ(text, "\xE3\x81\x82");

  // The part after the dot or the @ does not count. A known language with a country lacking its
  // own entry falls back to the language's main one, so fr_LU gives 1036, French of France. "C"
  // counts as US English, and an unknown language gives 0.
  EXPECT_EQ(platform::LocaleNameToLCID("en_US.UTF-8"), 1033);
  EXPECT_EQ(platform::LocaleNameToLCID("de_DE@euro"), 1031);
  EXPECT_EQ(platform::LocaleNameToLCID("en_GB"), 2057);
  EXPECT_EQ(platform::LocaleNameToLCID("fr_LU"), 1036);
  EXPECT_EQ(platform::LocaleNameToLCID("C"), 1033);
  EXPECT_EQ(platform::LocaleNameToLCID("xx_YY"), 0);
}

} // namespace fontformats_test
} // namespace
