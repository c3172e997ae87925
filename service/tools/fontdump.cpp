// qv-fontdump: reads font files the way the service's indexer does and
// prints what the readers learn, one JSON object per file on one line:
// format, findings and one entry per face (collection member) with names,
// weight, width, embedding, version, style flags, glyph and character
// counts, feature tags, fvar instances and variations.
//
//   qv-fontdump [--no-normalize] [--flags=count,info,extended] FILE...
//
// A metrics file (.pfm) is read with the outline file beside it of the same
// name (.pfb), or with the one given as "metrics.pfm|outline.pfb".
#include "foundation/streams/pointerstream.h"
#include "service/filesystem/memoryfile.h"
#include "service/fontformatinformation.h"
#include "service/fontformats.h"
#include "service/fontformats/invalid.h"
#include "service/fontformats/postscript.h"
#include "service/fontformats/raster.h"
#include "service/fontformats/sfntfont.h"
#include "service/fontformats/ttcollection.h"
#include "service/fontinformation/sfntfont.h"
#include "service/fontinformation/ttcollection.h"
#include "service/postscriptfont/sections.h"
#include "service/sfntfont/tables/fvar.h"
#include "service/tools/dumpjson.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::dumpjson;

namespace {

// Each finding becomes one quoted string, in the order Items() yields them; no findings give [].
std::string Findings(const TFontIntegrity& aIntegrity) {
  std::vector<std::string> items;
  for (const auto& item : aIntegrity.Items())
    items.push_back(Quote(item->IssueToString()));
  return Array(items);
}

// Renders one face as a JSON object. aFont may be null, as Dump passes it for a font that is not a
// TSFNTFont: the names, properties and variations come from aInfo alone, fvarInstances is then an
// empty array and fvarValid is left out.
std::string Face(TFontFormatInformation& aInfo, int aIndex, TSFNTFont* aFont) {
  Json j;
  j.Number("index", aIndex);
  FaceNames(j, aInfo);
  j.Text("postScriptName", aInfo.fPostScriptName)
      .Text("sampleText", aInfo.fSampleText)
      .Text("copyright", aInfo.fJoinedCopyright);
  FaceProperties(j, aInfo);
  std::vector<std::string> instances;
  if (aFont)
    if (auto* fvar = aFont->fTables.Get<TSFNTFvarTable>(TSFNTFvarTable::kTag)) {
      for (const TInstanceRecord& instance : fvar->vInstanceRecords) {
        std::vector<std::string> coordinates;
        for (const Fixed& c : instance.coordinates) {
          std::ostringstream value;
          // 17 significant digits are enough to read a double back exactly; the stream's default
          // of six would turn 1234.5678 into 1234.57.
          value.precision(17);
          value << c.Value();
          coordinates.push_back(value.str());
        }
        instances.push_back(Json()
                                .Number("subfamilyNameID", instance.subfamilyNameID)
                                .Number("postScriptNameID", instance.postScriptNameID)
                                .Field("coordinates", Array(coordinates))
                                .Str());
      }
      // Present just when the font has an fvar table, which tells a table without instances from
      // no table at all.
      j.Bool("fvarValid", fvar->Valid);
    }
  j.Field("fvarInstances", Array(instances));
  std::vector<std::string> variations;
  for (int i = 0; i < aInfo.fVariations.Count(); ++i) {
    const TFontVariation& v = aInfo.fVariations.Items(i);
    variations.push_back(Json()
                             .Text("nameGen", v.fNameGen)
                             .Text("namePart", v.fNamePart)
                             .Text("nameInst", v.fNameInst)
                             .Number("weight", v.fWeight)
                             .Number("width", v.fWidth)
                             .Flag("italic", v.fItalic)
                             .Str());
  }
  j.Field("variations", Array(variations));
  // Members of a collection carry findings of their own. For a single font they would repeat the
  // list that Dump writes at the top level.
  if (aFont && dynamic_cast<TTrueTypeCollectionFont*>(aFont))
    j.Field("findings", Findings(aFont->Integrity()));
  return j.Str();
}

// Two upper-case digits per byte for at most four bytes, so 25 50 44 46 gives 25504446. A shorter
// file gives fewer digits and an empty one none, without reading past aSize.
std::string HexOfFirstBytes(const uint8_t* aBytes, uint32_t aSize) {
  std::string hex;
  for (uint32_t i = 0; i < aSize && i < 4; ++i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", aBytes[i]);
    hex += buf;
  }
  return hex;
}

// Returns the extension with its dot, so Text.TTF gives .ttf. Only ASCII letters are folded, by
// adding 32 ('T' 84 becomes 't' 116), which keeps the result independent of the locale.
std::string LowerExtension(const std::string& aPath) {
  std::string ext = std::filesystem::path(aPath).extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return ext;
}

// The outline file beside a metrics file: same name, extension .pfb in any case.
std::string OutlineFileOf(const std::string& aMetrics) {
  std::filesystem::path base(aMetrics);
  // On a file system that tells case apart these are three different names, tried in this order.
  // Mixed spellings other than .Pfb are not tried.
  for (const char* ext : {".pfb", ".PFB", ".Pfb"}) {
    std::filesystem::path candidate = base;
    candidate.replace_extension(ext);
    // With an error code the test does not throw on a path that cannot be examined; such a
    // candidate counts as absent and the next one is tried.
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec))
      return candidate.string();
  }
  return std::string();
}

