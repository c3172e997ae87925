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

namespace fs = std::filesystem;
using qv::platform::FindResource;
using qv::platform::ResourceNames;

namespace {

using Rows = std::vector<std::vector<std::string>>;

class Db {
public:
  explicit Db(const fs::path& path) {
    if (sqlite3_open(path.c_str(), &fDb) != SQLITE_OK)
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(fDb);
    // As every connection of the service is configured.
    Exec("PRAGMA foreign_keys=on");
    Exec("PRAGMA recursive_triggers=off");
    Exec("PRAGMA temp_store=2");
  }
  ~Db() { sqlite3_close(fDb); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* Handle() const { return fDb; }

  // Runs one statement to its end; the error text, empty on success.
  std::string Run(const void* sql, bool utf16) {
    sqlite3_stmt* stmt = nullptr;
    int rc = utf16 ? sqlite3_prepare16_v2(fDb, sql, -1, &stmt, nullptr)
                   : sqlite3_prepare_v2(fDb, static_cast<const char*>(sql), -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
      return std::string("prepare: ") + sqlite3_errmsg(fDb);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    std::string error = rc == SQLITE_DONE ? "" : std::string("execute: ") + sqlite3_errmsg(fDb);
    sqlite3_finalize(stmt);
    return error;
  }

  void Exec(const std::string& sql) {
    std::string error = Run(sql.c_str(), false);
    ASSERT_EQ(error, "") << sql;
  }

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
  int firstScript, lastScript;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.file; }

const Kind kMain{"RCDBMAIN", "main", "fonts.db3", "1.23", 102, 122};
const Kind kViews{"RCDBVIEWS", "views", "views.db3", "1.06", 102, 105};
const Kind kVault{"RCDBVAULT", "vault", "vault.vlt", "1.04", 102, 103};

std::string ScriptName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "UPG_%04d", number);
  return name;
}

// The text of an upgrade script as the upgrader reads it: UTF-16LE after the
// byte-order mark, or nothing when the mark is missing.
bool ReadScript(qv::platform::ResourceBytes bytes, std::u16string& text) {
  if (bytes.size() < 2 || bytes[0] != std::byte{0xFF} || bytes[1] != std::byte{0xFE})
    return false;
  text.clear();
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
  auto flush = [&] {
    auto isSpace = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    std::size_t b = 0, e = line.size();
    while (b < e && isSpace(line[b]))
      ++b;
    while (e > b && isSpace(line[e - 1]))
      --e;
    std::u16string s = line.substr(b, e - b);
    line.clear();
    if (s.empty() || s.starts_with(u"//"))
      return;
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
  flush();
  return out;
}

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
  for (double before = -1, now = Version(db); now != before && (stopAt == 0 || now < stopAt); now = Version(db)) {
    std::string name = ScriptName(static_cast<int>(std::lround(now * 100)));
    if (!FindResource(kind.type, name))
      return;
    before = now;
    RunScript(db, kind, name);
    if (::testing::Test::HasFatalFailure())
      return;
  }
}

fs::path CopyBase(const Kind& kind, const std::string& as) {
  fs::path target = qv::testing::MachineRoot() / as;
  fs::copy_file(fs::path(QV_BASEDB_DIR) / kind.file, target, fs::copy_options::overwrite_existing);
  return target;
}

// A database made from the final schema script.
fs::path MakeFinal(const Kind& kind, const std::string& as) {
  fs::path target = qv::testing::MachineRoot() / as;
  std::ifstream in(fs::path(QV_SCHEMA_DIR) / kind.folder / "final.sql", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::u16string wide;
  for (unsigned char c : text.str())
    wide.push_back(c);  // the schema scripts are ASCII
  Db db(target);
  db.Exec("PRAGMA encoding='UTF-16le'");
  db.Exec("BEGIN");
  for (const std::u16string& statement : Statements(wide))
    EXPECT_EQ(db.Run(statement.c_str(), true), "") << Narrow(statement);
  db.Exec("COMMIT");
  return target;
}

std::string Join(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (const auto& field : row)
      out += field + "|";
    out += "\n";
  }
  return out;
}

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
      std::string d = Join(db.Query("PRAGMA table_xinfo(\"" + name + "\")"));
      d += "fk:" + Join(db.Query("SELECT \"table\", \"from\", \"to\", on_update, on_delete, \"match\" FROM pragma_foreign_key_list('" + name + "') ORDER BY 2"));
      for (const auto& idx : db.Query("SELECT name, \"unique\", origin, partial FROM pragma_index_list('" + name + "') ORDER BY name"))
        d += "index " + idx[0] + " " + idx[1] + idx[2] + idx[3] + ": " +
             Join(db.Query("SELECT name, \"desc\", coll, key FROM pragma_index_xinfo('" + idx[0] + "')"));
      d += obj[3].find("AUTOINCREMENT") != std::string::npos ? "autoincrement" : "";
      d += obj[3].find("DEFERRABLE INITIALLY DEFERRED") != std::string::npos ? " deferred" : "";
      out["table " + name] = d;
    } else {
      out[type + " " + name] = obj[2] + ": " + Squeeze(obj[3]);
    }
  }
  return out;
}

