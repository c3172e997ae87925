/*
 * Tests how TLanguageManager loads a folder of language files, selects a language and finds texts
 * in it. Most tests write small files into a scratch folder, load it, choose a language with
 * TrySetLang and compare the texts found, including the fallbacks to the parent language, to
 * English and to the text built into the call. Others follow a language change to the host and the
 * listeners, or check which texts are collected while the program asks for them and how those are
 * exported as language files.
 */
#include "foundation/ncl/languagemanager.h"
#include "foundation/ncl/translationrepository.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace {
namespace languagemanager_test {

using namespace qv;
namespace fs = std::filesystem;

// Builds a folder that holds just the given files. Tests pass different folder names, so they
// don't overwrite one another.
fs::path LanguageFolder(const char* aName, const std::vector<std::pair<std::string, std::string>>& aFiles) {
  fs::path dir = qv::testing::ScratchDir(aName);
  // Files of an earlier run would otherwise be loaded as further languages.
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& [name, text] : aFiles)
    std::ofstream(dir / name, std::ios::binary) << text;
  return dir;
}

const std::vector<std::pair<std::string, std::string>> kFrench = {
    {"lang.en", "_meta.locale = \"en\";\n_meta.language = \"English\";\n"
                "Forms.Main.btnOK = \"OK\";\nForms.Main.lblOnlyEn = \"Only English\";\n"
                "Snippets.Saved = \"Saved (en file)\";\nSnippets.OnlyEn = \"English only\";\n"
                "NumberSnippets.Files.Forms[0] = \"%d file (en)\";\nNumberSnippets.Files.Forms[1] = \"%d files (en)\";"},
    {"lang.fr", "_meta.locale = \"fr\";\n_meta.language = \"Francais\";\n"
                "Forms.Main.btnOK = \"D'accord\";\nForms.Main.btnCancel = \"Annuler\";\n"
                "Globals.btnHelp = \"Aide\";\nSnippets.Saved = \"Enregistre\";\n"
                "_meta.pluralforms = \"form2b\";\n"
                "NumberSnippets.Files.Forms[0] = \"%d fichier\";\nNumberSnippets.Files.Forms[1] = \"%d fichiers\";"},
    {"lang.fr-CA", "_meta.locale = \"fr-CA\";\n_meta.language = \"Francais canadien\";\n"
                   "Forms.Main.btnOK = \"Correct\";\nSnippets.A.b.c = \"dotted\";"},
    {"lang.ar", "_meta.locale = \"ar\";\nForms.Main.btnOK = \"\xD9\x85\xD9\x88\xD8\xA7\xD9\x81\xD9\x82\";"},
    {"lang.cut", std::string("\xFF\xFE_\0m", 5)},
};

// A host that records what the manager asks of the window side.
struct RecordingHost : TLocalizationHost {
  std::vector<bool> bidi;
  int walks = 0;
  // Procedures handed over for the GUI thread wait here until a test calls them, which makes the
  // moment between choosing and applying a language visible.
  std::vector<std::function<void()>> queued;
  void SetBiDiMode(bool aRightToLeft) override { bidi.push_back(aRightToLeft); }
  void LocalizeOpenForms() override { ++walks; }
  void RunInGuiThread(std::function<void()> aProc) override { queued.push_back(std::move(aProc)); }
};

// Sets the user locale for the lifetime of the object and then restores the environment, so that a
// test doesn't change the language seen by later ones.
class EnvironmentLocale {
public:
  explicit EnvironmentLocale(const char* aLang) {
    // LC_ALL and LC_MESSAGES take precedence over LANG and have to go, or the locale of the
    // machine would win.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      // The value is copied, as the pointer from getenv may not survive the changes below. An
      // unset variable is kept apart from an empty one.
      fSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("LANG", aLang, 1);
  }
  ~EnvironmentLocale() {
    // A variable that was not set before is removed again rather than left empty.
    for (const auto& [name, value] : fSaved)
      value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }

private:
  // The names are string literals, so keeping their pointers is enough.
  std::vector<std::pair<const char*, std::optional<std::string>>> fSaved;
};

