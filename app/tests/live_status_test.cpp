// The recorder as a remote viewer sees its health: BankOVIN_NT started with
// the auto-start word in a temporary site on the offscreen platform, the
// frame-grabber stand-in running freely, two lobby cameras, the second
// without a signal. A viewer over real TCP fetches a live picture of the
// good camera, is refused one of the bad camera, reads the status word and
// the status file.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/mainproc.h"
#include "common/lefields.h"
#include "platform/spawn.h"
#include "platform/tcp.h"
#include "platform/window.h"
#include "testsupport/program_run.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

constexpr uint32_t kWaitMs = 20000;
constexpr char kPassword[] = "fa-e2e-secret";

template <typename F>
bool WaitFor(F condition) {
  return testsupport::WaitUntil(condition, 90000, std::chrono::milliseconds(100));
}

// A free port of the loopback for the recorder's server.
uint16_t FreePort() {
  plat::TcpListener probe;
  if (probe.Open(0, 1) != plat::TcpOpenResult::kOk) return 0;
  const uint16_t port = probe.Port();
  probe.Close();
  return port;
}

class Viewer {
 public:
  bool Connect(uint16_t port) {
    return conn_.Connect("127.0.0.1", port, kWaitMs) == plat::TcpResult::kOk;
  }
  std::string Ask(const std::string& request) {
    if (conn_.Send(std::string_view(request)).result != plat::TcpResult::kOk) return "<send failed>";
    std::vector<char> buf(4096);
    const plat::TcpIo io = conn_.Recv(std::span<char>(buf), kWaitMs);
    if (io.result != plat::TcpResult::kOk) return "<no reply>";
    return std::string(buf.data(), io.bytes);
  }
  // Opens and reads a whole file: the reply "\x06,<n>,<size>" gives its size.
  std::string Fetch(const std::string& open) { return ReadOpened(open, Ask(open)); }
  std::string ReadOpened(const std::string& open, const std::string& reply) {
    EXPECT_EQ(reply.substr(0, 2), "\x06,") << open << ": " << reply;
    if (reply.substr(0, 2) != "\x06,") return {};
    const size_t comma = reply.find(',', 2);
    const size_t size = std::stoul(reply.substr(comma + 1));
    std::string all;
    while (all.size() < size) {
      const std::string part = Ask("R,1,256");
      if (part.empty() || part == "\x15") break;
      all += part;
    }
    EXPECT_EQ(all.size(), size);
    return all;
  }

 private:
  plat::TcpConnection conn_;
};

class LiveStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    ASSERT_NE(port_, 0);
    site_.WriteFile("C/WINNT/REDURE.INI",
                    "[Global]\r\nOVIN HVX=1\r\nVideo Channels=32\r\nStartup Time=1\r\n"
                    "[OvinBank]\r\nLobby Camera 1=1\r\nLobby Camera 1 On=YES\r\n"
                    "Lobby Camera 2=2\r\nLobby Camera 2 On=YES\r\n"
                    "Ch 1 Motion Detection=0\r\nCh 2 Motion Detection=0\r\n"
                    "Last Monitored Video=2\r\nBank Name=First Branch\r\n"
                    "[Schedule]\r\nEnabled=0\r\n"
                    "[OvinFile]\r\nDrives=2\r\nFileExt=.JPG\r\n"
                    "[Accounts]\r\nFACTORY Password=" +
                        std::string(kPassword) + "\r\n[TCPIP]\r\nPort=" + std::to_string(port_) +
                        "\r\n");
    // Camera 2's input has no signal.
    site_.WriteFile("s617.ini", "[Board0 Input2]\nVideo=0\n");
    testsupport::WriteNoDevicesHostIni(site_);
    for (const char* f : {"C/BankOVIN_NT/.keep", "C/IMG/.keep", "D/IMG/.keep", "E/IMG/.keep"})
      site_.WriteFile(f, "");
    testsupport::SetQtChildEnvironment(site_);
  }
  void TearDown() override {
    if (pid_ > 0 && plat::IsProgramRunning(pid_)) {
      ::kill(pid_, SIGTERM);
      if (!WaitFor([&] { return !plat::IsProgramRunning(pid_); })) ::kill(pid_, SIGKILL);
    }
    unsetenv("LSAN_OPTIONS");
  }
  std::string Log() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }

  testsupport::TempSiteRoot site_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// The width and height of a JPEG as djpeg decodes it.
std::string DecodedSize(const std::string& hostPath) {
  int code = -1;
  std::string ppm;
  if (plat::RunProgramAndCapture("/usr/bin/djpeg", {"-pnm", hostPath}, 20000, &code, &ppm) !=
          plat::RunResult::kExited ||
      code != 0)
    return "<not decoded>";
  // "P6\n<width> <height>\n255\n..."
  const size_t a = ppm.find('\n');
  const size_t b = ppm.find('\n', a + 1);
  return ppm.substr(a + 1, b - a - 1);
}

TEST_F(LiveStatusTest, AViewerSeesTheRecordersHealth) {
  pid_ = plat::StartProgram(OVIN_BANKOVIN_NT_PATH, {"KOTA"}, site_.Host("C/BankOVIN_NT"));
  ASSERT_GT(pid_, 0);
  Viewer v;
  ASSERT_TRUE(WaitFor([&] { return v.Connect(port_); })) << Log();
  EXPECT_EQ(v.Ask(std::string("A,Default,FACTORY,") + kPassword).substr(0, 3), "\x06,4");

  // Camera 1 becomes good at its 7th good picture: until then T answers NAK.
  std::string live;
  ASSERT_TRUE(WaitFor([&] {
    live = v.Ask("T,C,1");
    return live != "\x15";
  })) << Log();
  ASSERT_EQ(live.substr(0, 2), "\x06,") << live;
  const std::string byCamera = v.ReadOpened("T,C,1", live);
  const std::string byLobby = v.Fetch("T,L,1");
  for (const std::string& jpeg : {byCamera, byLobby}) {
    ASSERT_GT(jpeg.size(), 100u);
    site_.WriteFile("live.jpg", jpeg);
    EXPECT_EQ(DecodedSize(site_.Host("live.jpg")), "320 240");
  }

  // Camera 2 has no video: no live picture, and the video-lost bit is set.
  EXPECT_EQ(v.Ask("T,C,2"), "\x15");
  std::string word;
  ASSERT_TRUE(WaitFor([&] {
    word = v.Ask("s,1");
    return word == "\x06,0010";
  })) << word;
  EXPECT_EQ(v.Ask("G,1"), "\x06");
  const std::string file = v.Fetch("O,1,STATUSLOG.DAT");
  ASSERT_GE(file.size(), 152u + 2 * 93 + 38 * 8 + 10);
  EXPECT_EQ(lefield::GetI32(file, 0), 2);
  EXPECT_EQ(lefield::GetI32(file, 4), 2);
  EXPECT_EQ(file.substr(12, 13), std::string("First Branch\0", 13));
  EXPECT_EQ(file[152], 'A');
  EXPECT_EQ(file[152 + 93], 'B');
  EXPECT_GE(lefield::GetI32(file, 153), 7);  // camera 1's good pictures
  // Written and read: the bits are cleared.
  EXPECT_EQ(v.Ask("s,1").substr(0, 2), "\x06,");
}

}  // namespace
