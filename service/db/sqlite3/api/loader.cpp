#include "service/db/sqlite3/api/loader.h"

namespace qv {

TSQLite3Api TSQLite3ModuleLoader::Api;

namespace {

template <class F>
struct TStub;

template <class R, class... A>
struct TStub<R (*)(A...)> {
  static R Call(A...) { TSQLite3ModuleLoader::NotLoaded(); }
};

// Every call before loading fails with the not-loaded text, never a null call.
const bool gStubsBound = [] {
  TSQLite3ModuleLoader::Initialize();
  return true;
}();

} // namespace

void TSQLite3ModuleLoader::NotLoaded() {
  RaiseError(": Module not loaded, call .LoadModule first");
}

void TSQLite3ModuleLoader::BindMethods() {
  if (!Loaded()) {
#define QV_SQLITE3_STUB(name, result, params) Api.name = &TStub<decltype(Api.name)>::Call;
    QV_SQLITE3_ENTRYPOINTS(QV_SQLITE3_STUB)
#undef QV_SQLITE3_STUB
    return;
  }
  // Bind into a copy, so that a missing entry point leaves the table untouched.
  TSQLite3Api bound;
#define QV_SQLITE3_BIND(name, result, params) \
  bound.name = reinterpret_cast<decltype(bound.name)>(GetMethod("sqlite3_" #name));
  QV_SQLITE3_ENTRYPOINTS(QV_SQLITE3_BIND)
#undef QV_SQLITE3_BIND
  Api = bound;
}

} // namespace qv