// Elements and snippets fall back along different paths: an element goes from fr-CA through fr to
// English, while a snippet skips fr.
TEST(LanguageManager, RegionalThenLanguageThenEnglish) {
  TLanguageManager manager;
  manager.Load(LanguageFolder("lm-regional", kFrench).string());
  ASSERT_TRUE(manager.TrySetLang("fr-CA", false));
  EXPECT_EQ(manager.Lang(), "fr-CA");
  std::string text;
  EXPECT_TRUE(manager.TryGetText("Forms.Main.btnOK", text));
  EXPECT_EQ(text, "Correct");
  // Elements: the regional file, then the language's, then "Globals." and English.
  EXPECT_EQ(manager.FindElement("Forms.Main", "btnOK")->Text(), "Correct");
  EXPECT_EQ(manager.FindElement("Forms.Main", "btnCancel")->Text(), "Annuler");
  // No file has Forms.Main.btnHelp; the text is found as Globals.btnHelp in lang.fr.
  EXPECT_EQ(manager.FindElement("Forms.Main", "btnHelp")->Text(), "Aide");
  EXPECT_EQ(manager.FindElement("Forms.Main", "lblOnlyEn")->Text(), "Only English");
  EXPECT_EQ(manager.FindElement("Forms.Main", "nowhere"), nullptr);
  // Snippets: the regional file when it has one, else English, else built in.
  EXPECT_EQ(manager.GetSnippet({"A b=c", "built in"}), "dotted");
  EXPECT_EQ(manager.GetSnippet({"OnlyEn", "built in"}), "English only");
  // lang.fr has this snippet too, but with fr-CA running it is passed over for the English one.
  EXPECT_EQ(manager.GetSnippet({"Saved", "built in"}), "Saved (en file)");
  EXPECT_EQ(manager.GetSnippet({"Nowhere", "built in"}), "built in");
  EXPECT_EQ(manager.GetSnippet("Category", "Plain text"), "Plain text");
  // TryGetText looks in one translation only, without English.
  EXPECT_FALSE(manager.TryGetText("Forms.Main.btnCancel", text));
  // The overload with a language code searches that translation, whichever language is running.
  EXPECT_TRUE(manager.TryGetText("fr", "Forms.Main.btnCancel", text));
  EXPECT_EQ(text, "Annuler");
  EXPECT_FALSE(manager.TryGetText("fr-CA", "Forms.Main.lblOnlyEn", text));

  ASSERT_TRUE(manager.TrySetLang("fr", false));
  // Now French is the chosen file itself and not a fallback, so its snippet is used.
  EXPECT_EQ(manager.GetSnippet({"Saved", "built in"}), "Enregistre");
  EXPECT_EQ(manager.FindElement("Forms.Main", "btnOK")->Text(), "D'accord");
}

TEST(LanguageManager, AutoFollowsTheUserLocale) {
  EnvironmentLocale locale("fr_CA.UTF-8");
  TLanguageManager manager;
  manager.Load(LanguageFolder("lm-auto", kFrench).string());
  // The entry for the system language stands first in the list, ahead of the loaded files.
  EXPECT_EQ(manager.Translations().Items(0).Lang(), "auto");
  EXPECT_EQ(manager.Translations().Items(0).Description(), "System language (fr)");
  ASSERT_TRUE(manager.TrySetLang("auto", false));
  // The manager goes on reporting "auto" and not the language that it resolved to.
  EXPECT_EQ(manager.Lang(), "auto");
  // Only the language part of the locale counts.
  EXPECT_EQ(manager.FindElement("Forms.Main", "btnOK")->Text(), "D'accord");
  // This also tells fr from fr-CA: with fr-CA running, the English text would have come back.
  EXPECT_EQ(manager.GetSnippet({"Saved", "built in"}), "Enregistre");
}

