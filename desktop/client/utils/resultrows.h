#pragma once
// The rows of a result set as the service sends them (column count, row
// count, column names, then every field by its type letter), read into plain
// values for the client modules, which need no database classes. Texts come
// out as UTF-8; every integer kind as a 64-bit integer. A short or malformed
// blob raises the reader's error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::desktop {

struct TResultField {
  bool IsNull = false;
  std::int64_t Int = 0;
  std::string Text;
};

struct TResultRows {
  std::vector<std::string> Columns;
  std::vector<std::vector<TResultField>> Rows;
};

TResultRows ReadResultRows(const void* aData, std::size_t aSize);

} // namespace qv::desktop
