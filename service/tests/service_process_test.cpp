// OVIN_Service run as a process in a temporary site, reporting to this
// test's notify socket: the reports systemd sees, recording throughout a
// pause, a clean stop, a power loss, a capture engine that cannot start, the
// console start, the foreground mode, and the exclusion of the windowed
// recorder both ways. Nothing here reaches the real service manager.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/mainproc.h"
#include "platform/serial.h"
#include "service/tests/notify_listener.h"
#include "testsupport/program_run.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
constexpr uint32_t kWait = 60000;

const Strings kStarted = {"STATUS=Start Pending\nEXTEND_TIMEOUT_USEC=5000000",
                          "STATUS=Start Pending\nEXTEND_TIMEOUT_USEC=1000000",
                          "STATUS=Start Pending\nEXTEND_TIMEOUT_USEC=5000000",
                          "READY=1\nSTATUS=Running"};
const char kStopPending[] = "STOPPING=1\nSTATUS=Stop Pending\nEXTEND_TIMEOUT_USEC=5000000";

// A child process with its own environment; its standard output is kept.
class Child {
 public:
  Child(const std::string& program, const Strings& args, const Strings& env,
        const std::string& dir) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    outFd_ = out[0];
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
  }
  bool Started() const { return pid_ > 0; }
  void Signal(int sig) const { ::kill(pid_, sig); }
  // The exit status; -1 when it did not end within the wait, 128 + n when
  // signal n ended it.
  int Wait() {
    if (status_ >= 0) return status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::string Output() {
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(outFd_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  int status_ = -1;
};

class ServiceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two lobby cameras on two picture drives; no multiplexer (its port
    // cannot be opened) and no service manager.
    testsupport::WriteRecorderRunSite(site_, "Current Directory=C:\\BankOVIN_NT\\\r\n");
    leakOptions_ = testsupport::QtChildLeakOptions(site_);
  }

  Strings Env(const std::string& notify) const {
    Strings env = {"OVIN_ROOT=" + site_.Path(), "PATH=/usr/bin:/bin",
                   "OVIN_POWER_DRYRUN=" + site_.Host("power-dryrun.log"),
                   "QT_QPA_PLATFORM=offscreen",
                   "LSAN_OPTIONS=" + leakOptions_};
    if (!notify.empty()) env.push_back("NOTIFY_SOCKET=" + notify);
    return env;
  }
  std::unique_ptr<Child> Service(const std::string& notify, const Strings& args = {}) {
    return std::make_unique<Child>(OVIN_SERVICE_PATH, args, Env(notify), site_.Path());
  }
  std::string Log() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }
  bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
  int Pictures() const { return testsupport::RecordedPictures(site_); }
  bool MorePictures(int than) const {
    return testsupport::WaitUntil([&] { return Pictures() > than; }, kWait);
  }
  bool PowerUpIs(const char* value) const {
    return site_.ReadFile("C/WINNT/REDURE.INI").find(std::string("Power Up=") + value) !=
           std::string::npos;
  }

  testsupport::TempSiteRoot site_;
  std::string leakOptions_;
};

