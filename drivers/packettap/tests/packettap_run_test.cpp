// PacketTap run as the recorder runs it, as a program of its own: its lines
// in the recorder's log carry the level of what they say, an error as an
// error and what it is doing as a status line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "drivers/packettap/pcapfile.h"
#include "platform/dynlib.h"
#include "platform/spawn.h"
#include "testsupport/site_root.h"
#include "testsupport/text_count.h"
#include "testsupport/wait.h"

namespace {

constexpr const char* kLog = "C/IMG/OVINERR.TXT";

class PacketTapRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testsupport::MakeImageDrives(site_)); }

  std::string Program() const { return plat::ProgramDirectory() + "/PacketTap"; }
  std::string Log() const { return site_.ReadFile(kLog); }

  testsupport::TempSiteRoot site_;
};

TEST_F(PacketTapRunTest, WaitingForTheRecorderIsAStatusLine) {
  // One Ethernet frame to replay; nobody serves the pipe, so the program
  // waits for the recorder before it sends anything.
  const std::string file = site_.Host("C/capture.pcap");
  ASSERT_TRUE(packettap::WritePcapFile(file, {std::string(60, '\0')}));
  const pid_t pid =
      plat::StartProgram(Program(), {"-r", file, "-p", "\\\\.\\pipe\\NobodyServesThis"});
  ASSERT_GT(pid, 0);
  const bool waiting = testsupport::WaitUntil(
      [this] { return Log().find("Waiting for the recorder's monitor pipe") != std::string::npos; },
      10000, std::chrono::milliseconds(10));
  EXPECT_TRUE(plat::StopProgram(pid, 5000));
  ASSERT_TRUE(waiting) << Log();
  const std::string log = Log();
  EXPECT_EQ(testsupport::CountOf(log, "  Status: PacketTap: Waiting for the recorder's monitor pipe\r\n"),
            1u)
      << log;
  EXPECT_EQ(log.find("Error: PacketTap"), std::string::npos) << log;
}

TEST_F(PacketTapRunTest, AFileThatCannotBeReadIsAnError) {
  int exitCode = -1;
  ASSERT_EQ(plat::RunProgramAndWait(Program(), {"-r", site_.Host("C/none.pcap")}, 10000, &exitCode),
            plat::RunResult::kExited);
  EXPECT_EQ(exitCode, 2);
  const std::string log = Log();
  EXPECT_NE(log.find("  Error: PacketTap: Unable to read "), std::string::npos) << log;
  EXPECT_EQ(log.find("Status: PacketTap"), std::string::npos) << log;
}

}  // namespace
