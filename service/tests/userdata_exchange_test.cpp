// The user data exchange file: the exact text the writer produces (checked
// by xmllint as well), what the reader makes of every form a file may take,
// and that a document never makes the reader look anywhere else.
#include "foundation/rtl/stream.h"
#include "service/lettermill/userdatamanager/xml.h"
#include "service/tests/vault_fixture.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace userdata_exchange_test {

// Binary mode writes the bytes as given and truncation drops any earlier content, so a planted
// file holds exactly the text a test passed.
void WriteFile(const fs::path& aPath, const std::string& aText) {
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out << aText;
}

// A document with the given FontItems body, in the layout's frame.
std::string Document(const std::string& aItems, const std::string& aHead = "<Version>2</Version>") {
  // aHead lands inside the section ahead of FontItems. Passing "" for it therefore gives a
  // document with no Version at all, and passing other elements replaces the default Version
  // unless they bring their own.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DATA><GlyphwardenData>" + aHead + "<FontItems>" + aItems +
         "</FontItems></GlyphwardenData></DATA>\n";
}

TEST(FontDataExchanger, WritesExactlyTheLayoutLinesWithBomAndCrlf) {
  TFontDataExchanger out;
  // The arguments do not follow the order of the UID: after the note come modified, size,
  // signature and index, while the UID holds signature, size, modified and index. So 70000
  // (0x11170) becomes the second part, 65536 (0x10000) the third, and the signature -1 is written
  // as its 32-bit pattern FFFFFFFF.
  out.AddFontExportData(11, "Ignored Full Name", "Serif,sans", 5, "a <b> & \"c\" 'd'\nsecond line", 65536, 70000, -1, 2);
  // The edge values of the writer: empty texts still produce their elements, a negative rating
  // keeps its sign, and an index of five hex digits is written whole, because four digits are the
  // least width of that part and not a limit.
  out.AddFontExportData(12, "", "", -7, "", 0, 0, 0x12345678, 0x1ABCD);
  // Compared byte for byte, so indentation, element order and line ends all count. The LF inside
  // the first note comes out as CR LF, and its second line has no indentation, since added spaces
  // would become part of the note.
  const std::string expected =
      "\xEF\xBB\xBF"
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<DATA>\r\n"
      "  <GlyphwardenData>\r\n"
      "      <Version>2</Version>\r\n"
      "      <Name></Name>\r\n"
      "      <FontItems>\r\n"
      "        <FontItem>\r\n"
      "          <UID>FFFFFFFF-00011170-00010000-0002</UID>\r\n"
      "          <Note>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;\r\nsecond line</Note>\r\n"
      "          <Rating>5</Rating>\r\n"
      "          <Tags>Serif,sans</Tags>\r\n"
      "        </FontItem>\r\n"
      "        <FontItem>\r\n"
      "          <UID>12345678-00000000-00000000-1ABCD</UID>\r\n"
      "          <Note></Note>\r\n"
      "          <Rating>-7</Rating>\r\n"
      "          <Tags></Tags>\r\n"
      "        </FontItem>\r\n"
      "      </FontItems>\r\n"
      "  </GlyphwardenData>\r\n"
      "</DATA>\r\n";
  EXPECT_EQ(out.SaveToString(), expected);

  const fs::path file = testing::ScratchDir("exchange") / "export.xml";
  out.SaveToFile(file.string());
  EXPECT_EQ(testing::ReadAll(file), expected);
  // Starting at -1 means that a run which never sets the status cannot pass for a success.
  int status = -1;
  testing::RunProgram({"xmllint", "--noout", file.string()}, &status);
  EXPECT_EQ(status, 0) << "xmllint refused the file";

  // Read back: the same values, the note's LF now CR LF.
  TFontDataExchanger in;
  in.LoadFromFile(file.string());
  EXPECT_EQ(in.Version, 2);
  // A fatal check, since the lines below index the list and would read past its end if an item
  // were missing.
  ASSERT_EQ(in.FontDataList().size(), 2u);
  const TFontDataItem& a = *in.FontDataList()[0];
  EXPECT_EQ(a.Sig2, -1);
  EXPECT_EQ(a.Size, 70000);
  EXPECT_EQ(a.Modified, 65536);
  EXPECT_EQ(a.FileIndex, 2);
  EXPECT_EQ(a.Comment, "a <b> & \"c\" 'd'\r\nsecond line");
  EXPECT_EQ(a.Rating, 5);
  EXPECT_EQ(a.Tags, "Serif,sans");
  EXPECT_EQ(a.FontId, 0);  // not carried
  EXPECT_EQ(a.FullFontName, "");
  EXPECT_EQ(in.FontDataList()[1]->FileIndex, 0x1ABCD);
  EXPECT_EQ(in.FontDataList()[1]->Rating, -7);
}