TEST_F(ServiceProcessTest, ReportsAndRecordsThroughPauseAndStopsCleanly) {
  for (const std::string& name :
       {site_.Host("notify.sock"), "@ovin-service-test-" + std::to_string(::getpid())}) {
    SCOPED_TRACE(name);
    servicetest::NotifyListener notify(name);
    ASSERT_TRUE(notify.Bound());
    auto service = Service(name);
    ASSERT_TRUE(service->Started());
    EXPECT_EQ(notify.Until("READY=1\nSTATUS=Running"), kStarted);
    ASSERT_TRUE(MorePictures(0)) << Log();
    // The multiplexer's port could not be opened: its box went to the log and
    // the start went on.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return Logged("  Error: Unable to Open Com Port to MUX"); }, kWait))
        << Log();

    service->Signal(SIGUSR1);
    EXPECT_EQ(notify.Next(), "STATUS=Pause Pending");
    EXPECT_EQ(notify.Next(), "STATUS=Paused");
    EXPECT_TRUE(MorePictures(Pictures())) << "paused, the engine still records";
    service->Signal(SIGUSR2);
    EXPECT_EQ(notify.Next(), "STATUS=Continue Pending");
    EXPECT_EQ(notify.Next(), "READY=1\nSTATUS=Running");

    service->Signal(SIGTERM);
    service->Signal(SIGTERM);  // a second one changes nothing
    EXPECT_EQ(notify.Next(), kStopPending);
    EXPECT_EQ(notify.Next(), "STATUS=Stopped");
    EXPECT_EQ(service->Wait(), 0);
    EXPECT_EQ(notify.Next(200), "");
    EXPECT_TRUE(Logged("Status: Program Terminated")) << Log();
    EXPECT_TRUE(PowerUpIs("0"));
    fs::remove(site_.Host("C/IMG/OVINERR.TXT"));
  }

  // Killed while recording: the next start reports the power loss.
  servicetest::NotifyListener notify(site_.Host("notify.sock"));
  auto killed = Service(notify.Name());
  ASSERT_EQ(notify.Until("READY=1\nSTATUS=Running").size(), 4u);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return PowerUpIs("1"); }, kWait));
  killed->Signal(SIGKILL);
  EXPECT_EQ(killed->Wait(), 128 + SIGKILL);
  EXPECT_FALSE(Logged("Power Restored"));
  auto next = Service(notify.Name());
  ASSERT_EQ(notify.Until("READY=1\nSTATUS=Running").size(), 4u);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return Logged("Status: Power Restored"); }, kWait))
      << Log();
  next->Signal(SIGTERM);
  EXPECT_EQ(next->Wait(), 0);
}

TEST_F(ServiceProcessTest, TheMultiplexerReplyTimeOutFiresOnTheEventThread) {
  // A multiplexer that never answers: the service asks three times, 2 s
  // apart, on its own timer, then logs the failure and its box.
  plat::PtyPair mux;
  ASSERT_TRUE(mux.Ok());
  testsupport::WriteHostIni(site_, mux.SlavePath(), site_.Host("no-such-systemctl"));
  servicetest::NotifyListener notify(site_.Host("notify.sock"));
  auto service = Service(notify.Name());
  ASSERT_EQ(notify.Until("READY=1\nSTATUS=Running").size(), 4u);
  std::string heard;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        heard += mux.ReceiveAvailable(50);
        return Logged("  Error: OVIN MUX Not Responding");
      },
      kWait))
      << Log();
  EXPECT_TRUE(Logged("  Error: Ovin Mux Not Responding to initilization")) << Log();
  size_t requests = 0;
  for (size_t at = heard.find("\x01"
                              "AM01");
       at != std::string::npos; at = heard.find("\x01"
                                                "AM01",
                                                at + 1))
    ++requests;
  EXPECT_EQ(requests, 3u) << heard;  // the request and two more on the timer
  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
}

TEST_F(ServiceProcessTest, ACaptureEngineThatCannotStartStopsTheServiceWithAnError) {
  site_.WriteFile("s617.ini", "[S617]\r\nInitResult=3\r\n");
  servicetest::NotifyListener notify(site_.Host("notify.sock"));
  auto service = Service(notify.Name());
  Strings reports = notify.Until("STATUS=Stopped: Error 1066, Service Error 1");
  EXPECT_EQ(service->Wait(), 1);
  ASSERT_EQ(reports.size(), 5u) << reports.back();
  EXPECT_EQ(reports[3], "READY=1\nSTATUS=Running");
  EXPECT_TRUE(Logged("Status: Program Terminated")) << Log();
  EXPECT_TRUE(Logged("Error: Service Stopped: Error 1066, Service Error 1")) << Log();
  EXPECT_TRUE(PowerUpIs("0"));
}

TEST_F(ServiceProcessTest, HelpWritesTheUsageAndStartsNothing) {
  fs::remove_all(site_.Host("C/IMG"));
  site_.WriteFile("C/IMG/.keep", "");
  auto help = Service("", {"--help"});
  EXPECT_EQ(help->Wait(), 0);
  EXPECT_EQ(help->Output().rfind("Usage: OVIN_Service ", 0), 0u);
  EXPECT_FALSE(fs::exists(site_.Host("C/IMG/OVINERR.TXT")));
  EXPECT_FALSE(fs::exists(site_.Host("run")));
}