TEST(LanguageManager, AMissingOrRefusedLanguageLeavesTheRunningOne) {
  TLanguageManager manager;
  manager.Load(LanguageFolder("lm-refused", kFrench).string());
  // A broken file costs one error entry; the other files of the folder are loaded all the same.
  ASSERT_EQ(manager.LoadErrors().size(), 1u);
  EXPECT_NE(manager.LoadErrors()[0].find("lang.cut is truncated"), std::string::npos);
  ASSERT_TRUE(manager.TrySetLang("fr", false));
  for (const char* code : {"xx", "de-DE"}) {
    // A refused change returns false and leaves the code, the elements and the snippets of the
    // running language in force.
    EXPECT_FALSE(manager.TrySetLang(code, false)) << code;
    EXPECT_EQ(manager.Lang(), "fr");
    EXPECT_EQ(manager.FindElement("Forms.Main", "btnOK")->Text(), "D'accord");
    EXPECT_EQ(manager.GetSnippet({"Saved", "built in"}), "Enregistre");
  }
  // Loading again keeps the language, now in the new list.
  manager.Load(LanguageFolder("lm-refused", kFrench).string());
  EXPECT_EQ(manager.FindElement("Forms.Main", "btnOK")->Text(), "D'accord");
}

TEST(LanguageManager, NumberSnippets) {
  TLanguageManager manager;
  const TNumberSnippetRec files{"Files", "%d file", "%d files"};
  const TNumberSnippetRec unknown{"Unknown", "one thing", "%d things"};
  // With nothing loaded, the built-in forms follow the English rule: 1 takes the singular, while
  // 0, 2 and -1 take the plural.
  for (int64_t n : {0, 2, -1})
    EXPECT_EQ(manager.GetNumberSnippet(unknown, n), "%d things") << n;
  EXPECT_EQ(manager.GetNumberSnippet(unknown, 1), "one thing");

  manager.Load(LanguageFolder("lm-numbers", kFrench).string());
  ASSERT_TRUE(manager.TrySetLang("fr", false));
  // French counts 0 and 1 alike (form2b).
  EXPECT_EQ(manager.GetNumberSnippet(files, 0), "%d fichier");
  EXPECT_EQ(manager.GetNumberSnippet(files, 1), "%d fichier");
  EXPECT_EQ(manager.GetNumberSnippet(files, 5), "%d fichiers");
  // A negative count wants the plain text, which the item lacks.
  EXPECT_EQ(manager.GetNumberSnippet(files, -1), "%d files");
  // From English with English rules when the regional and language files lack it.
  ASSERT_TRUE(manager.TrySetLang("ar", false));
  // lang.ar has no number snippets. The plural rule changes together with the file, so 0 takes
  // Forms[1] and 1 takes Forms[0] of lang.en.
  EXPECT_EQ(manager.GetNumberSnippet(files, 0), "%d files (en)");
  EXPECT_EQ(manager.GetNumberSnippet(files, 1), "%d file (en)");
}

