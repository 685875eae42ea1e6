// The single-instance rule with two processes: this test owns the window
// class "OVIN_HVX" as a first instance would, and starts the real program as
// the second one.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/bankovin_nt.h"
#include "platform/spawn.h"
#include "platform/window.h"
#include "testsupport/site_root.h"

namespace {

namespace fs = std::filesystem;

// Every file below the root with its size and modification time.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Passing ec keeps last_write_time from throwing. The path is the key, so an added or removed
    // entry changes the map as surely as a new size or time does.
    std::error_code ec;
    const auto time = fs::last_write_time(entry.path(), ec).time_since_epoch().count();
    // A directory counts as size 0 but keeps its time.
    const auto size = entry.is_regular_file() ? entry.file_size() : 0;
    files[entry.path().string()] = std::to_string(size) + "/" + std::to_string(time);
  }
  return files;
}

// The handler adds to received_ on the dispatch thread while the test body reads it, so both sides
// take mu_.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.WriteFile("C/WINNT/REDURE.INI", "[Global]\r\nVideo Channels=16\r\n");
    ASSERT_EQ(owner_.Register(lpszAppName), plat::WindowResult::kOk);
    ASSERT_TRUE(owner_.StartDispatchThread([this](const plat::WindowMessage& m) {
      std::lock_guard<std::mutex> lock(mu_);
      received_.push_back(m);
      return int64_t{0};
    }));
  }
  // Members are destroyed in reverse order, so mu_ and received_ would go before owner_. The
  // handler uses both, so the class is given up here, while they still exist.
  void TearDown() override { owner_.Unregister(); }

  int RunSecond(const std::vector<std::string>& args) {
    // Starting at -1 makes a run that stores no exit code fail the callers' comparison with 0.
    int exitCode = -1;
    EXPECT_EQ(plat::RunProgramAndWait(OVIN_BANKOVIN_NT_PATH, args, 60000, &exitCode),
              plat::RunResult::kExited);
    return exitCode;
  }
  // Returns a copy made under the lock, so callers can examine it without holding mu_.
  std::vector<plat::WindowMessage> Received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

  testsupport::TempSiteRoot site_;
  plat::WindowClassOwner owner_;
  std::mutex mu_;
  std::vector<plat::WindowMessage> received_;
};

// --help is answered on the terminal: no instance is asked, nothing written.
TEST_F(SingleInstanceTest, HelpWritesTheUsageOnly) {
  const auto before = Snapshot(site_.Path());
  int exitCode = -1;
  std::string out;
  ASSERT_EQ(plat::RunProgramAndCapture(OVIN_BANKOVIN_NT_PATH, {"--help"}, 60000, &exitCode, &out),
            plat::RunResult::kExited);
  EXPECT_EQ(exitCode, 0);
  // rfind with position 0 can match at the start alone, so this is a prefix test; more text may
  // follow the usage line.
  EXPECT_EQ(out.rfind("Usage: BankOVIN_NT [WORD]\n", 0), 0u) << out;
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(Snapshot(site_.Path()), before);
}

TEST_F(SingleInstanceTest, SecondStartWithGuiMaximisesTheFirstAndWritesNothing) {
  const auto before = Snapshot(site_.Path());
  EXPECT_EQ(RunSecond({"GUI"}), 0);
  const auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, plat::WM_OVIN_BRINGFORWARD);
  EXPECT_EQ(got[0].wParam, plat::kBringForwardMaximised);
  EXPECT_EQ(Snapshot(site_.Path()), before);
}

// The word is compared with its case: "gui" is not "GUI" and asks for a restore, just as "KOTA"
// does. Two starts must give exactly two messages, one per start.
TEST_F(SingleInstanceTest, SecondStartWithAnotherWordOnlyBringsTheFirstForward) {
  const auto before = Snapshot(site_.Path());
  EXPECT_EQ(RunSecond({"gui"}), 0);
  EXPECT_EQ(RunSecond({"KOTA"}), 0);
  const auto got = Received();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& m : got) {
    EXPECT_EQ(m.message, plat::WM_OVIN_BRINGFORWARD);
    EXPECT_EQ(m.wParam, plat::kBringForwardRestore);
  }
  EXPECT_EQ(Snapshot(site_.Path()), before);
}

}  // namespace