// Each case holds a single font item and lists, after its text, the version, note and tags
// expected from it. A document without a Version element reads as version 1.
TEST(FontDataExchanger, ReadsWhatOtherWritersMayProduce) {
  struct Case {
    const char* what;
    std::string text;
    int32_t version;
    std::string comment;
    std::string tags;
  };
  // Entity names are case-sensitive, so &LT; is not the predefined &lt;. Piece by piece,
  // "&nbsp;x&LT;&amp;y;" gives "nbsp", "x", "LT", "&" and the plain text "y;". Inside CDATA
  // nothing is decoded, which is why "&amp;" survives there as five characters.
  const Case cases[] = {
      {"no Version element", Document("<FontItem><Note>n</Note></FontItem>", ""), 1, "n", ""},
      {"names in any case", "<data><GLYPHWARDENDATA><version>3</version><fontitems><FONTITEM><nOtE>x</nOtE>"
                            "<TAGS>t</TAGS></FONTITEM></fontitems></GLYPHWARDENDATA></data>",
       3, "x", "t"},
      {"bare LF, CR LF and CR in a note", Document("<FontItem><Note>a\nb\r\nc\rd</Note></FontItem>"), 2,
       "a\r\nb\r\nc\r\nd", ""},
      {"character references and CDATA",
       Document("<FontItem><Note>&#233;&#x263A;<![CDATA[<raw & &amp;>]]></Note></FontItem>"), 2,
       "\xC3\xA9\xE2\x98\xBA<raw & &amp;>", ""},
      {"unknown entities read as their names", Document("<FontItem><Note>&nbsp;x&LT;&amp;y;</Note></FontItem>"), 2,
       "nbspxLT&y;", ""},
      {"a whitespace-only note is kept", Document("<FontItem><Note>  </Note></FontItem>"), 2, "  ", ""},
      {"other top-level and section elements are skipped",
       "<DATA><Other><Foo/></Other><GlyphwardenData><FontItems><Junk/><FontItem><Tags>a</Tags></FontItem>"
       "</FontItems></GlyphwardenData></DATA>",
       1, "", "a"},
  };
  for (const Case& c : cases) {
    // A new exchanger for each case keeps items or a version from the case before out of the
    // result.
    TFontDataExchanger in;
    ASSERT_NO_THROW(in.LoadFromString(c.text)) << c.what;
    EXPECT_EQ(in.Version, c.version) << c.what;
    ASSERT_EQ(in.FontDataList().size(), 1u) << c.what;
    EXPECT_EQ(in.FontDataList()[0]->Comment, c.comment) << c.what;
    EXPECT_EQ(in.FontDataList()[0]->Tags, c.tags) << c.what;
  }
}

