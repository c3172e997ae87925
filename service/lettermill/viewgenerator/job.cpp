/*
 * Runs font list requests on a pool worker. Execute passes a live request to the job's Process,
 * which queries the catalogue inside read or write sections, fills result sets and hands them over
 * with SetSets, SetResult and Done. Font views first collect their font ids in a table, which
 * EvaluateSets turns into the static, dynamic and tag sets; stored views get that table from
 * RebuildTable. Where a job holds both sections, main is taken before view. Errors are raised, and
 * a request left unfinished is abandoned when its job is destroyed.
 */
#include "service/lettermill/viewgenerator/job.h"

#include "foundation/rtl/inifiles.h"
#include "foundation/utils/exceptionhandler.h"
#include "platform/clock.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/viewgenerator/compiler.h"
#include "service/lettermill/viewgenerator/jobdata.h"
#include "service/lettermill/viewgenerator/pool.h"
#include "service/threading/mrewsync.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <random>
#include <unordered_map>
#include <vector>

namespace qv {

namespace {

// A read or write section of a synchroniser client for one scope.
class TSection {
public:
  TSection(TMREWSClient& aClient, bool aWrite, uint8_t aPriority, uint8_t aDuration)
      : fClient(aClient), fWrite(aWrite) {
    if (fWrite)
      fClient.BeginWrite(aPriority, aDuration);
    else
      fClient.BeginRead(aPriority, aDuration);
  }
  // Ending the section in the destructor releases it also when a query inside the scope raises.
  ~TSection() {
    if (fWrite)
      fClient.EndWrite();
    else
      fClient.EndRead();
  }
  // A copy would end the same section twice.
  TSection(const TSection&) = delete;
  TSection& operator=(const TSection&) = delete;

private:
  // A reference, so the client must outlive the section.
  TMREWSClient& fClient;
  bool fWrite;
};

// Column lists of the two font sets, in wire order.
constexpr std::string_view kStaticColumns =
    "font_id, fonttype_id, fullfontname, family_id, family, style, regular, italic, symbol, monospaced, embedding, "
    "glyphs, chars, width, weight, version, created, inserted, modified, original_size, variation, kerning, features, "
    "classification, color, sampletext";
constexpr std::string_view kDynamicColumns =
    "font_id, collection_id, available, installed, loaded, foundry_id, foundry, rating, grouped, tags, comment";

// One row per font of the table that has font data and a family: the
// static columns, then the dynamic ones without the font id (the static
// set's first column) and the tags (filled in from TViewTags); user data
// and foundry may be missing. Both sets come from this one pass, so their
// rows match one to one. The font version is a float in the catalogue; it
// crosses as an integer, since a float field cannot travel in a result set.
constexpr std::string_view kFontSelect =
    "T1.font_id, T3.fonttype_id, T3.fullfontname, T3.family_id, T4.name, T3.style, T3.regular, T3.italic, T3.symbol, "
    "T3.monospaced, T3.embedding, T3.glyphs, T3.chars, T3.width, T3.weight, CAST(T3.version AS INTEGER), T3.created, "
    "T3.inserted, T3.modified, T3.original_size, T3.variation, T3.kerning, T3.features, T3.classification, T3.color, "
    "T3.sampletext, T2.collection_id, T2.available, T2.installed, T2.loaded, CASE WHEN T6.id IS NULL THEN 0 ELSE "
    "T3.foundry_id END, COALESCE(T6.name, '--'), COALESCE(T5.rating, 0), CASE WHEN EXISTS (SELECT 1 FROM "
    "groups_fonts AS G1 WHERE G1.font_id = T1.font_id) THEN 'Y' ELSE 'N' END, COALESCE(T5.comment, '') FROM %s AS T1 "
    "JOIN fonts AS T2 ON T2.id = T1.font_id JOIN fonts_data AS T3 ON T3.font_id = T1.font_id JOIN families AS T4 ON "
    "T4.id = T3.family_id LEFT JOIN fonts_userdata AS T5 ON T5.font_id = T1.font_id LEFT JOIN foundries AS T6 ON "
    "T6.id = T3.foundry_id";
// Loaded fonts the catalogue does not hold, in the same columns; the family
// name from families when there is such a row, else the one the session
// reported.
constexpr std::string_view kUnknownSelect =
    " UNION ALL SELECT 1, U.id, -1, U.fonttype, U.fullfontname, U.family_id, COALESCE(F.name, U.family), U.style, "
    "'-', '-', '-', '-', -1, -1, -1, 0, 0, -1, 0, 0, 0, 0, '-', '-', '-', -1, 0, '-', -1, 'Y', 'N', 'Y', 0, '--', 0, "
    "'N', '' FROM active_unknown AS U LEFT JOIN families AS F ON F.id = U.family_id";
// These counts must match the column lists above and the order of kFontSelect: 26 static columns,
// then 11 dynamic ones with the tags at index 9. EvaluateSets computes its column offsets from
// them.
constexpr int kStaticCount = 26;
constexpr int kDynamicCount = 11;
constexpr int kDynamicTagsColumn = 9;
// The font ids of a table, and every tag pair of the catalogue. The only
// index on tags_fonts leads with the tag, so one pass over all pairs in its
// order, kept or dropped by the font, serves both the fonts' tag lists and
// the tag counts.
constexpr std::string_view kTableFonts = "SELECT font_id FROM %s";
constexpr std::string_view kTagPairs =
    "SELECT S1.font_id, S1.tag_id FROM tags_fonts AS S1 ORDER BY S1.tag_id, S1.font_id";
// SQLite keeps temporary tables per connection, so jobs on different connections can use the same
// name at once.
constexpr std::string_view kActiveTable = "__temp__view_active";
constexpr std::string_view kGroupTable = "view000";

// Drops a temporary table; a failure is only logged (it is the end of a
// job that may be failing already).
void DropQuietly(TDBConnection& aConn, std::string_view aTable) {
  if (!aConn.Query(SafeFormat("DROP TABLE IF EXISTS %s", {aTable})))
    TViewGeneratorJob::LogError("Failed to drop %s: %s", {aTable, aConn.GetLastError()});
}

// The rows of the table's fonts in the table's order; with aActive the
// loaded fonts the catalogue does not know follow, and two sort keys lead.
std::string SortedRows(std::string_view aTable, bool aActive) {
  // The rowid of a table made by CREATE TABLE AS follows the order in which the select delivered
  // its rows, so the view's own order survives.
  if (!aActive)
    return "SELECT " + SafeFormat(kFontSelect, {aTable}) + " ORDER BY T1.rowid";
  // The first key is 0 for catalogue fonts and 1 for unknown ones, which keeps the unknown ones
  // together at the end. The second key orders the rows within each block. EvaluateSets has to
  // skip these two columns.
  return "SELECT * FROM (SELECT 0 AS k1, T1.rowid AS k2, " + SafeFormat(kFontSelect, {aTable}) +
         std::string(kUnknownSelect) + ") ORDER BY k1, k2";
}

// The names of a comma-separated column list.
std::vector<std::string> ColumnNames(std::string_view aList) {
  std::vector<std::string> names;
  // For "a, b" the first round takes "a" and moves to 2; the second finds no comma, takes " b" up
  // to the end at 4, trims it and moves to 5, which ends the loop.
  for (size_t at = 0; at <= aList.size();) {
    const size_t comma = std::min(aList.find(',', at), aList.size());
    std::string_view name = aList.substr(at, comma - at);
    while (!name.empty() && name.front() == ' ')
      name.remove_prefix(1);
    names.emplace_back(name);
    at = comma + 1;
  }
  return names;
}

// A set of font ids: a bit per id for the usual small positive ids, else a
// sorted list.
class TFontIds {
public:
  explicit TFontIds(std::vector<int64_t> aIds) : fIds(std::move(aIds)) {
    // Sorting and removing duplicates serves both forms: binary_search needs the order, and the
    // first and last ids give the range tested below.
    std::sort(fIds.begin(), fIds.end());
    fIds.erase(std::unique(fIds.begin(), fIds.end()), fIds.end());
    // With 130 as the largest id, the set takes 130 / 64 + 1 = 3 words, and id 130 is bit 2 of the
    // last word. A negative or very large id leaves fBits empty, which tells Contains to search
    // the list.
    if (!fIds.empty() && fIds.front() >= 0 && fIds.back() < kBitsMax) {
      fBits.assign(static_cast<size_t>(fIds.back()) / 64 + 1, 0);
      for (int64_t id : fIds)
        fBits[static_cast<size_t>(id) / 64] |= uint64_t{1} << (id % 64);
    }
  }