// The defaults when no option is given: normalised names and the character count.
struct Options {
  bool normalize = true;
  TFontFormatLoadFlags flags{lfCharacterCount};
};

// Reads one argument and returns its JSON object. A file that cannot be read yields just its path
// and an error; otherwise the object is completed even when reading stops with an
// EFontIntegrityException, from whatever the font object has recorded by then.
std::string Dump(const std::string& aArgument, const Options& aOptions) {
  std::string path, outline;
  if (!SplitPairedPath(aArgument, path, outline))
    path = aArgument;
  Json j;
  j.Text("file", path);
  TMemoryFile file;
  if (!file.LoadFromFile(path))
    return j.Text("error", "The file cannot be read").Str();
  TPointerStream stream(file.Memory(), file.Size());

  // Recognise the format by content, as the indexer does.
  std::unique_ptr<TFontFormat> font;
  // Declared outside the try block, as is font, because the report after the catch is built from
  // both.
  std::unique_ptr<TFontFormatInformation> info;
  TFontFormatClassRef format = TFontFormats::FindSuitableFormat(stream);
  try {
    if (!format) {
      // TInvalidFont gives the finding an object to belong to, so the report has a class name, an
      // error code and a findings list even though no reader was chosen.
      font = std::make_unique<TInvalidFont>();
      font->Integrity().AddIssue("Unknown magic byte signature \"" + HexOfFirstBytes(file.Memory(), file.Size()) + "\"",
                                 itError, recNotAFontFile);
    }
    if (format == &TRasterFont::Class) {
      font = std::make_unique<TInvalidFont>();
      font->Integrity().AddIssue("Ancient font format no longer supported", itError, recAncientFormat);
    }
    font = format->Create();
    // A wrong extension is recorded as a warning. The reader has already been chosen from the
    // content, so the name does not affect that choice.
    if (!format->IsKnownFileExtension(LowerExtension(path)))
      font->Integrity().AddIssue("The file extension is not an official one for this font.", itWarning);
    info = TFontFormatInformationFactory::CreateInstance(format->ClassName);
    font->LoadFromStream(stream, 0, aOptions.flags);
    if (format == &TPostScriptFont::Class) {
      // An outline named in the argument takes precedence; the folder is searched only without
      // one.
      if (outline.empty())
        outline = OutlineFileOf(path);
      TMemoryFile second;
      if (outline.empty() || !second.LoadFromFile(outline))
        font->Integrity().AddIssue("Cannot find PFB file", itError, recPFMPFBMissing);
      // Written before the outline is loaded, so the report still names the file when that load
      // throws.
      j.Text("outlineFile", outline);
      TPointerStream outlineStream(second.Memory(), second.Size());
      // The same font object is loaded twice: index 0 was the metrics file, index 1 is the
      // outline. ExtractFromFont comes after both, since it works on the combined result.
      font->LoadFromStream(outlineStream, 1, aOptions.flags);
    }
    info->ExtractFromFont(*font);
    if (aOptions.normalize)
      info->Normalize();
  } catch (const EFontIntegrityException&) {
    // Drops what may be half-extracted. Both casts below then see a null info, so faces is printed
    // as an empty array while format, errorCode and findings remain.
    info.reset();
  }
  j.Text("format", font->ClassName());
  j.Number("errorCode", font->Integrity().ErrorCode());
  j.Field("findings", Findings(font->Integrity()));
  std::vector<std::string> faces;
  if (auto* collection = dynamic_cast<TTTCInformation*>(info.get())) {
    // Information and font of a member are paired by index, so fFonts must hold at least as many
    // entries as fInfos.
    auto& members = dynamic_cast<TTrueTypeCollection&>(*font).fFonts;
    for (size_t i = 0; i < collection->fInfos.size(); ++i)
      faces.push_back(Face(*collection->fInfos[i], static_cast<int>(i), members[i].get()));
  } else if (info) {
    faces.push_back(Face(*info, 0, dynamic_cast<TSFNTFont*>(font.get())));
  }
  // Stands outside the info test, so these two objects are printed even when the catch has dropped
  // info and faces is empty.
  if (auto* postscript = dynamic_cast<TPostScriptFont*>(font.get())) {
    // Both files as read, also when they do not make one font.
    const TPostScriptFontSectionHeaderExt& pfm = *postscript->SectionHeaderExt;
    const TPostScriptFontPFBInfo& pfb = postscript->ResourcePFBInfo;
    j.Field("pfm", Json()
                       .Text("windowsName", pfm.fWindowsName)
                       .Text("postScriptName", pfm.fPostScriptName)
                       .Text("copyright", pfm.fCopyright)
                       .Number("weight", pfm.Weight())
                       .Bool("italic", pfm.IsItalic())
                       .Number("charSet", pfm.fPFMSectionHeaderExt.dfCharSet)
                       .Str());
    j.Field("pfb", Json()
                       .Text("fontName", pfb.FontName)
                       .Number("version", pfb.FontVersion)
                       .Text("copyright", pfb.Copyright)
                       .Bool("isFixedPitch", pfb.IsFixedPitch)
                       .Number("glyphCount", pfb.GlyphCount)
                       .Str());
  }
  j.Field("faces", Array(faces));
  return j.Str();
}

} // namespace

// Collects all arguments before dumping anything, so an option applies to files named before it as
// well. The exit code is 0 even when a file cannot be read; callers have to look at the error
// field of its line.
int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-normalize") {
      options.normalize = false;
    } else if (arg.rfind("--flags=", 0) == 0) {
      // The list replaces the default instead of adding to it: --flags=info turns the character
      // count off, and --flags=count,info keeps it. Unknown names are skipped.
      options.flags = TFontFormatLoadFlags{};
      std::stringstream list(arg.substr(8));
      std::string item;
      while (std::getline(list, item, ',')) {
        if (item == "count")
          options.flags.Include(lfCharacterCount);
        else if (item == "info")
          options.flags.Include(lfCharacterInformation);
        else if (item == "extended")
          options.flags.Include(lfExtendedNaming);
      }
    } else if (arg == "-h" || arg == "--help") {
      std::cout << "usage: qv-fontdump [--no-normalize] [--flags=count,info,extended] FILE...\n";
      // Leaves at once, so files named earlier on the command line are not dumped.
      return 0;
    } else {
      files.push_back(arg);
    }
  }
  for (const std::string& file : files)
    std::cout << Dump(file, options) << "\n";
  return 0;
}