// SetUID reports no error for a bad UID; the parts it cannot read are zero. The importer thus gets
// an item whatever the text was, and the table fixes which parts survive.
TEST(FontDataExchanger, UidPartsThatAreMissingOrNotHexReadAsZero) {
  struct Case {
    const char* uid;
    int32_t sig, size, modified, index;
  };
  // A part before the last counts only if a "-" follows it: in "12-34-56" the 56 has none, so
  // Modified stays 0. The last part is all the remaining text, which is why "4-5" fails as a
  // whole. A part that is not hex does not stop the later ones: "zz-10-10-10" gives 0 and then
  // 0x10, which is 16, three times.
  const Case cases[] = {
      {"FFFFFFFF-00011170-00010000-0002", -1, 70000, 65536, 2},
      {"ffffffff-11170-10000-2", -1, 70000, 65536, 2},
      {"12-34", 0x12, 0, 0, 0},  // no third "-": Size and the rest stay 0
      {"12-34-56", 0x12, 0x34, 0, 0},
      {"-12-34-56", 0, 0, 0, 0},  // a "-" at the start is no separator
      {"zz-10-10-10", 0, 16, 16, 16},
      {"1-2-3-4-5", 1, 2, 3, 0},  // "4-5" is no number
      {"", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // SetUID is tried on a new item each time, so a value left by the previous case cannot be
    // taken for a parsed one.
    TFontDataItem item;
    item.SetUID(c.uid);
    EXPECT_EQ(item.Sig2, c.sig) << c.uid;
    EXPECT_EQ(item.Size, c.size) << c.uid;
    EXPECT_EQ(item.Modified, c.modified) << c.uid;
    EXPECT_EQ(item.FileIndex, c.index) << c.uid;
  }
}

TEST(FontDataExchanger, NameIsCutTo32CharactersThenTrimmed) {
  TFontDataExchanger in;
  // Two spaces and thirty letters fill the 32 characters, so the cut takes off the ten spaces
  // behind them and the trim the two in front, leaving the thirty letters.
  in.LoadFromString(Document("", "<Name>  " + std::string(30, 'N') + "          </Name>"));
  EXPECT_EQ(in.Name, std::string(30, 'N'));
  // The same exchanger is loaded again, so this also shows that a second load replaces the name of
  // the first. Of the 40 letters 32 remain.
  in.LoadFromString(Document("", "<Name>" + std::string(40, 'M') + "</Name>"));
  EXPECT_EQ(in.Name, std::string(32, 'M'));
}

// Strictness depends on the place. Unknown elements beside the section or directly in FontItems
// are skipped, as the test of other writers shows, but within a FontItem or the section itself
// they fail the load, as does a number that does not parse.
TEST(FontDataExchanger, MalformedFilesFailTheWholeLoad) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // empty: any message
  };
  const Case cases[] = {
      {"an extra element in a FontItem", Document("<FontItem><Note>a</Note><Foundry>x</Foundry></FontItem>"),
       "Unknown attribute <Foundry>."},
      {"an extra element in the section", Document("", "<Version>2</Version><Owner/>"), "Unknown attribute <Owner>."},
      {"a Rating that is no number", Document("<FontItem><Rating>five</Rating></FontItem>"),
       "'five' is not a valid integer value"},
      {"a Version that is no number", Document("", "<Version>2.0</Version>"), "'2.0' is not a valid integer value"},
      {"not well-formed", "<DATA><GlyphwardenData></DATA>", ""},
      {"no document", "", ""},
  };
  for (const Case& c : cases) {
    TFontDataExchanger in;
    try {
      in.LoadFromString(c.text);
      // Reached only if the load did not throw. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Exception& e) {
      // The two cases without a message only require that some Exception is thrown, because their
      // wording is not fixed here.
      if (!c.message.empty()) {
        EXPECT_EQ(e.Message(), c.message) << c.what;
      }
    }
  }
}

