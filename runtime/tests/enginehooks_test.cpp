/*
 * Checks that calls in the hooks namespace reach the functions installed by the three setters, and
 * fall back to fixed answers while a group is empty. The stubs return values that differ from
 * those fallbacks, so a call that is not forwarded shows up. The groups are process-wide, so the
 * fixture empties them after each test.
 */
#include "runtime/enginehooks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string sent;
bool Send(std::string_view command, int number) {
  sent = std::string(command) + std::to_string(number);
  return true;
}
int Channel(int relay) { return relay + 16; }
int resets = 0;
void Reset() { ++resets; }
int Protocol() { return 6; }
int Camera(int port) { return port * 2; }
bool Changed(int port, bool good) { return good && port == 3; }
bool LineDown() { return false; }

class EngineHooksTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetMuxHooks({});
    SetCameraHooks({});
    SetModemHooks({});
  }
};

// Also run after a clear, to show that the answers return to those of a group never filled.
void ExpectDefaults() {
  EXPECT_FALSE(hooks::SendMuxMsg("LE", 5));
  EXPECT_EQ(hooks::AlarmCh2MuxCh(1), 0);
  hooks::ResetMux();
  EXPECT_EQ(hooks::GetBankProtocol(), 1);
  EXPECT_EQ(hooks::PortToCamNbr(4), 0);
  EXPECT_FALSE(hooks::VideoStatusChanged(3, true));
  EXPECT_TRUE(hooks::IsModemLineOK());
}

TEST_F(EngineHooksTest, EmptyHooksDoTheirSafeDefaults) {
  ExpectDefaults();
  // ResetMux returns nothing, so the count is what shows that the stub was not called.
  EXPECT_EQ(resets, 0);
}

TEST_F(EngineHooksTest, AFilledGroupAnswersUntilItIsCleared) {
  SetMuxHooks({Send, Channel, Reset, Protocol});
  SetCameraHooks({Camera, Changed});
  SetModemHooks({LineDown});
  EXPECT_TRUE(hooks::SendMuxMsg("LD", 7));
  EXPECT_EQ(sent, "LD7");
  EXPECT_EQ(hooks::AlarmCh2MuxCh(2), 18);
  hooks::ResetMux();
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(hooks::GetBankProtocol(), 6);
  EXPECT_EQ(hooks::PortToCamNbr(4), 8);
  EXPECT_TRUE(hooks::VideoStatusChanged(3, true));
  EXPECT_FALSE(hooks::IsModemLineOK());

  // Each group is cleared on its own.
  SetMuxHooks({});
  EXPECT_FALSE(hooks::SendMuxMsg("LE", 5));
  EXPECT_EQ(hooks::PortToCamNbr(4), 8);
  SetCameraHooks({});
  SetModemHooks({});
  resets = 0;
  ExpectDefaults();
  EXPECT_EQ(resets, 0);
}

}  // namespace
