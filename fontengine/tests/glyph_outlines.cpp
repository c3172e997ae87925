/*
 * Runs an external Python script that writes a font's outlines to a binary file, then parses that
 * file into one record per glyph. The export builds the command line, waits for the child process
 * and hands over to the reader only after a zero exit status. Bad files and failed runs end in
 * std::runtime_error.
 */
#include "fontengine/tests/glyph_outlines.h"

#include "fontengine/base/streams.h"

#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <string>

extern char** environ;

namespace qv::fontengine::testing {

std::vector<TGlyphOutline> ExportGlyphOutlines(const std::filesystem::path& aFont, const TGlyphOutlineOptions& aOptions,
                                               const std::filesystem::path& aOutFile) {
  std::vector<std::string> args = {"/usr/bin/python3", QV_GLYPH_OUTLINES_SCRIPT, aFont.string(),
                                   "--face",           std::to_string(aOptions.Face), "--out",
                                   aOutFile.string()};
  if (aOptions.Limit > 0)
    args.insert(args.end(), {"--limit", std::to_string(aOptions.Limit)});
  if (aOptions.Cu2qu > 0)
    args.insert(args.end(), {"--cu2qu", std::to_string(aOptions.Cu2qu)});
  if (!aOptions.Reference)
    args.push_back("--no-reference");
  // argv points into the strings of args, so args must be complete by now; a later insert could
  // move them. The list has to end in a null pointer.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Reports failure through its return value. No shell is involved, so paths with spaces need no
  // quoting.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start /usr/bin/python3");
  int status = 0;
  // The exit status is meaningful only after a normal exit, so that check comes first; a child
  // killed by a signal counts as a failure.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("glyph outline export failed for " + aFont.string());
  return ReadGlyphOutlines(aOutFile);
}

std::vector<TGlyphOutline> ReadGlyphOutlines(const std::filesystem::path& aFile) {
  TMemoryStream s;
  s.LoadFromFile(aFile.string());
  char magic[4] = {};
  s.ReadBuffer(magic, 4);
  if (std::string(magic, 4) != "QVGO" || ReadCardinal(s) != 1)
    throw std::runtime_error("not a glyph outline export: " + aFile.string());
  const uint32_t count = ReadCardinal(s);
  std::vector<TGlyphOutline> glyphs(count);
  auto rect = [&]() {
    // Separate declarators are evaluated left to right, which keeps the reads in file order.
    const double xMin = ReadDouble(s), yMin = ReadDouble(s), xMax = ReadDouble(s), yMax = ReadDouble(s);
    return TDoubleRect{xMin, yMin, xMax, yMax};
  };
  for (TGlyphOutline& g : glyphs) {
    g.GlyphId = ReadInt32(s);
    const int32_t contours = ReadInt32(s);
    g.HasBounds = ReadByte(s) != 0;
    g.ControlBounds = rect();
    g.Bounds = rect();
    g.Contours = std::make_unique<TOutlineContours>();
    for (int32_t i = 0; i < contours; ++i) {
      // Area and point count stand directly before each contour's own data, so all three are read
      // in the same pass.
      g.Areas.push_back(ReadDouble(s));
      g.Cu2quPoints.push_back(ReadInt32(s));
      auto c = std::make_unique<TContour>(bcQuadraticTTF);
      c->LoadFromProjectStream(s, 3);
      g.Contours->Add(std::move(c));
    }
  }
  return glyphs;
}

} // namespace qv::fontengine::testing
