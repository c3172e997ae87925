// The service's process-wide choices (its folders, the databases' paths)
// are made afresh for every test, as each test has a machine root of its own.
#include "service/lettermill/dbmgr.h"
#include "testing/hooks.h"

namespace {
namespace process_state {

const bool gRegistered = [] {
  qv::testing::BeforeEachTest(qv::ResetServiceFoldersForTesting);
  return true;
}();

} // namespace process_state
} // namespace
