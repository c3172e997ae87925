// engine-probe: fills the font model's glyph layers from a TrueType font's
// glyf, loca, hmtx, fvar, avar and gvar tables and prints the glyphs'
// points and metrics at locations as JSON, so that scripts can hold them
// against other tools.
//
//   engine-probe FONT [--source gvar|masters] [--instances] [--location U1,U2,...]
//                     [--glyphs N,M,...] [--write-glyf FILE]
//   engine-probe load FONT [--index N] [--instances] [--glyphs N,M,...]
//   engine-probe import FONT [--index N]
//   engine-probe layout FONT [--index N] [--tables GDEF,GSUB,GPOS]
//   engine-probe shape FONT TEXT [--index N] [--variations TAG=V,...] [--simple] [--features TAG,...]
//   engine-probe write-layout FONT OUTDIR [--index N]
//
// --source gvar computes each glyph from its own variation data; masters
// first builds one master per distinct peak tuple (every glyph's layer
// there generated from its deltas) and then asks each glyph for its layer
// at the location, interpolated from those masters. --instances prints
// every named instance, --location one location in user units (default:
// the default location). --write-glyf writes every glyph's default outline
// as a glyf entry (32-bit big-endian length, then the bytes).
#include "fontengine/base/fonttable.h"
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureparams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featuresetreader.h"
#include "fontengine/layout/gdefreader.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/layouttablewriter.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/smalltables.h"
#include "fontengine/model/statdata.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/model/varinstances.h"
#include "fontengine/base/namelists.h"
#include "fontengine/base/nametable.h"
#include "fontengine/tables/fonttables.h"
#include "fontengine/tables/kerntable.h"
#include "fontengine/tables/metrictables.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/base/unicodescripts.h"
#include "fontengine/tools/engine-probe/tablewalker.h"
#include "foundation/utils/initializer.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

using namespace qv::fontengine;

namespace {

// Turns a font file into JSON on standard output, one mode per subcommand, with the plain form
// comparing glyphs computed from deltas or from masters. main sets up the library and calls Probe,
// which picks the mode; most modes then import the font into a TFontContainer and walk that model,
// appending to one string that is written at the end. PositionAtFont must run before each stream
// import so that a collection member can be chosen. Failures become exit codes: 2 for bad usage, 1
// for a font that could not be handled, 0 otherwise.
std::vector<double> SplitNumbers(const std::string& aText) {
  std::vector<double> values;
  std::stringstream in(aText);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty())
      values.push_back(std::stod(item));
  return values;
}

// Appends one glyph object to aOut without a separator before it, so the caller writes the comma
// between glyphs. The layer's metrics, outline and bounding box are read as they stand, which lets
// stored and interpolated layers print alike.
void PrintLayer(std::string& aOut, int32_t aIndex, TGlyphLayerNew& aLayer) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "{\"i\":%d,\"aw\":%.4f,\"contours\":[", aIndex, aLayer.Metrics().ValueAW());
  aOut += buffer;
  TOutlineElements& elements = aLayer.Outline().Elements();
  TOutlineContours& contours = elements.OutlineContours();
  for (int32_t c = 0; c < contours.Count(); ++c) {
    // The separator goes before each item but the first, here and in the other lists, so no
    // trailing comma can appear.
    aOut += c ? ",[" : "[";
    for (int32_t p = 0; p < contours[c]->Count(); ++p) {
      const TTrueTypePoint& point = *contours[c]->Items(p);
      std::snprintf(buffer, sizeof buffer, "%s[%.4f,%.4f,%d]", p ? "," : "", point.Coordinate.X, point.Coordinate.Y,
                    point.OnCurve ? 1 : 0);
      aOut += buffer;
    }
    aOut += "]";
  }
  aOut += "],\"components\":[";
  int32_t n = 0;
  for (TCompositeMember* m : elements.OutlineComponents()) {
    // A component without a resolved glyph is printed under the glyph index it carries itself.
    const int32_t glyph = m->GetGlyph() ? m->GetGlyph()->GlyphIndex() : m->GlyphIndexOrg;
    std::snprintf(buffer, sizeof buffer, "%s[%d,%.4f,%.4f,%.6f,%.6f,%.6f,%.6f]", n++ ? "," : "", glyph, m->offsetX,
                  m->offsetY, m->xScale, m->scale01, m->scale10, m->yScale);
    aOut += buffer;
  }
  // The box is printed in whole units, unlike the points, which keep four decimals.
  const TIntRect box = DoubleRectToOuterRect(aLayer.Outline().BoundingBox());
  std::snprintf(buffer, sizeof buffer, "],\"box\":[%d,%d,%d,%d]}", box.Left, box.Top, box.Right, box.Bottom);
  aOut += buffer;
}

