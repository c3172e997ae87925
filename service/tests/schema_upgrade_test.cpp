// The shipped base databases (1.02), taken through every embedded upgrade
// script the way the service's upgrader runs them, must end exactly at the
// final schema: same tables, columns, types, defaults, keys, indices,
// triggers and seeded rows as a database made fresh from the final script.
#include "platform/resources.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace schema_upgrade_test {

namespace fs = std::filesystem;
using qv::platform::FindResource;
using qv::platform::ResourceNames;

using Rows = std::vector<std::vector<std::string>>;

// Owns one SQLite connection for as long as a test needs it. It cannot be copied, because two
// owners would close the same handle twice. Errors go to GoogleTest instead of being thrown, so a
// test carries on after a failed call unless it checks for failure itself.
class Db {
public:
  // A failed open is recorded but does not stop the constructor. SQLite normally hands back a
  // handle even then, which is what gives sqlite3_errmsg its text and still has to be closed by
  // the destructor.
  explicit Db(const fs::path& path) {
    if (sqlite3_open(path.c_str(), &fDb) != SQLITE_OK)
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(fDb);
    // As every connection of the service is configured.
    Exec("PRAGMA foreign_keys=on");
    // With this off, a trigger does not fire itself again, and rows removed by INSERT OR REPLACE
    // do not fire delete triggers. Turning it on could change the counts and derived columns the
    // tests below expect.
    Exec("PRAGMA recursive_triggers=off");
    // 2 is SQLite's MEMORY setting: temporary tables and indices stay out of the file system.
    Exec("PRAGMA temp_store=2");
  }
  // sqlite3_close refuses to close while a statement is still open, so Run and Query finalize
  // theirs before they return.
  ~Db() { sqlite3_close(fDb); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* Handle() const { return fDb; }

  // Runs one statement to its end; the error text, empty on success.
  std::string Run(const void* sql, bool utf16) {
    // Stays null if the text holds no statement, such as a blank or a "--" comment. Stepping a
    // null statement is an error, so such a line is reported as a failure rather than passed over.
    sqlite3_stmt* stmt = nullptr;
    // The length of -1 reads up to the terminator. The tail pointer is not asked for, so anything
    // after the first statement would be dropped silently: each script line must hold exactly one
    // statement.
    int rc = utf16 ? sqlite3_prepare16_v2(fDb, sql, -1, &stmt, nullptr)
                   : sqlite3_prepare_v2(fDb, static_cast<const char*>(sql), -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
      return std::string("prepare: ") + sqlite3_errmsg(fDb);
    // Rows are thrown away, but stepping has to go on to SQLITE_DONE for the statement to finish
    // its work.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    // The message is copied before sqlite3_finalize, since SQLite may overwrite its error text on
    // the next call.
    std::string error = rc == SQLITE_DONE ? "" : std::string("execute: ") + sqlite3_errmsg(fDb);
    sqlite3_finalize(stmt);
    return error;
  }

  // ASSERT_EQ returns from Exec alone, not from the caller. Code that must not go on after an
  // error has to look at HasFatalFailure().
  void Exec(const std::string& sql) {
    std::string error = Run(sql.c_str(), false);
    ASSERT_EQ(error, "") << sql;
  }

  // Returns each value as text, so the integer 2 and the text '2' look the same here; a test that
  // cares about the storage class has to ask for typeof(), as the library check does.
  Rows Query(const std::string& sql) {
    Rows rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(fDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(fDb);
      return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // SQLite's pointer is good only until the next step or finalize, hence the copy into a
        // string. NULL becomes "<null>", which keeps it apart from an empty text.
        const unsigned char* text = sqlite3_column_text(stmt, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  std::string Value(const std::string& sql) {
    Rows rows = Query(sql);
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
  }

private:
  sqlite3* fDb = nullptr;
};

// One database file and its scripts.
struct Kind {
  const char* type;     // resource type of the upgrade scripts
  const char* folder;   // folder of its schema scripts
  const char* file;     // shipped base file
  const char* final;    // version the service expects
  // Both ends are included. A script's number is the version it starts from times 100, so the last
  // one is one below the final version: 122 leads from 1.22 to 1.23.
  int firstScript, lastScript;
};

// GoogleTest finds this by argument-dependent lookup and prints the file name for a parameter
// instead of its raw bytes.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.file; }

const Kind kMain{"RCDBMAIN", "main", "fonts.db3", "1.23", 102, 122};
const Kind kViews{"RCDBVIEWS", "views", "views.db3", "1.06", 102, 105};
const Kind kVault{"RCDBVAULT", "vault", "vault.vlt", "1.04", 102, 103};

// Pads to four digits, so 102 gives "UPG_0102". Sixteen bytes hold the prefix, the longest int
// with its sign, and the terminator.
std::string ScriptName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "UPG_%04d", number);
  return name;
}

// The text of an upgrade script as the upgrader reads it: UTF-16LE after the
// byte-order mark, or nothing when the mark is missing.
bool ReadScript(qv::platform::ResourceBytes bytes, std::u16string& text) {
  // The size is tested first, so an empty resource is refused without reading past its end. On
  // refusal `text` keeps its old content.
  if (bytes.size() < 2 || bytes[0] != std::byte{0xFF} || bytes[1] != std::byte{0xFE})
    return false;
  text.clear();
  // The low byte comes first: 0x41 0x00 becomes u'A'. Building the units by hand gives native
  // char16_t values, which sqlite3_prepare16_v2 expects. An odd byte at the end is ignored.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(std::to_integer<unsigned>(bytes[i]) |
                                         std::to_integer<unsigned>(bytes[i + 1]) << 8));
  return true;
}

// Lines split at LF (CR dropped), trimmed; empty and "//" lines skipped;
// "#13#10" becomes a line break inside the statement.
std::vector<std::u16string> Statements(const std::u16string& text) {
  std::vector<std::u16string> out;
  std::u16string line;
  // Called at each LF and once after the loop. It turns the collected line into a statement, or
  // drops it, and leaves `line` empty for the next one.
  auto flush = [&] {
    auto isSpace = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    std::size_t b = 0, e = line.size();
    while (b < e && isSpace(line[b]))
      ++b;
    while (e > b && isSpace(line[e - 1]))
      --e;
    std::u16string s = line.substr(b, e - b);
    // Must come before the early return, or a skipped comment would stay in the buffer and swallow
    // the statement on the following line.
    line.clear();
    if (s.empty() || s.starts_with(u"//"))
      return;
    // Done after trimming, so a line break written at the edge of a statement is kept. The
    // inserted CR LF cannot form a new marker, so the loop ends: "a#13#10b" becomes "a", CR, LF,
    // "b" in one statement.
    for (std::size_t p; (p = s.find(u"#13#10")) != std::u16string::npos;)
      s.replace(p, 6, u"\r\n");
    out.push_back(std::move(s));
  };
  for (char16_t c : text) {
    if (c == u'\n')
      flush();
    else
      line.push_back(c);
  }
  // The last line may have no LF behind it; without this call a script's closing statement, the
  // one that sets the version, could be lost.
  flush();
  return out;
}

// For messages and comparison with ASCII text. Each UTF-16 unit outside ASCII becomes one '?', so
// a surrogate pair gives two.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s)
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

double Version(Db& db) {
  std::string text = db.Value("SELECT value FROM __dbinfo WHERE name='version'");
  double v = -1;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// One script in its own transaction, as the upgrader runs it.
void RunScript(Db& db, const Kind& kind, const std::string& name) {
  auto bytes = FindResource(kind.type, name);
  ASSERT_TRUE(bytes) << kind.type << "/" << name;
  std::u16string text;
  ASSERT_TRUE(ReadScript(*bytes, text)) << name << " is not UTF-16";
  db.Exec("BEGIN");
  for (const std::u16string& statement : Statements(text)) {
    std::string error = db.Run(statement.c_str(), true);
    // The first failing statement undoes the whole script, including any version change, and
    // FAIL() returns before COMMIT. The database stays at the version it had before this script.
    if (!error.empty()) {
      db.Exec("ROLLBACK");
      FAIL() << kind.type << "/" << name << ": " << error << "\n  " << Narrow(statement);
    }
  }
  db.Exec("COMMIT");
}

// Runs scripts from the database's version on, while one exists and the
// version moves; stops early at `stopAt` when given.
void Upgrade(Db& db, const Kind& kind, double stopAt = 0) {
  // The version is read again after each script: 1.02 runs UPG_0102, which sets 1.03, and so on. A
  // script that leaves the version as it was ends the loop instead of running for ever. A `stopAt`
  // of 1.15 parses to the same double as the stored "1.15", so the comparison is exact at the
  // boundary.
  for (double before = -1, now = Version(db); now != before && (stopAt == 0 || now < stopAt); now = Version(db)) {
    std::string name = ScriptName(static_cast<int>(std::lround(now * 100)));
    // A missing script is the normal end, not an error: at 1.23 there is no UPG_0123. Hence the
    // look-up here, before RunScript would assert on it.
    if (!FindResource(kind.type, name))
      return;
    before = now;
    RunScript(db, kind, name);
    // A fatal failure inside RunScript leaves only that function, so it has to be asked for here
    // to keep later scripts off a half-upgraded database.
    if (::testing::Test::HasFatalFailure())
      return;
  }
}

// Works on a copy, so the shipped base file is not changed by a test. A file already there under
// the same name is replaced.
fs::path CopyBase(const Kind& kind, const std::string& as) {
  fs::path target = qv::testing::MachineRoot() / as;
  fs::copy_file(fs::path(QV_BASEDB_DIR) / kind.file, target, fs::copy_options::overwrite_existing);
  return target;
}

// A database made from the final schema script.
fs::path MakeFinal(const Kind& kind, const std::string& as) {
  fs::path target = qv::testing::MachineRoot() / as;
  // Binary mode hands the bytes over unchanged on any platform; Statements deals with the CR of CR
  // LF line ends.
  std::ifstream in(fs::path(QV_SCHEMA_DIR) / kind.folder / "final.sql", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // These scripts carry no byte-order mark, so ReadScript would refuse them. Each byte is widened
  // instead, and the text then takes the same path through Statements and Run as an upgrade
  // script.
  std::u16string wide;
  for (unsigned char c : text.str())
    wide.push_back(c);  // the schema scripts are ASCII
  Db db(target);
  // SQLite fixes the encoding when the database is first written, so this must come before any
  // CREATE, and the target must be a new file.
  db.Exec("PRAGMA encoding='UTF-16le'");
  db.Exec("BEGIN");
  // EXPECT rather than ASSERT, because fatal assertions need a void function. The remaining
  // statements still run, so one pass lists each one that fails.
  for (const std::u16string& statement : Statements(wide))
    EXPECT_EQ(db.Run(statement.c_str(), true), "") << Narrow(statement);
  db.Exec("COMMIT");
  // The connection closes as the function returns; callers get the path and open the finished file
  // themselves.
  return target;
}

// Closes each field with "|" and each row with a line break: rows (1, R) and (2, empty) give
// "1|R|" and "2||" on separate lines. No rows give an empty string.
std::string Join(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (const auto& field : row)
      out += field + "|";
    out += "\n";
  }
  return out;
}

// Makes layout irrelevant when comparing SQL: a run of blanks or line breaks becomes one space and
// leading ones vanish. Letter case still counts, and blanks inside quoted text are squeezed too.
std::string Squeeze(const std::string& sql) {
  std::string out;
  for (char c : sql) {
    bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (space && (out.empty() || out.back() == ' '))
      continue;
    out.push_back(space ? ' ' : c);
  }
  return out;
}

// Everything that makes up the schema, by object. Tables are compared by
// their columns, keys and indices rather than by their CREATE text, which
// ALTER TABLE ... ADD COLUMN rewrites.
std::map<std::string, std::string> Schema(Db& db) {
  std::map<std::string, std::string> out;
  for (const auto& obj : db.Query("SELECT type, name, tbl_name, sql FROM sqlite_master")) {
    const std::string &type = obj[0], &name = obj[1];
    if (type == "table") {
      // table_xinfo also lists hidden and generated columns, which table_info leaves out. Its rows
      // start with the column's position, so the same columns in a different order count as a
      // difference.
      std::string d = Join(db.Query("PRAGMA table_xinfo(\"" + name + "\")"));
      // SQLite's own numbering of the keys is left out and the rows are sorted by the referring
      // column, so the order in which the keys were declared does not matter.
      d += "fk:" + Join(db.Query("SELECT \"table\", \"from\", \"to\", on_update, on_delete, \"match\" FROM pragma_foreign_key_list('" + name + "') ORDER BY 2"));
      // Sorted by name, because SQLite lists indices in an order that depends on their creation. A
      // unique index made by CREATE INDEX without a WHERE clause reads "1c0" after its name:
      // unique, origin, partial.
      for (const auto& idx : db.Query("SELECT name, \"unique\", origin, partial FROM pragma_index_list('" + name + "') ORDER BY name"))
        d += "index " + idx[0] + " " + idx[1] + idx[2] + idx[3] + ": " +
             Join(db.Query("SELECT name, \"desc\", coll, key FROM pragma_index_xinfo('" + idx[0] + "')"));
      d += obj[3].find("AUTOINCREMENT") != std::string::npos ? "autoincrement" : "";
      d += obj[3].find("DEFERRABLE INITIALLY DEFERRED") != std::string::npos ? " deferred" : "";
      out["table " + name] = d;
    } else {
      // Indices, triggers and views are compared by their text. The type is part of the key
      // because a trigger may share its name with a table. Indices SQLite makes for a constraint
      // have no text and show "<null>".
      out[type + " " + name] = obj[2] + ": " + Squeeze(obj[3]);
    }
  }
  return out;
}

// Every row of every table, times written by triggers left out.
std::map<std::string, std::string> Data(Db& db) {
  std::map<std::string, std::string> out;
  // sqlite_sequence holds the highest ids handed out so far for AUTOINCREMENT tables. That depends
  // on how the rows got there, not on which rows there are.
  for (const auto& t : db.Query("SELECT name FROM sqlite_master WHERE type='table' AND name<>'sqlite_sequence'")) {
    std::string columns;
    for (const auto& c : db.Query("SELECT name FROM pragma_table_info('" + t[0] + "')"))
      if (c[0] != "inserted" && c[0] != "modified" && c[0] != "statusdate")
        columns += (columns.empty() ? "\"" : ", \"") + c[0] + "\"";
    // Sorting makes the order of insertion irrelevant. ORDER BY 1, 2 needs two columns left after
    // the time columns are taken out; with fewer, SQLite rejects the query and Query reports it.
    out[t[0]] = Join(db.Query("SELECT " + columns + " FROM \"" + t[0] + "\" ORDER BY 1, 2"));
  }
  return out;
}

// Looks from both sides: first for what is missing or different, then for what the upgrade should
// have dropped. No failure here is fatal, so one run shows the full list.
template <class Map>
void ExpectSameMaps(const Map& upgraded, const Map& fresh, const char* what) {
  for (const auto& [key, value] : fresh) {
    auto it = upgraded.find(key);
    if (it == upgraded.end())
      ADD_FAILURE() << what << " missing after the upgrade: " << key;
    else
      EXPECT_EQ(it->second, value) << what << " differs: " << key;
  }
  for (const auto& [key, value] : upgraded)
    if (!fresh.contains(key))
      ADD_FAILURE() << what << " left over by the upgrade: " << key;
}

// Has no state of its own; each TEST_P below runs once for each Kind, with its own files.
class SchemaUpgrade : public ::testing::TestWithParam<Kind> {};

TEST_P(SchemaUpgrade, BaseThroughEveryScriptEqualsFinalSchema) {
  const Kind& kind = GetParam();
  Db upgraded(CopyBase(kind, "upgraded"));
  // If the base were newer, the upgrade would start later and leave the first scripts untested.
  ASSERT_EQ(upgraded.Value("SELECT value FROM __dbinfo WHERE name='version'"), "1.02");
  // An existing database cannot change its encoding, so no script could put this right. It must
  // match what MakeFinal sets.
  ASSERT_EQ(upgraded.Value("PRAGMA encoding"), "UTF-16le");
  Upgrade(upgraded, kind);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(upgraded.Value("SELECT value FROM __dbinfo WHERE name='version'"), kind.final);
  // integrity_check answers with the single row "ok", while foreign_key_check returns one row per
  // broken reference, so there an empty result is the good one.
  EXPECT_EQ(upgraded.Value("PRAGMA integrity_check"), "ok");
  EXPECT_TRUE(upgraded.Query("PRAGMA foreign_key_check").empty());

  Db fresh(MakeFinal(kind, "fresh"));
  // Ties the final script to the same version as the last upgrade script; the comparison that
  // follows would otherwise be between two different schemas.
  EXPECT_EQ(fresh.Value("SELECT value FROM __dbinfo WHERE name='version'"), kind.final);
  ExpectSameMaps(Schema(upgraded), Schema(fresh), "schema object");
  ExpectSameMaps(Data(upgraded), Data(fresh), "table rows");
}

// Names are UPG_ and the version the script starts from; each script is
// UTF-16LE with its mark and ends by setting the next version.
TEST_P(SchemaUpgrade, ScriptsCoverEveryStepAndEndWithTheNextVersion) {
  const Kind& kind = GetParam();
  std::vector<std::string> expected;
  for (int n = kind.firstScript; n <= kind.lastScript; ++n)
    expected.push_back(ScriptName(n));
  // Compares whole lists, so a gap, an extra script or a different order fails. It is fatal
  // because the loop below dereferences FindResource's result without checking it.
  ASSERT_EQ(ResourceNames(kind.type), expected);

  for (int n = kind.firstScript; n <= kind.lastScript; ++n) {
    std::u16string text;
    ASSERT_TRUE(ReadScript(*FindResource(kind.type, ScriptName(n)), text)) << ScriptName(n);
    auto statements = Statements(text);
    ASSERT_FALSE(statements.empty());
    char next[80];
    // For script 108 this gives (109 / 100) and (109 % 100), so '1.09' with its zero; for 122 it
    // gives '1.23'. The script's last line must match to the character, spaces included and
    // without a semicolon.
    std::snprintf(next, sizeof next, "UPDATE __dbinfo SET value = '%d.%02d' WHERE name = 'version'", (n + 1) / 100,
                  (n + 1) % 100);
    EXPECT_EQ(Narrow(statements.back()), next) << ScriptName(n);
  }
}

// Names each instance after its folder: main, views or vault. GoogleTest needs these names to be
// unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Databases, SchemaUpgrade, ::testing::Values(kMain, kViews, kVault),
                         [](const auto& info) { return std::string(info.param.folder); });

// A stored 1.15 is 1.149999... as a double: truncating would look for
// UPG_0114; the name comes from rounding.
TEST(SchemaUpgradeSteps, CatalogueAt115RunsUpg0115) {
  Db db(CopyBase(kMain, "fonts.db3"));
  // Stops as soon as the version reads 1.15, which leaves UPG_0115 to be run by hand below.
  Upgrade(db, kMain, 1.15);
  ASSERT_EQ(db.Value("SELECT value FROM __dbinfo WHERE name='version'"), "1.15");
  double v = Version(db);
  // Shows that the trap is real: 1.15 * 100 comes out just below 115, so the cast gives 114 while
  // lround gives 115.
  EXPECT_EQ(static_cast<int>(v * 100), 114);
  EXPECT_EQ(ScriptName(static_cast<int>(std::lround(v * 100))), "UPG_0115");
  RunScript(db, kMain, "UPG_0115");
  EXPECT_EQ(db.Value("SELECT value FROM __dbinfo WHERE name='version'"), "1.16");
}

TEST(SchemaUpgradeSteps, ScriptWithoutByteOrderMarkIsRefused) {
  static const char kPlain[] = "UPDATE __dbinfo SET value='9.99' WHERE name='version'\n";
  // The size leaves out the literal's closing zero byte. The first bytes are 'U' and 'P' instead
  // of the mark. A resource type of its own keeps this record apart from the lists of the three
  // real databases.
  static const qv::platform::ResourceRecord kRecord[] = {{"RCDBTEST", "UPG_0102", kPlain, sizeof kPlain - 1}};
  qv::platform::ResourceRegistration registration(kRecord);
  std::u16string text;
  EXPECT_FALSE(ReadScript(*FindResource("RCDBTEST", "UPG_0102"), text));
  // The same function accepts a real script, so the refusal above is due to the missing mark.
  EXPECT_TRUE(ReadScript(*FindResource("RCDBMAIN", "UPG_0102"), text));
}

struct Expectation {
  const char* query;
  const char* rows;  // rows joined as Join() writes them
};

// Compares text exactly, so a query that can return several rows needs an ORDER BY. The failing
// query is printed with the difference.
void ExpectRows(Db& db, std::initializer_list<Expectation> cases) {
  for (const auto& c : cases)
    EXPECT_EQ(Join(db.Query(c.query)), c.rows) << c.query;
}

// A catalogue in use at 1.02 keeps its rows through every rebuild and
// conversion up to 1.23.
TEST(SchemaUpgradeData, CatalogueRowsAreCarriedAndConverted) {
  Db db(CopyBase(kMain, "fonts.db3"));
  // The rows are picked for the checks further down: paths without a closing backslash or with
  // forward slashes, one row per error text, a tag given twice to the same font, and a fixed
  // `inserted` time that shows whether a rebuild keeps the old value.
  for (const char* sql : {
           "INSERT INTO resource_paths (id, parent_id, folder, folder_upname, path, path_upname) VALUES (1, NULL, 'C:', 'C:', 'C:\\', 'C:\\')",
           "INSERT INTO resource_paths (id, parent_id, folder, folder_upname, path, path_upname) VALUES (2, 1, 'Fonts', 'FONTS', 'C:\\Fonts\\', 'C:\\FONTS\\')",
           // Library folders with every flag letter, recursive or not.
           "INSERT INTO library (id, path, recursive, flags) VALUES (1, 'C:\\Fonts', 'Y', 'Y')",
           "INSERT INTO library (id, path, recursive, flags) VALUES (2, 'D:/Type/', 'N', 'N')",
           "INSERT INTO library (id, path, recursive, flags) VALUES (3, '\\\\server\\share\\fonts\\', 'Y', 'G')",
           "INSERT INTO library (id, path, recursive, flags) VALUES (4, 'E:\\A\\', 'N', 'H')",
           "INSERT INTO library (id, path, recursive, flags) VALUES (5, 'E:\\B\\', 'Y', 'M')",
           "INSERT INTO fonts (id, collection_id, resource_id, vault_id) VALUES (1, 7, 1, 3)",
           "INSERT INTO fonts (id, collection_id, resource_id, vault_id) VALUES (2, 8, NULL, 4)",
           "INSERT INTO fonts_data (font_id, fonttype_id, fullfontname, weight, foundry_id, signature1, signature2, signature3, original_size) VALUES (1, 2, 'Aachen Bold', 700, 12, 'abc', 1234, 99, 4000)",
           "INSERT INTO fonts_data (font_id, fonttype_id, fullfontname, weight, foundry_id, signature1, signature2, signature3, original_size) VALUES (2, 5, 'Niagara Solid', 400, 2, 'def', 5678, 98, 3000)",
           "UPDATE fonts_data SET inserted = 1600000000",
           "INSERT INTO resources (id, collection_id, parent_id, file_name, file_extension, file_full_name, file_path_id) VALUES (1, 7, -1, 'aachen', '.ttf', 'AACHEN.TTF', 2)",
           "INSERT INTO active_installed (font_id, resource_id) VALUES (1, 1)",
           "INSERT INTO active_loaded (font_id, resource_id) VALUES (2, NULL)",
           "INSERT INTO resources_error (file_name, file_extension, file_full_name, file_path_id, file_size, file_created, file_modified, available, error_reason, error_count, signature1, signature2, signature3) VALUES ('a', '.ttf', 'A.TTF', 2, 0, 0, 0, 'Y', '[E] File does not exist!', 1, '', 0, 0)",
           "INSERT INTO resources_error (file_name, file_extension, file_full_name, file_path_id, file_size, file_created, file_modified, available, error_reason, error_count, signature1, signature2, signature3) VALUES ('b', '.ttf', 'B.TTF', 2, 0, 0, 0, 'Y', '[E] Filesize is too small (0 bytes)', 1, '', 0, 0)",
           "INSERT INTO resources_error (file_name, file_extension, file_full_name, file_path_id, file_size, file_created, file_modified, available, error_reason, error_count, signature1, signature2, signature3) VALUES ('c', '.fon', 'C.FON', 2, 9, 0, 0, 'Y', '[E] Ancient font format no longer supported', 1, '', 0, 0)",
           "INSERT INTO resources_error (file_name, file_extension, file_full_name, file_path_id, file_size, file_created, file_modified, available, error_reason, error_count, signature1, signature2, signature3) VALUES ('d', '.ttf', 'D.TTF', 2, 9, 0, 0, 'Y', '[E] No HEAD table found', 2, '', 0, 0)",
           "INSERT INTO resources_error (file_name, file_extension, file_full_name, file_path_id, file_size, file_created, file_modified, available, error_reason, error_count, signature1, signature2, signature3) VALUES ('e', '.pfm', 'E.PFM', 2, 9, 0, 0, 'Y', '[E] Cannot find PFB file', 1, '', 0, 0)",
           "INSERT INTO resources_error (file_name, file_extension, file_full_name, file_path_id, file_size, file_created, file_modified, available, error_reason, error_count, signature1, signature2, signature3) VALUES ('f', '.xyz', 'F.XYZ', 2, 9, 0, 0, 'Y', '[E] Unknown magic byte signature', 1, '', 0, 0)",
           "INSERT INTO tags_fonts (tag_id, font_id) VALUES (1, 1)",
           "INSERT INTO tags_fonts (tag_id, font_id) VALUES (1, 1)",
           "INSERT INTO tags_fonts (tag_id, font_id) VALUES (2, 1)",
           // A vendor tag found by the indexer, and a second row of a known tag.
           "INSERT INTO foundries (id, name) VALUES (16, 'UNKNOWN-TEST')",
           "INSERT INTO foundries_known (id, foundry_id, signature, name, process) VALUES (16, 16, 1414743380, 'UNKNOWN-TEST', 'Y')",
           "INSERT INTO foundries_known (id, foundry_id, signature, name, process) VALUES (17, 2, 1161970753, 'Adobe again', 'Y')",
           // Groups A (1..4) holding B (2..3) below the root.
           "UPDATE groups SET tree_r = 5 WHERE id = 0",
           "INSERT INTO groups (id, tree_l, tree_r, name) VALUES (1, 1, 4, 'A')",
           "INSERT INTO groups (id, tree_l, tree_r, name) VALUES (2, 2, 3, 'B')",
       })
    db.Exec(sql);

  Upgrade(db, kMain);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(db.Value("SELECT value FROM __dbinfo WHERE name='version'"), "1.23");
  // The paths come out with backslashes and a closing one, and only the "\\server" path gets
  // provider N. The nested ranges turn into parents: B's 2..3 lies inside A's 1..4, so its parent
  // is 1. The stored collection_id is 8, the higher of the two fonts' 7 and 8.
  ExpectRows(db, {
      // Flags: Y 0, N 512, G 768, H 1536, M 1792, plus 2 when recursive; recursive becomes "-".
      {"SELECT id, flags, typeof(flags), recursive, path, provider FROM library ORDER BY id",
       "1|2|integer|-|C:\\Fonts\\|F|\n2|512|integer|-|D:\\Type\\|F|\n3|770|integer|-|\\\\server\\share\\fonts\\|N|\n"
       "4|1536|integer|-|E:\\A\\|F|\n5|1794|integer|-|E:\\B\\|F|\n"},
      {"SELECT file_name, error_code FROM resources_error ORDER BY id", "a|1|\nb|2|\nc|3|\nd|4|\ne|5|\nf|6|\n"},
      // Face rows survive three rebuilds; the foundry corrected in 1.03 sends font 1 to re-indexing.
      {"SELECT font_id, fullfontname, weight, signature2, original_size, inserted, postscriptname, variation, panose10, features, sampletext FROM fonts_data ORDER BY font_id",
       "1|Aachen Bold|700|1234|4000|1600000000||N|0|-||\n2|Niagara Solid|400|5678|3000|1600000000||N|0|-||\n"},
      {"SELECT id, available, installed, loaded, used >= 0, changes FROM fonts ORDER BY id", "1|R|Y|N|1|0|\n2|Y|N|N|1|0|\n"},
      {"SELECT font_id, resource_id FROM active_installed", "1|1|\n"},
      {"SELECT COUNT(*) FROM active_loaded", "0|\n"},
      {"SELECT font_id FROM fonts_userdata ORDER BY font_id", "1|\n2|\n"},
      {"SELECT tag_id, font_id FROM tags_fonts ORDER BY tag_id", "1|1|\n2|1|\n"},
      // One row per tag: the second Adobe row is gone, the indexer's row keeps its origin.
      {"SELECT id, foundry_id, tag, name, origin FROM foundries_known WHERE tag IN ('ADBE', 'TEST') ORDER BY id",
       "1|2|ADBE|Adobe|1|\n16|16|TEST|UNKNOWN-TEST|2|\n"},
      {"SELECT id, parent_id, tree_l, tree_r FROM resource_paths ORDER BY id", "0|<null>|0|1|\n1|0|0|0|\n2|1|0|0|\n"},
      {"SELECT id, parent_id, resource_paths_id FROM groups ORDER BY id", "0|0|<null>|\n1|0|<null>|\n2|1|<null>|\n"},
      {"SELECT name, value FROM system ORDER BY name", "collection_id|8|\nreindex|1|\nsigid|0|\nsignature|0|\n"},
  });
}

TEST(SchemaUpgradeData, VaultContainersAreNumberedFromOne) {
  Db db(CopyBase(kVault, "vault.vlt"));
  // files counts containers from 0 while datafiles has ids from 1, so the upgrade has to move
  // datafile_id 0 to 1 and 1 to 2. The 7 in sizeused is deliberately wrong for the two containers
  // that hold files.
  for (const char* sql : {
           "INSERT INTO datafiles (id, name, reserved, sizeused, metaoffset, guid) VALUES (1, 'vault000.vlt', 536870912, 7, 0, '{A}')",
           "INSERT INTO datafiles (id, name, reserved, sizeused, metaoffset, guid) VALUES (2, 'vault001.vlt', 536870912, 7, 0, '{B}')",
           "INSERT INTO datafiles (id, name, reserved, sizeused, metaoffset, guid) VALUES (3, 'vault002.vlt', 536870912, 4200, 0, '{C}')",
           "INSERT INTO files (datafile_id, header_offset, file_offset, internal_name, original_name, file_size) VALUES (0, 4096, 4150, 'a', 'a.ttf', 1000)",
           "INSERT INTO files (datafile_id, header_offset, file_offset, internal_name, original_name, file_size) VALUES (0, 5154, 5200, 'b', 'b.ttf', 1000)",
           "INSERT INTO files (datafile_id, header_offset, file_offset, internal_name, original_name, file_size) VALUES (1, 4096, 4140, 'c', 'c.otf', 500)",
       })
    db.Exec(sql);
  Upgrade(db, kVault);
  ASSERT_FALSE(HasFatalFailure());
  // Container 1 ends with file b: 5200 + 1000 + 4 = 6204. Container 2 ends with file c: 4140 + 500
  // + 4 = 4644. Container 3 holds no files and stays at 4200.
  ExpectRows(db, {
      {"SELECT datafile_id FROM files ORDER BY id", "1|\n1|\n2|\n"},
      // The last file's end plus the 4-byte end marker; an empty container keeps its size.
      {"SELECT id, sizeused, file_count, finalize_sig FROM datafiles ORDER BY id", "1|6204|2|0|\n2|4644|1|0|\n3|4200|0|0|\n"},
      {"SELECT name, value FROM system ORDER BY name", "sigid|0|\nsignature|0|\n"},
  });
  // From now on the triggers keep count and size, local header included.
  db.Exec("INSERT INTO files (datafile_id, header_offset, file_offset, internal_name, original_name, file_size) VALUES (2, 4648, 4700, 'd', 'd.ttf', 300)");
  // The local header takes 4700 - 4648 = 52 bytes and the file 300, so 4644 grows by 352 to 4996.
  ExpectRows(db, {{"SELECT sizeused, file_count FROM datafiles WHERE id = 2", "4996|2|\n"}});
  db.Exec("DELETE FROM files WHERE internal_name = 'd'");
  // Deleting takes off the same 352 bytes, so the size and count return to where they were before
  // the insert.
  ExpectRows(db, {{"SELECT sizeused, file_count FROM datafiles WHERE id = 2", "4644|1|\n"}});
}

// Statements the service runs against the catalogue, as its modules write
// them (double-quoted texts included), work on the final schema.
TEST(SchemaFinal, CatalogueAnswersTheServicesStatements) {
  Db db(MakeFinal(kMain, "fonts.db3"));
  // Order matters: later rows refer to ids 1 made by earlier ones. Repeated INSERT OR IGNORE lines
  // must neither fail nor add a row. SQLite reads a double-quoted word as text when no column has
  // that name. The new foundries_known row gives no foundry_id, and would be deleted two lines
  // later if the schema had not filled it in.
  for (const char* sql : {
           "UPDATE __dbinfo SET value=value+1 WHERE name=\"rwcheck\"",
           "INSERT OR IGNORE INTO system (name, value) VALUES (\"crossmatched\", 1)",
           "INSERT OR IGNORE INTO system (name, value) VALUES (\"crossmatched\", 1)",
           "INSERT INTO resource_paths (parent_id, folder, folder_upname, path, path_upname, touched, tree_l, tree_r, flags_1) VALUES (0, 'C:', 'C:', 'C:\\', 'C:\\', 5, 1, 2, 1)",
           "INSERT INTO resources (collection_id, signature1, signature2, signature3, parent_id, file_name, file_extension, file_full_name, file_path_id, file_size, file_created, file_modified, available, cached, touched) VALUES (5, 'abc', 1, 2, -1, 'x', '.ttf', 'X.TTF', 1, 10, 0, 0, \"Y\", \"N\", 5)",
           "INSERT INTO fonts (collection_id, resource_id, available, installed, loaded, vault_id) VALUES (5, 1, \"Y\", \"N\", \"N\", 1)",
           "INSERT INTO fonts_data (file_index, fonttype_id, variation, fullfontname, postscriptname, regular, italic, symbol, monospaced, weight, width, embedding, glyphs, chars, panose1, panose2, panose3, panose4, panose5, panose6, panose7, panose8, panose9, panose10, classification, features, kerning, color, sampletext, version, created, modified, family_id, style, win_family_id, win_style, foundry_id, signature1, signature2, signature3, original_size, origin) VALUES (0, 2, 'N', 'X Regular', 'X-Regular', 'Y', 'N', 'N', 'N', 400, 5, 0, 10, 20, 2, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 'Y', 'Y', 0, 'Abc', 1.5, 0, 0, 0, 'Regular', 0, 'Regular', 1, 'abc', 1, 3, 10, 0)",
           "INSERT OR REPLACE INTO features_fonts (font_id, feature_id) VALUES (1, 1801810542)",
           "INSERT INTO foundries_known (signature, tag, name, process, origin) VALUES (1414743380, 'TEST', 'UNKNOWN-TEST', \"Y\", 2)",
           "DELETE FROM foundries_known WHERE NOT EXISTS(SELECT NULL FROM foundries f WHERE f.id = foundry_id)",
           "INSERT INTO groups (tree_l, tree_r, name, comment, icon, count, resource_paths_id, parent_id) VALUES (1, 2, 'G', '', 0, 0, NULL, 0)",
           "INSERT OR IGNORE INTO groups_fonts (group_id, font_id) VALUES (1, 1)",
           "INSERT OR IGNORE INTO groups_fonts (group_id, font_id) VALUES (1, 1)",
           "INSERT OR IGNORE INTO tags_fonts (tag_id, font_id, origin) VALUES (1, 1, \"U\")",
           "INSERT INTO active_installed (font_id, resource_id) VALUES (1, 1)",
           "INSERT INTO registry_fixer_issues (status, issuetype, errormsg, collection_id, fontname, resid, regkey, regpath, checked) VALUES (0, 2, 'm', 5, NULL, 1, 'X (TrueType)', 'C:\\x.ttf', 1)",
           "INSERT INTO library (path, recursive, flags, provider, forcerefresh, interval) VALUES ('C:\\', \"-\", 3, \"F\", \"Y\", 10)",
           "UPDATE library SET flags = flags | 2048 WHERE id = 1",
           "DELETE FROM fonts_foundries WHERE font_id = 1",
           "UPDATE plugins SET statuscode=9, statusdate=strftime(\"%s\", \"now\") WHERE id=1",
       })
    db.Exec(sql);

  // The stored collection_id has followed the 5 used above, so adding one gives 6. The group
  // counts 1 although its font was added twice, and the library flags are 3 | 2048 = 2051.
  ExpectRows(db, {
      {"SELECT value FROM __dbinfo WHERE name=\"rwcheck\"", "1|\n"},
      {"SELECT value+1 FROM system WHERE name=\"collection_id\"", "6|\n"},
      // The face takes the id of the font inserted just before it; its user data row comes with the font.
      {"SELECT T1.id, T2.fullfontname, T3.rating, T3.comment FROM fonts T1 JOIN fonts_data T2 ON T2.font_id = T1.id JOIN fonts_userdata T3 ON T3.font_id = T1.id", "1|X Regular|0||\n"},
      {"SELECT installed, resource_id, changes, used > 0 FROM fonts", "Y|1|1|1|\n"},
      {"SELECT T1.name, T2.name FROM foundries_known T1 JOIN foundries T2 ON T2.id = T1.foundry_id WHERE T1.signature = 1414743380", "UNKNOWN-TEST|UNKNOWN-TEST|\n"},
      {"SELECT count FROM groups WHERE id = 1", "1|\n"},
      {"SELECT inserted > 0 FROM registry_fixer_issues", "1|\n"},
      {"SELECT flags, inserted > 0 FROM library", "2051|1|\n"},
  });

  // Derived columns follow their sources.
  for (const char* sql : {
           "UPDATE foundries_known SET name = 'Test Foundry' WHERE signature = 1414743380",
           "DELETE FROM active_installed WHERE font_id = 1",
           "INSERT INTO active_loaded (font_id, resource_id, origin, uid) VALUES (1, 1, 1, 7)",
           "INSERT INTO fonts_ignored (collection_id, description, fonttype_id, signature1, signature2, original_size, inserted) VALUES (5, 'X Regular', 2, 'abc', 1, 10, 0)",
           "UPDATE fonts SET available = 'N' WHERE collection_id = 5",
           "DELETE FROM fonts_ignored WHERE collection_id = 5",
           "UPDATE resource_paths SET available = \"?\" WHERE id = 1",
           "DELETE FROM groups WHERE id = 1",
           "DELETE FROM tags WHERE id = 1",
       })
    db.Exec(sql);
  // None of the statements above writes these results directly: nothing sets fonts.available back
  // to "Y" or touches foundries, resources, groups_fonts or tags_fonts. The values can only come
  // from the schema's own triggers and foreign key actions.
  ExpectRows(db, {
      {"SELECT name FROM foundries WHERE id = (SELECT foundry_id FROM foundries_known WHERE signature = 1414743380)", "Test Foundry|\n"},
      {"SELECT available, installed, loaded, changes FROM fonts", "Y|N|Y|3|\n"},
      {"SELECT available FROM resources", "N|\n"},
      {"SELECT COUNT(*) FROM groups_fonts", "0|\n"},
      {"SELECT COUNT(*) FROM tags_fonts", "0|\n"},
  });
  // The groups and tags rows were deleted while others referred to them; no reference may be left
  // hanging.
  EXPECT_TRUE(db.Query("PRAGMA foreign_key_check").empty());
}

// The stored definitions of the per-connection objects and the queries of the
// system views are valid SQL over the final catalogue.
TEST(SchemaFinal, StoredDefinitionsAndSystemViewsRun) {
  fs::path catalogue = MakeFinal(kMain, "fonts.db3");
  {
    // The inner block closes this connection, and drops its temporary objects, before the file is
    // attached to another one below.
    Db db(catalogue);
    for (const auto& row : db.Query("SELECT name, type, value FROM __temp WHERE flags = 0 ORDER BY name")) {
      // Type "V" stores a query, which becomes a view; other rows store a column list, which
      // becomes a table.
      std::string create = row[1] == "V" ? "CREATE TEMPORARY VIEW __temp__" + row[0] + " AS " + row[2] + ";"
                                         : "CREATE TEMPORARY TABLE __temp__" + row[0] + "(" + row[2] + ");";
      db.Exec(create);
      // SQLite does not resolve a view's tables and columns when it is created. Only preparing a
      // SELECT on it brings a wrong name to light.
      db.Query("SELECT * FROM __temp__" + row[0]);
    }
    EXPECT_EQ(Join(db.Query("SELECT id, name, rcount FROM __temp__groups")), "0|%root%|0|\n");
  }

  Db views(MakeFinal(kViews, "views.db3"));
  // SQLite attaches a database only if its encoding equals that of the main one; both come from
  // MakeFinal and are UTF-16LE.
  views.Exec("ATTACH '" + catalogue.string() + "' AS fonts");
  Rows system = views.Query("SELECT id, name, query FROM views WHERE type = 'S' ORDER BY orderid");
  // An exact count, so adding or dropping a system view means changing this number too.
  EXPECT_EQ(system.size(), 11u);
  for (const auto& row : system) {
    // As the view jobs evaluate a stored query.
    std::string table = "view" + row[0];
    // The limit is appended to the stored text, so a stored query must not end with a semicolon or
    // carry a LIMIT of its own.
    views.Exec("CREATE TEMPORARY TABLE __temp__" + table + " AS " + row[2] + " LIMIT 50000");
    views.Exec("CREATE TABLE " + table + " AS SELECT * FROM __temp__" + table);
    // CREATE TABLE AS takes its column names from the query, so each system view must return
    // exactly one column, called font_id.
    EXPECT_EQ(Join(views.Query("SELECT name FROM pragma_table_info('" + table + "')")), "font_id|\n") << row[1];
  }
}

} // namespace schema_upgrade_test
} // namespace
