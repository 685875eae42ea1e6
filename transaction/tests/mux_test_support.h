// What the tests of the multiplexer ports share: a site root with a log,
// the protocol side replaced by a recorder of what reached it, and the
// host's beep and message box recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/hostflags.h"
#include "common/hosthooks.h"
#include "platform/profile.h"
#include "runtime/recovery.h"
#include "testsupport/site_root.h"
#include "testsupport/text_count.h"
#include "testsupport/wait.h"
#include "transaction/ovincomm.h"

namespace muxtest {

// Generous bounds: nothing here measures speed.
constexpr uint32_t kWaitMs = 10000;

// Waits until pred holds; false when it did not within kWaitMs.
using testsupport::WaitUntil;

struct Frame {
  int port;
  std::string bytes;
  bool operator==(const Frame&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Frame& f) {
  os << "port " << f.port << " \"";
  for (unsigned char c : f.bytes) {
    if (c >= 0x20 && c < 0x7F)
      os << c;
    else
      os << "\\x" << std::hex << static_cast<int>(c) << std::dec;
  }
  return os << "\"";
}

// The host's beep and box, recorded (the hooks are plain functions).
struct HostSeen {
  std::mutex mu;
  std::vector<std::string> boxes;  // "caption|text"
  std::vector<std::pair<uint32_t, uint32_t>> beeps;
};
inline HostSeen& Host() {
  static HostSeen h;
  return h;
}

class MuxPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(site_.Host("C/IMG"));
    InitRecovery(nullptr);
    SyncStart.Close();
    {
      std::lock_guard lk(Host().mu);
      Host().boxes.clear();
      Host().beeps.clear();
    }
    HostHooks hooks;
    hooks.beep = [](uint32_t f, uint32_t ms) {
      std::lock_guard lk(Host().mu);
      Host().beeps.emplace_back(f, ms);
    };
    hooks.messageBox = [](HWND, const char* text, const char* caption, uint32_t) {
      std::lock_guard lk(Host().mu);
      Host().boxes.push_back(std::string(caption) + "|" + text);
      return 1;
    };
    SetHostHooks(hooks);
    MuxProtocolCalls calls;
    calls.processMsg = [this](HWND, std::string_view frame, int port) {
      std::lock_guard lk(mu_);
      frames_.push_back({port, std::string(frame)});
    };
    calls.requestCopyright = [this](HWND) {
      std::lock_guard lk(mu_);
      if (!SyncStart.IsOpen()) startedBeforeBarrier_ = true;
      starts_.push_back("copyright");
    };
    calls.requestVersion = [this](int port) {
      std::lock_guard lk(mu_);
      if (!SyncStart.IsOpen()) startedBeforeBarrier_ = true;
      starts_.push_back("version " + std::to_string(port));
    };
    SetMuxProtocolCalls(calls);
  }

  void TearDown() override {
    CloseMuxChannel();
    SyncStart.Close();
    SetMuxProtocolCalls({});
    SetHostHooks({});
    CloseRecovery(nullptr);
  }

  static void SetIni(const char* section, const char* key, const std::string& value) {
    ASSERT_TRUE(WritePrivateProfileString(section, key, value.c_str(), "REDURE.INI"));
  }
  void SetHost(const char* section, const char* key, const std::string& value) {
    ASSERT_TRUE(WritePrivateProfileString(section, key, value.c_str(), site_.Host("host.ini")));
  }

  std::string Log() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }
  size_t LogCount(const std::string& text) const { return testsupport::CountOf(Log(), text); }
  // With port 0's device gone: its thread looks again once a pause (500 ms,
  // then longer), where a spinning thread would count thousands of wakes in
  // the 1.2 s this watches, and nothing more is logged meanwhile.
  void ExpectNoSpinWhileGone() {
    const std::string logWhileGone = Log();
    const auto since = std::chrono::steady_clock::now();
    const uint64_t events = ComPort[0].PortEvents;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - since).count();
    EXPECT_LE(ComPort[0].PortEvents - events, static_cast<uint64_t>(2 + elapsedMs / 500));
    EXPECT_EQ(Log(), logWhileGone);
  }
  std::vector<Frame> Frames() {
    std::lock_guard lk(mu_);
    return frames_;
  }
  void ClearFrames() {
    std::lock_guard lk(mu_);
    frames_.clear();
  }
  std::vector<std::string> Starts() {
    std::lock_guard lk(mu_);
    return starts_;
  }
  bool StartedBeforeBarrier() {
    std::lock_guard lk(mu_);
    return startedBeforeBarrier_;
  }
  // The partial frame a port holds between reads.
  static std::string Partial(int port) {
    std::lock_guard lk(ComPort[port].csFrame);
    return ComPort[port].hComMem;
  }
  static std::vector<std::string> Boxes() {
    std::lock_guard lk(Host().mu);
    return Host().boxes;
  }
  static std::vector<std::pair<uint32_t, uint32_t>> Beeps() {
    std::lock_guard lk(Host().mu);
    return Host().beeps;
  }

  testsupport::TempSiteRoot site_;

 private:
  std::mutex mu_;
  std::vector<Frame> frames_;
  std::vector<std::string> starts_;
  bool startedBeforeBarrier_ = false;
};

}  // namespace muxtest
