// The service host in this process, with a recording link to the service
// manager and a fake engine: the reports of start, pause, continue and stop,
// the controls taken as real signals, the stop never beside the start nor
// twice, refused reports, a failed engine start and the exclusion of the
// windowed recorder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/enginelock.h"
#include "platform/filelock.h"
#include "platform/service.h"
#include "service/mainservice.h"
#include "service/servicelink.h"
#include "service/tests/notify_listener.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

using Strings = std::vector<std::string>;
constexpr uint32_t kWait = 30000;

// Records every report as "state,checkpoint,hint,accepted" (and the exit
// codes of the stopped one); refuses the report numbered refuseAt (1 = first).
class RecordingLink : public ServiceManagerLink {
 public:
  // Reports arrive from the service's threads while the test thread reads them, so the whole call
  // holds mu_. A refused report is still stored, which keeps the numbering simple: with refuseAt =
  // 1 the list still begins with that report and the next one is number 2.
  bool Report(const ServiceStatus& st, uint32_t* error) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::string r = std::to_string(st.currentState) + "," + std::to_string(st.checkPoint) + "," +
                    std::to_string(st.waitHint) + "," + std::to_string(st.controlsAccepted);
    // Exit codes are appended for the stopped state alone, so a clean stop ends in "exit 0/0" and
    // a refused report can be traced by the 32 set below, as in "exit 32/0".
    if (st.currentState == plat::SERVICE_STOPPED)
      r += " exit " + std::to_string(st.win32ExitCode) + "/" +
           std::to_string(st.serviceSpecificExitCode);
    reports_.push_back(r);
    // The hook runs with mu_ held and before the refusal is decided. It must not call Reports(),
    // Count() or Last(), which would lock the same non-recursive mutex again.
    if (onReport) onReport(st);
    if (static_cast<int>(reports_.size()) == refuseAt) {
      *error = 32;
      return false;
    }
    *error = 0;
    return true;
  }
  Strings Reports() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }
  size_t Count() { return Reports().size(); }
  // Waits until report number n (1 = first) has come.
  bool WaitCount(size_t n) {
    // At least n, not exactly n: further reports may arrive between two polls. A test that then
    // compares Last() relies on the service having nothing more to report until the next signal or
    // release.
    return testsupport::WaitUntil([&] { return Count() >= n; }, kWait);
  }
  std::string Last() {
    // One copy serves both the empty check and back(), so a report arriving in between cannot make
    // them disagree.
    const Strings r = Reports();
    return r.empty() ? std::string() : r.back();
  }

  // Report numbers begin at 1, so -1 matches none and every report is accepted. Set this and
  // onReport before Run(), since the service thread reads them without a lock that the test takes.
  int refuseAt = -1;
  std::function<void(const ServiceStatus&)> onReport;

 private:
  std::mutex mu_;
  Strings reports_;
};

// An engine whose start can be held on a latch.
struct FakeEngine {
  std::mutex mu;
  std::condition_variable cv;
  // With hold false the start passes the latch at once; with true it blocks until Release(). Tests
  // set it before Run(), while no other thread can see it.
  bool hold = false;
  bool startResult = true;
  std::atomic<bool> inStart{false};
  std::atomic<bool> startDone{false};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<bool> overlap{false};

  // The returned functions keep a pointer to this object, so it has to outlive the service thread
  // that calls them.
  ServiceEngine Engine() {
    ServiceEngine e;
    e.start = [this] {
      ++starts;
      // Raised before the latch is waited on, so a test that sees inStart knows the start has been
      // entered and, with hold set, cannot finish until Release().
      inStart = true;
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [this] { return !hold; });
      inStart = false;
      startDone = true;
      return startResult;
    };
    e.stop = [this] {
      // A stop called between entry and release of the start leaves a lasting mark here, which the
      // test can check after both have ended.
      if (inStart) overlap = true;
      ++stops;
    };
    return e;
  }
  void Release() {
    {
      // The flag changes under the mutex the waiter uses; otherwise the change could fall between
      // its check of hold and its sleep, and the notification would be lost.
      std::lock_guard<std::mutex> lock(mu);
      hold = false;
    }
    cv.notify_all();
  }
};

class ServiceHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.WriteFile("C/IMG/.keep", "");
    ResetServiceForTesting();
    SetServiceLinkForTesting(&link_);
  }
  void TearDown() override {
    // The order matters when a test ends early. A start still held on the latch is let go first,
    // since a stop waits for the start and the join would otherwise hang. A service still running
    // then gets SIGTERM, and the join must come before the members are destroyed, because
    // destroying a joinable std::thread terminates the program.
    engine_.Release();
    if (main_.joinable()) {
      if (!exited_) ::kill(::getpid(), SIGTERM);
      main_.join();
    }
    ResetServiceForTesting();
  }
  void Run() {
    SetServiceEngine(engine_.Engine());
    main_ = std::thread([this] {
      status_ = ServiceProgramMain({});
      // Set after status_, so once WaitExit() succeeds the status read by the test is the final
      // one.
      exited_ = true;
    });
  }
  bool WaitExit() {
    return testsupport::WaitUntil([&] { return exited_.load(); }, kWait);
  }
  // The signal goes to the whole process, not to a chosen thread, just as one sent from outside
  // would.
  static void Signal(int sig) { ::kill(::getpid(), sig); }
  std::string Log() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }

  testsupport::TempSiteRoot site_;
  RecordingLink link_;
  FakeEngine engine_;
  std::thread main_;
  std::atomic<bool> exited_{false};
  std::atomic<int> status_{-1};
};

// Fields are state, checkpoint, wait hint in milliseconds and accepted controls. Three
// start-pending reports (state 2) count the checkpoint from 1 to 3 and accept no controls; the
// running report (state 4) clears checkpoint and hint and accepts controls.
const Strings kStart = {"2,1,5000,0", "2,2,1000,0", "2,3,5000,0", "4,0,0,7"};

TEST_F(ServiceHostTest, StartPauseContinueAndStopAreReportedInTurn) {
  Run();
  ASSERT_TRUE(link_.WaitCount(4));
  EXPECT_EQ(link_.Reports(), kStart);
  // Four reports do not mean that the engine is up, because running is reported without waiting
  // for the start to finish.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return engine_.startDone.load(); }, kWait));
  EXPECT_TRUE(EngineLockIsHeld());

  // Each signal waits for the reports of the one before, since equal pending signals merge into
  // one. A pause adds two reports, pending and paused (4 to 6), and a repeated pause adds one (7).
  Signal(SIGUSR1);  // pause
  ASSERT_TRUE(link_.WaitCount(6));
  Signal(SIGUSR1);  // paused already: the state once more
  ASSERT_TRUE(link_.WaitCount(7));
  Signal(SIGUSR2);  // continue
  ASSERT_TRUE(link_.WaitCount(9));
  // SIGHUP has no report to wait for. Its silence is proved by the next count, 9 + 1 = 10 from
  // SIGUSR2 alone, and by the exact list at the end.
  Signal(SIGHUP);   // nothing
  Signal(SIGUSR2);  // running already
  ASSERT_TRUE(link_.WaitCount(10));
  Signal(SIGTERM);
  ASSERT_TRUE(WaitExit());
  Strings expected = kStart;
  expected.insert(expected.end(), {"6,1,1000,7", "7,0,0,7", "7,0,0,7", "5,1,1000,7", "4,0,0,7",
                                   "4,0,0,7", "3,1,5000,7", "1,0,0,7 exit 0/0"});
  EXPECT_EQ(link_.Reports(), expected);
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(engine_.starts, 1);
  EXPECT_EQ(engine_.stops, 1);
  EXPECT_FALSE(EngineLockIsHeld());
}

TEST_F(ServiceHostTest, AStopDuringTheStartWaitsForItAndRunsOnce) {
  engine_.hold = true;
  Run();
  ASSERT_TRUE(link_.WaitCount(4));  // running while the start still runs
  ASSERT_TRUE(testsupport::WaitUntil([&] { return engine_.inStart.load(); }, kWait));
  Signal(SIGTERM);
  ASSERT_TRUE(link_.WaitCount(5));
  EXPECT_EQ(link_.Last(), "3,1,5000,7");
  Signal(SIGTERM);  // a second stop changes nothing
  // That something does not happen cannot be waited for, so this pause gives a premature stop time
  // to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(engine_.stops, 0) << "the stop must wait for the start";
  engine_.Release();
  ASSERT_TRUE(WaitExit());
  EXPECT_EQ(engine_.stops, 1);
  EXPECT_FALSE(engine_.overlap);
  // Four start reports, one stop pending and one stopped make 6; a second SIGTERM that was acted
  // on would have added to them.
  EXPECT_EQ(link_.Reports().size(), 6u);
  EXPECT_EQ(link_.Last(), "1,0,0,7 exit 0/0");
  EXPECT_EQ(status_, 0);
}