TEST(LanguageManager, SnippetFormatsFallBack) {
  // SnippetFormat and its relatives take no manager argument, so this test has to set up the
  // shared one instead of a local one.
  TLanguageManager& manager = LanguageManager();
  manager.Load(LanguageFolder("lm-format", {{"lang.de", "_meta.locale = \"de\";\n"
                                                        "Snippets.Count = \"%d Dateien\";\n"
                                                        "Snippets.Name = \"Name: %s\";\n"
                                                        "Snippets.Broken = \"%d %d\";\n"
                                                        "NumberSnippets.Fonts.Forms[0] = \"%d Schrift\";\n"
                                                        "NumberSnippets.Fonts.Forms[1] = \"%d Schriften\";"}})
                   .string());
  ASSERT_TRUE(manager.TrySetLang("de", false));
  // "%d Dateien" can't take a string, so the built-in format is tried next and gives "many files".
  EXPECT_EQ(SnippetFormat({"Count", "%s files"}, {"many"}), "many files");
  // Here the built-in format fails as well, and the fixed text is returned instead of an
  // exception.
  EXPECT_EQ(SnippetFormat({"Count", "%d files"}, {"many"}), "FormatError");
  EXPECT_EQ(SnippetFormat({"Name", "Name %s"}, {"Gentium"}), "Name: Gentium");
  // The translation wants two arguments and gets one; the built-in format fits.
  EXPECT_EQ(SnippetFormat({"Broken", "%d items"}, {7}), "7 items");
  // The count both selects the form and fills the %d, so no argument list is needed.
  EXPECT_EQ(NumberSnippetCount({"Fonts", "%d font", "%d fonts"}, 1), "1 Schrift");
  EXPECT_EQ(NumberSnippetCount({"Fonts", "%d font", "%d fonts"}, 3), "3 Schriften");
  // The 3 only selects the form here; the argument comes from the list, and "x" fits neither
  // format.
  EXPECT_EQ(NumberSnippetFormat({"Fonts", "%d font", "%d fonts"}, 3, {"x"}), "FormatError");
  EXPECT_EQ(NumberSnippetText({"Missing", "one", "many"}, 3), "many");
  // The manager outlives the test, so it is loaded once more with an empty folder name at the end.
  manager.Load("");
}

// The locale code "[--]" turns on a mode in which texts from the English file appear in brackets
// and built-in texts between exclamation marks.
TEST(LanguageManager, MarkingModeBracketsEnglishTexts) {
  TLanguageManager manager;
  std::vector<std::pair<std::string, std::string>> files = kFrench;
  files.emplace_back("lang.marking", "_meta.locale = \"[--]\";\n_meta.language = \"Marking\";");
  // The additions must go into lang.en, which is the first entry of the list.
  files[0].second += "\nForms.Main.cbx.Items[0] = \"a\";\nForms.Main.cbx.Hint = \"tip\";";
  manager.Load(LanguageFolder("lm-marking", files).string());
  ASSERT_TRUE(manager.TrySetLang("[--]", false));
  const TDetailedTranslationItem* item = manager.FindElement("Forms.Main", "cbx");
  ASSERT_NE(item, nullptr);
  // Each property is marked separately; the missing Text is not made up, as the check below shows.
  EXPECT_EQ(item->Items(), std::vector<std::string>{"[a]"});
  EXPECT_EQ(item->Hint(), "[tip]");
  EXPECT_FALSE(item->Has(TItemPropertyType::Text));
  EXPECT_EQ(manager.FindElement("Forms.Main", "btnOK")->Text(), "[OK]");
  // Only English counts: a French-only element stays as it is.
  EXPECT_EQ(manager.FindElement("Forms.Main", "btnCancel"), nullptr);
  EXPECT_EQ(manager.GetSnippet({"Saved", "Saved"}), "[Saved (en file)]");
  // lang.en has no such snippet, so the exclamation marks show a text that exists in the code
  // alone.
  EXPECT_EQ(manager.GetSnippet({"HardCoded", "Hard coded"}), "!Hard coded!");
  // For a count of 5 this mode still expects the built-in singular form.
  EXPECT_EQ(manager.GetNumberSnippet({"Files", "%d file", "%d files"}, 5), "!%d file!");
}

