#pragma once
// The SQLite entry points, bound at run time from the system's library.
// The handle types are opaque declarations of our own; only SQLite's public
// C API is used, so any build of the library with these exports serves.
#include "service/module/loader.h"

#include <cstdint>

namespace qv {

namespace sqlite {
struct Db;     // sqlite3*
struct Stmt;   // sqlite3_stmt*
struct Value;  // sqlite3_value*
using Destructor = void (*)(void*);
using Collation = int (*)(void*, int, const void*, int, const void*);

constexpr int SQLITE_OK = 0;
constexpr int SQLITE_BUSY = 5;
constexpr int SQLITE_ROW = 100;
constexpr int SQLITE_DONE = 101;

constexpr int SQLITE_INTEGER = 1;
constexpr int SQLITE_FLOAT = 2;
constexpr int SQLITE_TEXT = 3;
constexpr int SQLITE_BLOB = 4;
constexpr int SQLITE_NULL = 5;

constexpr int SQLITE_OPEN_READWRITE = 0x00000002;
constexpr int SQLITE_OPEN_CREATE = 0x00000004;

// The library copies bound bytes before the bind call returns.
inline const Destructor SQLITE_TRANSIENT = reinterpret_cast<Destructor>(-1);
// The library keeps the pointer: the bytes stay unchanged until the
// parameter is bound again or the statement is finalized.
inline const Destructor SQLITE_STATIC = nullptr;
} // namespace sqlite

// Where the library is looked for unless a setting names another file.
inline constexpr const char* cSQLite3DefaultLibrary = "libsqlite3.so.0";

// X(name, result, parameters): every entry point bound by its exported name
// "sqlite3_" + name. All are required.
#define QV_SQLITE3_ENTRYPOINTS(X)                                                              \
  X(bind_blob, int, (sqlite::Stmt*, int, const void*, int, sqlite::Destructor))                \
  X(bind_double, int, (sqlite::Stmt*, int, double))                                            \
  X(bind_int, int, (sqlite::Stmt*, int, int))                                                  \
  X(bind_int64, int, (sqlite::Stmt*, int, int64_t))                                            \
  X(bind_null, int, (sqlite::Stmt*, int))                                                      \
  X(bind_parameter_count, int, (sqlite::Stmt*))                                                \
  X(bind_text, int, (sqlite::Stmt*, int, const char*, int, sqlite::Destructor))                \
  X(bind_text16, int, (sqlite::Stmt*, int, const void*, int, sqlite::Destructor))              \
  X(bind_zeroblob, int, (sqlite::Stmt*, int, int))                                             \
  X(busy_timeout, int, (sqlite::Db*, int))                                                     \
  X(changes, int, (sqlite::Db*))                                                               \
  X(clear_bindings, int, (sqlite::Stmt*))                                                      \
  X(close, int, (sqlite::Db*))                                                                 \
  X(column_count, int, (sqlite::Stmt*))                                                        \
  X(column_type, int, (sqlite::Stmt*, int))                                                    \
  X(column_name16, const void*, (sqlite::Stmt*, int))                                          \
  X(column_value, sqlite::Value*, (sqlite::Stmt*, int))                                        \
  X(create_collation16, int, (sqlite::Db*, const void*, int, void*, sqlite::Collation))        \
  X(data_count, int, (sqlite::Stmt*))                                                          \
  X(finalize, int, (sqlite::Stmt*))                                                            \
  X(get_autocommit, int, (sqlite::Db*))                                                        \
  X(libversion, const char*, ())                                                               \
  X(open, int, (const char*, sqlite::Db**))                                                    \
  X(open16, int, (const void*, sqlite::Db**))                                                  \
  X(open_v2, int, (const char*, sqlite::Db**, int, const char*))                               \
  X(prepare16, int, (sqlite::Db*, const void*, int, sqlite::Stmt**, const void**))            \
  X(prepare16_v2, int, (sqlite::Db*, const void*, int, sqlite::Stmt**, const void**))         \
  X(reset, int, (sqlite::Stmt*))                                                               \
  X(step, int, (sqlite::Stmt*))                                                                \
  X(errmsg16, const void*, (sqlite::Db*))                                                      \
  X(last_insert_rowid, int64_t, (sqlite::Db*))                                                 \
  X(threadsafe, int, ())                                                                       \
  X(sourceid, const char*, ())                                                                 \
  X(value_type, int, (sqlite::Value*))                                                         \
  X(value_int64, int64_t, (sqlite::Value*))                                                    \
  X(value_double, double, (sqlite::Value*))                                                    \
  X(value_blob, const void*, (sqlite::Value*))                                                 \
  X(value_bytes, int, (sqlite::Value*))                                                        \
  X(value_text16, const void*, (sqlite::Value*))                                               \
  X(value_bytes16, int, (sqlite::Value*))

// The process-wide entry-point table. Written only while loading and
// unloading, before any connection exists and after all are gone.
struct TSQLite3Api {
#define QV_SQLITE3_DECLARE(name, result, params) result(*name) params = nullptr;
  QV_SQLITE3_ENTRYPOINTS(QV_SQLITE3_DECLARE)
#undef QV_SQLITE3_DECLARE
};

class TSQLite3ModuleLoader : public TModuleLoader<TSQLite3ModuleLoader> {
  QV_OBJECT(TSQLite3ModuleLoader, EModuleLoaderException)

public:
  static TSQLite3Api Api;

  // Binds every entry point by name while a library is loaded; without one,
  // every entry point becomes a stub that raises the not-loaded text.
  static void BindMethods();

  // Raised by every entry point while no library is loaded.
  [[noreturn]] static void NotLoaded();
};

// Shorthand used by the binding: sqlite3api().step(...).
inline const TSQLite3Api& sqlite3api() { return TSQLite3ModuleLoader::Api; }

} // namespace qv
