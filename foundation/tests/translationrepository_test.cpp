/*
 * Takes a translation repository through its working cycle: texts are collected from described
 * components, saved to and merged from an XML master file, and written out as language files,
 * pending lists and overflow reports. Many tests start from Populate, which gives them the same
 * elements, languages and states, and then compare whole output files or single entries found
 * through Property. Expected file texts are exact, so a change in order, escaping or line ends
 * shows up as a failure. Tests that use the disk each have a folder of their own, emptied at the
 * start, because a file that must not appear counts as much as one that must.
 */
#include "foundation/ncl/translationrepository.h"
#include "testing/child_process.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>

namespace {
namespace translationrepository_test {

using namespace qv;
namespace fs = std::filesystem;

// Deletes what an earlier run left before creating the folder again; otherwise a stale file could
// satisfy or break the checks on which files exist. Two tests must not share a name, as the later
// one would wipe the other's files.
fs::path FreshFolder(const std::string& aName) {
  fs::path dir = qv::testing::ScratchDir(aName.c_str());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Reads in binary, so line ends and bytes above 127 are compared as stored. A file that cannot be
// opened reads as an empty string, not as an error.
std::string ReadFile(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any file already there. The stream is a temporary that closes at the end of the
// statement, so the bytes can be read back as soon as the call returns.
void WriteFile(const fs::path& aPath, const std::string& aBytes) { std::ofstream(aPath, std::ios::binary) << aBytes; }

// What a component reports about itself in one recording. The tests fill it by position and leave
// off trailing fields, so inserting or reordering members would silently change what they report.
struct Reported {
  std::string text;
  std::string hint;
  std::vector<std::string> items;
  std::vector<std::string> columns;
  int width = 0;
  int height = 0;
  bool wordWrap = false;
};

// Turns the plain description into the properties that Collect takes. Text and hint are handed
// over even when empty, while size, word wrap and items are added only when set.
TLocalizationProperties Properties(const Reported& aReported) {
  TLocalizationProperties properties;
  // A width of 0 stands for no reported size. The scale of 1.0 keeps the numbers as they are: 75 x
  // 25 is recorded as 75 x 25.
  if (aReported.width > 0)
    properties.AddSize(1.0f, static_cast<float>(aReported.width), static_cast<float>(aReported.height));
  if (aReported.wordWrap)
    properties.AddWordWrap();
  properties.AddText(aReported.text);
  properties.AddHint(aReported.hint);
  if (!aReported.items.empty())
    properties.AddItems(aReported.items);
  // Columns go in one at a time, so their order here decides their index: the first becomes
  // Columns[0].
  for (const std::string& column : aReported.columns)
    properties.AddColumn(column);
  return properties;
}

// Finds one property of one element, for reading or for adding translations, as the reference
// points into the repository. A missing element or property is reported as a failure and the test
// goes on. EXPECT is needed here because the ASSERT macros work only in functions that return
// void.
TTranslationProperty& Property(TTranslationRepository& aRepository, const std::string& aElement,
                               const std::string& aName) {
  TTranslationElement* element = aRepository.FindElement(aElement);
  EXPECT_NE(element, nullptr) << aElement;
  TTranslationProperty* property = element ? element->fProperties.FindByName(aName) : nullptr;
  EXPECT_NE(property, nullptr) << aElement << " " << aName;
  // Static, so that the reference stays valid after the return. Failed lookups all share this one
  // object, and whatever is written to it remains there for the next.
  static TTranslationProperty none;
  return property ? *property : none;
}

// A repository as a development run leaves it: English source, three
// languages, number snippets, states of every kind.
void Populate(TTranslationRepository& aRepository) {
  // Application and author are not just stored: they come back in the _meta lines that the deploy
  // and pending tests compare.
  aRepository.Application() = "Glyphwarden 3.0";
  aRepository.Author() = "Quorvane";
  TLanguages& languages = aRepository.LanguageDefinitions();
  // The Default language is the source: its texts are the collected ones and need no translation.
  // The other entries cover both included and excluded languages and different plural families.
  languages.Add({"en", "English", TPluralForms::Form2a, "", TLangSetState::Default});
  languages.Add({"de", "Deutsch", TPluralForms::Form2a, "Anna, Ben", TLangSetState::Included});
  // The empty description is deliberate input: the expected files show the language code "ar" in
  // its place.
  languages.Add({"ar", "", TPluralForms::Form6, "", TLangSetState::Included});
  languages.Add({"ru", "Russkij", TPluralForms::Form3e, "", TLangSetState::Included});
  languages.Add({"fr", "Francais", TPluralForms::Form2b, "", TLangSetState::Excluded});

  // Markup characters and quotes in one text exercise the escaping of both the XML master file and
  // the quoted language files.
  aRepository.Collect("Forms.Main", Properties({"Quorvane <&> \"Fonts\""}));
  aRepository.Collect("Forms.Main.btnOK", Properties({"&OK", "Accept \\ close", {}, {}, 75, 25}));
  // The line break has to survive as \n in the language files and come back as CR LF. The 120 x 30
  // rectangle and the word wrap are what the overflow test measures against.
  aRepository.Collect("Forms.Main.lblInfo", Properties({"Two\r\nlines", "", {}, {}, 120, 30, true}));
  // The last item is empty on purpose. It must keep its place, or the list would come back with
  // two entries instead of three.
  aRepository.Collect("Forms.Main.cbxSort", Properties({"", "Sort order", {"Name", "Size", ""}}));
  aRepository.Collect("Forms.Main.lvFonts", Properties({"", "", {}, {"Family", "Style"}}));
  aRepository.Collect("Globals.btnCancel", Properties({"Cancel"}));
  aRepository.CollectSnippet({"Saved", "Saved %s"});
  // English has two forms, but the loop further down looks up Forms[0] to Forms[5], so collecting
  // a number snippet must create all six entries.
  aRepository.CollectNumberSnippet({"Files", "%d file", "%d files"});

  for (const char* lang : {"de", "ar", "ru"})
    Property(aRepository, "Forms.Main.btnOK", "Text").fTranslations.AddSet(lang, std::string("OK-") + lang);
  // From here on only German gets translations, which leaves the same texts pending for Arabic and
  // Russian.
  Property(aRepository, "Forms.Main.btnOK", "Hint").fTranslations.AddSet("de", "Annehmen \"und\" schliessen");
  Property(aRepository, "Forms.Main.lblInfo", "Text").fTranslations.AddSet("de", "Zwei\r\nZeilen");
  Property(aRepository, "Globals.btnCancel", "Text").fTranslations.AddSet("de", "Abbrechen");
  Property(aRepository, "Forms.Main.cbxSort", "Items[1]").fTranslations.AddSet("de", "Groesse");
  // All three languages get six forms, more than German and Russian use, so the writers have
  // something to leave out. Each value names its index and language, as in "Forms[2]-ru", which
  // makes a misplaced form easy to spot.
  for (int i = 0; i < 6; ++i) {
    const std::string name = "Forms[" + std::to_string(i) + "]";
    for (const char* lang : {"de", "ar", "ru"})
      Property(aRepository, "NumberSnippets.Files", name).fTranslations.AddSet(lang, name + "-" + lang);
  }
  // The second ForceElement call with the same name must reach the same element. One unused and
  // one ignored element, both with text, show that neither state reaches the output.
  aRepository.ForceElement("Forms.Old.lblGone").fItemState = TItemState::Unused;
  aRepository.ForceElement("Forms.Old.lblGone").fProperties.ForceUsed("Text", "Gone");
  aRepository.ForceElement("Forms.Main.edtDebug").fItemState = TItemState::Ignored;
  aRepository.ForceElement("Forms.Main.edtDebug").fProperties.ForceUsed("Text", "debug");
  // No language set exists for "xx", so Deploy must write no file for it, yet the translation must
  // survive in the master file.
  Property(aRepository, "Forms.Main.btnOK", "Hint").fTranslations.AddSet("xx", "dangling");
}

// Names are matched without regard to case. A repeated recording updates the spelling, the touch
// count and the access time, but keeps the first text and size.
TEST(TranslationRepository, RecordsEachElementOnce) {
  TTranslationRepository repository;
  repository.Collect("Forms.Main.btnOK", Properties({"&OK", "Accept", {}, {}, 75, 25}));
  // Copied by value, because the second Collect updates the element this time is read from.
  const auto firstAccess = repository.FindElement("Forms.Main.btnOK")->fLastAccessed;
  repository.Collect("forms.main.BTNOK", Properties({"&Changed", "", {}, {}, 10, 10}));
  ASSERT_EQ(repository.Count(), 1u);
  const TTranslationElement& element = repository.Items(0);
  EXPECT_EQ(element.fName, "forms.main.BTNOK");
  EXPECT_EQ(element.fTouched, 2);
  // Not a strict comparison, since the clock may not advance between two calls so close together.
  EXPECT_GE(element.fLastAccessed, firstAccess);
  EXPECT_EQ(element.fWidth, 75);
  EXPECT_EQ(element.fProperties.FindByName("Text")->fText, "&OK");
  // The second recording had an empty hint, yet the first one stays Used: both happened in the
  // same repository. A hint that came from a master file is treated differently, as the shrunk
  // lists test shows.
  EXPECT_EQ(element.fProperties.FindByName("Hint")->fItemState, TItemState::Used);

  // Decorations are no texts; a size alone records nothing.
  repository.Collect("Forms.Main.btnBrowse", Properties({"...", "", {}, {}, 20, 20}));
  repository.Collect("Forms.Main.btnDrop", Properties({"\u25BE"}));
  EXPECT_EQ(repository.Count(), 1u);
}

TEST(TranslationRepository, SizesReportedAtNinetySixDotsPerInch) {
  TLocalizationProperties properties;
  // At a scale of 1.5 the width 170 becomes 113.33, recorded as 113, and the height 30 becomes
  // exactly 20.
  properties.AddSize(1.5f, 200 - 30, 30);
  EXPECT_EQ(properties.Width(), 113);
  EXPECT_EQ(properties.Height(), 20);
  EXPECT_TRUE(properties.Found().Contains(TItemPropertyType::Size));
}

// Plays two program runs joined by a master file. What the second run no longer reports must be
// kept but marked Unused, so that its translations are not lost while the deployed files leave it
// out.
TEST(TranslationRepository, ShrunkListsMarkTheirOldEntriesUnused) {
  const fs::path dir = FreshFolder("repo-shrink");
  {
    // The first run lives in its own block, so the second can know its entries only through the
    // file.
    TTranslationRepository run1;
    run1.LanguageDefinitions().Add({"en", "English", TPluralForms::Form2a, "", TLangSetState::Default});
    run1.Collect("Forms.Main.cbx", Properties({"", "tip", {"a", "b", "c"}}));
    run1.Collect("Forms.Main.lv", Properties({"", "", {}, {"One", "Two", "Three"}}));
    run1.SaveToMasterFile((dir / "master.xml").string());
  }
  TTranslationRepository run2;
  run2.LoadFromMasterFile((dir / "master.xml").string());
  // The loaded list has entries 0 to 2 and this one only 0 and 1, so Items[2] must turn Unused.
  // The empty hint retires the loaded "tip" in the same way.
  run2.Collect("Forms.Main.cbx", Properties({"", "", {"a", "b"}}));
  run2.Collect("Forms.Main.lv", Properties({"", "", {}, {"One", "Two"}}));
  EXPECT_EQ(Property(run2, "Forms.Main.cbx", "Items[1]").fItemState, TItemState::Used);
  EXPECT_EQ(Property(run2, "Forms.Main.cbx", "Items[2]").fItemState, TItemState::Unused);
  EXPECT_EQ(Property(run2, "Forms.Main.cbx", "Hint").fItemState, TItemState::Unused);
  EXPECT_EQ(Property(run2, "Forms.Main.lv", "Columns[1]").fItemState, TItemState::Used);
  EXPECT_EQ(Property(run2, "Forms.Main.lv", "Columns[2]").fItemState, TItemState::Unused);
  run2.Deploy(dir.string());
  const std::string english = ReadFile(dir / "lang.en");
  EXPECT_NE(english.find("Forms.Main.cbx.Items[1] = \"b\";"), std::string::npos);
  // Searched without an element name, so an Items[2] line from any element would fail the test.
  EXPECT_EQ(english.find("Items[2]"), std::string::npos);
  EXPECT_EQ(english.find("Columns[2]"), std::string::npos);
  EXPECT_EQ(english.find("Forms.Main.cbx.Hint"), std::string::npos);
}

TEST(TranslationRepository, DeployWritesOneFilePerLanguage) {
  const fs::path dir = FreshFolder("repo-deploy");
  TTranslationRepository repository;
  Populate(repository);
  repository.Deploy(dir.string());
  EXPECT_FALSE(fs::exists(dir / "lang.fr"));  // excluded
  EXPECT_FALSE(fs::exists(dir / "lang.xx"));  // dangling
  // The author's name set by Populate appears inside this sentence, so the text is built per
  // repository.
  const std::string contribute =
      "_meta.contribute = \"Corrections and translations into further languages are welcome: please write to the "
      "Quorvane team through the Help menu of the program (Contact us).\";\n";
  // The comparison covers the order of the lines and the missing line break at the end. The CR LF
  // in the text is written as \n, and only Forms[0] and Forms[1] appear of the six stored, as
  // German has two plural forms. There is no _meta.pluralforms line here, unlike in the Arabic
  // file.
  EXPECT_EQ(ReadFile(dir / "lang.de"),
            "_meta.for = \"Glyphwarden 3.0\";\n"
            "_meta.author = \"Quorvane\";\n"
            "_meta.contributors = \"Anna, Ben\";\n" +
                contribute +
                "_meta.language = \"Deutsch\";\n"
                "_meta.locale = \"de\";\n"
                "\n"
                "Globals.btnCancel = \"Abbrechen\";\n"
                "Forms.Main.btnOK = \"OK-de\";\n"
                "Forms.Main.btnOK.Hint = \"Annehmen \\\"und\\\" schliessen\";\n"
                "Forms.Main.cbxSort.Items[1] = \"Groesse\";\n"
                "Forms.Main.lblInfo = \"Zwei\\nZeilen\";\n"
                "NumberSnippets.Files.Forms[0] = \"Forms[0]-de\";\n"
                "NumberSnippets.Files.Forms[1] = \"Forms[1]-de\";");
  // Plural forms up to the family's count: six for form6, three for form3e.
  const std::string arabic = ReadFile(dir / "lang.ar");
  // Without contributors or a description, the language line falls back to the code, and the
  // plural family is named.
  EXPECT_NE(arabic.find("_meta.language = \"ar\";\n_meta.locale = \"ar\";\n_meta.pluralforms = \"form6\";\n\n"),
            std::string::npos);
  EXPECT_NE(arabic.find("NumberSnippets.Files.Forms[5] = \"Forms[5]-ar\";"), std::string::npos);
  const std::string russian = ReadFile(dir / "lang.ru");
  EXPECT_NE(russian.find("Forms[2]-ru"), std::string::npos);
  EXPECT_EQ(russian.find("Forms[3]"), std::string::npos);

  // The source language carries every used English text, and loads back to them.
  TTranslation english;
  english.LoadFromFile((dir / "lang.en").string());
  EXPECT_EQ(english.Lang(), "en");
  EXPECT_EQ(english.FindTranslation("Forms.Main")->Text(), "Quorvane <&> \"Fonts\"");
  EXPECT_EQ(english.FindTranslation("Forms.Main.btnOK")->Hint(), "Accept \\ close");
  // The file holds \n, and loading turns it back into CR LF.
  EXPECT_EQ(english.FindTranslation("Forms.Main.lblInfo")->Text(), "Two\r\nlines");
  EXPECT_EQ(english.FindTranslation("Forms.Main.cbxSort")->Items(), (std::vector<std::string>{"Name", "Size", ""}));
  EXPECT_EQ(english.FindTranslation("Forms.Main.lvFonts")->Columns(), (std::vector<std::string>{"Family", "Style"}));
  EXPECT_EQ(english.FindTranslation("Snippets.Saved")->Text(), "Saved %s");
  // The source language writes two forms, so the empty entries 2 to 5 do not come back as items.
  EXPECT_EQ(english.FindTranslation("NumberSnippets.Files")->Items(), (std::vector<std::string>{"%d file", "%d files"}));
  // The unused and the ignored element both have an English text, so it is their state alone that
  // keeps them out.
  EXPECT_EQ(english.FindTranslation("Forms.Old.lblGone"), nullptr);
  EXPECT_EQ(english.FindTranslation("Forms.Main.edtDebug"), nullptr);
}

// The stored translations are the same in each check and only the plural family changes, so any
// difference in the text comes from the cut at the family's count.
TEST(TranslationRepository, FormsBeyondTheFamilyAreLeftOut) {
  TTranslationRepository repository;
  repository.CollectNumberSnippet({"Tags", "%d tag", "%d tags"});
  for (int i = 0; i < 6; ++i)
    Property(repository, "NumberSnippets.Tags", "Forms[" + std::to_string(i) + "]").fTranslations.AddSet("xx", "t");
  // The language is passed straight to TranslationFileText and is never added to the repository's
  // language definitions.
  const auto file = [&](TPluralForms aForms) {
    return repository.TranslationFileText({"xx", "X", aForms, "", TLangSetState::Included});
  };
  // Four forms have the indexes 0 to 3, so Forms[3] is the last one written and Forms[4] the first
  // left out.
  EXPECT_NE(file(TPluralForms::Form4).find("NumberSnippets.Tags.Forms[3]"), std::string::npos);
  EXPECT_EQ(file(TPluralForms::Form4).find("NumberSnippets.Tags.Forms[4]"), std::string::npos);
  EXPECT_EQ(file(TPluralForms::Form3e).find("NumberSnippets.Tags.Forms[3]"), std::string::npos);
  EXPECT_NE(file(TPluralForms::Form3e).find("NumberSnippets.Tags.Forms[2]"), std::string::npos);
  EXPECT_EQ(file(TPluralForms::Form1).find("NumberSnippets.Tags.Forms[1]"), std::string::npos);
}

// Saves a populated repository, loads it into an empty one and deploys both: equal language files
// show that nothing Deploy needs was lost on the way.
TEST(TranslationRepository, MasterFileKeepsEverythingDeployNeeds) {
  const fs::path dir = FreshFolder("repo-master");
  fs::create_directories(dir / "before");
  fs::create_directories(dir / "after");
  TTranslationRepository original;
  Populate(original);
  // Deployed before saving, so these files come from the original data and not from anything read
  // back.
  original.Deploy((dir / "before").string());
  const std::string master = (dir / "master.xml").string();
  original.SaveToMasterFile(master);

  // Starts at -1, so the check below can pass only if a real exit code of 0 is stored. An
  // independent parser judges the XML here, since the repository's own reader might accept its
  // writer's mistakes.
  int code = -1;
  const std::string lint = qv::testing::RunProgram({"xmllint", "--noout", master}, &code);
  EXPECT_EQ(code, 0) << lint;

  TTranslationRepository loaded;
  loaded.LoadFromMasterFile(master);
  EXPECT_EQ(loaded.Count(), original.Count());
  EXPECT_EQ(loaded.Application(), "Glyphwarden 3.0");
  EXPECT_EQ(loaded.Version(), "1.0");
  // Both times are cut to whole seconds, so a fraction lost in the file does not count as a
  // difference.
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(loaded.CreationTimestamp()),
            std::chrono::floor<std::chrono::seconds>(original.CreationTimestamp()));
  EXPECT_EQ(loaded.FindElement("Forms.Main.lblInfo")->fWordWrap, true);
  EXPECT_EQ(loaded.FindElement("Forms.Main.edtDebug")->fItemState, TItemState::Ignored);
  EXPECT_EQ(loaded.FindElement("Forms.Old.lblGone")->fItemState, TItemState::Unused);
  // A translation into a language without a language set adds it as dangling.
  const TLanguageInfo* dangling = loaded.LanguageDefinitions().FindByLang("xx");
  ASSERT_NE(dangling, nullptr);
  EXPECT_EQ(dangling->fState, TLangSetState::Dangling);
  EXPECT_EQ(dangling->fDescription, "unknown");
  EXPECT_EQ(loaded.LanguageDefinitions().FindByLang("ar")->fPluralForms, TPluralForms::Form6);
  EXPECT_EQ(loaded.LanguageDefinitions().FindByLang("fr")->fState, TLangSetState::Excluded);

  loaded.Deploy((dir / "after").string());
  for (const char* lang : {"lang.en", "lang.de", "lang.ar", "lang.ru"})
    EXPECT_EQ(ReadFile(dir / "after" / lang), ReadFile(dir / "before" / lang)) << lang;

  // Loading merges: translations already present stay.
  Property(loaded, "Globals.btnCancel", "Text").fTranslations.ForceSet("de", "Abbruch");
  // The file still says "Abbrechen" for this text. Loading must not put it back over the newer
  // "Abbruch" already in memory.
  loaded.LoadFromMasterFile(master);
  EXPECT_EQ(Property(loaded, "Globals.btnCancel", "Text").fTranslations.FindByLang("de")->fText, "Abbruch");
}

// Each bad file is loaded over a repository that already holds one element, which must come
// through unchanged whether the file is refused with an error or passed over silently.
TEST(TranslationRepository, HostileOrForeignMasterFilesChangeNothing) {
  const fs::path dir = FreshFolder("repo-hostile");
  // The reference &x; is not declared here. In front of this text the first case puts a
  // declaration for it; used alone at the end, it has none.
  const std::string valid =
      "<data><meta/><project><items><item name=\"Forms.Main.lbl\"><properties><property><value>&x;</value>"
      "</property></properties></item></items></project></data>";
  struct Case {
    std::string text;
    std::string error;  // empty: ignored without a message
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE data [<!ENTITY x \"expanded\">]>\n" + valid,
       "declares a document type, which is not allowed"},
      {"<!DOCTYPE data SYSTEM \"file:///etc/passwd\">" + valid, "declares a document type, which is not allowed"},
      {"<data><meta><version>2", "cannot be read: Start-end tags mismatch at offset"},
      {"\xFF\xFE<\0d\0", "cannot be read"},
      {"<other><project/></other>", ""},
  };
  TTranslationRepository repository;
  // This element is the baseline: a Count other than 1 would mean that a refused file was partly
  // taken in or that it cleared the repository.
  repository.Collect("Forms.Main.kept", Properties({"kept"}));
  for (const Case& c : cases) {
    const fs::path file = dir / "master.xml";
    WriteFile(file, c.text);
    try {
      repository.LoadFromMasterFile(file.string());
      // Reached only when nothing was thrown, which is right only for the case with an empty
      // error. The handler below checks the reverse, so a wrong outcome fails on either path.
      EXPECT_TRUE(c.error.empty()) << c.text;
    } catch (const ETranslationRepository& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      EXPECT_FALSE(c.error.empty()) << e.what();
    }
    // Checked after the throwing cases too, since an error must leave nothing half loaded.
    EXPECT_EQ(repository.Count(), 1u) << c.text;
  }
  // A missing file is no error, as on a first run: an exception here would fail the test.
  repository.LoadFromMasterFile((dir / "missing.xml").string());
  // An undeclared entity stays the text it is.
  WriteFile(dir / "master.xml", valid);
  // The same data is accepted once no document type comes before it, so the refusals above were
  // due to the declaration and not to the content.
  repository.LoadFromMasterFile((dir / "master.xml").string());
  EXPECT_EQ(Property(repository, "Forms.Main.lbl", "Text").fText, "&x;");
}

TEST(TranslationRepository, ExcludesAndCompletedTranslations) {
  const fs::path dir = FreshFolder("repo-done");
  TTranslationRepository repository;
  Populate(repository);
  // Covers the accepted line forms: two comment styles, a _meta line, a name with a value, and a
  // bare name with spaces around it. Lines copied from a language file therefore work, with only
  // the name counting.
  WriteFile(dir / "excludes.txt",
            "// debugging aids\n"
            "; Forms.Main.btnOK\n"
            "_meta.locale = \"en\";\n"
            "Forms.Main.lvFonts = \"Family\";\n"
            "  Forms.Debug.lblTrace  \n");
  repository.LoadExcludesFromFile((dir / "excludes.txt").string());
  EXPECT_EQ(repository.FindElement("Forms.Main.lvFonts")->fItemState, TItemState::Ignored);
  // Populate never created this element. Excluding a name adds it as Ignored, so it is already
  // shut out before it is first recorded.
  EXPECT_EQ(repository.FindElement("Forms.Debug.lblTrace")->fItemState, TItemState::Ignored);
  // The line that names this button begins with a semicolon and is therefore a comment.
  EXPECT_EQ(repository.FindElement("Forms.Main.btnOK")->fItemState, TItemState::Used);
  // A recording does not bring an ignored element back.
  repository.Collect("Forms.Main.lvFonts", Properties({"", "", {}, {"Family"}}));
  EXPECT_EQ(repository.FindElement("Forms.Main.lvFonts")->fItemState, TItemState::Ignored);

  // A bare name stands for the Text property, while suffixes such as .Hint or .Items[0] select the
  // others. Two lines name something the repository does not have.
  WriteFile(dir / "done.ru", "_meta.locale = \"ru\";\n"
                             "Forms.Main = \"Shrifty\";\n"
                             "Forms.Main.btnOK.Hint = \"Prinyat\";\n"
                             "Forms.Main.cbxSort.Items[0] = \"Imya\";\n"
                             "Forms.Unknown.lbl = \"skipped\";\n"
                             "Forms.Main.btnOK.TextPrompt = \"no such property\";\n"
                             "Snippets.Saved = \"Sokhraneno %s\";");
  repository.LoadCompletedTranslations(dir.string());
  EXPECT_EQ(Property(repository, "Forms.Main", "Text").fTranslations.FindByLang("ru")->fText, "Shrifty");
  EXPECT_EQ(Property(repository, "Forms.Main.btnOK", "Hint").fTranslations.FindByLang("ru")->fText, "Prinyat");
  EXPECT_EQ(Property(repository, "Forms.Main.cbxSort", "Items[0]").fTranslations.FindByLang("ru")->fText, "Imya");
  EXPECT_EQ(Property(repository, "Snippets.Saved", "Text").fTranslations.FindByLang("ru")->fText, "Sokhraneno %s");
  // Unknown names are skipped, not created, so a misspelt line in a finished file cannot add
  // elements or properties.
  EXPECT_EQ(repository.FindElement("Forms.Unknown.lbl"), nullptr);
  EXPECT_EQ(repository.FindElement("Forms.Main.btnOK")->fProperties.FindByName("TextPrompt"), nullptr);
}

TEST(TranslationRepository, PendingTranslations) {
  const fs::path dir = FreshFolder("repo-todo");
  TTranslationRepository repository;
  Populate(repository);
  repository.ExportPendingTranslations(dir.string());
  EXPECT_FALSE(fs::exists(dir / "todo.en"));  // the source language
  EXPECT_FALSE(fs::exists(dir / "todo.fr"));  // excluded
  EXPECT_EQ(ReadFile(dir / "done.ar"), "");
  const std::string instruction =
      "Can you please translate the text enclosed within all double quotes to ar, while keeping the same plain text "
      "format?  Please be mindful that an '&' symbol may be used for access key functionality, so it should be "
      "preserved appropriately in the translation.";
  // The button's text and the number snippets are missing because Arabic already has them; the
  // hint is listed because only German has it. The plural rule is explained even though no number
  // snippet is left. An empty item is listed, but the empty texts of the list controls are not.
  EXPECT_EQ(ReadFile(dir / "todo.ar"),
            "_meta.for = \"Glyphwarden 3.0\";\n"
            "_meta.language = \"ar\";\n"
            "_meta.locale = \"ar\";\n"
            "\n" +
                instruction +
                "\n\n"
                "Additionally, please be aware that ar uses NumberSnippets with six plural forms, which should be "
                "handled similarly to how it's done with GNU gettext:\n"
                "\n"
                "Plural-Forms: nplurals=6;\n"
                "plural=n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5;\n"
                "\n"
                "When translating NumberSnippets, ensure that the correct plural forms are applied according to this "
                "rule.\n"
                "\n"
                "Forms.Main = \"Quorvane <&> \\\"Fonts\\\"\";\n"
                "Forms.Main.btnOK.Hint = \"Accept \\\\ close\";\n"
                "Forms.Main.cbxSort.Hint = \"Sort order\";\n"
                "Forms.Main.cbxSort.Items[0] = \"Name\";\n"
                "Forms.Main.cbxSort.Items[1] = \"Size\";\n"
                "Forms.Main.cbxSort.Items[2] = \"\";\n"
                "Forms.Main.lblInfo = \"Two\\nlines\";\n"
                "Forms.Main.lvFonts.Columns[0] = \"Family\";\n"
                "Forms.Main.lvFonts.Columns[1] = \"Style\";\n"
                "Globals.btnCancel = \"Cancel\";\n"
                "Snippets.Saved = \"Saved %s\";");
  const std::string russian = ReadFile(dir / "todo.ru");
  // Russian uses Form3e, for which no plural rule is written, and its three forms are translated
  // already.
  EXPECT_EQ(russian.find("Plural-Forms"), std::string::npos);
  EXPECT_EQ(russian.find("Forms[3]"), std::string::npos);

  // Once everything is translated the list goes away and the done file stays.
  WriteFile(dir / "done.ar", "keep me");
  // Goes over every property, even of unused and ignored elements, so that nothing can remain
  // pending for Arabic.
  for (size_t i = 0; i < repository.Count(); ++i) {
    TTranslationElement& element = repository.Items(i);
    for (size_t p = 0; p < element.fProperties.Count(); ++p)
      element.fProperties.Items(p).fTranslations.ForceSet("ar", "x");
  }
  // The second export must remove the list written by the first, and must not empty a done file
  // that already has content.
  repository.ExportPendingTranslations(dir.string());
  EXPECT_FALSE(fs::exists(dir / "todo.ar"));
  EXPECT_EQ(ReadFile(dir / "done.ar"), "keep me");
}

TEST(TranslationRepository, OverflowReport) {
  // Eight pixels a character, sixteen a line; wrapping at the rectangle's width.
  struct FixedPitch : ITextMeasurer {
    // A measurer with fixed sizes makes the numbers in the report independent of installed fonts.
    TTextExtent Measure(const std::string& aText, int aWidth, int, bool aWordWrap) override {
      const int width = static_cast<int>(aText.size()) * 8;
      if (!aWordWrap)
        return {width, 16};
      // Rounds up to whole lines: 40 characters are 320 pixels, and (320 + 119) / 120 gives 3
      // lines, so 120 x 48.
      const int lines = (width + aWidth - 1) / aWidth;
      return {std::min(width, aWidth), lines * 16};
    }
  } measurer;
  const fs::path dir = FreshFolder("repo-nofit");
  TTranslationRepository repository;
  Populate(repository);
  // Without a measurer the export cannot judge any text and must throw.
  EXPECT_THROW(repository.ExportOverflowedTranslations(dir.string()), ETranslationRepository);
  // The repository gets the address only. The measurer is declared first and so outlives it.
  repository.SetTextMeasurer(&measurer);
  repository.ExportOverflowedTranslations(dir.string());
  // btnOK is 75 x 25: "OK-de" fits; lblInfo wraps at 120 within 30 pixels.
  EXPECT_FALSE(fs::exists(dir / "lang.nofit"));
  // 26 characters make 208 pixels, far beyond the button's 75. The 40 letters in the next line
  // wrap into 48 pixels of height, beyond the label's 30, so one text fails on width and the other
  // on height.
  Property(repository, "Forms.Main.btnOK", "Text").fTranslations.ForceSet("de", "Uebernehmen und schliessen");
  Property(repository, "Forms.Main.lblInfo", "Text").fTranslations.ForceSet("ar", std::string(40, 'w'));
  repository.ExportOverflowedTranslations(dir.string());
  // The "en" line gives the size of the control, and the lines after it the size each overflowing
  // translation needs. Translations that fit, such as "OK-ar", are not mentioned.
  EXPECT_EQ(ReadFile(dir / "lang.nofit"),
            "Forms.Main.btnOK = \"&OK\";\n"
            "// en 75 25 -> &OK\n"
            "// de 208 16 -> Uebernehmen und schliessen\n"
            "\n"
            "Forms.Main.lblInfo = \"Two\\nlines\";\n"
            "// en 120 30 -> Two\\nlines\n"
            "// ar 120 48 -> " +
                std::string(40, 'w') + "\n");
  Property(repository, "Forms.Main.btnOK", "Text").fTranslations.ForceSet("de", "OK");
  Property(repository, "Forms.Main.lblInfo", "Text").fTranslations.ForceSet("ar", "w");
  // Once everything fits, the report of the previous export must be deleted and not left behind as
  // if still true.
  repository.ExportOverflowedTranslations(dir.string());
  EXPECT_FALSE(fs::exists(dir / "lang.nofit"));
}

// Deploys over an existing file while writing is made to fail, then checks that the old content is
// intact and that no partial file is left.
TEST(TranslationRepository, AFailedDeployLeavesTheOldFileWhole) {
  const fs::path dir = FreshFolder("repo-atomic");
  const std::string old = "_meta.locale = \"en\";\nForms.Main = \"old\";";
  WriteFile(dir / "lang.en", old);
  // A child process is needed because the size limit and the ignored signal apply to a whole
  // process and would disturb the tests that follow.
  qv::testing::ChildProcess child([&] {
    // Writes beyond 64 bytes fail as on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    // Sets both the soft and the hard limit. With SIGXFSZ ignored, a write past the limit returns
    // an error instead of ending the process.
    const rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    TTranslationRepository repository;
    Populate(repository);
    try {
      repository.Deploy(dir.string());
    } catch (const ETranslationRepository& e) {
      // The exit code tells the outcomes apart: 0 for the expected message at the very start of
      // the text, 2 for another message, 1 if Deploy did not throw at all.
      return std::string(e.what()).find("Cannot write") == 0 ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(ReadFile(dir / "lang.en"), old);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir))
    left.push_back(entry.path().filename().string());
  // Comparing the whole listing also catches temporary files and other languages' files left in
  // the folder.
  EXPECT_EQ(left, std::vector<std::string>{"lang.en"});
}

} // namespace translationrepository_test
} // namespace