TEST_F(ServiceHostTest, APauseDuringTheStartLetsItFinishThenReportsPaused) {
  engine_.hold = true;
  std::atomic<bool> pausedBeforeStartEnded{false};
  // The order is checked inside the report itself, because by the time the test thread looks, the
  // start may have finished and a paused report sent too early would go unnoticed.
  link_.onReport = [&](const ServiceStatus& st) {
    if (st.currentState == plat::SERVICE_PAUSED && !engine_.startDone)
      pausedBeforeStartEnded = true;
  };
  Run();
  ASSERT_TRUE(link_.WaitCount(4));
  Signal(SIGUSR1);
  ASSERT_TRUE(link_.WaitCount(5));
  EXPECT_EQ(link_.Last(), "6,1,1000,7");
  engine_.Release();
  ASSERT_TRUE(link_.WaitCount(6));
  EXPECT_EQ(link_.Last(), "7,0,0,7");
  EXPECT_FALSE(pausedBeforeStartEnded);
  EXPECT_EQ(CurrentServiceState(), plat::SERVICE_PAUSED);
  Signal(SIGTERM);
  ASSERT_TRUE(WaitExit());
  EXPECT_EQ(engine_.stops, 1);
}

TEST_F(ServiceHostTest, ARefusedReportBeforeTheStartStopsNothing) {
  link_.refuseAt = 1;
  Run();
  ASSERT_TRUE(WaitExit());
  EXPECT_EQ(status_, 1);
  EXPECT_EQ(engine_.starts, 0);
  EXPECT_EQ(engine_.stops, 0);
  // The link's error 32 becomes the exit code of the stopped report, and the two remaining
  // start-pending reports are not sent.
  EXPECT_EQ(link_.Reports(), (Strings{"2,1,5000,0", "1,0,0,7 exit 32/0"}));
  EXPECT_FALSE(EngineLockIsHeld());
}

TEST_F(ServiceHostTest, ARefusedStopReportStillStopsOnce) {
  // Reports 1 to 4 belong to the start, so number 5 is the stop-pending one.
  link_.refuseAt = 5;
  Run();
  ASSERT_TRUE(link_.WaitCount(4));
  Signal(SIGTERM);
  ASSERT_TRUE(WaitExit());
  EXPECT_EQ(engine_.stops, 1);
  EXPECT_EQ(link_.Last(), "1,0,0,7 exit 32/0");
  EXPECT_EQ(status_, 1);
}

TEST_F(ServiceHostTest, ARefusedRunningReportStopsTheStartedEngine) {
  // Number 4 is the running report. Unlike a refusal at number 1, the engine is started here all
  // the same, so it must also be stopped, and not while its start is under way.
  link_.refuseAt = 4;
  Run();
  ASSERT_TRUE(WaitExit());
  EXPECT_EQ(engine_.starts, 1);
  EXPECT_EQ(engine_.stops, 1);
  EXPECT_FALSE(engine_.overlap);
  EXPECT_EQ(link_.Last(), "1,0,0,7 exit 32/0");
  EXPECT_EQ(status_, 1);
  EXPECT_FALSE(EngineLockIsHeld());
}

TEST_F(ServiceHostTest, AFailedEngineStartStopsTheServiceWithItsCode) {
  engine_.startResult = false;
  Run();
  ASSERT_TRUE(WaitExit());
  EXPECT_EQ(status_, 1);
  EXPECT_EQ(engine_.stops, 1);  // what the start opened is closed
  // Running is reported before the start's result is known, so the failure follows the full start
  // list, with no stop-pending report in between.
  Strings expected = kStart;
  expected.push_back("1,0,0,7 exit 1066/1");
  EXPECT_EQ(link_.Reports(), expected);
  EXPECT_NE(Log().find("Error: Service Stopped: Error 1066, Service Error 1"), std::string::npos)
      << Log();
  EXPECT_FALSE(EngineLockIsHeld());
}

TEST_F(ServiceHostTest, TheServiceDoesNotStartWhileTheWindowedRecorderRecords) {
  site_.WriteFile("run/.keep", "");
  plat::FileLock other;  // the windowed recorder's hold, as another process has it
  ASSERT_EQ(other.Lock(EngineLockPath(), 0), plat::FileLock::Result::kLocked);
  Run();
  ASSERT_TRUE(WaitExit());
  EXPECT_EQ(status_, 1);
  EXPECT_EQ(engine_.starts, 0);
  // The refusal comes after the third start-pending report and before running. Service error 2
  // tells it apart from a failed engine start, which gives 1.
  EXPECT_EQ(link_.Reports(),
            (Strings{"2,1,5000,0", "2,2,1000,0", "2,3,5000,0", "1,0,0,7 exit 1066/2"}));
  EXPECT_NE(Log().find("Program Flow Error: OVIN Application Running - Service Not Started"),
            std::string::npos)
      << Log();
}