// Every row of every table, times written by triggers left out.
std::map<std::string, std::string> Data(Db& db) {
  std::map<std::string, std::string> out;
  for (const auto& t : db.Query("SELECT name FROM sqlite_master WHERE type='table' AND name<>'sqlite_sequence'")) {
    std::string columns;
    for (const auto& c : db.Query("SELECT name FROM pragma_table_info('" + t[0] + "')"))
      if (c[0] != "inserted" && c[0] != "modified" && c[0] != "statusdate")
        columns += (columns.empty() ? "\"" : ", \"") + c[0] + "\"";
    out[t[0]] = Join(db.Query("SELECT " + columns + " FROM \"" + t[0] + "\" ORDER BY 1, 2"));
  }
  return out;
}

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

class SchemaUpgrade : public ::testing::TestWithParam<Kind> {};

} // namespace

TEST_P(SchemaUpgrade, BaseThroughEveryScriptEqualsFinalSchema) {
  const Kind& kind = GetParam();
  Db upgraded(CopyBase(kind, "upgraded"));
  ASSERT_EQ(upgraded.Value("SELECT value FROM __dbinfo WHERE name='version'"), "1.02");
  ASSERT_EQ(upgraded.Value("PRAGMA encoding"), "UTF-16le");
  Upgrade(upgraded, kind);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(upgraded.Value("SELECT value FROM __dbinfo WHERE name='version'"), kind.final);
  EXPECT_EQ(upgraded.Value("PRAGMA integrity_check"), "ok");
  EXPECT_TRUE(upgraded.Query("PRAGMA foreign_key_check").empty());

  Db fresh(MakeFinal(kind, "fresh"));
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
  ASSERT_EQ(ResourceNames(kind.type), expected);

  for (int n = kind.firstScript; n <= kind.lastScript; ++n) {
    std::u16string text;
    ASSERT_TRUE(ReadScript(*FindResource(kind.type, ScriptName(n)), text)) << ScriptName(n);
    auto statements = Statements(text);
    ASSERT_FALSE(statements.empty());
    char next[80];
    std::snprintf(next, sizeof next, "UPDATE __dbinfo SET value = '%d.%02d' WHERE name = 'version'", (n + 1) / 100,
                  (n + 1) % 100);
    EXPECT_EQ(Narrow(statements.back()), next) << ScriptName(n);
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, SchemaUpgrade, ::testing::Values(kMain, kViews, kVault),
                         [](const auto& info) { return std::string(info.param.folder); });

// A stored 1.15 is 1.149999... as a double: truncating would look for
// UPG_0114; the name comes from rounding.
TEST(SchemaUpgradeSteps, CatalogueAt115RunsUpg0115) {
  Db db(CopyBase(kMain, "fonts.db3"));
  Upgrade(db, kMain, 1.15);
  ASSERT_EQ(db.Value("SELECT value FROM __dbinfo WHERE name='version'"), "1.15");
  double v = Version(db);
  EXPECT_EQ(static_cast<int>(v * 100), 114);
  EXPECT_EQ(ScriptName(static_cast<int>(std::lround(v * 100))), "UPG_0115");
  RunScript(db, kMain, "UPG_0115");
  EXPECT_EQ(db.Value("SELECT value FROM __dbinfo WHERE name='version'"), "1.16");
}

TEST(SchemaUpgradeSteps, ScriptWithoutByteOrderMarkIsRefused) {
  static const char kPlain[] = "UPDATE __dbinfo SET value='9.99' WHERE name='version'\n";
  static const qv::platform::ResourceRecord kRecord[] = {{"RCDBTEST", "UPG_0102", kPlain, sizeof kPlain - 1}};
  qv::platform::ResourceRegistration registration(kRecord);
  std::u16string text;
  EXPECT_FALSE(ReadScript(*FindResource("RCDBTEST", "UPG_0102"), text));
  EXPECT_TRUE(ReadScript(*FindResource("RCDBMAIN", "UPG_0102"), text));
}
