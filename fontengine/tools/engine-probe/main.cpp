// engine-probe: fills the font model's glyph layers from a TrueType font's
// glyf, loca, hmtx, fvar, avar and gvar tables and prints the glyphs'
// points and metrics at locations as JSON, so that scripts can hold them
// against other tools.
//
//   engine-probe FONT [--source gvar|masters] [--instances] [--location U1,U2,...]
//                     [--glyphs N,M,...] [--write-glyf FILE]
//
// --source gvar computes each glyph from its own variation data; masters
// first builds one master per distinct peak tuple (every glyph's layer
// there generated from its deltas) and then asks each glyph for its layer
// at the location, interpolated from those masters. --instances prints
// every named instance, --location one location in user units (default:
// the default location). --write-glyf writes every glyph's default outline
// as a glyf entry (32-bit big-endian length, then the bytes).
#include "fontengine/base/streams.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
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

std::vector<double> SplitNumbers(const std::string& aText) {
  std::vector<double> values;
  std::stringstream in(aText);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty())
      values.push_back(std::stod(item));
  return values;
}

void PrintLayer(std::string& aOut, int32_t aIndex, TGlyphLayerNew& aLayer) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "{\"i\":%d,\"aw\":%.4f,\"contours\":[", aIndex, aLayer.Metrics().ValueAW());
  aOut += buffer;
  TOutlineElements& elements = aLayer.Outline().Elements();
  TOutlineContours& contours = elements.OutlineContours();
  for (int32_t c = 0; c < contours.Count(); ++c) {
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
    const int32_t glyph = m->GetGlyph() ? m->GetGlyph()->GlyphIndex() : m->GlyphIndexOrg;
    std::snprintf(buffer, sizeof buffer, "%s[%d,%.4f,%.4f,%.6f,%.6f,%.6f,%.6f]", n++ ? "," : "", glyph, m->offsetX,
                  m->offsetY, m->xScale, m->scale01, m->scale10, m->yScale);
    aOut += buffer;
  }
  const TIntRect box = DoubleRectToOuterRect(aLayer.Outline().BoundingBox());
  std::snprintf(buffer, sizeof buffer, "],\"box\":[%d,%d,%d,%d]}", box.Left, box.Top, box.Right, box.Bottom);
  aOut += buffer;
}

int Probe(int argc, char** argv) {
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
    if (!glyfFile.empty()) {
      qv::TMemoryStream out;
      for (int32_t g = 0; g < container.Count(); ++g) {
        qv::TMemoryStream entry;
        container.Glyphs(g).Layers().Items(0).Outline().SaveToStreamTTF(entry, false, true, false);
        WriteUInt32BE(out, uint32_t(entry.Size()));
        entry.SetPosition(0);
        if (entry.Size())
          out.CopyFrom(entry, 0);
      }
      out.SaveToFile(glyfFile);
    }
    if (instances)
      for (const probe::TNamedInstance& instance : font.Instances())
        locations.push_back(instance.User);
    if (locations.empty())
      locations.emplace_back();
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

int main(int argc, char** argv) {
  qv::TUnitInitializer::RegisterDone();
  qv::TUnitInitializer::Initialize();
  const int code = Probe(argc, argv);
  qv::TUnitInitializer::Finalize();
  return code;
}
