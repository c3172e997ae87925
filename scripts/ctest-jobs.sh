# Sourced by the test scripts: how many tests ctest runs at once. Most tests
# wait on processes and sockets more than they compute, so twice the cores,
# but no more than 8 on a machine that others share (QV_CTEST_JOBS overrides).
cores="$(nproc)"
QV_CTEST_JOBS="${QV_CTEST_JOBS:-$((cores * 2 > 8 ? 8 : cores * 2))}"
