/*
 * Checks how translation files are parsed, escaped and looked up, how plural forms are chosen, and
 * how a folder of such files becomes a list of languages. The parsing tests pass bytes straight to
 * TTranslation, while the folder tests write real files into a scratch directory and load them
 * through TTranslations. Text beyond ASCII is expected back as UTF-8, written out as bytes. The
 * comparison with gettext runs python3 and needs it at /usr/bin/python3.
 */
#include "foundation/ncl/translation.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace {
namespace translation_test {

using namespace qv;
namespace fs = std::filesystem;

// Removes what an earlier run left behind, since a stray file would change what the folder tests
// load.
fs::path FreshFolder(const char* aName) {
  fs::path dir = qv::testing::ScratchDir(aName);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The stream is a temporary that closes at the end of the statement, so the file is complete
// before anything loads it. Binary mode writes the UTF-16 bytes as given.
void WriteFile(const fs::path& aPath, const std::string& aBytes) {
  std::ofstream(aPath, std::ios::binary) << aBytes;
}

TTranslation Parse(const std::string& aText) {
  TTranslation translation;
  translation.LoadFromBytes(aText);
  return translation;
}

TEST(TranslationFile, GrammarOfEntries) {
  // One text holds all the cases, with mixed line endings and no line break after the last entry.
  // The literals for the escape test are split because a hex escape takes in all hex digits that
  // follow: without the gap, the d after \x01 would become part of the number.
  const TTranslation t = Parse(
      "\xEF\xBB\xBF"
      "_meta.locale = \"de\";\r\n"
      "_meta.language = \"Deutsch\";\n"
      "_meta.pluralforms = \"form3e\";\n"
      "Forms.Main.btnOK.Hint = \"Say \\\"yes\\\"\\n\";\n"
      "   // Forms.Main.Commented = \"no\";\n"
      "; Forms.Main.Semicolon = \"no\";\n"
      "# Forms.Main.Hash = \"no\";\n"
      "/* Forms.Main.Block = \"no\"; */\n"
      "Forms.Main.NoSemicolon = \"text\"\n"
      "Forms.Main.Short = \";\n"
      "Forms.Main.Empty = \"\";\n"
      "= \"no key\";\n"
      "Snippets.Warning.Hint = \"snippet text\";\n"
      "Forms.Main.cbx.Items[2] = \"two\";\n"
      "Forms.Main.cbx.Items[0] = \"zero\";\n"
      "Forms.Main.cbx.Items[1] = \"one\";\n"
      "Forms.Main.lv.Columns[0] = \"Name\";\n"
      "Forms.Main.edt.TextPrompt = \"Search\";\n"
      "Forms.Main.lbl = \"first\";\n"
      "Forms.Main.lbl.Text = \"second = with equals\";\n"
      "Forms.Main.esc = \"a\\qb\\t\\\\c\x01" "d\\\xC3\xA9" "e\";\n"
      "NumberSnippets.Files.Forms[0] = \"%d file\";\n"
      "NumberSnippets.Files.Forms[1] = \"%d files\";\n"
      "NumberSnippets.Files.Hint = \"kept whole\";\n"
      "Globals.btnCancel = \"Abbrechen\";");
  // The byte order mark in front must not become part of the first key, or no locale would be
  // found.
  EXPECT_EQ(t.Lang(), "de");
  EXPECT_EQ(t.Description(), "Deutsch (de)");
  // Form3e shows that the name was read from the file, as an unknown name would give Form2a.
  EXPECT_EQ(t.PluralForms(), TPluralForms::Form3e);

  const TDetailedTranslationItem* ok = t.FindTranslation("Forms.Main.btnOK");
  ASSERT_NE(ok, nullptr);
  // The escape \n in a file comes back as a carriage return and a line feed.
  EXPECT_EQ(ok->Hint(), "Say \"yes\"\r\n");
  EXPECT_TRUE(ok->Has(TItemPropertyType::Hint));
  // Setting one property does not mark another as present, so a caller can tell a missing text
  // from a given one.
  EXPECT_FALSE(ok->Has(TItemPropertyType::Text));

  // The first four are commented out, each with a different mark and one of them indented.
  // NoSemicolon lacks the end of an entry, and Short has a single quote that cannot both open and
  // close the text.
  for (const char* ignored : {"Forms.Main.Commented", "Forms.Main.Semicolon", "Forms.Main.Hash", "Forms.Main.Block",
                              "Forms.Main.NoSemicolon", "Forms.Main.Short"})
    EXPECT_EQ(t.FindTranslation(ignored), nullptr) << ignored;
  ASSERT_NE(t.FindTranslation("Forms.Main.Empty"), nullptr);
  EXPECT_EQ(t.FindTranslation("Forms.Main.Empty")->Text(), "");

  // A snippet key never loses its last segment.
  ASSERT_NE(t.FindTranslation("Snippets.Warning.Hint"), nullptr);
  EXPECT_EQ(t.FindTranslation("Snippets.Warning.Hint")->Text(), "snippet text");
  // Hint would be cut off as a property name in a form key. Here it stays part of the key, so no
  // shorter entry comes into being.
  EXPECT_EQ(t.FindTranslation("Snippets.Warning"), nullptr);

  // Items come in line order; the number in brackets is not read.
  EXPECT_EQ(t.FindTranslation("Forms.Main.cbx")->Items(), (std::vector<std::string>{"two", "zero", "one"}));
  EXPECT_EQ(t.FindTranslation("Forms.Main.lv")->Columns(), std::vector<std::string>{"Name"});
  EXPECT_EQ(t.FindTranslation("Forms.Main.edt")->TextPrompt(), "Search");
  // A key without a property name sets the text, just as .Text does, so the second line replaces
  // the first. Only the first equals sign divides key from text.
  EXPECT_EQ(t.FindTranslation("Forms.Main.lbl")->Text(), "second = with equals");
  // Unknown escapes give nothing, control characters are dropped.
  EXPECT_EQ(t.FindTranslation("Forms.Main.esc")->Text(), "ab\t\\cde");
  // The Forms[n] lines are gathered as the items of the shortened key. Any other ending, such as
  // Hint, keeps its full key, as the next check shows.
  EXPECT_EQ(t.FindTranslation("NumberSnippets.Files")->Items(), (std::vector<std::string>{"%d file", "%d files"}));
  ASSERT_NE(t.FindTranslation("NumberSnippets.Files.Hint"), nullptr);

  // Element lookup with the "Globals." fallback.
  EXPECT_EQ(t.FindTranslation("Forms.Main", "btnCancel")->Text(), "Abbrechen");
  EXPECT_EQ(t.FindTranslation("", "btnCancel")->Text(), "Abbrechen");
  // Compares pointers: the lookup by form and element reaches the same entry as the full key.
  EXPECT_EQ(t.FindTranslation("Forms.Main", "btnOK"), ok);
  EXPECT_EQ(t.FindTranslation("Forms.Main", "missing"), nullptr);
}

TEST(TranslationFile, ByteOrderMarksDecideTheEncoding) {
  const std::u16string text = u"_meta.locale = \"ru\";\r\nForms.Main.lbl = \"\u0424\u0430\u0439\u043B\";";
  std::string le = "\xFF\xFE";
  std::string be = "\xFE\xFF";
  // Builds the same text in both byte orders. U+0424 becomes 24 04 in the first and 04 24 in the
  // second, and both must load as the UTF-8 bytes D0 A4.
  for (char16_t unit : text) {
    le += static_cast<char>(unit & 0xFF);
    le += static_cast<char>(unit >> 8);
    be += static_cast<char>(unit >> 8);
    be += static_cast<char>(unit & 0xFF);
  }
  for (const std::string& bytes : {le, be}) {
    const TTranslation t = Parse(bytes);
    EXPECT_EQ(t.Lang(), "ru");
    ASSERT_NE(t.FindTranslation("Forms.Main.lbl"), nullptr);
    EXPECT_EQ(t.FindTranslation("Forms.Main.lbl")->Text(), "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB");
  }
  // Cut inside a code unit: refused with its reason, the entries loaded before stay.
  TTranslation t = Parse("_meta.locale = \"de\";\nForms.Main.lbl = \"x\";");
  try {
    // Dropping one byte leaves half of the final semicolon. The second argument is the name that
    // appears in the message.
    t.LoadFromBytes(le.substr(0, le.size() - 1), "lang.ru");
    FAIL() << "a truncated file was accepted";
  } catch (const ETranslation& e) {
    EXPECT_STREQ(e.what(), "Translation file lang.ru is truncated: its UTF-16 text ends inside a character");
  }
  // Still de and not ru, although the refused file had a readable locale line: a failed load
  // changes nothing.
  EXPECT_EQ(t.Lang(), "de");
  EXPECT_NE(t.FindTranslation("Forms.Main.lbl"), nullptr);
}

TEST(TranslationFile, EscapingRoundTrips) {
  struct Case {
    std::string text;
    std::string escaped;
    std::string loaded;  // what a file with the escaped text gives back
  };
  // The trip is not exact for every text: a lone line feed comes back as a full line break, while
  // a break at the end and tabs are lost when escaping.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"say \"hi\" \\ there", "say \\\"hi\\\" \\\\ there", "say \"hi\" \\ there"},
      {"two\r\nlines", "two\\nlines", "two\r\nlines"},
      {"lf\nonly", "lf\\nonly", "lf\r\nonly"},
      {"blank\r\n\r\nline", "blank\\n\\nline", "blank\r\n\r\nline"},
      {"last break\r\n", "last break", "last break"},
      {"tab\tdropped", "tabdropped", "tabdropped"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeTranslationText(c.text), c.escaped) << c.text;
    std::string key;
    std::string back;
    // Wraps the escaped text as a file line, so an unescaped quote or break would show up here.
    ASSERT_TRUE(ParseTranslationLine("K = \"" + c.escaped + "\";", key, back));
    EXPECT_EQ(back, c.loaded) << c.text;
  }
}

TEST(TranslationFile, PluralFamiliesOfTheTable) {
  struct Case {
    TPluralForms forms;
    std::vector<std::pair<int64_t, int>> expected;
  };
  // Each pair is a count and the index expected for it. In Form3e 21 gives 0 because it ends in 1,
  // but 111 gives 2 because its last two digits are 11. In Form6 103 counts as 3 and gives 3, 111
  // counts as 11 and gives 4, while 100 to 102 fall through to 5.
  const Case cases[] = {
      {TPluralForms::Form3e, {{1, 0}, {21, 0}, {101, 0}, {2, 1}, {3, 1}, {4, 1}, {22, 1},
                              {0, 2}, {5, 2}, {11, 2}, {12, 2}, {14, 2}, {111, 2}}},
      {TPluralForms::Form6, {{100, 5}, {101, 5}, {102, 5}, {111, 4}, {103, 3}, {0, 0}, {1, 1}, {2, 2}}},
      {TPluralForms::Form2b, {{0, 0}, {1, 0}, {2, 1}}},
      {TPluralForms::Form2a, {{0, 1}, {1, 0}, {2, 1}}},
      {TPluralForms::Form1, {{0, 0}, {1, 0}, {7, 0}}},
  };
  for (const Case& c : cases)
    for (const auto& [n, index] : c.expected)
      EXPECT_EQ(PluralFormIndex(c.forms, n), index) << PluralFormsName(c.forms) << " n=" << n;
  // A negative count has no form, so callers must expect -1 and not use the result as an index
  // unchecked.
  EXPECT_EQ(PluralFormIndex(TPluralForms::Form6, -1), -1);
  EXPECT_EQ(PluralFormsFromName("form4"), TPluralForms::Form4);
  // An unknown name falls back to Form2a, which uses the first form for 1 only.
  EXPECT_EQ(PluralFormsFromName("klingon"), TPluralForms::Form2a);
  EXPECT_EQ(PluralFormCount(TPluralForms::Form3g), 3);
}

// Each family written as a gettext plural expression and evaluated by
// python's own parser of such expressions, for every count up to 10000.
TEST(TranslationFile, PluralFamiliesEqualGettextExpressions) {
  // The order matters: the rules are passed to python in this order, and its output is read back
  // one line per rule.
  const std::pair<TPluralForms, const char*> rules[] = {
      {TPluralForms::Form1, "0"},
      {TPluralForms::Form2a, "n != 1"},
      {TPluralForms::Form2b, "n > 1"},
      {TPluralForms::Form3a, "n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2"},
      {TPluralForms::Form3b, "n==1 ? 0 : n==2 ? 1 : 2"},
      {TPluralForms::Form3c, "n==1 ? 0 : (n==0 || (n%100 >= 1 && n%100 <= 19)) ? 1 : 2"},
      {TPluralForms::Form3d, "n%10==1 && n%100!=11 ? 0 : n%10>=2 && (n%100<10 || n%100>=20) ? 1 : 2"},
      {TPluralForms::Form3e, "n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2"},
      {TPluralForms::Form3f, "n==1 ? 0 : n>=2 && n<=4 ? 1 : 2"},
      {TPluralForms::Form3g, "n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2"},
      {TPluralForms::Form4, "n%100==1 ? 0 : n%100==2 ? 1 : n%100==3 || n%100==4 ? 2 : 3"},
      {TPluralForms::Form6, "n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5"},
  };
  // With -c, the arguments after the script are in sys.argv from index 1 on. Each rule prints one
  // line of 10001 numbers, for the counts 0 to 10000.
  std::vector<std::string> args = {"/usr/bin/python3", "-c",
                                   "import gettext, sys\n"
                                   "for rule in sys.argv[1:]:\n"
                                   "    f = gettext.c2py(rule)\n"
                                   "    print(' '.join(str(f(n)) for n in range(10001)))\n"};
  for (const auto& rule : rules)
    args.push_back(rule.second);
  std::istringstream out(qv::testing::RunProgram(args));
  for (const auto& [forms, rule] : rules) {
    std::string line;
    // Stops here with the rule's text if python failed or printed too few lines.
    ASSERT_TRUE(std::getline(out, line)) << rule;
    std::istringstream values(line);
    int mismatches = 0;
    for (int64_t n = 0; n <= 10000; ++n) {
      // If the line is too short, the read leaves -1 in place, which no rule gives, so the gap
      // shows as a mismatch.
      int expected = -1;
      values >> expected;
      // The counter rises only on a mismatch, so at most three are printed for each rule instead
      // of thousands.
      if (PluralFormIndex(forms, n) != expected && ++mismatches <= 3)
        ADD_FAILURE() << PluralFormsName(forms) << " n=" << n << " gives " << PluralFormIndex(forms, n)
                      << ", gettext " << expected;
    }
  }
}

TEST(TranslationFile, KeysHashWithFnv1aOverUtf16) {
  // Reference: 32-bit FNV-1a over "Forms.Main".encode("utf-16-le") in python.
  EXPECT_EQ(TFnv1aUtf16Hash{}("Forms.Main"), 1069531597u);
}

TEST(TranslationList, EmptyFolderGivesAutoAndEnglish) {
  TTranslations list;
  list.LoadFolder(FreshFolder("translations-empty").string(), "fr");
  ASSERT_EQ(list.Count(), 2u);
  // Both entries exist without any file. The first stands for the system language and shows the
  // locale passed to LoadFolder.
  EXPECT_EQ(list.Items(0).Lang(), "auto");
  EXPECT_EQ(list.Items(0).Description(), "System language (fr)");
  EXPECT_EQ(list.Items(1).Lang(), "en");
  EXPECT_EQ(list.Items(1).Description(), "English (en)");
  list.LoadFolder("", "de");
  // Loading again replaces the list instead of adding to it.
  EXPECT_EQ(list.Count(), 2u);
}

TEST(TranslationList, FolderLoading) {
  const fs::path dir = FreshFolder("translations-folder");
  // English has four entries and is the measure for progress: the de file with one entry reaches
  // 0.25, the de-AT file with two 0.5. The _meta lines do not count.
  WriteFile(dir / "lang.en", "_meta.locale = \"en\";\n_meta.language = \"English\";\nA = \"a\";\nB = \"b\";\n"
                             "C = \"c\";\nD = \"d\";");
  WriteFile(dir / "lang.de", "_meta.locale = \"de\";\n_meta.language = \"Deutsch\";\nA = \"a\";");
  WriteFile(dir / "lang.de-AT", "_meta.locale = \"de-AT\";\n_meta.language = \"Oesterreich\";\nA = \"a\";\nB = \"b\";");
  WriteFile(dir / "lang.de-AT2", "_meta.locale = \"de-AT\";\n_meta.language = \"Zweites\";");
  WriteFile(dir / "lang.de2", "_meta.locale = \"de\";\n_meta.language = \"Deutsch zwei\";");
  WriteFile(dir / "lang.none", "A = \"no locale\";");
  // The length is given because the text contains zero bytes, at which it would otherwise end. The
  // seven bytes are the byte order mark, two full characters and half of a third.
  WriteFile(dir / "lang.cut", std::string("\xFF\xFE_\0m\0e", 7));
  // Neither this file, whose name does not begin with lang., nor the folder created below appears
  // in the list or among the refused.
  WriteFile(dir / "todo.fr", "_meta.locale = \"fr\";");
  fs::create_directory(dir / "lang.folder");

  TTranslations list;
  std::vector<std::string> refused;
  // A bad file does not stop the loading: its message goes into refused and the others are still
  // read.
  list.LoadFolder(dir.string(), "de", &refused);
  std::vector<std::string> order;
  for (size_t i = 0; i < list.Count(); ++i)
    order.push_back(list.Items(i).Description());
  // The second de-AT file is left out, both de files stay, sorted by description.
  EXPECT_EQ(order, (std::vector<std::string>{"System language (de)", "Deutsch (de)", "Deutsch zwei (de)",
                                             "English (en)", "Oesterreich (de-AT)"}));
  EXPECT_EQ(list.FindByLanguage("de")->Description(), "Deutsch (de)");
  // Only the language part is compared, so de-AT finds the first German entry, not the Austrian
  // one.
  EXPECT_EQ(list.FindByLanguage("de-AT")->Description(), "Deutsch (de)");
  EXPECT_EQ(list.FindByCountry("de-AT")->Description(), "Oesterreich (de-AT)");
  // A locale without a country finds nothing here, even though two de files are loaded.
  EXPECT_EQ(list.FindByCountry("de"), nullptr);
  EXPECT_DOUBLE_EQ(list.FindByCountry("de-AT")->Progress(), 0.5);
  EXPECT_DOUBLE_EQ(list.FindByLanguage("de")->Progress(), 0.25);
  EXPECT_DOUBLE_EQ(list.FindByLanguage("en")->Progress(), 1.0);
  // The test does not depend on the order in which the files were read. After sorting, lang.cut
  // comes before lang.none.
  std::sort(refused.begin(), refused.end());
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0], "Translation file " + (dir / "lang.cut").string() +
                            " is truncated: its UTF-16 text ends inside a character");
  EXPECT_EQ(refused[1], "Translation file " + (dir / "lang.none").string() + " declares no locale");
}