TEST_F(ServiceProcessTest, StartedFromAConsoleItEndsAtOnceUnlessInTheForeground) {
  fs::remove_all(site_.Host("C/IMG"));
  site_.WriteFile("C/IMG/.keep", "");
  auto console = Service("");
  EXPECT_EQ(console->Wait(), 1);
  EXPECT_EQ(console->Output(), "In StartServiceCtrlDispatcher\nError number: 1063\n");
  EXPECT_FALSE(fs::exists(site_.Host("C/IMG/OVINERR.TXT")));
  EXPECT_FALSE(fs::exists(site_.Host("run")));

  // In the foreground (another supervisor) it records and reports nothing.
  servicetest::NotifyListener notify(site_.Host("notify.sock"));
  auto foreground =
      std::make_unique<Child>(OVIN_SERVICE_PATH, Strings{"--foreground"}, Env(""), site_.Path());
  ASSERT_TRUE(MorePictures(0)) << Log();
  foreground->Signal(SIGINT);
  EXPECT_EQ(foreground->Wait(), 0);
  EXPECT_TRUE(Logged("Status: Program Terminated")) << Log();
  EXPECT_EQ(notify.Next(100), "");
}

TEST_F(ServiceProcessTest, TheServiceAndTheWindowedRecorderNeverRecordTogether) {
  // While the service records, Run asks to stop it and starts nothing.
  {
    servicetest::NotifyListener notify(site_.Host("notify.sock"));
    auto service = Service(notify.Name());
    ASSERT_EQ(notify.Until("READY=1\nSTATUS=Running").size(), 4u);
    Strings boxes;
    MainWindowCalls calls;
    calls.messageBox = [&](const std::string& text, int) {
      boxes.push_back(text);
      return IDCANCEL;
    };
    SetMainWindowCalls(calls);
    OnRunCommand(nullptr);
    EXPECT_EQ(boxes, Strings{"Stop OVIN Video Service to continue."});
    EXPECT_FALSE(RunChecked());
    EXPECT_FALSE(bAppRunning);
    ResetMainProcForTesting();
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(), 0);
  }

  // While the windowed recorder records, the service does not start.
  auto windowed = std::make_unique<Child>(OVIN_BANKOVIN_NT_PATH, Strings{"KOTA"}, Env(""),
                                          site_.Host("C/BankOVIN_NT"));
  ASSERT_TRUE(MorePictures(Pictures())) << Log();
  fs::remove(site_.Host("C/IMG/OVINERR.TXT"));
  const std::string ini = site_.ReadFile("C/WINNT/REDURE.INI");
  servicetest::NotifyListener notify(site_.Host("notify.sock"));
  auto service = Service(notify.Name());
  EXPECT_EQ(service->Wait(), 1);
  const Strings reports = notify.Until("none", 200);
  EXPECT_EQ(reports, (Strings{kStarted[0], kStarted[1], kStarted[2],
                              "STATUS=Stopped: Error 1066, Service Error 2"}));
  // The service's one program-flow line is its refusal. The windowed
  // recorder, which has no multiplexer either, complains of that in the
  // same log whenever its own timing brings it (later on a loaded machine):
  // every other program-flow line must be that complaint.
  const std::string log = Log();
  const std::string refusal = "Program Flow Error: OVIN Application Running - Service Not Started";
  EXPECT_NE(log.find(refusal), std::string::npos) << log;
  for (size_t at = log.find("Program Flow Error: "); at != std::string::npos;
       at = log.find("Program Flow Error: ", at + 1)) {
    const std::string line = log.substr(at, log.find("\r\n", at) - at);
    EXPECT_TRUE(line == refusal ||
                line == "Program Flow Error: Com Requested with no Channel Established")
        << line << "\n" << log;
  }
  EXPECT_EQ(site_.ReadFile("C/WINNT/REDURE.INI"), ini) << "the service touched the settings";
  windowed->Signal(SIGTERM);
  EXPECT_EQ(windowed->Wait(), 0);
}

}  // namespace