TEST(LanguageManager, LanguageChangeReachesHostAndListeners) {
  struct Listener {
    std::vector<std::string> heard;
    void Changed(const std::string& aLang) { heard.push_back(aLang); }
  } listener;
  RecordingHost host;
  TLanguageManager manager;
  manager.SetHost(&host);
  manager.SetUpdateBiDi(true);
  manager.Load(LanguageFolder("lm-host", kFrench).string());
  // Method and object are bound into one value, which is kept because Unsubscribe needs it again.
  const auto method = TLangChangeListenerMethod::Of<&Listener::Changed>(&listener);
  manager.Subscribe(method);

  ASSERT_TRUE(manager.TrySetLang("ar", false));
  EXPECT_TRUE(manager.RightToLeft());
  // A single entry: loading the folder has not set the direction, only the change to Arabic has.
  EXPECT_EQ(host.bidi, std::vector<bool>{true});
  EXPECT_EQ(host.walks, 1);
  EXPECT_EQ(listener.heard, std::vector<std::string>{"ar"});

  // Asynchronous: chosen now, applied when the GUI thread gets to it.
  ASSERT_TRUE(manager.TrySetLang("fr", true));
  // Lang already answers with the new code, while the host has seen no further walk and just holds
  // the queued procedure.
  EXPECT_EQ(manager.Lang(), "fr");
  EXPECT_EQ(host.walks, 1);
  ASSERT_EQ(host.queued.size(), 1u);
  // Running the procedure does the delayed part: the direction is set and the listener called.
  host.queued[0]();
  EXPECT_EQ(host.bidi, (std::vector<bool>{true, false}));
  EXPECT_EQ(listener.heard, (std::vector<std::string>{"ar", "fr"}));

  // A failed change keeps the reading direction of the running language.
  ASSERT_TRUE(manager.TrySetLang("ar", false));
  EXPECT_FALSE(manager.TrySetLang("he", false));
  EXPECT_EQ(host.bidi.back(), true);

  manager.Unsubscribe(method);
  manager.PerformGlobalLocalization();
  // The changes to ar, fr and ar account for three entries and the refused one for the fourth, so
  // the run after Unsubscribe adds none.
  EXPECT_EQ(listener.heard.size(), 4u);
  manager.SetHost(nullptr);
}

TEST(LanguageManager, MainControlsAndButtonCaptions) {
  TLanguageManager manager;
  // Only the address is handed over, so an int is enough here.
  int form = 0;
  EXPECT_TRUE(manager.AddMainControl(&form));
  // A control that is already registered is refused. CancelLocalization and a complete
  // localization run both end the registration, after which it can be added again.
  EXPECT_FALSE(manager.AddMainControl(&form));
  manager.CancelLocalization(&form);
  EXPECT_TRUE(manager.AddMainControl(&form));
  manager.PerformGlobalLocalization();
  EXPECT_TRUE(manager.AddMainControl(&form));

  // The captions come in a fixed button order, not in the order of the arguments: mbYes is third
  // in the call and first in the result.
  EXPECT_EQ(manager.GetCustomButtonCaptions({mbClose, mbHelp, mbYes, mbNoToAll, mbOK}),
            (TButtonCaptions{"&Yes", "OK", "N&o to All", "&Help", "&Close"}));
  manager.Load(LanguageFolder("lm-buttons", {{"lang.de", "_meta.locale = \"de\";\n"
                                                         "Snippets.GlobalMsgDlgYes = \"&Ja\";\n"
                                                         "Snippets.GlobalMsgDlgCancel = \"Abbrechen\";"}})
                   .string());
  ASSERT_TRUE(manager.TrySetLang("de", false));
  // The German file lacks mbNo, whose caption stays the built-in one between two translated ones.
  EXPECT_EQ(manager.GetCustomButtonCaptions({mbCancel, mbYes, mbNo}), (TButtonCaptions{"&Ja", "&No", "Abbrechen"}));
  // The twelve button snippets are listed for the collector from the start.
  EXPECT_EQ(manager.Collector().SnippetRecs().size(), 12u);
}