TEST(TranslationList, UserLocaleFromTheEnvironment) {
  // A null pointer means that the variable is not set at all.
  struct Env {
    const char* all;
    const char* messages;
    const char* lang;
    const char* expected;
  };
  // LC_ALL wins over LC_MESSAGES, and that over LANG. The encoding and the part after @ are cut
  // off and the underscore becomes a hyphen, so pt_BR.UTF-8@latin gives pt-BR. The C locale and a
  // bare environment both give en.
  const Env cases[] = {
      {nullptr, nullptr, "fr_CA.UTF-8", "fr-CA"},
      {nullptr, "pt_BR.UTF-8@latin", "de_DE.UTF-8", "pt-BR"},
      {"sr_RS@latin", "pt_BR", "de_DE", "sr-RS"},
      {nullptr, nullptr, "C.UTF-8", "en"},
      {nullptr, nullptr, nullptr, "en"},
      {"", nullptr, "nl_BE", "nl-BE"},
  };
  // Puts the environment back when the test ends, so later tests in this process see the old
  // values. The texts are copied because the pointer from getenv may not survive a later setenv,
  // and an empty optional marks a variable that was not set.
  struct Saved {
    std::vector<std::pair<const char*, std::optional<std::string>>> values;
    Saved() {
      for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        values.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      }
    }
    ~Saved() {
      for (const auto& [name, value] : values)
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
  } saved;
  const auto set = [](const char* aName, const char* aValue) {
    if (aValue)
      ::setenv(aName, aValue, 1);
    else
      ::unsetenv(aName);
  };
  for (const Env& c : cases) {
    set("LC_ALL", c.all);
    set("LC_MESSAGES", c.messages);
    set("LANG", c.lang);
    EXPECT_EQ(GetUserDefaultLocaleName(), c.expected);
  }
  // Gives the part before the hyphen, or the whole name if there is none.
  EXPECT_EQ(LanguagePart("pt-BR"), "pt");
  EXPECT_EQ(LanguagePart("de"), "de");
}

} // namespace translation_test
} // namespace