TEST(FontDataExchanger, BytesThatAreNotUtf8AreRefusedNotReplaced) {
  struct Case {
    const char* what;
    std::string text;
  };
  // The multi-byte cases have the right bit layout but forbidden values: C0 AF would decode to
  // 0x2F, ED A0 80 to 0xD800 and F4 90 80 80 to 0x110000. The literal "\xFF" "b" is split because
  // a hex escape would otherwise take in the b as a further digit. The UTF-16 text needs its
  // explicit length of 16, since it contains zero bytes.
  const Case cases[] = {
      {"a byte that never starts a character", Document("<FontItem><Note>a\xFF" "b</Note></FontItem>")},
      {"a lead byte without its continuation", Document("<FontItem><Note>\xE2\x82</Note></FontItem>")},
      {"an overlong form of the slash", Document("<FontItem><Tags>\xC0\xAF</Tags></FontItem>")},
      {"an encoded surrogate", Document("<FontItem><Note>\xED\xA0\x80</Note></FontItem>")},
      {"a value above U+10FFFF", Document("<FontItem><Note>\xF4\x90\x80\x80</Note></FontItem>")},
      {"a truncated character at the very end", Document("") + "\xF0\x9F\x98"},
      {"Latin-1 text that says so",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><DATA><GlyphwardenData><FontItems><FontItem>"
       "<Note>caf\xE9</Note></FontItem></FontItems></GlyphwardenData></DATA>"},
      {"UTF-16 with its byte-order mark", std::string("\xFF\xFE<\0D\0A\0T\0A\0/\0>\0", 16)},
  };
  for (const Case& c : cases) {
    TFontDataExchanger in;
    try {
      in.LoadFromString(c.text);
      ADD_FAILURE() << c.what << ": read";
    } catch (const EFontDataExchangerException& e) {
      // Only the fixed part of the message is compared. The Latin-1 case must end here too:
      // declaring another encoding does not make the reader convert it.
      EXPECT_NE(e.Message().find("is not valid UTF-8 text"), std::string::npos) << c.what << ": " << e.Message();
    }
    // A refused load leaves no items behind, so a caller never sees half of a file.
    EXPECT_TRUE(in.FontDataList().empty()) << c.what;
  }
  // Every well-formed character is read as it stands, from one to four bytes.
  TFontDataExchanger in;
  // The leading byte-order mark is accepted and does not reach the note. The last character is
  // U+FFFD, the replacement character itself, which is valid when the file really contains it.
  in.LoadFromString("\xEF\xBB\xBF" + Document("<FontItem><Note>a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD</Note>"
                                                 "</FontItem>"));
  ASSERT_EQ(in.FontDataList().size(), 1u);
  EXPECT_EQ(in.FontDataList()[0]->Comment, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

// The limit counts UTF-16 units and not bytes: 4096 accents take 8192 bytes and fit, while a
// character beyond the BMP counts as two, so 2048 of them fill the note.
TEST(FontDataExchanger, NotesAreHeldTo4096CharactersEachLineBreakCountingOnce) {
  std::string accents;  // two bytes, one character each
  for (int i = 0; i < 4096; ++i)
    accents += "\xC3\xA9";
  std::string smileys;  // four bytes, two characters each
  for (int i = 0; i < 2048; ++i)
    smileys += "\xF0\x9F\x98\x80";
  std::string lines;  // 4096 characters with its 48 line breaks each counted once
  for (int i = 0; i < 48; ++i)
    lines += std::string(84, 'x') + "\r\n";
  // Each of the 48 lines counts 84 letters and one break, 85 in all, which makes 4080; the 16
  // letters added here bring the note to exactly 4096, although it takes 4144 bytes.
  lines += std::string(4096 - 48 * 85, 'y');
  struct Case {
    const char* what;
    std::string note;
    bool fits;
  };
  const Case cases[] = {
      {"4096 characters of two bytes", accents, true},
      {"2048 characters beyond the BMP", smileys, true},
      {"4096 characters with CR LF line breaks", lines, true},
      {"4097 characters", accents + "a", false},
      {"one pair more beyond the BMP", smileys + "\xF0\x9F\x98\x80", false},
      {"one line break more", lines + "\n", false},
      {"a megabyte", std::string(1 << 20, 'n'), false},
  };
  for (const Case& c : cases) {
    TFontDataExchanger in;
    // The long note sits in the second item, behind a short one, so the number in the error
    // message is shown to count items from 1.
    const std::string text = Document("<FontItem><Note>x</Note></FontItem><FontItem><Note>" + c.note + "</Note></FontItem>");
    if (c.fits) {
      ASSERT_NO_THROW(in.LoadFromString(text)) << c.what;
      ASSERT_EQ(in.FontDataList().size(), 2u) << c.what;
      // The note can be compared with its source unchanged because its line breaks are CR LF
      // already; a bare LF would come back as CR LF.
      EXPECT_EQ(in.FontDataList()[1]->Comment, c.note) << c.what;
      continue;
    }
    try {
      in.LoadFromString(text);
      ADD_FAILURE() << c.what << ": read";
    } catch (const EFontDataExchangerException& e) {
      EXPECT_EQ(e.Message(), "The note of font item 2 is longer than 4096 characters.") << c.what;
    }
  }
}

TEST(FontDataExchanger, AFileLargerThanTheBoundIsRefusedAndAnAbortEndsReading) {
  const fs::path file = testing::ScratchDir("bound") / "data.xml";
  TFontDataExchanger out;
  out.AddFontExportData(1, "", "t", 1, "n", 1, 1, 1, 0);
  out.SaveToFile(file.string());
  // The bound is taken from the file as written, so the two loads below test the limit to the
  // byte: the exact size is read and one byte less is refused.
  const auto size = static_cast<int64_t>(fs::file_size(file));
  TFontDataExchanger in;
  in.LoadFromFile(file.string(), size);  // exactly the bound
  EXPECT_EQ(in.FontDataList().size(), 1u);
  TFontDataExchanger refused;
  try {
    refused.LoadFromFile(file.string(), size - 1);
    ADD_FAILURE() << "read beyond the bound";
  } catch (const EFontDataExchangerException& e) {
    EXPECT_EQ(e.Message(), "The file \"" + file.string() + "\" is larger than the largest import allowed (" +
                               std::to_string(size - 1) + " bytes).");
  }
  EXPECT_TRUE(refused.FontDataList().empty());

  // The exchanger is given the address of this flag, so the flag is declared first and outlives
  // it. The load before the flag is set shows that attaching it alone stops nothing; the same file
  // then fails once it is true.
  std::atomic<bool> abort{false};
  TFontDataExchanger stopped;
  stopped.SetAbortFlag(&abort);
  stopped.LoadFromFile(file.string());
  abort = true;
  try {
    stopped.LoadFromFile(file.string());
    ADD_FAILURE() << "read although aborted";
  } catch (const EFontDataExchangerException& e) {
    EXPECT_EQ(e.Message(), "Reading was cancelled.");
  }
}

TEST(FontDataExchanger, ADoctypeNeverMakesTheReaderLookElsewhere) {
  const fs::path dir = testing::ScratchDir("entities");
  const fs::path secret = dir / "secret.txt";
  WriteFile(secret, "SECRET-CONTENT");
  // Three kinds of entity: x names an external file, y has an inline value, and the parameter
  // entity p is referenced inside the DOCTYPE, where a resolving parser would fetch the file
  // before it met any element.
  const std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE DATA [\n"
      "  <!ENTITY x SYSTEM \"file://" + secret.string() + "\">\n"
      "  <!ENTITY y \"expanded\">\n"
      "  <!ENTITY % p SYSTEM \"file://" + secret.string() + "\"> %p;\n"
      "]>\n"
      "<DATA><GlyphwardenData><FontItems><FontItem><UID>1-2-3-4</UID><Note>&x;</Note><Tags>&y;</Tags>"
      "</FontItem></FontItems></GlyphwardenData></DATA>\n";
  const fs::path file = dir / "entities.xml";
  WriteFile(file, text);
  TFontDataExchanger in;
  in.LoadFromFile(file.string());
  ASSERT_EQ(in.FontDataList().size(), 1u);
  // The references read as their bare names, so neither the content of the other file nor the
  // inline value "expanded" reaches an item, while the rest of the document is read normally.
  EXPECT_EQ(in.FontDataList()[0]->Comment, "x");
  EXPECT_EQ(in.FontDataList()[0]->Tags, "y");
  EXPECT_EQ(in.FontDataList()[0]->Sig2, 1);
}

TEST(FontDataExchanger, WritingFollowsNoFinalLinkAndTouchesNoOtherKindOfFile) {
  const fs::path dir = testing::ScratchDir("writing");
  TFontDataExchanger out;
  out.AddFontExportData(1, "", "t", 1, "n", 1, 1, 1, 0);

  // A link at the name: refused, and its target stays as it was.
  const fs::path target = dir / "target.txt";
  WriteFile(target, "untouched");
  fs::create_symlink(target, dir / "link.xml");
  try {
    out.SaveToFile((dir / "link.xml").string());
    ADD_FAILURE() << "wrote through a link";
  } catch (const EFCreateError& e) {
    // The error has to name the link that was asked for.
    EXPECT_NE(e.Message().find((dir / "link.xml").string()), std::string::npos) << e.Message();
  }
  EXPECT_EQ(testing::ReadAll(target), "untouched");

  // A FIFO or a folder at the name: refused at once, nothing waits.
  ASSERT_EQ(::mkfifo((dir / "fifo.xml").c_str(), 0600), 0);
  // Opening a FIFO for writing normally blocks until a reader appears, and opening one for reading
  // until a writer does. Nothing holds the other end here, so code that waited would hang the
  // test.
  EXPECT_THROW(out.SaveToFile((dir / "fifo.xml").string()), EFCreateError);
  fs::create_directory(dir / "folder.xml");
  EXPECT_THROW(out.SaveToFile((dir / "folder.xml").string()), EFCreateError);
  TFontDataExchanger in;
  EXPECT_THROW(in.LoadFromFile((dir / "fifo.xml").string()), EFOpenError);
  EXPECT_THROW(in.LoadFromFile((dir / "missing.xml").string()), EFOpenError);

  // An existing file is replaced whole, a longer one too.
  const fs::path file = dir / "data.xml";
  // Far longer than the export that follows, so writing over it without cutting it would leave a
  // tail of x behind and the comparison would fail.
  WriteFile(file, std::string(100000, 'x'));
  out.SaveToFile(file.string());
  EXPECT_EQ(testing::ReadAll(file), out.SaveToString());

  // Assign goes through the text.
  TFontDataExchanger copy;
  copy.Assign(out);
  ASSERT_EQ(copy.FontDataList().size(), 1u);
  EXPECT_EQ(copy.FontDataList()[0]->Tags, "t");
  TMemoryStream stream;
  out.SaveToStream(stream);
  // Writing leaves the position behind the last byte, so the stream is rewound for the load to
  // start at the first.
  stream.SetPosition(0);
  TFontDataExchanger fromStream;
  fromStream.LoadFromStream(stream);
  EXPECT_EQ(fromStream.FontDataList().size(), 1u);
}

} // namespace userdata_exchange_test
} // namespace
} // namespace qv
