/*
 * Checks named global atoms across processes and across a simulated restart. A child process opens
 * an atom and ends, and the parent then looks at what is left through its own objects of the same
 * name. The boot id source is replaced to play the restart, and the fixture puts the default back
 * after each test.
 */
#include "foundation/windows/atom.h"

#include "testing/child_process.h"

#include <gtest/gtest.h>

namespace {
namespace atom_test {

using namespace qv;

// Gives the message of an atom exception, or an empty string when nothing is raised; other
// exception types pass through and fail the test.
std::string RaisedBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const EGlobalAtomException& e) {
    return e.Message();
  }
  return "";
}

// Each test starts from the kernel's boot id and leaves it so.
class GlobalAtom : public ::testing::Test {
protected:
  void TearDown() override { TGlobalAtom::SetBootIdSource({}); }
};

TEST_F(GlobalAtom, PersistentMarkerOutlivesItsProcessUntilTheBootChanges) {
  TGlobalAtom::SetBootIdSource([] { return std::string("boot-A"); });
  TGlobalAtom probe("Lettermill Started / first run");
  EXPECT_FALSE(probe.Exists());
  qv::testing::ChildProcess child([] {
    TGlobalAtom atom("Lettermill Started / first run", true);
    atom.Open();
    atom.Close();
    // Windows numbers string atoms from 0xC000 up, so a lower value becomes exit code 1.
    return atom.Atom() >= 0xC000 ? 0 : 1;
  });
  ASSERT_EQ(child.Wait(), 0);
  EXPECT_TRUE(probe.Exists());
  // Names match without regard to case, but one more character makes a different atom.
  EXPECT_TRUE(TGlobalAtom("LETTERMILL started / FIRST RUN").Exists());
  EXPECT_FALSE(TGlobalAtom("Lettermill Started / first run!").Exists());

  TGlobalAtom::SetBootIdSource([] { return std::string("boot-B"); });
  EXPECT_FALSE(probe.Exists());
  // After the restart the count starts again from nothing.
  probe.Open();
  EXPECT_EQ(probe.ForceDeleteAtom(), 1);
  EXPECT_FALSE(probe.Exists());
  probe.Close();
}

TEST_F(GlobalAtom, UsesAreCountedAcrossProcesses) {
  TGlobalAtom atom("counted");
  atom.Open();
  qv::testing::ChildProcess child([] {
    TGlobalAtom other("counted");
    other.Open();
    return 0;  // ends without closing: its use stays
  });
  ASSERT_EQ(child.Wait(), 0);
  atom.Close();
  EXPECT_TRUE(atom.Exists());

  TGlobalAtom again("counted");
  again.Open();
  TGlobalAtom third("counted");
  third.Open();
  // One use left by the child plus those of again and third; the first use of the parent is
  // already closed.
  EXPECT_EQ(again.ForceDeleteAtom(), 3);
  EXPECT_FALSE(again.Exists());
  // The forced delete does not close the objects, so closing them afterwards must still pass
  // without raising.
  again.Close();
  third.Close();
  EXPECT_FALSE(third.Exists());
}

TEST_F(GlobalAtom, MisuseIsRefusedWithTheName) {
  TGlobalAtom never("never opened");
  EXPECT_EQ(never.ForceDeleteAtom(), 0);
  EXPECT_EQ(RaisedBy([&] { never.Close(); }), "Closing an atom that is not open \"never opened\"");
  TGlobalAtom atom("twice");
  atom.Open();
  EXPECT_EQ(RaisedBy([&] { atom.Open(); }), "Opening an atom that is already open \"twice\"");
  EXPECT_EQ(RaisedBy([&] { atom.Dispose(); }), "Destroying an atom that is still open \"twice\"");
  atom.Close();
  EXPECT_EQ(RaisedBy([&] { atom.Dispose(); }), "");
  EXPECT_FALSE(atom.Exists());
}

} // namespace atom_test
} // namespace