TEST_F(ServiceHostTest, WithoutTheServiceManagerTheConsoleStartFails) {
  SetServiceLinkForTesting(nullptr);
  testsupport::EnvGuard notify("NOTIFY_SOCKET");
  unsetenv("NOTIFY_SOCKET");
  SetServiceEngine(engine_.Engine());
  testing::internal::CaptureStdout();
  // Called on the test's own thread, since it returns at once here; main_ stays unjoinable and
  // TearDown sends no signal.
  EXPECT_EQ(ServiceProgramMain({}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "In StartServiceCtrlDispatcher\nError number: 1063\n");
  EXPECT_EQ(engine_.starts, 0);
  EXPECT_FALSE(std::filesystem::exists(site_.Host("run")));
  EXPECT_FALSE(std::filesystem::exists(site_.Host("C/IMG/OVINERR.TXT")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(site_.Host("C/IMG")),
                          std::filesystem::directory_iterator()),
            1);  // .keep alone
}

TEST(ServiceLinkTest, ReportsBecomeNotifyDatagrams) {
  struct Row {
    uint32_t state, exit, specific, hint;
    const char* text;
  } rows[] = {
      {plat::SERVICE_START_PENDING, 0, 0, 5000,
       "STATUS=Start Pending\nEXTEND_TIMEOUT_USEC=5000000"},
      {plat::SERVICE_START_PENDING, 0, 0, 1000,
       "STATUS=Start Pending\nEXTEND_TIMEOUT_USEC=1000000"},
      {plat::SERVICE_RUNNING, 0, 0, 0, "READY=1\nSTATUS=Running"},
      {plat::SERVICE_PAUSE_PENDING, 0, 0, 1000, "STATUS=Pause Pending"},
      {plat::SERVICE_PAUSED, 0, 0, 0, "STATUS=Paused"},
      {plat::SERVICE_CONTINUE_PENDING, 0, 0, 1000, "STATUS=Continue Pending"},
      {plat::SERVICE_STOP_PENDING, 0, 0, 5000,
       "STOPPING=1\nSTATUS=Stop Pending\nEXTEND_TIMEOUT_USEC=5000000"},
      {plat::SERVICE_STOPPED, 0, 0, 0, "STATUS=Stopped"},
      {plat::SERVICE_STOPPED, 32, 0, 0, "STATUS=Stopped: Error 32"},
      {plat::SERVICE_STOPPED, 1066, 1, 0, "STATUS=Stopped: Error 1066, Service Error 1"},
  };
  // Hints turn from milliseconds into microseconds, 5000 into 5000000, but just for start and stop
  // pending: the pause and continue rows carry a hint of 1000 and their text has no timeout.
  for (const Row& r : rows) {
    ServiceStatus st;
    st.currentState = r.state;
    st.win32ExitCode = r.exit;
    st.serviceSpecificExitCode = r.specific;
    st.waitHint = r.hint;
    EXPECT_EQ(NotifyMessageOf(st), r.text);
  }
}

TEST(ServiceLinkTest, TheNotifyLinkSendsToAPathOrAnAbstractSocket) {
  testsupport::TempSiteRoot site;
  testsupport::EnvGuard notify("NOTIFY_SOCKET");
  // A leading @ means an abstract socket, which has no file in the temporary site; the process id
  // keeps its name apart from that of a parallel run.
  const std::string names[] = {site.Host("notify.sock"),
                               "@ovin-test-notify-" + std::to_string(::getpid())};
  for (const std::string& name : names) {
    servicetest::NotifyListener listener(name);
    ASSERT_TRUE(listener.Bound()) << name;
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    NotifySocketLink link;
    ServiceStatus st;
    st.currentState = plat::SERVICE_RUNNING;
    // A value other than 0, so that the check below proves a successful report clears it.
    uint32_t error = 99;
    EXPECT_TRUE(link.Report(st, &error)) << name;
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(listener.Next(), "READY=1\nSTATUS=Running") << name;
  }
  // Nobody listening, or a name that is no socket address: refused.
  NotifySocketLink link;
  ServiceStatus st;
  uint32_t error = 0;
  setenv("NOTIFY_SOCKET", site.Host("nobody.sock").c_str(), 1);
  EXPECT_FALSE(link.Report(st, &error));
  EXPECT_NE(error, 0u);
  setenv("NOTIFY_SOCKET", "relative.sock", 1);
  EXPECT_FALSE(link.Report(st, &error));
}

}  // namespace