TEST(LanguageManager, SnippetsAreCollectedOnceEach) {
  TLanguageManager manager;
  for (int i = 0; i < 3; ++i) {
    manager.GetSnippet({"Hello world=1", "Hello"});
    manager.GetNumberSnippet({"Items", "%d item", "%d items"}, i);
  }
  TTranslationRepository& collector = manager.Collector();
  // Six calls give two elements. The button snippets that the collector lists from the start don't
  // count as elements.
  ASSERT_EQ(collector.Count(), 2u);
  const TTranslationElement* hello = collector.FindElement("Snippets.Hello.world.1");
  ASSERT_NE(hello, nullptr);
  // Repeated requests raise the counter of the existing element: the loop asked three times.
  EXPECT_EQ(hello->fTouched, 3);
  EXPECT_EQ(hello->fProperties.FindByName("Text")->fText, "Hello");
  const TTranslationElement* items = collector.FindElement("NumberSnippets.Items");
  ASSERT_NE(items, nullptr);
  // One element holds six plural forms, as the plural rule of a target language may need more than
  // the two given; the singular goes into Forms[0].
  ASSERT_EQ(items->fProperties.Count(), 6u);
  EXPECT_EQ(items->fProperties.FindByName("Forms[0]")->fText, "%d item");
  EXPECT_EQ(items->fProperties.FindByName("Forms[5]")->fText, "%d items");

  manager.SetCollect(false);
  manager.GetSnippet({"Other", "Other"});
  EXPECT_EQ(collector.Count(), 2u);
}

// Plays through one development run: a master file from an earlier run and a list of finished
// translations go in, and language files and a list of open texts come out.
TEST(LanguageManager, DevelopmentRunCollectsAndExports) {
  const fs::path src = LanguageFolder("lm-dev-src", {{"excludes.txt", "Snippets.Debug\n"}});
  const fs::path dst = src / "lang";
  {
    TTranslationRepository earlier;
    earlier.LanguageDefinitions().Add({"en", "English", TPluralForms::Form2a, "", TLangSetState::Default});
    earlier.LanguageDefinitions().Add({"de", "Deutsch", TPluralForms::Form2a, "", TLangSetState::Included});
    earlier.CollectSnippet({"Saved", "Saved"});
    earlier.FindElement("Snippets.Saved")->fProperties.FindByName("Text")->fTranslations.AddSet("de", "Gespeichert");
    earlier.SaveToMasterFile((src / TLanguageManager::kMasterFileName).string());
  }
  std::ofstream(src / "done.de", std::ios::binary) << "Snippets.Listed = \"Gelistet\";";

  TLanguageManager manager;
  manager.InitCollect(src.string(), dst.string());
  // This snippet is listed but not requested during the run, and must still reach the export.
  manager.Collector().SnippetRecs().push_back({"Listed", "Listed only"});
  manager.GetSnippet({"Debug", "debug text"});
  manager.GetSnippet({"Shown", "Shown"});
  manager.ExportCollected();

  TTranslation german;
  german.LoadFromFile((dst / "lang.de").string());
  // This run did not ask for Saved; text and translation come from the master file.
  EXPECT_EQ(german.FindTranslation("Snippets.Saved")->Text(), "Gespeichert");
  EXPECT_EQ(german.FindTranslation("Snippets.Listed")->Text(), "Gelistet");
  TTranslation english;
  english.LoadFromFile((dst / "lang.en").string());
  EXPECT_EQ(english.FindTranslation("Snippets.Listed")->Text(), "Listed only");
  EXPECT_EQ(english.FindTranslation("Snippets.GlobalMsgDlgNoToAll")->Text(), "N&o to All");
  EXPECT_EQ(english.FindTranslation("Snippets.Shown")->Text(), "Shown");
  // excludes.txt names this snippet, so it is not exported although the program asked for it.
  EXPECT_EQ(english.FindTranslation("Snippets.Debug"), nullptr);
  std::ifstream todo(src / "todo.de");
  const std::string pending((std::istreambuf_iterator<char>(todo)), std::istreambuf_iterator<char>());
  EXPECT_EQ(pending.find("Snippets.Listed"), std::string::npos);
  // A text without a translation is written with its English wording, ready to be replaced.
  EXPECT_NE(pending.find("Snippets.Shown = \"Shown\";"), std::string::npos);
  EXPECT_EQ(pending.find("Snippets.Saved"), std::string::npos);
  EXPECT_TRUE(fs::exists(src / TLanguageManager::kMasterFileName));
  EXPECT_FALSE(fs::exists(src / "lang.nofit"));
}

} // namespace languagemanager_test
} // namespace
