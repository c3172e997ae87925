// The database layer against SQLite's own C API on the catalogue: 100,000
// rows of the 44-column fonts_data written in one transaction, read back
// whole, and read 1,000 at a time through an index. Both sides work on the
// same UTF-16le catalogue file; the layer's connections come from the
// catalogue's manager, the raw one gets the same PRAGMAs and busy time-out.
// Each figure is the median of several runs, printed as a ratio to the raw
// API measured in the same run, with the result set's memory beside the
// bytes of the data it holds.
//
//   db_bench [runs [case]]   runs default 7; case: insert, select, indexed or
//                            memory (default all)
#include "service/db/sqlite3.h"
#include "service/db/sqlite3/api/loader.h"
#include "service/lettermill/dbmgr.h"
#include "testing/temp_root.h"

#include <sqlite3.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qv;

namespace {

// Gives both sides identical work and compares what they read. MakeRows builds one reproducible
// row set, BindColumns feeds it through either side's binder, and the two readers fold each field
// into a TChecksum. main prepares an empty catalogue, keeps a copy of it and restores that copy
// before each timed insert; the later reads use the rows that the last insert left. Times gather
// in one TCase per measurement, which Report turns into medians and a ratio, while a failed call,
// a wrong row count or differing sums end the program through Fail.
constexpr int kRows = 100000;
// Has to divide kRows evenly: row i belongs to family i % kFamilies, and both indexed readers
// expect exactly kRows / kFamilies rows per query.
constexpr int kFamilies = 100;       // 1,000 rows each: the indexed query's answer
// Equal to kFamilies, so that run % kFamilies + 1 asks for each family_id from 1 to 100 once in a
// timed call.
constexpr int kIndexedRuns = 100;

// ------------------------------------------------------------ the rows

// One fonts_data row as the indexer holds it: texts in UTF-8.
struct TFontRow {
  int64_t font_id;
  int32_t file_index, fonttype_id;
  std::string variation, fullfontname, postscriptname, regular, italic, symbol, monospaced;
  int32_t weight, width, embedding, glyphs, chars;
  int32_t panose[10];
  int32_t classification;
  std::string features, kerning;
  int32_t color;
  std::string sampletext;
  double version;
  int32_t created;
  int64_t modified;
  int32_t family_id;
  std::string style;
  int32_t win_family_id;
  std::string win_style;
  int32_t foundry_id;
  std::string signature1;  // 64 characters, each the code of one digest byte
  int64_t signature2, signature3;
  int32_t original_size, origin;
};

// The placeholders are filled by position, so the column list, the question marks and BindColumns
// must keep the same order and number.
const char* const kInsertSQL =
    "INSERT INTO fonts_data (font_id, file_index, fonttype_id, variation, fullfontname, postscriptname, regular, "
    "italic, symbol, monospaced, weight, width, embedding, glyphs, chars, panose1, panose2, panose3, panose4, "
    "panose5, panose6, panose7, panose8, panose9, panose10, classification, features, kerning, color, sampletext, "
    "version, created, modified, family_id, style, win_family_id, win_style, foundry_id, signature1, signature2, "
    "signature3, original_size, origin) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char* const kSelectAllSQL = "SELECT * FROM fonts_data";
const char* const kSelectFamilySQL = "SELECT * FROM fonts_data WHERE family_id = ?";

// The row's values in the order of kInsertSQL, handed to aBind's Int,
// Int64, Double and Text; false as soon as one of them fails.
template <class TBinder>
bool BindColumns(const TFontRow& r, TBinder& aBind) {
  // && evaluates left to right and the binders count positions themselves, so the order of these
  // calls is what ties a value to its column.
  bool ok = aBind.Int64(r.font_id) && aBind.Int(r.file_index) && aBind.Int(r.fonttype_id) &&
            aBind.Text(r.variation) && aBind.Text(r.fullfontname) && aBind.Text(r.postscriptname) &&
            aBind.Text(r.regular) && aBind.Text(r.italic) && aBind.Text(r.symbol) && aBind.Text(r.monospaced) &&
            aBind.Int(r.weight) && aBind.Int(r.width) && aBind.Int(r.embedding) && aBind.Int(r.glyphs) &&
            aBind.Int(r.chars);
  // The ten values take parameters 16 to 25, after the 15 above; classification follows as 26.
  // Once a bind has failed, ok keeps the remaining ones from being tried.
  for (int32_t p : r.panose)
    ok = ok && aBind.Int(p);
  return ok && aBind.Int(r.classification) && aBind.Text(r.features) && aBind.Text(r.kerning) &&
         aBind.Int(r.color) && aBind.Text(r.sampletext) && aBind.Double(r.version) && aBind.Int(r.created) &&
         aBind.Int64(r.modified) && aBind.Int(r.family_id) && aBind.Text(r.style) && aBind.Int(r.win_family_id) &&
         aBind.Text(r.win_style) && aBind.Int(r.foundry_id) && aBind.Text(r.signature1) && aBind.Int64(r.signature2) &&
         aBind.Int64(r.signature3) && aBind.Int(r.original_size) && aBind.Int(r.origin);
}

// The generator has a fixed seed, so each start of the program works on the same rows. Adding,
// removing or moving a random() call changes the values drawn after it.
std::vector<TFontRow> MakeRows() {
  static const char* const families[] = {
      "Noto Sans",        "Noto Serif",      "DejaVu Sans",    "DejaVu Serif",    "Liberation Mono",
      "Source Code Pro",  "Fira Sans",       "IBM Plex Serif", "Cantarell",       "Noto Sans Devanagari",
      "Noto Kufi Arabic", "Gentium Book",    "Linux Libertine", "Ubuntu Condensed", "Roboto Slab"};
  static const char* const styles[] = {"Regular",   "Bold",          "Italic",         "Bold Italic",
                                       "Light",     "SemiBold",      "Condensed Bold", "ExtraLight Italic",
                                       "Black",     "Medium Oblique"};
  static const char* const samples[] = {"The quick brown fox jumps over the lazy dog",
                                        "Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich",
                                        "Příliš žluťoučký kůň úpěl ďábelské ódy"};
  std::mt19937_64 random(20240601);
  std::vector<TFontRow> rows(kRows);
  for (int i = 0; i < kRows; ++i) {
    TFontRow& r = rows[i];
    const int family = i % kFamilies;
    // Families from 15 on reuse the 15 names with their number appended, which keeps all 100 names
    // distinct: family 22 takes name 22 % 15 = 7 and adds " 22".
    const std::string name = std::string(families[family % 15]) + (family >= 15 ? " " + std::to_string(family) : "");
    // The style changes after each block of 100 rows, so every family gets all ten styles: row 250
    // is family 50 with style 250 / 100 % 10 = 2, Italic.
    const std::string style = styles[(i / kFamilies) % 10];
    // PostScript names may not contain spaces, so they are dropped: the style Bold Italic ends the
    // name as -BoldItalic.
    std::string compact;
    for (char c : name + "-" + style)
      if (c != ' ')
        compact += c;
    r.font_id = i + 1;
    r.file_index = static_cast<int32_t>(random() % 3 == 0 ? random() % 4 : 0);
    r.fonttype_id = static_cast<int32_t>(1 + random() % 6);
    r.variation = random() % 10 == 0 ? "Y" : "N";
    r.fullfontname = style == "Regular" ? name : name + " " + style;
    r.postscriptname = compact;
    r.regular = style == "Regular" ? "Y" : "N";
    r.italic = style.find("Italic") != std::string::npos ? "Y" : "N";
    r.symbol = "N";
    r.monospaced = name.find("Mono") != std::string::npos || name.find("Code") != std::string::npos ? "Y" : "N";
    r.weight = static_cast<int32_t>(100 * (1 + random() % 9));
    r.width = static_cast<int32_t>(1 + random() % 9);
    r.embedding = static_cast<int32_t>(random() % 9);
    r.glyphs = static_cast<int32_t>(200 + random() % 4000);
    // The subtraction is done in unsigned 64-bit arithmetic, yet cannot wrap: glyphs is at least
    // 200 and at most 99 is taken off, which leaves 101 to 4199.
    r.chars = static_cast<int32_t>(r.glyphs - random() % 100);
    for (int32_t& p : r.panose)
      p = static_cast<int32_t>(random() % 12);
    r.classification = static_cast<int32_t>(random() % 0x0C10);
    r.features = random() % 2 ? "Y" : "N";
    r.kerning = random() % 2 ? "Y" : "N";
    r.color = 0;
    // A quarter of the rows carry a sample. As 4 and 3 share no factor, all three samples occur:
    // rows 0, 4 and 8 take samples 0, 1 and 2.
    r.sampletext = i % 4 == 0 ? samples[i % 3] : "";
    r.version = 1.0 + static_cast<double>(random() % 300) / 100.0;
    // The largest possible value, 1699999999, still fits the signed 32-bit field.
    r.created = static_cast<int32_t>(1200000000 + random() % 500000000);
    r.modified = 1200000000 + static_cast<int64_t>(random() % 500000000);
    r.family_id = family + 1;
    r.style = style;
    r.win_family_id = family + 1;
    // Only the four classic Windows styles are kept; the other six become Regular, while style
    // above keeps the full name.
    r.win_style = style == "Regular" || style == "Bold" || style == "Italic" || style == "Bold Italic" ? style
                                                                                                     : "Regular";
    r.foundry_id = static_cast<int32_t>(1 + random() % 40);
    for (int k = 0; k < 64; ++k) {
      // A digest byte as one character: code points 0-255 in UTF-8.
      const unsigned code = static_cast<unsigned>(random() % 256);
      // Codes below 0x80 take one byte and the rest two, so the 64 characters fill 64 to 128
      // bytes. Code 0xE9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
      if (code < 0x80) {
        // Code 0 puts a NUL byte inside the text, so a binder has to pass the length and not rely
        // on a terminator.
        r.signature1 += static_cast<char>(code);
      } else {
        r.signature1 += static_cast<char>(0xC0 | (code >> 6));
        r.signature1 += static_cast<char>(0x80 | (code & 0x3F));
      }
    }
    // Covers the full unsigned 32-bit range, which is why the field is an int64_t.
    r.signature2 = static_cast<int64_t>(random() % 0x100000000ULL);
    r.signature3 = static_cast<int64_t>(random() % 0x100000000ULL);
    r.original_size = static_cast<int32_t>(20000 + random() % 2000000);
    r.origin = 0;
  }
  return rows;
}

// ------------------------------------------------------------ timing

using TClock = std::chrono::steady_clock;

// The call through std::function is paid once per measurement, not per row, so it does not weigh
// on the figures.
double Seconds(const std::function<void()>& aWork) {
  const auto start = TClock::now();
  aWork();
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's run order alone. Needs at least one value; an
// even count averages the middle two: 1, 2, 3, 10 gives 2.5.
double Median(std::vector<double> aValues) {
  std::sort(aValues.begin(), aValues.end());
  const size_t n = aValues.size();
  return n % 2 ? aValues[n / 2] : (aValues[n / 2 - 1] + aValues[n / 2]) / 2;
}

// std::exit does not unwind the stack, so destructors of local connections, statements and
// transactions do not run. Callers need no error path after it.
[[noreturn]] void Fail(const std::string& aWhat) {
  std::fprintf(stderr, "db_bench: %s\n", aWhat.c_str());
  std::exit(1);
}

// Folds every value read, so that both sides must read the same things.
struct TChecksum {
  uint64_t value = 0;
  // Multiplying before adding makes the order count: 2 then 3 gives 2p + 3, but 3 then 2 gives 3p
  // + 2. Overflow wraps modulo 2^64, which is well defined for unsigned values.
  void Add(uint64_t aValue) { value = value * 1099511628211ULL + aValue; }
  // Folds the size and the first and last byte, so its cost does not grow with the text. "Y" in
  // UTF-16le is 59 00: it adds 2, then 0x59. With size 0 the pointer is not read and may be null.
  void AddText(const void* aBytes, size_t aSize) {
    Add(aSize);
    if (aSize)
      Add(static_cast<const uint8_t*>(aBytes)[0] | static_cast<uint64_t>(static_cast<const uint8_t*>(aBytes)[aSize - 1]) << 8);
  }
};

// ------------------------------------------------------------ raw SQLite

class TRawDB {
public:
  explicit TRawDB(const std::string& aPath) {
    // Without SQLITE_OPEN_CREATE a missing file is an error, so a wrong path cannot yield a new,
    // empty database.
    if (sqlite3_open_v2(aPath.c_str(), &fDB, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      Fail("raw open failed");
    sqlite3_busy_timeout(fDB, 4000);
    // The journal mode decides what a commit costs on disk, so the insert ratio means something
    // only while both sides use the same settings.
    for (const char* pragma : {"PRAGMA foreign_keys=on", "PRAGMA recursive_triggers=off", "PRAGMA temp_store=2",
                               "PRAGMA journal_mode=truncate"})
      Exec(pragma);
  }
  // sqlite3_close refuses to close while statements are still open, so each method finalizes what
  // it prepared before it returns.
  ~TRawDB() { sqlite3_close(fDB); }
  TRawDB(const TRawDB&) = delete;
  TRawDB& operator=(const TRawDB&) = delete;

  void Exec(const char* aSQL) {
    if (sqlite3_exec(fDB, aSQL, nullptr, nullptr, nullptr) != SQLITE_OK)
      Fail(std::string("raw ") + aSQL + ": " + sqlite3_errmsg(fDB));
  }
  // The caller owns the statement and must finalize it.
  sqlite3_stmt* Prepare(const char* aSQL) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(fDB, aSQL, -1, &stmt, nullptr) != SQLITE_OK)
      Fail(std::string("raw prepare: ") + sqlite3_errmsg(fDB));
    return stmt;
  }

  void Insert(const std::vector<TFontRow>& aRows) {
    Exec("BEGIN TRANSACTION");
    struct TBinder {
      sqlite3_stmt* s;
      int i = 0;
      bool Int(int32_t aValue) { return sqlite3_bind_int(s, ++i, aValue) == SQLITE_OK; }
      bool Int64(int64_t aValue) { return sqlite3_bind_int64(s, ++i, aValue) == SQLITE_OK; }
      bool Double(double aValue) { return sqlite3_bind_double(s, ++i, aValue) == SQLITE_OK; }
      bool Text(const std::string& aText) {
        // SQLITE_STATIC promises that the bytes stay valid until the parameter is bound again or
        // the statement is finalized. The strings belong to aRows, which is const here and
        // outlives the statement.
        return sqlite3_bind_text(s, ++i, aText.data(), static_cast<int>(aText.size()), SQLITE_STATIC) == SQLITE_OK;
      }
    } bind{Prepare(kInsertSQL)};
    for (const TFontRow& r : aRows) {
      // The binder increments before use, so 0 makes the next value parameter 1.
      bind.i = 0;
      if (!BindColumns(r, bind) || sqlite3_step(bind.s) != SQLITE_DONE)
        Fail(std::string("raw insert: ") + sqlite3_errmsg(fDB));
      // SQLite rejects binding to a statement that has been stepped and not reset, so the next row
      // depends on this call.
      sqlite3_reset(bind.s);
    }
    sqlite3_finalize(bind.s);
    Exec("COMMIT TRANSACTION");
  }

  // Every field of every row the statement answers, read by its type.
  static int ReadAll(sqlite3_stmt* aStmt, TChecksum& aSum) {
    int rows = 0;
    // An error ends the loop just as the last row does; callers notice it by the row count.
    while (sqlite3_step(aStmt) == SQLITE_ROW) {
      ++rows;
      const int columns = sqlite3_data_count(aStmt);
      for (int c = 0; c < columns; ++c) {
        // The type is asked before the value is fetched, because it is no longer defined once a
        // fetch has converted the value.
        switch (sqlite3_column_type(aStmt, c)) {
          case SQLITE_INTEGER: aSum.Add(static_cast<uint64_t>(sqlite3_column_int64(aStmt, c))); break;
          // Keeps two decimals. The layer's reader does the same arithmetic on the same double, so
          // cutting off the rest gives equal results.
          case SQLITE_FLOAT: aSum.Add(static_cast<uint64_t>(sqlite3_column_double(aStmt, c) * 100)); break;
          case SQLITE_TEXT: {
            // The text is fetched first and its size after it, so that the size counts the bytes
            // of the UTF-16 form.
            const void* text = sqlite3_column_text16(aStmt, c);
            aSum.AddText(text, static_cast<size_t>(sqlite3_column_bytes16(aStmt, c)));
            break;
          }
          case SQLITE_BLOB: {
            const void* blob = sqlite3_column_blob(aStmt, c);
            aSum.AddText(blob, static_cast<size_t>(sqlite3_column_bytes(aStmt, c)));
            break;
          }
          // NULL adds a value too, so a NULL field in a different place changes the sum.
          default: aSum.Add(1); break;
        }
      }
    }
    // Makes the statement ready for another bind and run, which SelectFamilies relies on.
    sqlite3_reset(aStmt);
    return rows;
  }

  uint64_t SelectAll() {
    TChecksum sum;
    sqlite3_stmt* s = Prepare(kSelectAllSQL);
    if (ReadAll(s, sum) != kRows)
      Fail("raw select: wrong row count");
    sqlite3_finalize(s);
    return sum.value;
  }

  uint64_t SelectFamilies() {
    TChecksum sum;
    sqlite3_stmt* s = Prepare(kSelectFamilySQL);
    // One statement serves all the runs with only its parameter changed, so preparing is paid
    // once, and the sum runs on across all families.
    for (int run = 0; run < kIndexedRuns; ++run) {
      sqlite3_bind_int(s, 1, run % kFamilies + 1);
      if (ReadAll(s, sum) != kRows / kFamilies)
        Fail("raw indexed select: wrong row count");
    }
    sqlite3_finalize(s);
    return sum.value;
  }

private:
  sqlite3* fDB = nullptr;
};

// ------------------------------------------------------------ the layer

std::unique_ptr<TSQLite3Connection> LayerConnection() { return TMainDBMgr::NewConnection("Bench"); }

// Opens and closes its own connection inside the timed work, matching the raw side, whose TRawDB
// lives in the timed lambda.
void LayerInsert(const std::vector<TFontRow>& aRows) {
  auto conn = LayerConnection();
  {
    // The block ends the transaction and then the query, in reverse order of declaration, before
    // the connection is closed below.
    auto q = conn->NewQuery();
    TDBTransaction transaction(*conn);
    if (!q->Prepare(std::string_view(kInsertSQL)))
      Fail("layer prepare: " + conn->GetLastError());
    // No position is passed and none is reset between rows, so this depends on the query counting
    // its parameters itself and starting over after Execute.
    struct TBinder {
      TDBQuery& q;
      bool Int(int32_t aValue) { return q.BindInteger(aValue); }
      bool Int64(int64_t aValue) { return q.BindInt64(aValue); }
      bool Double(double aValue) { return q.BindDouble(aValue); }
      bool Text(const std::string& aText) { return q.BindText(std::string_view(aText)); }
    } bind{*q};
    for (const TFontRow& r : aRows) {
      const bool ok = BindColumns(r, bind);
      if (!ok || !q->Execute())
        Fail("layer insert: " + conn->GetLastError());
    }
    transaction.Commit();
  }
  conn->Disconnect();
}

// Every field of every row, read by its type; the result set stays as it is.
int LayerReadAll(TDBResultSet& aResultSet, TChecksum& aSum) {
  int rows = 0;
  TDBRow* row = nullptr;
  while (aResultSet.FetchRow(row)) {
    ++rows;
    const int columns = row->FieldCount();
    for (int c = 0; c < columns; ++c) {
      const TDBField* f = row->FieldByIndex(c);
      // Must mirror the cases in TRawDB::ReadAll value for value, or the sums differ for equal
      // data.
      switch (f->DataType()) {
        // Widening through int64_t keeps the sign, so -1 folds as the same 64-bit pattern that the
        // raw side gets from sqlite3_column_int64.
        case ddtInteger: aSum.Add(static_cast<uint64_t>(static_cast<int64_t>(f->AsInteger()))); break;
        case ddtInt64: aSum.Add(static_cast<uint64_t>(f->AsInt64())); break;
        case ddtFloat: aSum.Add(static_cast<uint64_t>(f->AsFloat() * 100)); break;
        case ddtString:
        // The sums match only if these are the UTF-16 bytes and their count in bytes, as
        // sqlite3_column_text16 and sqlite3_column_bytes16 report them.
        case ddtBlob: aSum.AddText(f->AsBlob(), f->Size()); break;
        default: aSum.Add(1); break;
      }
    }
  }
  return rows;
}

std::unique_ptr<TDBQuery> LayerPrepare(TSQLite3Connection& aConn, const char* aSQL) {
  auto q = aConn.NewQuery();
  if (!q->Prepare(std::string_view(aSQL)))
    Fail("layer prepare: " + aConn.GetLastError());
  return q;
}

uint64_t LayerSelectAll(TSQLite3Connection& aConn) {
  TChecksum sum;
  auto q = LayerPrepare(aConn, kSelectAllSQL);
  auto rs = aConn.NewResultSet();
  if (!q->Execute(rs.get()))
    Fail("layer select: " + aConn.GetLastError());
  if (LayerReadAll(*rs, sum) != kRows)
    Fail("layer select: wrong row count");
  return sum.value;
}

uint64_t LayerSelectFamilies(TSQLite3Connection& aConn) {
  TChecksum sum;
  auto q = LayerPrepare(aConn, kSelectFamilySQL);
  auto rs = aConn.NewResultSet();
  for (int run = 0; run < kIndexedRuns; ++run) {
    if (!q->BindInteger(run % kFamilies + 1) || !q->Execute(rs.get()))
      Fail("layer indexed select: " + aConn.GetLastError());
    // The same result set is filled again in each run. Rows left over from the first run would
    // make the second count 2,000 and not 1,000, and end the program here.
    if (LayerReadAll(*rs, sum) != kRows / kFamilies)
      Fail("layer indexed select: wrong row count");
  }
  return sum.value;
}

// Resident bytes of the process, after the heap gave back what it can, so
// that the growth of a new result set is not hidden in freed pages.
double ResidentBytes() {
  ::malloc_trim(0);
  // The second number in statm is the resident size in pages: 25,000 pages of 4,096 bytes are
  // 102,400,000 bytes. If it cannot be read, the result is 0.
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// ------------------------------------------------------------ the runs

struct TCase {
  const char* name;
  // The highest ratio of layer time to raw time that still counts as ok.
  double limit;
  // Seconds, one entry per run on each side; both stay empty when the case was not asked for.
  std::vector<double> layer, raw;
};

// The medians and their ratio, with the spread of the runs behind each median.
void Report(const TCase& aCase) {
  const double layer = Median(aCase.layer), raw = Median(aCase.raw);
  // Divides the two medians and does not take the median of per-run ratios: 0.46 s against 0.40 s
  // is 1.15, which misses a limit of 1.1. A miss is only printed and leaves the exit code at 0.
  const double ratio = layer / raw;
  auto spread = [](const std::vector<double>& aRuns) {
    const auto [least, most] = std::minmax_element(aRuns.begin(), aRuns.end());
    char text[48];
    std::snprintf(text, sizeof text, "(%.0f-%.0f)", *least * 1e3, *most * 1e3);
    return std::string(text);
  };
  std::printf("%-38s layer %7.1f ms %-13s raw %7.1f ms %-13s ratio %5.2fx (goal <= %.1fx) %s\n", aCase.name,
              layer * 1e3, spread(aCase.layer).c_str(), raw * 1e3, spread(aCase.raw).c_str(), ratio, aCase.limit,
              ratio <= aCase.limit ? "ok" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to one run, so the medians have a value to
  // work on.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string only = argc > 2 ? argv[2] : "";
  // An empty name selects every case. A name that matches none still goes through the set-up, the
  // first comparison and the memory measurement, but reports no figures.
  auto wanted = [&](const char* aCase) { return only.empty() || only == aCase; };
  qv::testing::TempRoot root;
  if (!TSQLite3ModuleLoader::LoadLibrary(cSQLite3DefaultLibrary))
    Fail(TSQLite3ModuleLoader::LastError());
  if (EnsureBaseDatabases() < 1)
    Fail("no base databases");
  std::string message;
  if (TMainDBMgr::CheckDatabaseUpgrade(TMainDBMgr::kCheckName, message, TMainDBMgr::kExpectedVersion) != dcrOk)
    Fail("catalogue upgrade: " + message);
  const std::string path = TMainDBMgr::Path();
  const std::string empty = path + ".empty";
  // Copied after the upgrade, so the copy has the full schema, and before any row is written.
  fs::copy_file(path, empty, fs::copy_options::overwrite_existing);
  const std::vector<TFontRow> rows = MakeRows();

  {
    auto conn = LayerConnection();
    auto rs = conn->NewResultSet();
    conn->Query("PRAGMA encoding", rs.get());
    std::printf("SQLite %s, catalogue %s, %d rows of fonts_data, medians of %d runs\n", sqlite3_libversion(),
                rs->Row(0)->FieldByIndex(0)->AsWideString().c_str(), kRows, runs);
    // The result set is released before its connection is closed; the end of main keeps the same
    // order.
    rs.reset();
    conn->Disconnect();
  }

  // Every insert starts from the empty catalogue with the disk settled, so
  // that writing back the last run's file does not land in this one; the
  // side that goes first alternates.
  TCase insert{"insert 100,000 rows, one transaction", 1.1, {}, {}};
  // Overwrites the catalogue file in place, so no connection may be open on it. Both insert
  // variants therefore close theirs within the timed work.
  auto fresh = [&] {
    fs::copy_file(empty, path, fs::copy_options::overwrite_existing);
    ::sync();
  };
  auto insertLayer = [&] {
    fresh();
    insert.layer.push_back(Seconds([&] { LayerInsert(rows); }));
  };
  auto insertRaw = [&] {
    fresh();
    insert.raw.push_back(Seconds([&] {
      // Leaving the lambda closes the connection, so opening and closing count towards the raw
      // time as they do for the layer.
      TRawDB raw(path);
      raw.Insert(rows);
    }));
  };
  for (int run = 0; wanted("insert") && run < runs; ++run) {
    if (run % 2 == 0)
      insertLayer(), insertRaw();
    else
      insertRaw(), insertLayer();
  }
  // The reads below expect exactly kRows rows. When the insert case is skipped, the table is
  // filled once here, outside any timing.
  if (!wanted("insert")) {
    fresh();
    TRawDB(path).Insert(rows);
  }

  TCase selectAll{"select all 100,000 rows, every field", 1.5, {}, {}};
  TCase indexed{"indexed query, 1,000 rows, 100 times", 1.5, {}, {}};
  uint64_t layerSum = 0, rawSum = 0;
  {
    auto conn = LayerConnection();
    TRawDB raw(path);
    // Runs whichever case was chosen, so the two sides are compared on the whole table even when
    // only memory is wanted.
    layerSum = LayerSelectAll(*conn), rawSum = raw.SelectAll();  // warm the page cache
    if (layerSum != rawSum)
      Fail("select all: the layer and the library read different values");
    for (int run = 0; wanted("select") && run < runs; ++run) {
      selectAll.layer.push_back(Seconds([&] { layerSum = LayerSelectAll(*conn); }));
      selectAll.raw.push_back(Seconds([&] { rawSum = raw.SelectAll(); }));
    }
    for (int run = 0; wanted("indexed") && run < runs; ++run) {
      indexed.layer.push_back(Seconds([&] { layerSum = LayerSelectFamilies(*conn); }));
      indexed.raw.push_back(Seconds([&] { rawSum = raw.SelectFamilies(); }));
    }
    // Holds the sums of the last pair that ran. If neither case was wanted, these are still the
    // equal sums from the warm-up.
    if (layerSum != rawSum)
      Fail("indexed query: the layer and the library read different values");

    // The result set's memory: the growth of the resident bytes while it is
    // filled, less the library's own, against the bytes of its values.
    auto q = LayerPrepare(*conn, kSelectAllSQL);
    auto rs = conn->NewResultSet();
    // Both starting values are taken after the statement is prepared, so its own memory stays out
    // of the growth.
    const double residentBefore = ResidentBytes();
    const int64_t libraryBefore = sqlite3_memory_used();
    if (!q->Execute(rs.get()))
      Fail("layer select: " + conn->GetLastError());
    // Reading fills SQLite's page cache as well, and that growth is not the result set's: 130 MB
    // more resident with 10 MB of it in the library leaves 120 MB.
    const double used =
        ResidentBytes() - residentBefore - static_cast<double>(sqlite3_memory_used() - libraryBefore);
    double data = 0;
    for (int r = 0; r < rs->NumRows(); ++r)
      for (int c = 0; c < rs->ColumnCount(); ++c)
        data += rs->Row(r)->FieldByIndex(c)->Size();
    // A skipped case has no runs, and Median needs at least one.
    for (const TCase* c : {&insert, &selectAll, &indexed})
      if (!c->layer.empty())
        Report(*c);
    // The measurement itself runs for every choice; only the printing depends on it. 120 MB used
    // for 80 MB of values would print as 1.50x.
    if (wanted("memory"))
      std::printf("%-38s %.1f MB for %.1f MB of values, %.0f bytes a row, ratio %5.2fx (goal <= 2.0x) %s\n",
                "result set of 100,000 rows", used / 1e6, data / 1e6, used / rs->NumRows(), used / data,
                used / data <= 2.0 ? "ok" : "MISSED");
    rs.reset();
    q.reset();
    conn->Disconnect();
  }
  return 0;
}
