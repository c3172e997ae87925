#pragma once
// Work that the test helpers of the layers above add to every test program:
// the test main runs it before and after each test (under the test's own
// machine root) and once after the last test. Registered by static objects.

namespace qv::testing {

void BeforeEachTest(void (*aProc)());
void AfterEachTest(void (*aProc)());
void AtProgramEnd(void (*aProc)());

} // namespace qv::testing
