/*
 * Writes recorded path commands as text, one per line; the letter table is indexed by
 * TPathCommandKind, so its order must follow that enum.
 */
#include "fontengine/geometry/pathdata.h"

#include <charconv>

namespace qv::fontengine {

std::string TRecordingPathData::ToText() const {
  static constexpr char kLetters[] = {'M', 'L', 'Q', 'C', 'Z'};
  std::string text;
  for (const TPathCommand& c : fCommands) {
    text += kLetters[c.Kind];
    for (const TSinglePoint& p : c.Points)
      for (float v : {p.X, p.Y}) {
        char buffer[32];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        text += ' ';
        text.append(buffer, r.ptr);
      }
    text += '\n';
  }
  return text;
}

} // namespace qv::fontengine