  bool Contains(int64_t aId) const {
    // The sign and size tests come before the word is read, so an id outside the range of the bits
    // is simply not a member. An empty set has no bits and falls through to the search, which
    // finds nothing.
    if (!fBits.empty())
      return aId >= 0 && static_cast<size_t>(aId) / 64 < fBits.size() &&
             (fBits[static_cast<size_t>(aId) / 64] >> (aId % 64) & 1) != 0;
    return std::binary_search(fIds.begin(), fIds.end(), aId);
  }

private:
  static constexpr int64_t kBitsMax = int64_t{1} << 27;  // 16 MiB of bits at most
  std::vector<int64_t> fIds;
  std::vector<uint64_t> fBits;
};

// From the (font, tag) pairs of a table's fonts: each font's tag ids in
// ascending order joined with "," as UTF-16LE text, and per tag the number
// of fonts (ascending tag id).
class TViewTags {
public:
  // The pairs (5,2), (5,9), (7,2) give font 5 the text "2,9", font 7 the text "2", and the counts
  // 2 for tag 2 and 1 for tag 9.
  explicit TViewTags(std::vector<std::pair<int64_t, int64_t>> aPairs) {
    std::vector<std::pair<int64_t, int64_t>>& pairs = aPairs;
    // The loop below starts a new font whenever the id changes, so the pairs of one font must be
    // adjacent. TagPairs delivers them in order, and the check then spares the sort.
    if (!std::is_sorted(pairs.begin(), pairs.end()))
      std::sort(pairs.begin(), pairs.end());
    std::unordered_map<int64_t, int32_t> counts;
    for (const auto& pair : pairs)
      ++counts[pair.second];
    Counts.assign(counts.begin(), counts.end());
    std::sort(Counts.begin(), Counts.end());
    for (size_t i = 0; i < pairs.size(); ++i) {
      // Offsets are stored instead of views because fText may move in memory while it grows.
      if (i == 0 || pairs[i].first != pairs[i - 1].first)
        fFonts.push_back({pairs[i].first, fText.size(), 0});
      else
        Append(",");
      Append(std::to_string(pairs[i].second));
      fFonts.back().end = fText.size();
    }
  }

  // The font's text; empty for a font without tags.
  std::string_view Of(int64_t aFont) const {
    // The binary search relies on fFonts being ascending, which follows from the sorted pairs.
    auto at = std::lower_bound(fFonts.begin(), fFonts.end(), aFont,
                               [](const TFont& f, int64_t id) { return f.id < id; });
    if (at == fFonts.end() || at->id != aFont)
      return {};
    // The view points into fText and is valid as long as this object lives.
    return std::string_view(fText).substr(at->begin, at->end - at->begin);
  }

