// The tests link the library's units into one process; between two tests it
// is unloaded and loaded again, as a host program would.
#include "clientlib/fontlib/exports.h"
#include "testing/hooks.h"

namespace {
namespace library_reload {

const bool gRegistered = [] {
  qv::testing::AfterEachTest(qv::fontlib::ReloadLibraryForTesting);
  return true;
}();

} // namespace library_reload
} // namespace
