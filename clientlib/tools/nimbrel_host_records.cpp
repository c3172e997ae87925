#include "clientlib/tools/nimbrel_host_records.h"

#include "foundation/lists/cardinallist.h"
#include "foundation/rtl/unicode.h"
#include "protocol/tanglewood/previewgenerator.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <cstdio>
#include <fstream>

using namespace qv;

namespace {

std::string Quote(std::string_view aText) {
  std::string out = "\"";
  for (char c : aText) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<uint8_t>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<uint8_t>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

class Json {
public:
  Json& Field(std::string_view aName, std::string_view aRaw) {
    fText += (fText.empty() ? "{" : ",") + Quote(aName) + ":" + std::string(aRaw);
    return *this;
  }
  Json& Text(std::string_view aName, std::string_view aValue) { return Field(aName, Quote(aValue)); }
  Json& Number(std::string_view aName, int64_t aValue) { return Field(aName, std::to_string(aValue)); }
  Json& Flag(std::string_view aName, char aValue) { return Text(aName, aValue ? std::string(1, aValue) : ""); }
  Json& Bool(std::string_view aName, bool aValue) { return Field(aName, aValue ? "true" : "false"); }
  std::string Str() const { return fText.empty() ? "{}" : fText + "}"; }

private:
  std::string fText;
};

std::string Array(const std::vector<std::string>& aItems) {
  std::string out = "[";
  for (size_t i = 0; i < aItems.size(); ++i)
    out += (i ? "," : "") + aItems[i];
  return out + "]";
}

// The fields the dump tool prints of a face, as far as a summary carries them.
std::string Face(const TFontInformation& aInfo) {
  Json j;
  j.Number("fontType", aInfo.fFontType)
      .Text("family", aInfo.fFamily)
      .Text("subFamily", aInfo.fSubFamily)
      .Text("familyPref", aInfo.fFamilyPref)
      .Text("subFamilyPref", aInfo.fSubFamilyPref)
      .Text("fullName", aInfo.fFullFontName)
      .Text("sampleText", aInfo.fSampleText)
      .Number("weight", aInfo.fWeight)
      .Number("width", aInfo.fWidth)
      .Number("embedding", aInfo.fEmbedding)
      .Number("version", aInfo.fVersion)
      .Flag("regular", aInfo.fRegular)
      .Flag("italic", aInfo.fItalic)
      .Flag("symbol", aInfo.fSymbol)
      .Flag("monospaced", aInfo.fMonospaced)
      .Flag("variation", aInfo.fVariation)
      .Number("glyphCount", aInfo.fGlyphCount)
      .Number("charCount", aInfo.fCharCount)
      .Number("platformId", aInfo.fPlatformId)
      .Number("encodingId", aInfo.fEncodingId)
      .Number("unitsPerEm", aInfo.fUnitsPerEM)
      .Number("created", aInfo.fCreated)
      .Number("modified", aInfo.fModified)
      .Number("italicAngle", aInfo.fItalicAngle)
      .Number("os2Version", aInfo.fOS2Version)
      .Text("vendor", std::string_view(aInfo.fFoundry.Tag, 4))
      .Number("classification", aInfo.fClassification)
      .Number("color", aInfo.fColor)
      .Flag("kerning", aInfo.fKerning)
      .Flag("hasFeatures", aInfo.fHasFeatures);
  std::vector<std::string> features;
  for (uint32_t f : aInfo.fFeatures) {
    std::string tag(4, ' ');
    for (int i = 0; i < 4; ++i)
      tag[static_cast<size_t>(i)] = static_cast<char>(f >> (8 * i));
    features.push_back(Quote(tag));
  }
  j.Field("features", Array(features));
  j.Text("foundry", aInfo.fFoundryStr);
  j.Number("cmapBytes", static_cast<int64_t>(aInfo.fCMAPData.size()));
  return j.Str();
}

bool WriteFile(const std::string& aPath, const std::string& aBytes) {
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
  return static_cast<bool>(out);
}

} // namespace

std::string SerializeIdList(const std::vector<std::int32_t>& aIds) {
  TCardinalList list;
  for (std::int32_t id : aIds)
    list.Add(static_cast<std::uint32_t>(id));
  return list.Serialize();
}

std::vector<std::string> PreviewLines(const std::string& aList, const std::string& aFolder, std::string& aError) {
  std::vector<std::string> lines;
  TFontPreviewList previews;
  try {
    previews.DeSerialize(aList);
  } catch (const std::exception& e) {
    aError = e.what();
  }
  for (size_t i = 0; i < previews.size(); ++i) {
    const TFontPreview& p = *previews[i];
    std::string line = "preview " + std::to_string(i) + " collection " + std::to_string(p.CollectionId());
    if (p.ByPath()) {
      line += " path " + p.ResPath();
    } else {
      const std::string file = aFolder + "/preview-" + std::to_string(i) + ".bin";
      line += " bytes " + std::to_string(p.ResSize());
      if (p.ResSize() > 0 && WriteFile(file, p.ResBlob()))
        line += " file " + file;
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> SummaryLines(const std::string& aList, const std::string& aFolder, std::string& aError) {
  std::vector<std::string> lines;
  TFontSummaryList summaries;
  try {
    summaries.DeSerialize(aList);
  } catch (const std::exception& e) {
    aError = e.what();
  }
  for (const auto& summary : summaries) {
    const TFontSummary& s = *summary;
    Json j;
    j.Number("fontId", s.FontId()).Number("blocks", s.Blocks().Bits());
    if (s.Blocks().Contains(sbFontStatus)) {
      const TFontStatus& st = s.FontStatus();
      j.Field("status", Json()
                            .Bool("installed", st.Installed)
                            .Bool("available", st.Available)
                            .Bool("loaded", st.Loaded)
                            .Number("collectionId", st.CollectionId)
                            .Number("fileIndex", st.FileIndex)
                            .Number("fileSize", st.FileSize)
                            .Number("rating", st.Rating)
                            .Text("comment", st.Comment)
                            .Str());
    }
    if (s.Blocks().Contains(sbFontInfo))
      j.Field("fontInfo", s.FontInfo() ? Face(*s.FontInfo()) : "null");
    if (s.Blocks().Contains(sbIntegrity))
      j.Text("integrity", s.Integrity);
    if (s.Blocks().Contains(sbResources)) {
      std::vector<std::string> items;
      for (const TFontSummaryResource& r : s.Resources())
        items.push_back(Json().Number("pathId", r.PathId).Text("path", r.Path).Bool("available", r.Available).Str());
      j.Field("resources", Array(items));
    }
    if (s.Blocks().Contains(sbGroupInfo)) {
      std::vector<std::string> items;
      for (const TFontSummaryGroup& g : s.Groups())
        items.push_back(Json().Number("groupId", g.GroupId).Text("name", g.Name).Text("path", g.Path).Str());
      j.Field("groups", Array(items));
    }
    if (s.Blocks().Contains(sbTagInfo))
      j.Text("tags", s.TagString);
    if (s.Blocks().Contains(sbExtendedNaming) && s.FontInfo()) {
      const TFontExtendedNaming& n = s.FontInfo()->fExtendedNaming;
      j.Field("naming", Json()
                            .Text("copyright", n.Copyright)
                            .Text("trademark", n.Trademark)
                            .Text("designer", n.Designer)
                            .Text("manufacturer", n.Manufacturer)
                            .Str());
    }
    if (s.Blocks().Contains(sbResBlob)) {
      std::vector<std::string> files;
      int n = 0;
      for (const std::string* blob : {&s.ResBlob1, &s.ResBlob2}) {
        ++n;
        if (blob->empty())
          continue;
        const std::string file = aFolder + "/summary-" + std::to_string(s.FontId()) + "-" + std::to_string(n) + ".bin";
        if (WriteFile(file, *blob))
          files.push_back(Quote(file));
      }
      j.Field("files", Array(files));
    }
    if (s.Blocks().Contains(sbResPath))
      j.Text("resPath", s.ResPath);
    lines.push_back(j.Str());
  }
  return lines;
}

std::string Utf16LEText(const std::string& aBytes) { return Utf16LEToUtf8(aBytes.data(), aBytes.size() / 2); }