  std::vector<std::pair<int64_t, int32_t>> Counts;

private:
  // ASCII text (digits and commas) as UTF-16LE.
  void Append(std::string_view aAscii) {
    // Each ASCII byte is followed by a zero byte, so "12" becomes the bytes 31 00 32 00. That
    // holds for ASCII alone, which is enough for digits and commas.
    for (char c : aAscii) {
      fText += c;
      fText += '\0';
    }
  }

  struct TFont {
    int64_t id;
    // Byte offsets into fText, the end exclusive.
    size_t begin, end;
  };
  std::vector<TFont> fFonts;  // ascending id
  std::string fText;
};

} // namespace

// ------------------------------------------------------------ TViewGeneratorJob

TViewGeneratorJob::TViewGeneratorJob(TViewGeneratorPool& aPool, TViewGeneratorRequest& aRequest)
    : fRequest(TViewGeneratorRequestRef::Share(&aRequest)), fPool(&aPool) {}

// Catches the ways a job can end without Done, such as a Process that raised, a source that did
// not compile or an unknown list section. Abandoning the request is the last chance to settle it.
// An exception leaving a destructor would terminate the process, so a failure is logged here.
TViewGeneratorJob::~TViewGeneratorJob() {
  try {
    if (fRequest && !fRequest->Processed())
      fRequest->Abandon();
  } catch (const Exception& e) {
    LogError("Abandoning a view request failed: %s", {e.Message()});
  }
}

// Must run before Execute: it selects the connections, synchronisers and tag cache of the worker,
// and JobData raises without it.
void TViewGeneratorJob::BeforeExecute(int aWorkerId) { fJobData = &fPool->JobData(aWorkerId); }

TViewGeneratorJobData& TViewGeneratorJob::JobData() const {
  if (!fJobData)
    RaiseError("The job has no worker");
  return *fJobData;
}

void TViewGeneratorJob::Execute(int) {
  // The abort is tested once, before any query. From there on Process runs to its end. An aborted
  // request is still marked done, so the destructor does not abandon it.
  if (fRequest->Aborted()) {
    LogText("I was about to process a view request, but the view was aborted!");
    fRequest->Done();
    return;
  }
  Process();
}

// Pass null as aResultSet for a statement whose rows are not wanted, such as a CREATE.
void TViewGeneratorJob::RunQuery(TDBConnection& aConn, std::string_view aSQL, TDBResultSet* aResultSet) {
  std::unique_ptr<TDBQuery> query = aConn.NewQuery();
  if (!query->Prepare(aSQL))
    RaiseError("Failed to prepare query: %s", {aConn.GetLastError()});
  if (!query->Execute(aResultSet))
    RaiseError("Failed to execute query: %s", {aConn.GetLastError()});
}

std::unique_ptr<TDBResultSet> TViewGeneratorJob::NewSet() {
  // Not registered with a connection: the sets outlive the job that filled them.
  return std::make_unique<TSQLite3ResultSet>();
}

namespace {

// A statement of the evaluation, prepared or raising as RunQuery does.
std::unique_ptr<TSQLite3Query> PrepareQuery(TSQLite3Connection& aConn, std::string_view aSQL) {
  // The cast relies on a TSQLite3Connection creating TSQLite3Query objects. Ownership passes from
  // the released pointer to the new one.
  std::unique_ptr<TSQLite3Query> query(static_cast<TSQLite3Query*>(aConn.NewQuery().release()));
  if (!query->Prepare(aSQL))
    TViewGeneratorJob::RaiseError("Failed to prepare query: %s", {aConn.GetLastError()});
  return query;
}

// Steps a statement; raises "Failed to execute query: %s" on a failure.
bool NextRow(TSQLite3Connection& aConn, TSQLite3Query& aQuery) {
  // False means the rows are used up. A failed step raises instead, so that a caller's loop cannot
  // take an error for the end and work on with part of the rows.
  bool row = false;
  if (!aQuery.Step(row))
    TViewGeneratorJob::RaiseError("Failed to execute query: %s", {aConn.GetLastError()});
  return row;
}

// The change counters of the connection's databases (the temporary one aside).
std::vector<int64_t> DataVersions(TSQLite3Connection& aConn) {
  // SQLite changes data_version when another connection commits to the database, but not for
  // commits of the connection that asks. The cache in TagPairs therefore relies on tags_fonts not
  // being written through the connection that reads it.
  std::vector<int64_t> versions;
  auto names = aConn.NewResultSet();
  if (!aConn.Query(std::string_view("PRAGMA database_list"), names.get()))
    TViewGeneratorJob::RaiseError("Failed to execute query: %s", {aConn.GetLastError()});
  for (int r = 0; r < names->NumRows(); ++r) {
    const std::string schema = names->Row(r)->FieldByIndex(1)->AsWideString();
    if (schema == "temp")
      continue;
    std::unique_ptr<TSQLite3Query> version = PrepareQuery(aConn, SafeFormat("PRAGMA \"%s\".data_version", {schema}));
    while (NextRow(aConn, *version))
      versions.push_back(version->ColumnInt64(0));
  }
  return versions;
}

// The (font, tag) pairs of the fonts of a table, in font then tag order.
std::vector<std::pair<int64_t, int64_t>> TagPairs(TSQLite3Connection& aConn, TViewTagPairs& aCache,
                                                  std::string_view aTable) {
  std::vector<int64_t> ids;
  {
    // The inner scope finalises this statement before the following queries run.
    std::unique_ptr<TSQLite3Query> fonts = PrepareQuery(aConn, SafeFormat(kTableFonts, {aTable}));
    while (NextRow(aConn, *fonts))
      ids.push_back(fonts->ColumnInt64(0));
  }
  std::vector<std::pair<int64_t, int64_t>> pairs;
  // A table without fonts needs no tags, so neither the change counters nor the catalogue's pairs
  // are read.
  if (ids.empty())
    return pairs;
  // The counters are read before the pairs. A commit that falls in between leaves an older counter
  // in the cache, which at worst causes one more load next time.
  std::vector<int64_t> versions = DataVersions(aConn);
  if (aCache.Conn != &aConn || aCache.Versions != versions) {
    // The cache is marked invalid before it is refilled. If the query raises halfway, the null
    // connection forces a reload instead of passing off part of the pairs as complete.
    aCache.Conn = nullptr;
    aCache.Pairs.clear();
    std::unique_ptr<TSQLite3Query> query = PrepareQuery(aConn, kTagPairs);
    while (NextRow(aConn, *query))
      aCache.Pairs.emplace_back(query->ColumnInt64(0), query->ColumnInt64(1));
    // The query delivers tag order, while the users of the pairs need font order.
    std::sort(aCache.Pairs.begin(), aCache.Pairs.end());
    aCache.Versions = std::move(versions);
    aCache.Conn = &aConn;
  }
  const TFontIds members(std::move(ids));
  // Filtering keeps the order of the cached pairs, so the result is sorted by font and tag as
  // well.
  for (const auto& pair : aCache.Pairs)
    if (members.Contains(pair.first))
      pairs.push_back(pair);
  return pairs;
}

// The column names and declared types of a table of one schema, in order;
// empty when there is no such table.
std::vector<std::pair<std::string, std::string>> TableColumns(TSQLite3Connection& aConn, std::string_view aSchema,
                                                               std::string_view aTable) {
  std::vector<std::pair<std::string, std::string>> columns;
  auto rows = aConn.NewResultSet();
  if (!aConn.Query(SafeFormat("PRAGMA %s.table_info(%s)", {aSchema, aTable}), rows.get()))
    return {};
  // Columns 1 and 2 of table_info are the name and the declared type.
  for (int r = 0; r < rows->NumRows(); ++r)
    columns.emplace_back(rows->Row(r)->FieldByIndex(1)->AsWideString(), rows->Row(r)->FieldByIndex(2)->AsWideString());
  return columns;
}

// Makes an SQL identifier with inner double quotes doubled: a"b becomes "a""b".
std::string Quoted(const std::string& aName) {
  std::string quoted = "\"";
  for (char c : aName)
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

} // namespace

// Tells whether the stored table already equals the fresh evaluation, so that RebuildTable can
// skip its write. A query that fails here counts as a difference, because the cost of a wrong no
// is one extra write, while a wrong yes would keep old rows.
bool TViewGeneratorJob::TableHolds(TSQLite3Connection& aConn, int64_t aViewId, const std::string& aTable,
                                   const std::string& aTemp) {
  auto rows = aConn.NewResultSet();
  TDBRow* row = nullptr;
  if (!aConn.Query(SafeFormat("SELECT COUNT(*) FROM views WHERE id=%d AND tablename='%s' AND valid='Y' AND "
                              "created='Y'",
                              {aViewId, aTable}),
                   rows.get()) ||
      !rows->FetchRow(row) || row->FieldByIndex(0)->AsInt64() != 1)
    return false;
  const auto columns = TableColumns(aConn, "main", aTable);
  // The table can be gone while its views row still names it, since a rename drops the table and
  // updates nothing but the display name. The empty column list catches that case.
  if (columns.empty() || columns != TableColumns(aConn, "temp", aTemp))
    return false;
  // Row by row in rowid order: the same values of the same types.
  std::string differs = "B.rowid IS NULL";
  for (const auto& column : columns) {
    const std::string name = Quoted(column.first);
    // IS NOT treats two NULLs as equal, where != would yield NULL and hide a difference. The
    // typeof test is needed because SQLite finds 1 and 1.0 equal.
    differs += " OR B." + name + " IS NOT A." + name + " OR typeof(B." + name + ") IS NOT typeof(A." + name + ")";
  }
  rows = aConn.NewResultSet();
  // The join from the temporary table finds missing and changed rows, and the comparison of the
  // counts finds surplus rows in the stored table.
  if (!aConn.Query(SafeFormat("SELECT (SELECT COUNT(*) FROM main.%0:s) = (SELECT COUNT(*) FROM temp.%1:s) AND NOT "
                              "EXISTS (SELECT 1 FROM temp.%1:s AS A LEFT JOIN main.%0:s AS B ON B.rowid = A.rowid "
                              "WHERE %2:s)",
                              {aTable, aTemp, differs}),
                   rows.get()) ||
      !rows->FetchRow(row))
    return false;
  return row->FieldByIndex(0)->AsInt64() == 1;
}

// Expects the caller to hold the read sections and aTable to have a font_id column. Both font sets
// are filled from one statement, and the tag counts cover the fonts of aTable, not the unknown
// loaded ones.
void TViewGeneratorJob::EvaluateSets(TSQLite3Connection& aConn, TViewTagPairs& aTagPairs, std::string_view aTable,
                                     bool aActive, TDBResultSet& aStaticSet, TDBResultSet& aDynamicSet,
                                     TDBResultSet* aTagSet) {
  const TViewTags tags(TagPairs(aConn, aTagPairs, aTable));
  std::unique_ptr<TSQLite3Query> query = PrepareQuery(aConn, SortedRows(aTable, aActive));
  // The sort keys of the active view lead.
  const int first = aActive ? 2 : 0;
  aStaticSet.Clear();
  aDynamicSet.Clear();
  try {
    while (NextRow(aConn, *query)) {
      aStaticSet.BeginRow(kStaticCount);
      query->AddFields(aStaticSet, first, kStaticCount);
      aStaticSet.EndRow();
      // The font id, the state up to the grouping, the tags, the comment.
      aDynamicSet.BeginRow(kDynamicCount);
      query->AddFields(aDynamicSet, first, 1);
      // The font id is not repeated in the select, so the 8 columns from collection_id to the
      // grouping follow directly on the 26 static ones.
      query->AddFields(aDynamicSet, first + kStaticCount, kDynamicTagsColumn - 1);
      const std::string_view text = tags.Of(query->ColumnInt64(first));
      aDynamicSet.AddValue(text.data(), static_cast<uint32_t>(text.size()), ddtString);
      // For a plain table this reads one column (11 - 9 - 1) at index 26 + 9 - 1 = 34, the
      // comment. For the active view the index is 36.
      query->AddFields(aDynamicSet, first + kStaticCount + kDynamicTagsColumn - 1, kDynamicCount - kDynamicTagsColumn - 1);
      aDynamicSet.EndRow();
    }
  } catch (...) {
    // A failure midway empties both sets, so they cannot be left with rows for part of the fonts.
    aStaticSet.Clear();
    aDynamicSet.Clear();
    throw;
  }
  // After the rows, as a query's result set gets them: every column typed
  // NULL, the library's type of a column without a current row.
  constexpr int kColumnType = 5;
  for (std::string& name : ColumnNames(kStaticColumns))
    aStaticSet.AddColumn(std::move(name), kColumnType);
  for (std::string& name : ColumnNames(kDynamicColumns))
    aDynamicSet.AddColumn(std::move(name), kColumnType);
  aStaticSet.Rewind();
  aDynamicSet.Rewind();
  // Group views pass null because they deliver no tag counts.
  if (!aTagSet)
    return;
  aTagSet->Clear();
  aTagSet->AddColumn("tag_id", 0);
  aTagSet->AddColumn("num", 0);
  for (const auto& [tag, count] : tags.Counts) {
    aTagSet->BeginRow(2);
    const int64_t id = tag;
    // An id within 32 bits travels as a 4-byte integer and a larger one, such as 2147483648, as 8
    // bytes. The field type has to agree with the size of the value.
    if (id >= INT32_MIN && id <= INT32_MAX) {
      const int32_t narrow = static_cast<int32_t>(id);
      aTagSet->AddValue(&narrow, 4, ddtInteger);
    } else {
      aTagSet->AddValue(&id, 8, ddtInt64);
    }
    aTagSet->AddValue(&count, 4, ddtInteger);
    aTagSet->EndRow();
  }
  aTagSet->Rewind();
}

// Looks up the view, evaluates its stored statement again and reads the sets from the resulting
// table. An unknown name returns false and leaves the sets as they came.
bool TViewGeneratorJob::ExecuteView(const std::string& aName, TDBResultSet& aTagSet, TDBResultSet& aDynamicSet,
                                    TDBResultSet& aStaticSet) {
  TViewGeneratorJobData& data = JobData();
  TSQLite3Connection& conn = data.ViewConn();
  int64_t id = 0;
  std::string query;
  {
    // This read section must end before RebuildTable is called, which opens sections of its own on
    // the same client, one of them for writing.
    TSection view(data.ViewSync(), false, 20, 4);
    std::unique_ptr<TDBQuery> find = conn.NewQuery();
    auto row = NewSet();
    if (!find->Prepare(std::string_view(
            "SELECT id, tablename, autoupdate, valid, created, query FROM views WHERE name=:name")) ||
        !find->BindText(std::string_view(aName)) || !find->Execute(row.get()))
      RaiseError("Failed to execute query: %s", {conn.GetLastError()});
    if (row->NumRows() == 0) {
      LogText("View not found! \"%s\"", {aName});
      return false;
    }
    // The indexes follow the select list above: 0 is the id and 5 the query.
    id = row->Row(0)->FieldByIndex(0)->AsInt64();
    query = row->Row(0)->FieldByIndex(5)->AsWideString();
  }
  const std::string table = RebuildTable(id, query);
  TSection main(data.MainSync(), false, 20, 40);
  TSection view(data.ViewSync(), false, 20, 40);
  EvaluateSets(conn, data.TagPairs(), table, false, aStaticSet, aDynamicSet, &aTagSet);
  LogText("Named view %s contains %d items", {aName, aStaticSet.NumRows()});
  return true;
}

// Works in three steps: evaluate the statement into a temporary table, compare that with the
// stored table, and replace the stored one if they differ. The view section is thus not held
// during the evaluation, which may be slow.
std::string TViewGeneratorJob::RebuildTable(int64_t aViewId, const std::string& aQuery) {
  TViewGeneratorJobData& data = JobData();
  TSQLite3Connection& conn = data.ViewConn();
  // The limit is appended as text, so a stored query must end where LIMIT may follow. The
  // statements of TViewCompiler do, as they end with a condition or a HAVING clause.
  const std::string statement = aQuery + SafeFormat(" LIMIT %d", {kMaxViewFonts});
  // The id is padded to three digits and longer ids stay whole: 7 gives view007 and 1234 gives
  // view1234.
  const std::string table = SafeFormat("view%.3d", {aViewId});
  const std::string temp = "__temp__" + table;
  try {
    {
      TSection main(data.MainSync(), false, 1, 20);
      // Left over when this connection's last rebuild of the view failed.
      DropQuietly(conn, temp);
      if (!conn.Query(SafeFormat("  CREATE TEMPORARY TABLE     __temp__%s   AS     %s ", {table, statement}))) {
        TExceptionHandler::StoreInfo(SafeFormat("TViewGeneratorJob.RebuildTable Error %d", {platform::GetTickCount()}),
                                     statement);
        RaiseError("Failed to create temporary resultview!: %s", {conn.GetLastError()});
      }
    }
    bool unchanged = false;
    {
      TSection view(data.ViewSync(), false, 20, 4);
      unchanged = TableHolds(conn, aViewId, table, temp);
    }
    // The view's table is written again only when the evaluation differs
    // from what it holds: writing it costs a synced commit.
    if (!unchanged) {
      TSection view(data.ViewSync(), true, 40, 40);
      // The drop, the new table and the views row are committed together, so that the flags in the
      // row and the content of the table change at the same moment.
      TDBTransaction transaction(conn);
      if (!conn.Query(SafeFormat("DROP TABLE IF EXISTS %s", {table})) ||
          !conn.Query(SafeFormat("CREATE TABLE %0:s AS SELECT * FROM __temp__%0:s", {table})))
        RaiseError("Failed to clear view table: %s", {conn.GetLastError()});
      // TableHolds looks for exactly these values on the next evaluation; without them the table
      // would be written again each time.
      if (!conn.Query(
              SafeFormat("UPDATE views SET tablename='%s', valid='Y', created='Y' WHERE id=%d", {table, aViewId})))
        RaiseError("Failed to execute query: %s", {conn.GetLastError()});
      transaction.Commit();
    }
  } catch (...) {
    // The temporary table would otherwise stay on the connection for as long as that is open. The
    // original error goes on to the caller.
    DropQuietly(conn, temp);
    throw;
  }
  if (!conn.Query(SafeFormat("  DROP TABLE     __temp__%s ", {table})))
    RaiseError("Failed to create temporary resultview!: %s", {conn.GetLastError()});
  return table;
}

bool TViewGeneratorJob::ListViews(std::uint8_t aSection) {
  // Indexed by the section number; 2 selects type U, the type SaveView gives to new views.
  static constexpr const char* kTypes[] = {"S", "D", "U"};
  // Returns before touching the request, which therefore stays unfinished. The caller has to deal
  // with that.
  if (aSection > 2)
    return false;
  TViewGeneratorJobData& data = JobData();
  auto list = NewSet();
  {
    TSection view(data.ViewSync(), false, 20, 4);
    std::unique_ptr<TDBQuery> query = data.ViewConn().NewQuery();
    if (!query->Prepare(std::string_view(
            "  SELECT     name,     displayname   FROM     views   WHERE     type = :type   ORDER BY     orderid ")) ||
        !query->BindText(std::string_view(kTypes[aSection])) || !query->Execute(list.get()))
      RaiseError("Failed to execute query: %s", {data.ViewConn().GetLastError()});
  }
  // A plain list travels in the place of the static set, and the other two stay null.
  Request().SetSets(std::move(list), nullptr, nullptr);
  Request().SetResult(true);
  Request().Done();
  return true;
}

// ------------------------------------------------------------------ the jobs

void TViewGeneratorActiveViewJob::Process() {
  TViewGeneratorJobData& data = JobData();
  TSQLite3Connection& conn = data.ViewConn();
  auto staticSet = NewSet(), dynamicSet = NewSet(), tagSet = NewSet();
  {
    TSection main(data.MainSync(), false, 20, 2);
    TSection view(data.ViewSync(), false, 20, 4);
    try {
      // Removes a table left behind if an earlier drop failed; the CREATE would fail on an
      // existing name.
      DropQuietly(conn, kActiveTable);
      // "+loaded": the flag is no use as an index.
      RunQuery(conn, SafeFormat("CREATE TEMPORARY TABLE %s AS SELECT id AS font_id FROM fonts WHERE +loaded = 'Y'",
                                {kActiveTable}));
      EvaluateSets(conn, data.TagPairs(), kActiveTable, true, *staticSet, *dynamicSet, tagSet.get());
      LogText("Active view contains %d items", {staticSet->NumRows()});
    } catch (...) {
      DropQuietly(conn, kActiveTable);
      throw;
    }
    DropQuietly(conn, kActiveTable);
  }
  // The request gets its sets after both sections have ended, so its callback does not hold up
  // writers of the catalogue.
  Request().SetSets(std::move(staticSet), std::move(dynamicSet), std::move(tagSet));
  Request().SetResult(true);
  Request().Done();
}

// Works on the main connection, unlike the other font views, and so takes just the main section.
// The tag cache remembers its connection, so a worker that switches between two connections loads
// the pairs afresh.
void TViewGeneratorGroupViewJob::Process() {
  TViewGeneratorJobData& data = JobData();
  TSQLite3Connection& conn = data.MainConn();
  auto staticSet = NewSet(), dynamicSet = NewSet(), tagSet = NewSet();
  const std::string table = "__temp__" + std::string(kGroupTable);
  {
    TSection main(data.MainSync(), false, 20, 4);
    try {
      DropQuietly(conn, table);
      // The tree is a nested set: a group with tree_l 1 and tree_r 6 covers itself and the groups
      // whose tree_l lies from 1 to 6. GROUP BY lists a font once even if several of these groups
      // hold it. Both variants have one parameter, so the same binding serves either.
      const std::string select =
          fRecursive ? "  SELECT     font_id,     group_id   FROM     groups AS T1,     groups AS T2,     groups_fonts AS "
                       "T3   WHERE     T1.id = :group_id     AND T2.tree_l BETWEEN T1.tree_l and T1.tree_r     AND "
                       "T3.group_id = T2.id   GROUP BY     font_id "
                     : "SELECT font_id, group_id FROM groups_fonts WHERE group_id=?";
      std::unique_ptr<TDBQuery> create = conn.NewQuery();
      if (!create->Prepare(SafeFormat("  CREATE TEMPORARY TABLE     __temp__%s   AS     %s ", {kGroupTable, select})))
        RaiseError("Failed to prepare query: %s", {conn.GetLastError()});
      if (!create->BindInt64(fGroupId) || !create->Execute())
        RaiseError("Failed to execute query: %s", {conn.GetLastError()});
      // Releases the statement before the table is read and dropped, since SQLite refuses to drop
      // a table while a statement on it is still active.
      create.reset();
      EvaluateSets(conn, data.TagPairs(), table, false, *staticSet, *dynamicSet, nullptr);
      LogText("Groups don't support tags yet!!!");
    } catch (...) {
      DropQuietly(conn, table);
      throw;
    }
    if (!conn.Query(SafeFormat("DROP TABLE IF EXISTS %s", {table})))
      RaiseError("Failed to execute query: %s", {conn.GetLastError()});
  }
  Request().SetSets(std::move(staticSet), std::move(dynamicSet), std::move(tagSet));
  Request().SetResult(true);
  Request().Done();
}

// An unknown name still completes the request, with empty sets and a false result, so the client
// gets an answer.
void TViewGeneratorNamedViewJob::Process() {
  auto staticSet = NewSet(), dynamicSet = NewSet(), tagSet = NewSet();
  const bool found = ExecuteView(fName, *tagSet, *dynamicSet, *staticSet);
  Request().SetSets(std::move(staticSet), std::move(dynamicSet), std::move(tagSet));
  Request().SetResult(found);
  Request().Done();
}

// Folds ASCII letters to lower case and replaces blanks, percent signs and quotes: "My Sans"
// becomes my_sans. Other bytes, including those of UTF-8 letters, pass unchanged.
std::string TViewGeneratorCompileJob::MakeViewName(std::string_view aDisplayName) {
  std::string name(aDisplayName);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    else if (c == ' ' || c == '%' || c == '"' || c == '\'')
      c = '_';
  }
  return name;
}

// The display name decides between update and insert, and the internal name is returned in both
// cases. The caller must hold the view write section, so that no other job inserts the same
// display name between the search and the insert.
std::string TViewGeneratorCompileJob::SaveView(const std::string& aDisplayName, const std::string& aSource,
                                               const std::string& aStatement) {
  TSQLite3Connection& conn = JobData().ViewConn();
  auto prepare = [&](std::string_view aSQL) {
    std::unique_ptr<TDBQuery> query = conn.NewQuery();
    if (!query->Prepare(aSQL))
      RaiseError("Failed to prepare query: %s", {conn.GetLastError()});
    return query;
  };
  auto execute = [&](TDBQuery& aQuery, TDBResultSet* aResult) {
    if (!aQuery.Execute(aResult))
      RaiseError("Failed to execute query: %s", {conn.GetLastError()});
  };
  auto found = NewSet();
  std::unique_ptr<TDBQuery> find =
      prepare("SELECT id, name FROM views WHERE displayname=:displayname AND type IN ('H', 'U')");
  find->BindText(std::string_view(aDisplayName));
  execute(*find, found.get());
  if (found->NumRows() > 0) {
    // The update leaves the table name and the flags alone. The evaluation that follows compares
    // the old table with the new statement's rows and replaces it where needed.
    std::unique_ptr<TDBQuery> update = prepare(
        "  UPDATE     views   SET     displayname=:displayname,     autoupdate=:autoupdate,     source=:source,     "
        "query=:query   WHERE     id=:id ");
    // Values are bound in the order in which the placeholders appear in the statement, so a change
    // to the SQL text must be matched here.
    update->BindText(std::string_view(aDisplayName));
    update->BindText(std::string_view("N"));
    update->BindText(std::string_view(aSource));
    update->BindText(std::string_view(aStatement));
    update->BindInt64(found->Row(0)->FieldByIndex(0)->AsInt64());
    execute(*update, nullptr);
    // An existing view keeps its internal name, so names already held by clients stay usable.
    return found->Row(0)->FieldByIndex(1)->AsWideString();
  }
  // One generator per thread needs no lock.
  static thread_local std::mt19937 random(
      static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Appends four hex digits from 0000 to FFFE, as in my_sans3F0A. They tell apart display names
  // that fold to the same text, such as "A B" and "a_b".
  const std::string name =
      MakeViewName(aDisplayName) + SafeFormat("%.4X", {static_cast<int>(random() % 65535)});
  std::unique_ptr<TDBQuery> insert = prepare(
      "  INSERT INTO     views (name, displayname, type, autoupdate, source, query, flags)   VALUES (:name, "
      ":displayname, :type, :autoupdate, :source, :query, :flags) ");
  insert->BindText(std::string_view(name));
  insert->BindText(std::string_view(aDisplayName));
  insert->BindText(std::string_view("U"));
  insert->BindText(std::string_view("N"));
  insert->BindText(std::string_view(aSource));
  insert->BindText(std::string_view(aStatement));
  insert->BindInteger(0);
  execute(*insert, nullptr);
  return name;
}

// Compiles without holding a section, saves under a short write section and then evaluates like a
// named view. Saving must come first because ExecuteView reads the statement back from the views
// table.
void TViewGeneratorCompileJob::Process() {
  std::string statement, displayName;
  {
    TViewCompiler compiler;
    // Nothing has been saved at this point, so a faulty source leaves the stored view as it was.
    // Done is not called, and the destructor abandons the request.
    if (!compiler.Compile(fSource, statement)) {
      LogError("Failed to compile view!");
      return;
    }
    displayName = compiler.Source().ReadString("ident", "dispname", "");
  }
  std::string name;
  {
    // The write section ends with this block, before ExecuteView opens its own sections on the
    // same client.
    TSection view(JobData().ViewSync(), true, 10, 10);
    name = SaveView(displayName, fSource, statement);
    LogText("Saved view: %s", {name});
  }
  auto staticSet = NewSet(), dynamicSet = NewSet(), tagSet = NewSet();
  LogText("Executing named view %s Request.ViewId %d", {name, Request().ViewId()});
  const bool found = ExecuteView(name, *tagSet, *dynamicSet, *staticSet);
  LogText("Executed named view %s Request.ViewId %d", {name, Request().ViewId()});
  Request().SetSets(std::move(staticSet), std::move(dynamicSet), std::move(tagSet));
  Request().SetResult(found);
  Request().Done();
}

// An unknown section is logged and the request left unfinished, so that the destructor abandons
// it.
void TViewGeneratorViewListJob::Process() {
  if (!ListViews(fSection))
    LogError("Unknown view list section %d", {fSection});
}

// Runs the change and then answers with the list, even if the change failed, so the client sees
// the actual state. The error is kept and raised again once the request has its answer.
void TViewGeneratorViewListJob::ChangeAndList(const std::function<void(TDBConnection&)>& aChange) {
  TViewGeneratorJobData& data = JobData();
  std::exception_ptr failure;
  try {
    // Closed at the end of the try block, because ListViews opens a read section on the same
    // client.
    TSection view(data.ViewSync(), true, 20, 2);
    aChange(data.ViewConn());
  } catch (...) {
    failure = std::current_exception();
  }
  ListViews(fSection);
  if (failure)
    std::rethrow_exception(failure);
}

// Expects a select of id and tablename, in that order, with one text parameter, and a caller that
// holds the write section. It drops the table but leaves the views row to the caller. If there is
// no match it returns false and aId is not set; of several matches the first is taken.
bool TViewGeneratorViewListJob::TakeViewTable(TDBConnection& aConn, std::string_view aFind, const std::string& aValue,
                                              int64_t& aId) {
  auto found = NewSet();
  std::unique_ptr<TDBQuery> find = aConn.NewQuery();
  if (!find->Prepare(aFind) || !find->BindText(std::string_view(aValue)) || !find->Execute(found.get()))
    RaiseError("Failed to execute query: %s", {aConn.GetLastError()});
  if (found->NumRows() == 0)
    return false;
  aId = found->Row(0)->FieldByIndex(0)->AsInt64();
  const std::string table = found->Row(0)->FieldByIndex(1)->AsWideString();
  // A view never evaluated has no table yet.
  if (!table.empty() && !aConn.Query(SafeFormat("DROP TABLE IF EXISTS %s", {table})))
    RaiseError("Failed to execute query: %s", {aConn.GetLastError()});
  return true;
}

void TViewGeneratorDeleteJob::Process() {
  ChangeAndList([this](TDBConnection& aConn) {
    int64_t id = 0;
    // The row is deleted last because it holds the table's name. An unknown view changes nothing,
    // and the client still receives the list.
    if (TakeViewTable(aConn, "SELECT id, tablename FROM views WHERE name=:name", fName, id) &&
        !aConn.Query(SafeFormat("DELETE FROM views WHERE id=%d", {id})))
      RaiseError("Failed to execute query: %s", {aConn.GetLastError()});
  });
}

void TViewGeneratorRenameJob::Process() {
  ChangeAndList([this](TDBConnection& aConn) {
    // The next evaluation makes the view's table again.
    int64_t id = 0;
    if (!TakeViewTable(aConn, "SELECT id, tablename FROM views WHERE displayname=:displayname", fOldName, id))
      return;
    // Just the display name changes. The internal name stays, so requests by that name keep
    // working after the rename.
    std::unique_ptr<TDBQuery> update = aConn.NewQuery();
    if (!update->Prepare(std::string_view("UPDATE views SET displayname=? WHERE id=?")) ||
        !update->BindText(std::string_view(fNewName)) || !update->BindInt64(id) || !update->Execute())
      RaiseError("Failed to execute query: %s", {aConn.GetLastError()});
  });
}

void TViewGeneratorViewSourceJob::Process() {
  TViewGeneratorJobData& data = JobData();
  auto source = NewSet();
  {
    TSection view(data.ViewSync(), false, 20, 4);
    std::unique_ptr<TDBQuery> query = data.ViewConn().NewQuery();
    // The source is given out for type U alone. For another type or an unknown name the set is
    // empty, while the result is still true.
    if (!query->Prepare(std::string_view(
            "  SELECT     source   FROM     views   WHERE     type='U'     AND name=:name ")) ||
        !query->BindText(std::string_view(fName)) || !query->Execute(source.get()))
      RaiseError("Failed to execute query: %s", {data.ViewConn().GetLastError()});
  }
  Request().SetSets(std::move(source), nullptr, nullptr);
  Request().SetResult(true);
  Request().Done();
}

void TViewGeneratorResErrorJob::Process() {
  TViewGeneratorJobData& data = JobData();
  auto errors = NewSet();
  {
    TSection main(data.MainSync(), false, 20, 4);
    // The unary plus keeps SQLite from using an index on available. The join drops an entry whose
    // path id has no row in resource_paths.
    RunQuery(data.MainConn(),
             "SELECT T1.id, T1.file_name || T1.file_extension AS file_name, T2.path, T1.file_size, "
             "T1.file_modified, T1.error_count, T1.error_reason, T1.error_code, T1.inserted FROM resources_error AS "
             "T1, resource_paths AS T2 WHERE +T1.available = 'Y' AND T1.error_code NOT IN (0, 1, 3) AND T2.id = "
             "T1.file_path_id",
             errors.get());
  }
  Request().SetSets(std::move(errors), nullptr, nullptr);
  Request().SetResult(true);
  Request().Done();
}

} // namespace qv
