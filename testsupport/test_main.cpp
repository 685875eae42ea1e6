// Shared main of every test program.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv) {
  // CTest sets this for every test; a test program started by hand gets the
  // same guard, so no test can ever reach a real restart or clock change.
  setenv("OVIN_POWER_DRYRUN", "/tmp/ovin-power-dryrun.log", 0);
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