std::string Quoted(std::string_view aText) {
  std::string out = "\"";
  // Unsigned on purpose: with a signed char, UTF-8 bytes above 0x7F would be negative and fall
  // into the control character branch.
  for (unsigned char c : aText) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Formats through a stream with its default precision, so a double keeps six significant digits:
// 0.12345678 prints as 0.123457. A type as small as char would print as a character, not as a
// number.
template <class T>
std::string Number(T aValue) {
  std::ostringstream out;
  out << aValue;
  return out.str();
}

// Positions aFile at the table directory of member aIndex of a collection,
// or at 0 for a single font.
void PositionAtFont(qv::TMemoryStream& aFile, int64_t aIndex) {
  aFile.SetPosition(0);
  // Twelve bytes are the tag, the version and the member count; a shorter file is treated as a
  // single font and not read here.
  if (aFile.Size() >= 12 && ReadTag(aFile) == "ttcf") {
    aFile.SetPosition(8);
    const uint32_t count = ReadUInt32BE(aFile);
    // Checked before the offset is read, since the index is multiplied into a file position below.
    if (aIndex < 0 || aIndex >= int64_t(count))
      throw std::runtime_error("no member " + std::to_string(aIndex));
    // Member offsets start at byte 12, four bytes each: member 2 has its offset at byte 20. The
    // value read there is itself a position from the start of the file.
    aFile.SetPosition(12 + 4 * aIndex);
    aFile.SetPosition(ReadUInt32BE(aFile));
  } else {
    // Reading the tag moved the position by four bytes, so it has to go back. The index has no
    // effect on a single font.
    aFile.SetPosition(0);
  }
}

// engine-probe import FONT [--index N]: the whole import, then one JSON
// object with the glyph count, the tables kept (in the importer's directory
// and handed to the container as raw tables) and every fault met, glyph
// faults included. Exit 0 when the font imported, 1 when the import failed.
int Import(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: engine-probe import FONT [--index N]\n");
    return 2;
  }
  int64_t index = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option given last without its value fails this test and is reported as an unknown
    // argument.
    if (arg == "--index" && i + 1 < argc) {
      index = std::stoll(argv[++i]);
    } else {
      std::fprintf(stderr, "engine-probe: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  TFontContainer container;
  TOpenTypeImporter importer(container);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  // Kept outside the try block, because the report is printed after a failed import too, with
  // whatever the container and importer hold by then.
  std::string error;
  bool failed = false;
  try {
    qv::TMemoryStream file;
    file.LoadFromFile(argv[2]);
    PositionAtFont(file, index);
    importer.ImportFromStream(file, TImportContext::Normal);
  } catch (const std::exception& e) {
    failed = true;
    error = e.what();
  }
  std::string out = "{\"imported\":" + std::string(failed ? "false" : "true");
  out += ",\"error\":" + (failed ? Quoted(error) : std::string("null"));
  out += ",\"glyphs\":" + Number(container.Count());
  out += ",\"cff\":" + std::string(importer.FontWasCFF() ? "true" : "false");
  out += ",\"masters\":" + Number(container.FontMasters().Count());
  out += ",\"tables\":[";
  TFontTables& tables = importer.FontTables();
  for (int32_t t = 0; t < tables.Count(); ++t)
    out += (t ? "," : "") + Quoted(std::string(tables.Items(t).TableTag()));
  out += "],\"rawTables\":[";
  // Shared by the next two loops, which fill one array from two lists: the second must start with
  // a comma exactly when the first printed something.
  bool first = true;
  for (int32_t t = 0; t < container.UnknownTables().Count(); ++t, first = false)
    out += (first ? "" : ",") + Quoted(std::string(container.UnknownTables().Items(t).TableTag()));
  for (int32_t t = 0; t < container.HintingTables().Count(); ++t, first = false)
    out += (first ? "" : ",") + Quoted(std::string(container.HintingTables().Items(t).TableTag()));
  out += "],\"faults\":[";
  // A fault gets a "glyph" key just when its glyph index is 0 or more; other faults name the table
  // alone.
  const auto& faults = importer.Faults();
  for (size_t f = 0; f < faults.size(); ++f)
    out += std::string(f ? "," : "") + "{\"table\":" + Quoted(faults[f].Table) +
           (faults[f].Glyph >= 0 ? ",\"glyph\":" + Number(faults[f].Glyph) : std::string()) +
           ",\"text\":" + Quoted(faults[f].Text) + "}";
  out += "]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return failed ? 1 : 0;
}

// Imports a font and prints its model: metrics, names, character map, axes, instances, style
// attributes, masters, palettes and color layers, then the outlines at each location. The default
// location always comes first; --instances adds the included named instances and --glyphs limits
// the outlines to the given indexes. Returns 2 for bad usage and 1 for a failed import.
int Load(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: engine-probe load FONT [--index N] [--instances] [--glyphs N,M,...]\n");
    return 2;
  }
  int64_t index = 0;
  bool instances = false;
  std::vector<double> glyphs;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--index" && i + 1 < argc)
      index = std::stoll(argv[++i]);
    else if (arg == "--instances")
      instances = true;
    else if (arg == "--glyphs" && i + 1 < argc)
      glyphs = SplitNumbers(argv[++i]);
    else {
      std::fprintf(stderr, "engine-probe: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  // The observer's callback refers to this list, so the list is declared first and outlives it.
  // Both are set up before the import, whose warnings they gather.
  std::vector<std::string> warnings;
  TWarningObserver observer([&](std::string_view aWarning) { warnings.emplace_back(aWarning); });
  TFontContainer container;
  TOpenTypeImporter importer(container);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  try {
    qv::TMemoryStream file;
    file.LoadFromFile(argv[2]);
    // A collection member: its directory offset from the collection header.
    PositionAtFont(file, index);
    importer.ImportFromStream(file, TImportContext::Normal);
  } catch (const std::exception& e) {
    // The message goes to stderr for people and to stdout as JSON for scripts. "closed" tells
    // whether the container had left its updating state when the import failed.
    std::fprintf(stderr, "engine-probe: %s\n", e.what());
    std::printf("{\"error\":%s,\"closed\":%s}\n", Quoted(e.what()).c_str(),
                container.IsUpdating() ? "false" : "true");
    return 1;
  }
  const TGlobalMetrics& global = container.GlobalMetrics();
  std::string out = "{\"font\":{";
  out += "\"glyphs\":" + Number(container.Count());
  out += ",\"unitsPerEm\":" + Number(global.UnitsPerEm) + ",\"flags\":" + Number(global.Flags);
  out += ",\"cff\":" + std::string(importer.FontWasCFF() ? "true" : "false");
  // A table the importer does not hold leaves out its whole key, here and for the next two tables.
  if (auto* head = importer.FontTables().Table<TTableHead>("head"))
    out += ",\"head\":{\"unitsPerEm\":" + Number(head->fUnitsPerEm) + ",\"flags\":" + Number(head->fFlags) +
           ",\"xMin\":" + Number(head->xMin) + ",\"yMin\":" + Number(head->yMin) + ",\"xMax\":" +
           Number(head->xMax) + ",\"yMax\":" + Number(head->yMax) + ",\"macStyle\":" + Number(head->MacStyle) +
           ",\"indexToLocFormat\":" + Number(head->IndexToLocFormat) + "}";
  if (auto* maxp = importer.FontTables().Table<TTableMaxp>("maxp"))
    out += ",\"maxp\":{\"numGlyphs\":" + Number(maxp->fNumGlyphs) + ",\"maxPoints\":" + Number(maxp->maxPoints) +
           ",\"maxContours\":" + Number(maxp->maxContours) + "}";
  if (auto* os2 = importer.FontTables().Table<TTableOS_2>("OS/2"))
    out += ",\"OS/2\":{\"usWeightClass\":" + Number(os2->usWeightClass) + ",\"usWidthClass\":" +
           Number(os2->usWidthClass) + ",\"fsType\":" + Number(os2->fsType) + ",\"fsSelection\":" +
           Number(os2->fsSelection) + ",\"sTypoAscender\":" + Number(os2->sTypoAscender) +
           ",\"sTypoDescender\":" + Number(os2->sTypoDescender) + ",\"usWinAscent\":" +
           Number(os2->usWinAscent) + ",\"usWinDescent\":" + Number(os2->usWinDescent) + "}";
  // A name id without a list gives an empty string, so the four name keys below are present for
  // each font.
  auto nameOf = [&](int32_t aNameID) {
    TSingleNameList* list = container.GetSingleNameListByNameID(aNameID);
    return list != nullptr ? list->DefaultName() : std::string();
  };
  // Ids 1 and 2 are the family and style names, 16 and 17 the typographic ones.
  out += ",\"family\":" + Quoted(nameOf(1)) + ",\"style\":" + Quoted(nameOf(2)) +
         ",\"typographicFamily\":" + Quoted(nameOf(16)) + ",\"typographicStyle\":" + Quoted(nameOf(17));
  out += ",\"cmap\":[";
  for (int32_t c = 0; c < container.Characters().Count(); ++c) {
    TCharacterContainer& character = container.Characters().GetItem(c);
    out += (c ? ",[" : "[") + Number(character.Codepoint()) + "," + Number(character.Glyph().GlyphIndex()) + "]";
  }
  out += "],\"names\":[";
  for (int32_t g = 0; g < container.Count(); ++g)
    out += (g ? "," : "") + Quoted(container.Glyphs(g).Name());
  out += "],\"axes\":[";
  TVariationAxes& axes = container.VariationAxes();
  // Unused axes are listed too, marked by "used"; the tuples built further down take their
  // coordinates from used axes alone.
  for (int32_t a = 0; a < axes.Count(); ++a) {
    const TVariationAxis& axis = axes.Items(a);
    out += std::string(a ? "," : "") + "{\"tag\":" + Quoted(axis.AxisTag) + ",\"used\":" +
           (axis.axisUsed ? "true" : "false") + ",\"min\":" + Number(axis.minValue) + ",\"default\":" +
           Number(axis.defaultValue) + ",\"max\":" + Number(axis.maxValue) + ",\"ordering\":" +
           Number(axis.axisOrdering) + ",\"name\":" + Quoted(axis.Names.DefaultName()) + "}";
  }
  out += "],\"instances\":[";
  // Starts with one empty location, which stands for the default and is printed first whether or
  // not instances are requested.
  std::vector<std::vector<double>> locations{{}};
  TVarInstances& varInstances = container.VarInstances();
  for (int32_t i = 0; i < varInstances.Count(); ++i) {
    TVarInstance& instance = varInstances.Items(i);
    out += std::string(i ? "," : "") + "{\"name\":" + Quoted(instance.StyleName.DefaultName()) + ",\"user\":[";
    std::vector<double> user;
    // Bounded by both counts, so an instance with more coordinates than there are axes does not
    // index past the axes.
    for (int32_t a = 0; a < instance.Coordinates.Count() && a < axes.Count(); ++a) {
      // Instance coordinates are held in design space; the output and the locations use user
      // units.
      user.push_back(axes.Items(a).DesignSpaceToUser(instance.Coordinates.Items(a)));
      out += (a ? "," : "") + Number(user.back());
    }
    out += "]}";
    // The JSON above lists every instance, but outlines are produced just for included ones that
    // have coordinates.
    if (instances && instance.Include() && !user.empty())
      locations.push_back(user);
  }
  out += "],\"stat\":[";
  TStatAxisValues& stat = container.StyleAttributes().StatAxisValues;
  for (int32_t s = 0; s < stat.Count(); ++s) {
    TStatAxisValue& value = stat.Items(s);
    out += std::string(s ? "," : "") + "{\"format\":" + Number(value.format) + ",\"flags\":" +
           Number(value.Flags()) + ",\"nameID\":" + Number(value.valueNameID) + ",\"name\":" +
           Quoted(value.ValueNames.DefaultName()) + ",\"values\":" + Quoted(value.ValuesToString()) + "}";
  }
  out += "],\"masters\":[";
  TFontMasters& masters = container.FontMasters();
  for (int32_t m = 0; m < masters.Count(); ++m) {
    TFontMaster& master = masters.Items(m);
    out += std::string(m ? "," : "") + "{\"name\":" + Quoted(master.GetName()) + ",\"primary\":" +
           (master.LayerType() == ltPrimaryMaster ? "true" : "false") + ",\"tuple\":[";
    for (int32_t a = 0; a < master.GetTuple().Count(); ++a)
      out += (a ? "," : "") + Number(master.GetTuple().Items(a));
    out += "]}";
  }
  out += "],\"palettes\":[";
  for (int32_t p = 0; p < container.Palettes().Count(); ++p) {
    TFontPalette& palette = container.Palettes().Items(p);
    out += p ? ",[" : "[";
    for (int32_t c = 0; c < palette.Count(); ++c)
      out += (c ? "," : "") + Number(palette.Items(c));
    out += "]";
  }
  out += "],\"layers\":[";
  bool firstLayer = true;
  // Collected apart because one pass over the glyphs feeds two arrays: the color layers go
  // straight to out, and the SVG documents wait until that array is closed.
  std::string svg;
  for (int32_t g = 0; g < container.Count(); ++g) {
    TGlyphContainer& glyph = container.Glyphs(g);
    TColorGlyphs& colors = glyph.ColorGlyphs();
    for (int32_t l = 0; l < colors.Count(); ++l) {
      const TColorGlyph& layer = colors.GetItem(l);
      // Each entry holds the base glyph, the layer's glyph or -1 when it has none, and the palette
      // entry.
      out += std::string(firstLayer ? "" : ",") + "[" + Number(g) + "," +
             Number(layer.Glyph ? layer.Glyph->GlyphIndex() : -1) + "," + Number(layer.PaletteEntryIndex) + "]";
      firstLayer = false;
    }
    qv::TMemoryStream& document = glyph.ColorSVGDocument();
    if (document.Size() > 0) {
      // The string is sized first and the stream rewound, so the read fills it with the whole
      // document from its start.
      std::string text(size_t(document.Size()), '\0');
      document.SetPosition(0);
      document.Read(text.data(), document.Size());
      svg += std::string(svg.empty() ? "" : ",") + "[" + Number(g) + "," + Quoted(text) + "]";
    }
  }
  out += "],\"svg\":[" + svg + "]";
  out += ",\"kernPairs\":[";
  // Without a kern table the array is still printed, empty.
  if (auto* kern = importer.FontTables().Table<TTableKern>("kern"))
    for (int32_t k = 0; k < kern->Count(); ++k) {
      const TKerningPairEx& pair = kern->Get(k);
      out += (k ? ",[" : "[") + Number(pair.Left) + "," + Number(pair.Right) + "," + Number(pair.Value) + "]";
    }
  out += "],\"warnings\":[";
  for (size_t w = 0; w < warnings.size(); ++w)
    out += (w ? "," : "") + Quoted(warnings[w]);
  out += "]},\"locations\":[";
  // No --glyphs, or an empty list, means every glyph in the container.
  std::vector<int32_t> selected;
  for (double g : glyphs)
    selected.push_back(int32_t(g));
  if (selected.empty())
    for (int32_t g = 0; g < container.Count(); ++g)
      selected.push_back(g);
  for (size_t l = 0; l < locations.size(); ++l) {
    // One coordinate per used axis, with 0.0 where the location has no value. The empty first
    // location therefore gives all zeros, which is the default in normalized units.
    TVarTuple tuple;
    for (int32_t a = 0; a < axes.Used(); ++a)
      tuple.Add(size_t(a) < locations[l].size() ? axes.UsedAxis(a).UserToNormalized(locations[l][size_t(a)]) : 0.0);
    out += l ? ",{\"user\":[" : "{\"user\":[";
    for (size_t a = 0; a < locations[l].size(); ++a)
      out += (a ? "," : "") + Number(locations[l][a]);
    out += "],\"glyphs\":[";
    TLayerInterpolated location(tuple);
    for (size_t s = 0; s < selected.size(); ++s) {
      if (s)
        out += ",";
      TGlyphLayers& layers = container.Glyphs(selected[s]).Layers();
      // The default location prints the stored layer 0 directly, so it shows the imported outline
      // without passing through interpolation.
      if (l == 0) {
        PrintLayer(out, selected[s], layers.Items(0));
      } else {
        // The returned instance owns the layer being printed and has to live until PrintLayer is
        // done.
        std::unique_ptr<TLayerInstance> instance = layers.InstanceNeededEx(location);
        PrintLayer(out, selected[s], instance->Layer());
      }
    }
    out += "]}";
  }
  out += "]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// The first character sits in the lowest byte: 0x6E72656B reads as "kern". The result is already
// quoted for JSON.
std::string TagText(uint32_t aTag) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i)
    text[size_t(i)] = static_cast<char>((aTag >> (8 * i)) & 0xFF);
  return Quoted(text);
}

// The OpenType lookup type a model lookup is written as; context lookups
// keep the type they were read from.
int32_t LookupTypeOf(const TAbstractFeatureSetLookup& aLookup) {
  if (dynamic_cast<const TGSUBContextLookup*>(&aLookup))
    return 5;
  if (dynamic_cast<const TGPOSContextLookup*>(&aLookup))
    return 7;
  // Reached by lookups that are neither kind of context lookup; a kind without an entry gives 0.
  const TLookupKindInfo* info = LookupKindInfo(aLookup.GetLookupKind());
  return info ? info->LookupType : 0;
}

// Prints the members as glyph indexes in the order the class holds them.
std::string GlyphIds(const TGlyphClass& aClass) {
  std::string out = "[";
  for (int32_t i = 0; i < aClass.Glyphs().Count(); ++i)
    out += (i ? "," : "") + Number(aClass.Glyphs().Items(i).GlyphIndex());
  return out + "]";
}

// engine-probe layout FONT [--index N] [--tables GDEF,GSUB,GPOS]: the font
// imported for display, then its layout model emptied and the tables named
// read into it in that order (all three by default). Prints the scripts with
// their language systems (each a list of feature indexes), the features with
// their lookup indexes, the lookups (OpenType type, flags, filter class as a
// mark glyph set or mark attachment class position, subtable count), the
// GDEF glyph classes, the attach and filter classes, the stylistic set and
// character variant names, and the faults of the tables read.
int Layout(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: engine-probe layout FONT [--index N] [--tables GDEF,GSUB,GPOS]\n");
    return 2;
  }
  int64_t index = 0;
  std::vector<std::string> tables = {"GDEF", "GSUB", "GPOS"};
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--index" && i + 1 < argc) {
      index = std::stoll(argv[++i]);
    } else if (arg == "--tables" && i + 1 < argc) {
      // The option replaces the default list rather than adding to it.
      tables.clear();
      std::string list = argv[++i];
      // Splits at commas and drops empty parts. For "GDEF,,GPOS" the commas are found at 4 and 5
      // and the end at 10: GDEF is added, the empty part at 5 is skipped, GPOS is added, and at =
      // 11 ends the loop.
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at)
          tables.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    } else {
      std::fprintf(stderr, "engine-probe: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  TFontContainer container;
  TOpenTypeImporter importer(container);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  try {
    qv::TMemoryStream file;
    file.LoadFromFile(argv[2]);
    PositionAtFont(file, index);
    importer.ImportFromStream(file, TImportContext::Normal);
  } catch (const std::exception& e) {
    std::printf("{\"error\":%s}\n", Quoted(e.what()).c_str());
    return 1;
  }
  TOpenTypeFeatureSet& model = container.FeatureSet();
  // The import ran over the same model, so it is emptied to show just what the chosen tables put
  // there.
  model.Clear(true);
  // Glyph classes live on the glyphs, not in the feature set, and need their own reset; otherwise
  // classes from the import would be printed even when GDEF is not among the tables.
  for (int32_t g = 0; g < container.Count(); ++g)
    container.Glyphs(g).SetOTType(gotUnassigned);
  std::string faults;
  for (const std::string& tag : tables) {
    // A requested table that the font lacks is skipped without a fault.
    auto* table = importer.FontTables().Table<TTableOTBase>(tag);
    if (table == nullptr)
      continue;
    table->Data().SetPosition(0);
    // One try block per table: a fault is recorded under its tag, what was read so far stays in
    // the model, and the next table is still read.
    try {
      if (tag == "GDEF")
        TGDEFOpenTypeFeatureSetReader(model).LoadFromStream(table->Data());
      else if (tag == "GSUB")
        TGSUBOpenTypeFeatureSetReader(model).LoadFromStream(table->Data());
      else if (tag == "GPOS")
        TGPOSOpenTypeFeatureSetReader(model).LoadFromStream(table->Data());
    } catch (const std::exception& e) {
      faults += std::string(faults.empty() ? "" : ",") + "{\"table\":" + Quoted(tag) + ",\"text\":" + Quoted(e.what()) + "}";
    }
  }
  // The ids printed below serve as indexes into the feature and lookup arrays, so they are
  // renumbered once all tables are in.
  model.RebuildIds();
  auto featureIds = [](const TOpenTypeFeatureLanguage& aLanguage) {
    std::string out = "[";
    for (int32_t i = 0; i < aLanguage.Features().Count(); ++i)
      out += (i ? "," : "") + Number(aLanguage.Features().Items(i).Id234());
    return out + "]";
  };
  std::string out = "{\"scripts\":[";
  for (int32_t s = 0; s < model.Scripts().Count(); ++s) {
    const TOpenTypeFeatureScript& script = model.Scripts().Items(s);
    out += std::string(s ? "," : "") + "{\"tag\":" + TagText(script.Tag()) + ",\"default\":";
    // Null says that the script has no default language system, as opposed to one with an empty
    // feature list.
    out += script.DefaultLanguage() ? featureIds(*script.DefaultLanguage()) : std::string("null");
    out += ",\"languages\":[";
    for (int32_t l = 0; l < script.Languages().Count(); ++l) {
      const TOpenTypeFeatureLanguage& language = script.Languages().Items(l);
      out += std::string(l ? "," : "") + "{\"tag\":" + TagText(language.Tag()) + ",\"features\":" +
             featureIds(language) + "}";
    }
    out += "]}";
  }
  out += "],\"features\":[";
  for (int32_t f = 0; f < model.Features().Count(); ++f) {
    const TOpenTypeFeature& feature = model.Features().Items(f);
    out += std::string(f ? "," : "") + "{\"tag\":" + TagText(feature.Tag().Signature) + ",\"lookups\":[";
    for (int32_t l = 0; l < feature.Lookups().Count(); ++l)
      out += (l ? "," : "") + Number(feature.Lookups().Items(l).Id234());
    out += "]}";
  }
  out += "],\"lookups\":[";
  for (int32_t l = 0; l < model.Lookups().Count(); ++l) {
    const TAbstractFeatureSetLookup& lookup = model.Lookups().Items(l);
    // Null when the lookup has no filter class. A class found among the filter classes is a mark
    // glyph set; otherwise its position among the attachment classes is printed.
    std::string filter = "null";
    if (TGlyphClass* cls = lookup.FilterClass()) {
      const int32_t set = model.FilterClasses().IndexOf(cls);
      filter = set >= 0 ? "{\"set\":" + Number(set) + "}"
                        : "{\"attach\":" + Number(model.AttachClasses().IndexOf(cls)) + "}";
    }
    out += std::string(l ? "," : "") + "{\"type\":" + Number(LookupTypeOf(lookup)) +
           ",\"kind\":" + Number(lookup.GetLookupKind()) + ",\"flags\":" + Number(lookup.Flags()) +
           ",\"filter\":" + filter + ",\"subtables\":" + Number(lookup.SubTables().Count()) + "}";
  }
  out += "],\"glyphClasses\":{";
  bool first = true;
  for (int32_t g = 0; g < container.Count(); ++g) {
    const TGlyphOpenTypeType type = container.Glyphs(g).OTType();
    // Unassigned and automatic types are left out, so the object holds explicit classes only.
    if (type == gotUnassigned || type == gotAuto)
      continue;
    out += std::string(first ? "" : ",") + "\"" + std::to_string(g) + "\":" + Number(int32_t(type));
    first = false;
  }
  out += "},\"attachClasses\":[";
  for (int32_t i = 0; i < model.AttachClasses().Count(); ++i) {
    const TGlyphClass& cls = model.AttachClasses().Items(i);
    // Class 0 is recognized by its address, not its contents, and printed by name instead of as a
    // glyph list.
    out += std::string(i ? "," : "") + (&cls == &model.GlyphClasses().Class0() ? std::string("\"class0\"") : GlyphIds(cls));
  }
  out += "],\"filterClasses\":[";
  for (int32_t i = 0; i < model.FilterClasses().Count(); ++i) {
    const TGlyphClass& cls = model.FilterClasses().Items(i);
    out += std::string(i ? "," : "") + "{\"name\":" + Quoted(cls.Name()) + ",\"glyphs\":" + GlyphIds(cls) + "}";
  }
  out += "],\"variationStore\":" + std::string(container.ItemVariationStore().IsEmpty() ? "false" : "true");
  out += ",\"faults\":[" + faults + "]}";
  std::printf("%s\n", out.c_str());
  return 0;
}

// Where the layout puts an entry of a shaped segment at scale 1 (x of its
// origin, y up from the baseline), found as the layout walks the entries in
// logical order: an attached mark or cursive glyph from the glyph it
// attaches to, any other one from the pen. PenEnd is the pen after the
// entry.
struct TProbePlacement {
  int32_t X = 0, Y = 0, PenEnd = 0;
};

// Places the entries in one logical pass, keeping a pen x that grows left to right and shrinks
// right to left. An entry attached to an earlier one takes that entry's stored position as its
// base, so chains of attachments add up. Returns one placement per entry, at the same index.
std::vector<TProbePlacement> PlaceSegment(const TScriptSegment& aSegment) {
  std::vector<TProbePlacement> placed(size_t(aSegment.Count()));
  const bool ltr = aSegment.LTR();
  int32_t x = 0;
  for (int32_t i = 0; i < aSegment.Count(); ++i) {
    const TGlyphPositioning& e = aSegment.Items(i);
    // A cursive connection to a previous glyph wins over a mark attachment when both are set.
    const TGlyphPositioning* target = e.ConnectGlyphCursPrev() ? e.ConnectGlyphCursPrev() : e.PlacementGlyphMarkPos();
    const int32_t t = target ? aSegment.IndexOf(target) : -1;
    const int32_t advance = e.AdvanceWidth() + e.XAdvance();
    TProbePlacement& p = placed[size_t(i)];
    // Right to left, the pen moves before the entry is placed: with the pen at 0 and an advance of
    // 500 the origin is -500.
    if (!ltr)
      x -= advance;
    // Only an entry already placed can serve as a base; a target later in the segment, or outside
    // it, makes this entry fall back to the pen.
    if (t >= 0 && t < i) {
      p.X = placed[size_t(t)].X;
      p.Y = placed[size_t(t)].Y;
      // A glyph set adjacent to its target starts at the target's far edge, so the target's
      // advance is added to its origin. Going right to left no such step is taken.
      if (ltr && e.PlacementGlyphAdjkPos())
        p.X += target->AdvanceWidth() + target->XAdvance();
    } else {
      p.X = x;
    }
    p.X += e.XPlacementMrk();
    p.Y += e.YPlacement();
    if (ltr) {
      // The pen continues from this entry's own origin, so shifts from attachment carry on to the
      // following glyphs. Entries with no advance and nonspacing marks leave the pen alone.
      if ((e.AdvanceWidth() != 0 || e.XAdvance() != 0) && e.OriginalGeneralCategory() != gcNonspacingMark)
        x = p.X + advance;
    } else if (!e.ActsAsMark()) {
      // The advance was already taken off above, so the origin itself is the new pen; an entry
      // that acts as a mark does not pull the pen to its attached position.
      x = p.X;
    }
    // Added after the pen is settled, so it shifts this glyph without moving the next one. With an
    // advance of 600 and a shift of 20, X is 20 and PenEnd 600; a mark attached later starts from
    // the shifted 20.
    p.X += e.XPlacementVal();
    p.PenEnd = x;
  }
  return placed;
}

// Shapes TEXT (UTF-8) with the font as the sample panel does (read-only
// import, layout mode unless --simple, the default features or the ones
// given) and prints the run at scale 1 as hb-shape's JSON does: glyph id,
// advance and offsets of each entry in visual order (the offsets being
// where the layout places the entry less the pen; "curs" marks the members
// of cursive chains, whose joins hb-shape expresses in their advances
// instead); then the segments.
int Shape(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: engine-probe shape FONT TEXT [--index N] [--variations TAG=V,...] [--simple] "
                         "[--features TAG,...]\n");
    return 2;
  }
  int64_t index = 0;
  bool layoutMode = true;
  std::vector<std::pair<std::string, double>> variations;
  TOpenTypeFeatureTagRecList tags;
  // Filled before the arguments are read; --features clears these and leaves just the tags given.
  tags.AddDefaultFeatures();
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--index" && i + 1 < argc) {
      index = std::stoll(argv[++i]);
    } else if (arg == "--simple") {
      layoutMode = false;
    } else if (arg == "--features" && i + 1 < argc) {
      tags.Clear();
      std::stringstream in(argv[++i]);
      // "normalize" selects an internal step rather than a font feature, so it gets its own
      // constant instead of being converted from a tag.
      for (std::string item; std::getline(in, item, ',');)
        tags.AddFeature(item == "normalize" ? TOpenTypeFeatureTagRec{kFeatureTagNormalize}
                                            : TOpenTypeFeatureTagRec::FromTag(item));
    } else if (arg == "--variations" && i + 1 < argc) {
      std::stringstream in(argv[++i]);
      for (std::string item; std::getline(in, item, ',');) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
          std::fprintf(stderr, "engine-probe: bad variation %s\n", item.c_str());
          return 2;
        }
        // Splits at the first equals sign: "wght=700" gives the tag "wght" and 700.
        variations.emplace_back(item.substr(0, eq), std::stod(item.substr(eq + 1)));
      }
    } else {
      std::fprintf(stderr, "engine-probe: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  TFontContainer container;
  TOpenTypeImporter importer(container);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  // No try block here: a load or import failure travels up to Probe, which prints it as JSON and
  // returns 1.
  qv::TMemoryStream file;
  file.LoadFromFile(argv[2]);
  PositionAtFont(file, index);
  importer.ImportFromStream(file, TImportContext::Normal);

  TVarTuple tuple;
  TVariationAxes& axes = container.VariationAxes();
  for (int32_t k = 0; k < axes.Used(); ++k) {
    TVariationAxis& axis = axes.UsedAxis(k);
    // An axis not named keeps its default. Of repeated settings the last wins, and a tag the font
    // has no used axis for is ignored.
    double user = axis.defaultValue;
    for (const auto& [tag, value] : variations)
      if (tag == axis.AxisTag)
        user = value;
    tuple.Add(axis.UserToNormalized(user));
  }
  // A named object, because layer below may refer to it for as long as the run is shaped.
  const TLayerInterpolated interpolated(tuple);
  // At the default location the text is set on the default master itself instead of an
  // interpolated layer.
  const TBaseLayer& layer =
      tuple.IsDefault() ? static_cast<const TBaseLayer&>(*container.FontMasters().DefaultMaster()) : interpolated;

  TGlyphRun run(container);
  // Only the shaped glyphs are printed.
  run.SetTraceRecording(false);
  // The order is fixed: the text is added, the run is prepared, and only then are the features
  // applied to each of its segments.
  run.AddString(argv[3], layer);
  run.Prepare(0);
  for (int32_t s = 0; s < run.Count(); ++s)
    container.FeatureSet().ApplyToRun(run.Items(s), tags, 0, layoutMode);
  std::string out = "{\"glyphs\":[";
  bool first = true;
  for (int32_t s = 0; s < run.Count(); ++s) {
    TScriptSegment& segment = run.Items(s);
    const std::vector<TProbePlacement> placed = PlaceSegment(segment);
    // The pen starts at the segment's left edge: where a right-to-left
    // walk ended.
    int32_t pen = segment.LTR() || placed.empty() ? 0 : placed.back().PenEnd;
    for (int32_t n = 0; n < segment.Count(); ++n) {
      // Visual order means walking a right-to-left segment backwards: with three entries, 2, 1, 0.
      const int32_t i = segment.LTR() ? n : segment.Count() - 1 - n;
      const TGlyphPositioning& e = segment.Items(i);
      const int32_t advance = e.AdvanceWidth() + e.XAdvance();
      const bool cursive = e.ConnectGlyphCursPrev() || e.ConnectGlyphCursNext();
      // Offsets are relative to the pen of this visual walk. Two right-to-left glyphs with
      // advances 500 and 300 are placed at -500 and -800; the pen starts at -800, prints the
      // second with dx 0, moves by 300 to -500 and prints the first with dx 0.
      out += std::string(first ? "" : ",") + "{\"g\":" + Number(e.Glyph().GlyphIndex()) +
             ",\"ax\":" + Number(advance) + ",\"dx\":" + Number(placed[size_t(i)].X - pen) +
             ",\"dy\":" + Number(placed[size_t(i)].Y) + (cursive ? ",\"curs\":true" : "") + "}";
      pen += advance;
      first = false;
    }
  }
  out += "],\"segments\":[";
  for (int32_t s = 0; s < run.Count(); ++s) {
    TScriptSegment& segment = run.Items(s);
    out += std::string(s ? "," : "") + "{\"script\":" + Quoted(ScriptTagToText(segment.ScriptTag())) +
           ",\"rtl\":" + (segment.LTR() ? "false" : "true") + ",\"glyphs\":[";
    // Unlike the list above, these indexes stay in logical order.
    for (int32_t n = 0; n < segment.Count(); ++n)
      out += (n ? "," : "") + Number(segment.Items(n).Glyph().GlyphIndex());
    out += "]}";
  }
  out += "]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// engine-probe write-layout FONT OUTDIR [--index N]: the font imported for
// display, its layout model written back as GSUB.bin, GPOS.bin and GDEF.bin
// in OUTDIR (each only when the writer wrote it), and the name table with
// the feature parameters' names under their new ids as name.bin. Prints the
// sizes written, or the writer's fault.
int WriteLayout(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: engine-probe write-layout FONT OUTDIR [--index N]\n");
    return 2;
  }
  int64_t index = 0;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--index" && i + 1 < argc) {
      index = std::stoll(argv[++i]);
    } else {
      std::fprintf(stderr, "engine-probe: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  const std::string dir = argv[3];
  TFontContainer container;
  TOpenTypeImporter importer(container);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  // Covers the writing as well as the import, so a fault in either ends as an error object and
  // exit code 1.
  try {
    qv::TMemoryStream file;
    file.LoadFromFile(argv[2]);
    PositionAtFont(file, index);
    importer.ImportFromStream(file, TImportContext::Normal);
    TTableName* name = importer.FontTables().Table<TTableName>("name");
    TLayoutTableWriter writer(container.FeatureSet());
    // The names must be handed over before the tables are written, since the feature parameters'
    // names enter this list during the save. Without a name table the writer gets null.
    writer.SetNames(name ? &name->NameList : nullptr);
    qv::TMemoryStream gsub, gpos, gdef, names;
    writer.SaveToStreams(gsub, gpos, gdef);
    std::string out = "{";
    // Prints the stream's size, or -1 for a table that was not written, in which case no file is
    // made either. An out longer than its opening brace means an entry is already there.
    const auto save = [&](const char* aTag, qv::TMemoryStream& aStream, bool aWritten) {
      if (aWritten)
        aStream.SaveToFile(dir + "/" + aTag + ".bin");
      out += std::string(out.size() > 1 ? "," : "") + "\"" + aTag + "\":" + Number(aWritten ? aStream.Size() : -1);
    };
    save("GSUB", gsub, writer.WroteGSUB());
    save("GPOS", gpos, writer.WroteGPOS());
    save("GDEF", gdef, writer.WroteGDEF());
    // Saved last, so that the names added while writing the layout are part of it.
    if (name) {
      name->SaveToStream(names);
      save("name", names, true);
    }
    out += "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  } catch (const std::exception& e) {
    std::printf("{\"error\":%s}\n", Quoted(e.what()).c_str());
    return 1;
  }
  return 0;
}

// Compares the first argument with the subcommands before taking it as a font path, so a font file
// named exactly like one of them needs a path in front. The plain form prints the chosen glyphs at
// each location, from deltas or from masters.
int Probe(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "load") == 0)
    return Load(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "import") == 0)
    return Import(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "layout") == 0)
    return Layout(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "write-layout") == 0)
    return WriteLayout(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "shape") == 0) {
    // Shape lets its exceptions out, so they are turned into the same JSON error form that scripts
    // get from the other modes.
    try {
      return Shape(argc, argv);
    } catch (const std::exception& e) {
      const std::string out = "{\"error\":" + Quoted(e.what()) + "}\n";
      std::fwrite(out.data(), 1, out.size(), stdout);
      return 1;
    }
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: engine-probe FONT [--source gvar|masters] [--instances] [--location U1,U2,...] "
                         "[--glyphs N,M,...] [--write-glyf FILE]\n");
    return 2;
  }
  std::string source = "gvar", glyfFile;
  bool instances = false;
  std::vector<std::vector<double>> locations;
  std::vector<double> glyphs;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--source" && hasValue)
      source = argv[++i];
    else if (arg == "--instances")
      instances = true;
    else if (arg == "--location" && hasValue)
      locations.push_back(SplitNumbers(argv[++i]));
    else if (arg == "--glyphs" && hasValue)
      glyphs = SplitNumbers(argv[++i]);
    else if (arg == "--write-glyf" && hasValue)
      glyfFile = argv[++i];
    else {
      std::fprintf(stderr, "engine-probe: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  try {
    probe::TProbeFont font(argv[1]);
    TFontContainer& container = font.Font();
    // Written before any masters are generated, so the file holds the default outlines whichever
    // source is chosen.
    if (!glyfFile.empty()) {
      qv::TMemoryStream out;
      for (int32_t g = 0; g < container.Count(); ++g) {
        qv::TMemoryStream entry;
        container.Glyphs(g).Layers().Items(0).Outline().SaveToStreamTTF(entry, false, true, false);
        WriteUInt32BE(out, uint32_t(entry.Size()));
        entry.SetPosition(0);
        // A glyph without an outline adds just its zero length, which keeps the entries aligned
        // with glyph indexes.
        if (entry.Size())
          out.CopyFrom(entry, 0);
      }
      out.SaveToFile(glyfFile);
    }
    // Instances follow the locations given by hand, and both kinds can be combined.
    if (instances)
      for (const probe::TNamedInstance& instance : font.Instances())
        locations.push_back(instance.User);
    // An empty location is the default one; it is added when neither option supplied any.
    if (locations.empty())
      locations.emplace_back();
    // Masters are built once, before the first layer is requested, because every interpolation
    // below draws on them. An unknown source ends here with an error.
    if (source == "masters")
      font.GenerateMasters();
    else if (source != "gvar")
      throw std::runtime_error("unknown source " + source);
    std::vector<int32_t> selected;
    for (double g : glyphs)
      selected.push_back(int32_t(g));
    if (selected.empty())
      for (int32_t g = 0; g < container.Count(); ++g)
        selected.push_back(g);
    std::string out = "{\"locations\":[";
    for (size_t l = 0; l < locations.size(); ++l) {
      // From user units to normalized coordinates, the form both sources work in; the output
      // repeats the user values.
      const TVarTuple tuple = font.Normalize(locations[l]);
      out += l ? ",{\"user\":[" : "{\"user\":[";
      for (size_t a = 0; a < locations[l].size(); ++a)
        out += (a ? "," : "") + std::to_string(locations[l][a]);
      out += "],\"glyphs\":[";
      TLayerInterpolated location(tuple);
      for (size_t s = 0; s < selected.size(); ++s) {
        const int32_t g = selected[s];
        TGlyphLayers& layers = container.Glyphs(g).Layers();
        if (s)
          out += ",";
        // The delta path fills a temporary layer from this glyph's own variation data, while the
        // other path blends the generated masters. Both end in PrintLayer, so their output can be
        // compared field by field.
        if (source == "gvar") {
          TGlyphLayerInterpolated layer(&layers, tuple);
          font.Variations(g).InterpolateFromDeltas(layer, false);
          PrintLayer(out, g, layer);
        } else {
          std::unique_ptr<TLayerInstance> instance = layers.InstanceNeededEx(location);
          PrintLayer(out, g, instance->Layer());
        }
      }
      out += "]}";
    }
    out += "]}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine-probe: %s\n", e.what());
    return 1;
  }
  return 0;
}

} // namespace

// Initialization has to come before any use of the library. Finalizing waits until Probe has
// returned, when the containers and streams local to it are already destroyed; its result is
// therefore passed back as a code rather than by exiting inside.
int main(int argc, char** argv) {
  qv::TUnitInitializer::RegisterDone();
  qv::TUnitInitializer::Initialize();
  const int code = Probe(argc, argv);
  qv::TUnitInitializer::Finalize();
  return code;
}
