/*
 * Turns the serialized preview and summary lists into printable lines, and packs ids into the list
 * form for the other direction. Both readers work alike: deserialize into a list object, keep a
 * failure's text in aError, then print whatever entries the list holds. Binary content stays out
 * of the lines; it goes to files under aFolder, which has to exist already, and the line names the
 * file.
 */
#include "clientlib/tools/nimbrel_host_records.h"

#include "foundation/lists/cardinallist.h"
#include "foundation/rtl/unicode.h"
#include "protocol/tanglewood/previewgenerator.h"
#include "protocol/tanglewood/summarygenerator/summary.h"
#include "service/tools/dumpjson.h"

#include <cstdio>
#include <fstream>

using namespace qv;
using namespace qv::dumpjson;

namespace {

// The fields the dump tool prints of a face, as far as a summary carries them.
std::string Face(const TFontInformation& aInfo) {
  Json j;
  FaceNames(j, aInfo);
  j.Text("sampleText", aInfo.fSampleText);
  FaceProperties(j, aInfo);
  j.Text("foundry", aInfo.fFoundryStr);
  // Only the length of the cmap data is printed, not the data itself.
  j.Number("cmapBytes", static_cast<int64_t>(aInfo.fCMAPData.size()));
  return j.Str();
}

// Replaces an existing file of that name. If the file cannot be opened, the stream is already in a
// failed state, the write does nothing and the result is false.
bool WriteFile(const std::string& aPath, const std::string& aBytes) {
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
  return static_cast<bool>(out);
}

} // namespace

// The list takes unsigned values, so the cast wraps modulo 2^32: -1 is added as 4294967295.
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
    // No return here: the loop below still prints the previews the list holds after the failure,
    // so lines and aError can both be filled. aError is not cleared on success, so callers pass it
    // in empty.
    aError = e.what();
  }
  for (size_t i = 0; i < previews.size(); ++i) {
    const TFontPreview& p = *previews[i];
    std::string line = "preview " + std::to_string(i) + " collection " + std::to_string(p.CollectionId());
    if (p.ByPath()) {
      line += " path " + p.ResPath();
    } else {
      // Named by position, not by collection id, so two previews of one collection do not
      // overwrite each other.
      const std::string file = aFolder + "/preview-" + std::to_string(i) + ".bin";
      line += " bytes " + std::to_string(p.ResSize());
      // An empty preview gives "bytes 0" and no file. A size above 0 without a "file" part means
      // the write failed.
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
    // The optional fields below depend on the bits in Blocks(), so an absent key means the summary
    // does not carry that block.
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
    // Field is given finished JSON text, hence the bare null when the block is flagged but holds
    // no font information.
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
    // The names are stored inside the font information, so both must be there; otherwise the key
    // is left out rather than set to null.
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
        // Counted before the empty test, so the suffix tells which blob a file holds: with
        // ResBlob1 empty and ResBlob2 filled, only "-2.bin" is written.
        ++n;
        if (blob->empty())
          continue;
        const std::string file = aFolder + "/summary-" + std::to_string(s.FontId()) + "-" + std::to_string(n) + ".bin";
        if (WriteFile(file, *blob))
          files.push_back(Quote(file));
      }
      // Lists the files that were written; with both blobs empty or both writes failed it is an
      // empty array.
      j.Field("files", Array(files));
    }
    if (s.Blocks().Contains(sbResPath))
      j.Text("resPath", s.ResPath);
    lines.push_back(j.Str());
  }
  return lines;
}

// The converter counts 16-bit units, not bytes: 6 bytes are 3 units, and an odd last byte is
// dropped.
std::string Utf16LEText(const std::string& aBytes) { return Utf16LEToUtf8(aBytes.data(), aBytes.size() / 2); }
