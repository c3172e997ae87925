// Translation files, master files and the developer's done and exclude files
// over truncated, mutated and random input: every failure must be the
// loader's own exception, never a crash or an out-of-range read. Run under
// AddressSanitizer in the sanitizer build (scripts/test.sh).
#include "foundation/ncl/translation.h"
#include "foundation/ncl/translationrepository.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace {
namespace translation_fuzz {

using namespace qv;
namespace fs = std::filesystem;

// A small valid file with a byte order mark, escapes, indexed names, an equals sign inside a name
// and a comment, so that edits hit varied syntax.
const std::string kLanguageFile =
    "\xEF\xBB\xBF_meta.locale = \"de\";\n_meta.pluralforms = \"form6\";\n"
    "Forms.Main.btnOK.Hint = \"Say \\\"yes\\\"\\n\";\n"
    "Forms.Main.cbx.Items[0] = \"\xC3\xA4\";\nNumberSnippets.Files.Forms[5] = \"%d\";\n"
    "Snippets.A=B = \"\\q\\\\\";\n// comment\n";

// Well-formed XML with awkward content: a height that is not a number and a translation for zz, a
// language the langsets do not list.
const std::string kMasterFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data><meta><version>1.0</version>"
    "<created>2024-05-01T10:00:00Z</created></meta><project><langsets>"
    "<langset lang=\"de\" description=\"Deutsch\" pluralforms=\"form4\" state=\"default\"/></langsets><items>"
    "<item name=\"Forms.Main.btnOK\" width=\"75\" height=\"x\" wordwrap=\"true\" state=\"unused\"><properties>"
    "<property name=\"Hint\" state=\"ignored\"><value>a &amp; b</value><translations>"
    "<translation lang=\"de\">c</translation><translation lang=\"zz\">d</translation></translations>"
    "</property></properties></item></items></project></data>";

// Flips, drops, inserts and duplicates bytes of a valid input.
std::string Mutate(std::mt19937& aRng, std::string aBytes) {
  // Syntax characters of both formats, bytes of the UTF-16 and UTF-8 byte order marks, and a lone
  // UTF-8 lead byte.
  static const char kSpecial[] = "\"\\=;.[]<>&/!\r\n\xFF\xFE\xEF\xBB\xBF\xC3";
  // Stops early once the text is empty, since the modulus below would then divide by zero.
  for (int edits = 1 + static_cast<int>(aRng() % 6); edits > 0 && !aBytes.empty(); --edits) {
    const size_t at = aRng() % aBytes.size();
    switch (aRng() % 5) {
    case 0: aBytes[at] = static_cast<char>(aRng()); break;
    case 1: aBytes.erase(at, 1 + aRng() % 8); break;
    case 2: aBytes.insert(at, 1, kSpecial[aRng() % (sizeof kSpecial - 1)]); break;
    // substr makes a copy first, so inserting into the same string is well defined; it also stops
    // at the end of the text.
    case 3: aBytes.insert(at, aBytes.substr(at, aRng() % 32)); break;
    case 4: aBytes.resize(at); break;
    }
  }
  return aBytes;
}

// The temporary stream closes at the end of the statement, so the file is complete before a loader
// opens it.
void WriteFile(const fs::path& aPath, const std::string& aBytes) { std::ofstream(aPath, std::ios::binary) << aBytes; }

TEST(TranslationFuzz, LanguageFiles) {
  std::mt19937 rng(20240501);
  // There is no handler here: a file cut at any point, even inside an escape, must load without an
  // exception. The last pass loads it whole.
  for (size_t cut = 0; cut <= kLanguageFile.size(); ++cut) {
    TTranslation translation;
    translation.LoadFromBytes(kLanguageFile.substr(0, cut));
  }
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = round % 4 == 0 ? std::string(rng() % 64, '\0') : Mutate(rng, kLanguageFile);
    if (round % 4 == 0)
      for (char& c : bytes)
        c = static_cast<char>(rng());
    // Puts a UTF-16 byte order mark in front of bytes that are mostly not UTF-16: round 7 gets the
    // little-endian mark, round 14 the big-endian one.
    if (round % 7 == 0)
      bytes.insert(0, round % 2 ? "\xFF\xFE" : "\xFE\xFF");
    TTranslation translation;
    try {
      translation.LoadFromBytes(bytes, "fuzz");
    } catch (const ETranslation&) {
    }
    // Runs after a failed load too, so whatever entries remain must still be searchable.
    for (size_t i = 0; i < translation.Count(); ++i)
      translation.FindTranslation("Forms.Main", translation.Items(i).Element());
    // Counts start at -100, so negative numbers are covered.
    translation.GetPluralFormIndex(static_cast<int64_t>(rng()) - 100);
  }
}

TEST(TranslationFuzz, MasterDoneAndExcludeFiles) {
  std::mt19937 rng(20240502);
  const fs::path dir = qv::testing::ScratchDir("translation-fuzz");
  for (int round = 0; round < 1200; ++round) {
    TTranslationRepository repository;
    repository.LanguageDefinitions().Add({"de", "Deutsch", TPluralForms::Form4, "", TLangSetState::Included});
    // The samples name this same element and property, so loads can meet an existing entry.
    repository.ForceElement("Forms.Main.btnOK").fProperties.ForceUsed("Hint", "x");
    WriteFile(dir / "master.xml", Mutate(rng, kMasterFile));
    WriteFile(dir / "done.de", Mutate(rng, kLanguageFile));
    WriteFile(dir / "excludes.txt", Mutate(rng, kLanguageFile));
    // The loads share one repository and run in this order, each with its own handler: a failed
    // load does not stop the next, which then works on whatever state was left.
    const std::function<void()> loads[] = {
        [&] { repository.LoadFromMasterFile((dir / "master.xml").string()); },
        [&] { repository.LoadCompletedTranslations(dir.string()); },
        [&] { repository.LoadExcludesFromFile((dir / "excludes.txt").string()); },
    };
    for (const auto& load : loads) {
      try {
        load();
      } catch (const ETranslationRepository&) {
      }
    }
    // Output has no handler, so it must work for every language defined by now, even after failed
    // loads.
    for (size_t i = 0; i < repository.LanguageDefinitions().Count(); ++i)
      repository.TranslationFileText(repository.LanguageDefinitions().Items(i));
  }
}

} // namespace translation_fuzz
} // namespace
