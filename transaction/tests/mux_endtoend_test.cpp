// The multiplexer road end to end on the running recording engine: the
// frame-grabber stand-in in step mode, the image store, the alarm inputs, the
// image-control and lobby scan threads, and the multiplexer ports opened by
// InitMuxChannel at their place in the start. The multiplexers are played by
// the far ends of pseudo-terminals (serial ports mapped in host.ini) and by a
// HID device node in a fake sysfs tree; every check is made on what those far
// ends receive and on the files the engine writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "capture/alarms.h"
#include "capture/hc_video.h"
#include "capture/imagecontrol.h"
#include "testsupport/engine_harness.h"
#include "common/hostflags.h"
#include "common/hosthooks.h"
#include "platform/clock.h"
#include "platform/hid.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "platform/tests/fake_hidtree.h"
#include "runtime/debugview.h"
#include "runtime/diagtask.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"
#include "testsupport/record_bytes.h"
#include "testsupport/wait.h"
#include "transaction/bankproto.h"
#include "transaction/muxproto.h"
#include "transaction/ovincomm.h"

namespace {

using enginetest::EngineHarness;
using enginetest::EpochMs;

// Generous bounds on every wait; nothing here measures speed.
constexpr uint32_t kWaitMs = 10000;

// Monday 3 May 2004, 10:15:30.07 (UTC, the harness's local time), and a tick
// count far from 0. Both stand still for the whole test.
const int64_t kMonday1015 = EpochMs(2004, 5, 3, 10, 15, 30, 70);
constexpr uint64_t kTicks = 10'000'000;

HWND const kWindow = reinterpret_cast<HWND>(0x4D55);

// Files of the day and minute (image drive D: with one drive).
constexpr const char* kIndexFile = "D/IMG/T050304.DTF";
constexpr const char* kTextFile = "D/IMG/T050304/T1015.IDT";
std::string TellerPicture(int n) {
  return "D/IMG/T050304/I00000" + std::to_string(n) + ".PCX";
}

// The command frames as the multiplexer reads them.
const std::string kAM01("\x01\x41\x4D\x30\x31\x03\x0D\x0A", 8);
const std::string kAM02("\x01\x41\x4D\x30\x32\x03\x0D\x0A", 8);
const std::string kTF05("\x01\x54\x46\x30\x35\x03\x0D\x0A", 8);
std::string ME(const char digits[3]) { return std::string("\x01ME") + digits + "\x03\r\n"; }

using testsupport::WaitUntil;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole indicator lamp command ("LE" or "LD" with a two-digit port). The
// lobby pictures of the cameras switch their lamps from the image-control
// thread; those frames are not what these tests are about and are passed
// over, but only when they are well formed.
bool IsLampFrame(std::string_view f) {
  if (f.size() != 8 || !IsDigit(f[3]) || !IsDigit(f[4])) return false;
  const std::string letters(f.substr(1, 2));
  if (letters != "LE" && letters != "LD") return false;
  return f == MuxCommandFrame(letters, (f[3] - '0') * 10 + (f[4] - '0'));
}

// The next command frame the far end of a serial line receives.
std::string NextCommand(plat::PtyPair& line) {
  for (;;) {
    const std::string f = line.Receive(8, kWaitMs);
    if (!IsLampFrame(f)) return f;
  }
}

// An output report as a 64-byte-report multiplexer receives it: report id 0,
// the frame, zero fill to 65 bytes.
std::vector<uint8_t> OutputReport(const std::string& frame) {
  std::vector<uint8_t> r(65, 0);
  std::copy(frame.begin(), frame.end(), r.begin() + 1);
  return r;
}

// The next output report a HID multiplexer receives.
std::vector<uint8_t> NextReport(plat::FakeHidNode& node) {
  for (;;) {
    std::vector<uint8_t> r = node.ReceiveOutputReport(kWaitMs);
    if (r.size() < 9 ||
        !IsLampFrame(std::string_view(reinterpret_cast<const char*>(r.data()) + 1, 8)))
      return r;
  }
}

// An input report of 64 bytes: the text, zero fill.
std::vector<uint8_t> InputReport(const std::string& text) {
  std::vector<uint8_t> r(64, 0);
  std::copy(text.begin(), text.end(), r.begin());
  return r;
}

// The day's index header "D:\IMG\T050304" with the next picture number.
std::string IndexHeader(uint16_t next) {
  return testsupport::IndexHeaderBytes("D:\\IMG\\T050304", next);
}

// One index record of a teller picture named at 10:15:30.07: type 1,
// branch, teller, sequence, the account field (with the default bank
// protocol the camera number), minute, hour, hundredths, second, the name.
std::string IndexRecord(uint32_t branch, uint32_t teller, uint32_t sequence, uint32_t account,
                        const std::string& name) {
  return testsupport::IndexRecordBytes(1, branch, teller, sequence, account, {15, 10, 7, 30}, name);
}

// A transaction text record: the unit and the text as filed.
using TextRecord = std::pair<int, std::string>;
using TextRecords = std::vector<TextRecord>;

// A teller picture request waiting in the list.
struct TellerRequest {
  int port;
  uint32_t branch, teller, sequence;
  int count;
  bool operator==(const TellerRequest&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TellerRequest& r) {
  return os << "{port " << r.port << ", B " << r.branch << ", T " << r.teller << ", S "
            << r.sequence << ", x" << r.count << "}";
}

std::vector<TellerRequest> TellerRequests() {
  std::vector<TellerRequest> out;
  std::lock_guard<std::mutex> lock(csImageList);
  for (const ImageAction& e : ImageList)
    if (e.Used && e.cType == kPictTransaction)
      out.push_back({e.iChannel, e.lBranch, e.lTeller, e.lSequence, e.iCount});
  return out;
}

bool AlarmRequestOf(int port) {
  std::lock_guard<std::mutex> lock(csImageList);
  for (const ImageAction& e : ImageList)
    if (e.Used && e.cType == kPictAlarm && e.iChannel == port) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The host's side: timers the test fires by hand, boxes recorded. The hooks
// are plain functions; the start-up timer is set from the primary port's
// input thread, so the record has a lock.

struct FakeHost {
  struct Timer {
    HWND window;
    uint32_t id;
    uint32_t ms;
    HostTimerProc proc;
    bool barrierOpen;  // SyncStart was open when the timer was set
  };
  std::mutex mu;
  std::vector<Timer> set;
  std::vector<std::pair<HWND, uint32_t>> killed;
  std::vector<std::string> boxes;  // "caption|text"

  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    set.clear();
    killed.clear();
    boxes.clear();
  }
  std::vector<Timer> Set() {
    std::lock_guard<std::mutex> lock(mu);
    return set;
  }
  std::vector<std::pair<HWND, uint32_t>> Killed() {
    std::lock_guard<std::mutex> lock(mu);
    return killed;
  }
  std::vector<std::string> Boxes() {
    std::lock_guard<std::mutex> lock(mu);
    return boxes;
  }
};

FakeHost& Host() {
  static FakeHost host;
  return host;
}

bool FakeSetTimer(HWND window, uint32_t id, uint32_t ms, HostTimerProc proc) {
  std::lock_guard<std::mutex> lock(Host().mu);
  Host().set.push_back({window, id, ms, proc, SyncStart.IsOpen()});
  return true;
}
void FakeKillTimer(HWND window, uint32_t id) {
  std::lock_guard<std::mutex> lock(Host().mu);
  Host().killed.emplace_back(window, id);
}
int FakeBox(HWND, const char* text, const char* caption, uint32_t) {
  std::lock_guard<std::mutex> lock(Host().mu);
  Host().boxes.push_back(std::string(caption) + "|" + text);
  return 1;
}

// ---------------------------------------------------------------------------

class MuxEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetTestClock(kMonday1015);
    plat::SetTestTicks(kTicks);
    // The repeat memory of every channel starts as at program start.
    ResetMuxProtoForTesting();
    ResetBankProtoStateForTesting();
    Host().Clear();
    SetHostHooks({FakeSetTimer, FakeKillTimer, nullptr, FakeBox});
    SetMuxProtoObserverForTesting({[this](HWND window, int code, int value) {
                                     std::lock_guard<std::mutex> lock(mu_);
                                     counted_.push_back({window == kWindow, code, value});
                                   },
                                   [this](uint16_t bits) {
                                     std::lock_guard<std::mutex> lock(mu_);
                                     flags_.push_back(bits);
                                   }});
  }

  void TearDown() override {
    h_.Stop();
    SetMuxProtoObserverForTesting({});
    SetHostHooks({});
    ResetMuxProtoForTesting();
    ShutDownInProcess = false;
    plat::ClearTestClock();
  }

  void HostIni(const char* section, const char* key, const std::string& value) {
    ASSERT_TRUE(WritePrivateProfileString(section, key, value.c_str(), h_.Site().Host("host.ini")));
  }
  // The primary multiplexer on the first pseudo-terminal: [PriMux] names
  // "Com3", which host.ini maps to the terminal's device.
  void UsePrimary() {
    h_.Ini("PriMux", "Comm Port", "Com3");
    HostIni("Serial", "COM3", primary_.SlavePath());
    // The status monitor's relay commands (a camera's first frames are no
    // video yet, so it turns bad) would come between the replies these tests
    // read: the relays are off unless a test switches them on.
    for (int relay = 1; relay <= 4; ++relay) EnableRelay(relay, false);
  }
  void EnableRelay(int relay, bool on) {
    h_.Ini("Alarms", "Alarm Relay Enabled " + std::to_string(relay), on ? "1" : "0");
  }
  void Start(std::function<void()> beforeBarrier = {}) {
    h_.UseMultiplexers(kWindow, std::move(beforeBarrier));
    ASSERT_TRUE(h_.Start()) << h_.error;
  }

  // The transaction text records of the minute, in the order filed.
  TextRecords Texts() const {
    TextRecords out;
    if (!h_.Exists(kTextFile)) return out;
    const std::string file = h_.Read(kTextFile);
    size_t p = 0;
    while (p < file.size()) {
      const size_t stx = file.find('\x02', p);
      const size_t fs = file.find('\x1C', stx);
      const size_t etx = file.find('\x03', fs);
      if (stx != p || fs == std::string::npos || etx == std::string::npos) {
        ADD_FAILURE() << "a torn or foreign record at byte " << p;
        break;
      }
      out.emplace_back(std::stoi(file.substr(stx + 1, fs - stx - 1)),
                       file.substr(fs + 1, etx - fs - 1));
      p = etx + 1;
    }
    return out;
  }

  // UpdateStatus calls of the protocol: {with the port's window, code, unit}.
  struct Count {
    bool ownWindow;
    int code;
    int unit;
    bool operator==(const Count&) const = default;
  };
  std::vector<Count> Counted() {
    std::lock_guard<std::mutex> lock(mu_);
    return counted_;
  }
  std::vector<uint16_t> Flags() {
    std::lock_guard<std::mutex> lock(mu_);
    return flags_;
  }

  // The partial frame a port holds between reads.
  static std::string Partial(int port) {
    std::lock_guard<std::mutex> lock(ComPort[port].csFrame);
    return ComPort[port].hComMem;
  }

  bool LogHas(const std::string& text) const { return h_.Log().find(text) != std::string::npos; }

  // The file must be the stand-in's last frame of the port, a whole JPEG.
  void ExpectDriverJpeg(const std::string& relative, int port) {
    enginetest::ExpectDriverJpeg(h_, relative, port);
  }

  // The start-up exchange as the primary's far end sees it once the barrier
  // is open: "AM" 01 (the start-up request, its reply timer set on the
  // window) and then "AM" 02 (the firmware version).
  void ExpectStartupRequests() {
    EXPECT_EQ(NextCommand(primary_), kAM01);
    EXPECT_EQ(NextCommand(primary_), kAM02);
  }
  // The primary answers the start-up request: the exchange ends.
  void AnswerStartup() {
    ASSERT_TRUE(primary_.Send("\x01" "AM01QZ MUX\x03"));
    ASSERT_TRUE(WaitUntil([] { return !Host().Killed().empty(); }));
    EXPECT_EQ(MuxStartupState(), MuxStartup::kAnswered);
  }

  EngineHarness h_;
  plat::PtyPair primary_;
  plat::PtyPair slave_;

 private:
  std::mutex mu_;
  std::vector<Count> counted_;
  std::vector<uint16_t> flags_;
};

// ---- The primary multiplexer on a serial line ------------------------------

TEST_F(MuxEndToEndTest, TransactionOnThePrimaryBecomesATellerPictureAndIsAnswered) {
  ASSERT_TRUE(primary_.Ok());
  UsePrimary();
  h_.AddCamera(1, 3);  // channel 3 of the primary is unit 3, the camera's port
  Start([this] {
    // Every thread of the engine runs and waits at the barrier: the port is
    // open, its input thread started, and nothing has gone out.
    EXPECT_TRUE(ComPort[0].MuxValid);
    EXPECT_TRUE(ComPort[0].hMuxThread.Started());
    EXPECT_EQ(primary_.ReceiveAvailable(300), "");
    EXPECT_TRUE(Host().Set().empty());
  });
  EXPECT_EQ(ComPort[0].DeviceName, "Com3");
  EXPECT_FALSE(ComPort[0].Usb);
  EXPECT_EQ(MuxSlavesOn.load(), 0);

  ExpectStartupRequests();
  const std::vector<FakeHost::Timer> timers = Host().Set();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].window, kWindow);
  EXPECT_EQ(timers[0].id, 1u);
  EXPECT_EQ(timers[0].ms, 2000u);
  EXPECT_TRUE(timers[0].barrierOpen);
  EXPECT_EQ(MuxStartupState(), MuxStartup::kWaiting);
  AnswerStartup();
  EXPECT_EQ(Host().Killed(), (std::vector<std::pair<HWND, uint32_t>>{{kWindow, 1}}));

  ASSERT_TRUE(h_.WarmUp(3));
  const std::string mr = "\x01MR03B:12 T:5 S:77 ACCT #\x03";
  ASSERT_TRUE(primary_.Send(mr));
  // The answer, byte for byte: SOH "ME" "03" ETX CR LF.
  EXPECT_EQ(NextCommand(primary_), std::string("\x01\x4D\x45\x30\x33\x03\x0D\x0A", 8));
  // By then the text is in the minute's file, the unit counted and the
  // picture asked for; the picture itself waits for the port's next frame.
  EXPECT_EQ(Texts(), (TextRecords{{3, "B:12 T:5 S:77 ACCT #"}}));
  EXPECT_EQ(Counted(), (std::vector<Count>{{true, kStatusUnitData, 3}}));
  EXPECT_EQ(TellerRequests(), (std::vector<TellerRequest>{{3, 12, 5, 77, 1}}));
  EXPECT_FALSE(h_.Exists(TellerPicture(0)));

  ASSERT_TRUE(h_.StepPort(3));
  ExpectDriverJpeg(TellerPicture(0), 3);
  EXPECT_EQ(h_.Read(kIndexFile), IndexHeader(1) + IndexRecord(12, 5, 77, 1, "I000000"));
  EXPECT_EQ(TellerRequests(), std::vector<TellerRequest>{});

  // The same transaction again: filed and answered, but no picture.
  ASSERT_TRUE(primary_.Send(mr));
  EXPECT_EQ(NextCommand(primary_), ME("03"));
  EXPECT_EQ(Texts(), (TextRecords{{3, "B:12 T:5 S:77 ACCT #"}, {3, "B:12 T:5 S:77 ACCT #"}}));
  EXPECT_EQ(TellerRequests(), std::vector<TellerRequest>{});
  ASSERT_TRUE(h_.StepPort(3));
  EXPECT_FALSE(h_.Exists(TellerPicture(1)));
  EXPECT_EQ(h_.Read(kIndexFile).size(), 42u + 30u);
  EXPECT_EQ(Counted().size(), 1u);

  // The teller's next sequence is a new transaction.
  ASSERT_TRUE(primary_.Send("\x01MR03B:12 T:5 S:78\x03"));
  EXPECT_EQ(NextCommand(primary_), ME("03"));
  ASSERT_TRUE(h_.StepPort(3));
  ExpectDriverJpeg(TellerPicture(1), 3);
  EXPECT_EQ(h_.Read(kIndexFile), IndexHeader(2) + IndexRecord(12, 5, 77, 1, "I000000") +
                                     IndexRecord(12, 5, 78, 1, "I000001"));
  EXPECT_EQ(Counted().size(), 2u);
}

TEST_F(MuxEndToEndTest, SerialFramesGoToTheCaptureLogOnlyWhileCaptureIsOn) {
  h_.Site().WriteFile("C/BANKOVIN_NT/.keep", "");
  ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BANKOVIN_NT"));
  bCaptureData = false;
  UsePrimary();
  h_.AddCamera(1, 3);
  Start();
  ExpectStartupRequests();
  AnswerStartup();
  ASSERT_TRUE(primary_.Send("\x01MR03B:1 T:2 S:3\x03"));
  EXPECT_EQ(NextCommand(primary_), ME("03"));
  EXPECT_FALSE(h_.Exists("C/BANKOVIN_NT/CAPTURE.DAT"));

  bCaptureData = true;
  ASSERT_TRUE(primary_.Send("\x01MR03B:1 T:2 S:4\x03"));
  EXPECT_EQ(NextCommand(primary_), ME("03"));
  bCaptureData = false;
  ASSERT_TRUE(primary_.Send("\x01MR03B:1 T:2 S:5\x03"));
  EXPECT_EQ(NextCommand(primary_), ME("03"));
  std::string stamp;
  GetDateTimeStr(stamp, 0);
  // Every line is "<time stamp>:<text>" CR LF: the bytes read, the frame cut
  // from them, its text and the answer sent.
  const std::string log = h_.Read("C/BANKOVIN_NT/CAPTURE.DAT");
  EXPECT_NE(log.find(stamp + ":Raw Data\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(stamp + ":Format Data\r\n" + stamp + ":\x01MR03B:1 T:2 S:4\x03\r\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find(stamp + ":B:1 T:2 S:4\x03\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(stamp + ":Sent Data\r\n" + stamp + ":" + ME("03") + "\r\n"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("S:3"), std::string::npos);
  EXPECT_EQ(log.find("S:5"), std::string::npos);
}

TEST_F(MuxEndToEndTest, ATimedCaptureTakesFramesOnlyUntilItsLastTick) {
  h_.Site().WriteFile("C/BANKOVIN_NT/.keep", "");
  ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BANKOVIN_NT"));
  bCaptureData = false;
  UsePrimary();
  h_.AddCamera(1, 3);
  Start();
  ExpectStartupRequests();
  AnswerStartup();
  const auto frame = [this](const char* s) {
    ASSERT_TRUE(primary_.Send(std::string("\x01MR03B:1 T:2 S:") + s + "\x03"));
    EXPECT_EQ(NextCommand(primary_), ME("03"));
  };
  frame("3");
  // Switched on for two seconds, as the link's G,4,1,2 does.
  ASSERT_TRUE(GenDebugInfo(kWindow, kDiagMuxCapture, true, 2));
  HostTimerProc tick = nullptr;
  for (const auto& t : Host().Set())
    if (t.id == kGenDebugTimerBase + kDiagMuxCapture) tick = t.proc;
  ASSERT_NE(tick, nullptr);
  frame("4");
  tick(kWindow, kGenDebugTimerBase + kDiagMuxCapture);
  frame("5");
  tick(kWindow, kGenDebugTimerBase + kDiagMuxCapture);  // the last
  EXPECT_FALSE(bCaptureData.load());
  frame("6");
  const std::string log = h_.Read("C/BANKOVIN_NT/CAPTURE.DAT");
  EXPECT_EQ(log.find("S:3"), std::string::npos) << log;
  EXPECT_NE(log.find("S:4"), std::string::npos) << log;
  EXPECT_NE(log.find("S:5"), std::string::npos) << log;
  EXPECT_EQ(log.find("S:6"), std::string::npos) << log;
}

TEST_F(MuxEndToEndTest, CutLongAndNoisyFramesAreTakenAsTheyArrive) {
  UsePrimary();
  h_.AddCamera(1, 2);
  h_.AddCamera(2, 3);
  h_.AddCamera(3, 4);
  Start();
  ExpectStartupRequests();

  // A frame cut across three writes waits in the port for its ETX: nothing
  // is filed or answered before it comes.
  const std::string cut[] = {"\x01MR02B:12 ", "T:6 S:", "80\x03"};
  ASSERT_TRUE(primary_.Send(cut[0]));
  ASSERT_TRUE(WaitUntil([&] { return Partial(0) == cut[0]; }));
  ASSERT_TRUE(primary_.Send(cut[1]));
  ASSERT_TRUE(WaitUntil([&] { return Partial(0) == cut[0] + cut[1]; }));
  EXPECT_EQ(Texts(), TextRecords{});
  EXPECT_EQ(TellerRequests(), std::vector<TellerRequest>{});
  EXPECT_EQ(primary_.ReceiveAvailable(50), "");
  ASSERT_TRUE(primary_.Send(cut[2]));
  EXPECT_EQ(NextCommand(primary_), ME("02"));
  EXPECT_EQ(Texts(), (TextRecords{{2, "B:12 T:6 S:80"}}));

  // A frame longer than the port's buffer keeps its first 254 bytes and its
  // ETX; the text filed is what follows the channel digits in them.
  const std::string longFrame = "\x01MR04B:12 T:7 S:81 " + std::string(300, 'X') + "\x03";
  ASSERT_TRUE(primary_.Send(longFrame));
  EXPECT_EQ(NextCommand(primary_), ME("04"));
  EXPECT_EQ(Texts().back(), (TextRecord{4, longFrame.substr(5, 249)}));
  EXPECT_EQ(Partial(0), "");  // nothing of it is left for the next frame

  // Bytes before SOH are no part of the frame.
  ASSERT_TRUE(primary_.Send("\xFF\x7Fjunk\x01MR03B:12 T:8 S:82\x03"));
  EXPECT_EQ(NextCommand(primary_), ME("03"));
  EXPECT_EQ(Texts().back(), (TextRecord{3, "B:12 T:8 S:82"}));

  // A frame without SOH is logged as unknown and not answered: the next
  // answer on the line is that of the frame after it.
  ASSERT_TRUE(primary_.Send("noise\x03\x01MR03B:12 T:8 S:83\x03"));
  EXPECT_EQ(NextCommand(primary_), ME("03"));
  EXPECT_TRUE(LogHas("Program Flow Error: Unknown Mux Msg -noise ")) << h_.Log();

  EXPECT_EQ(Texts().size(), 4u);
  EXPECT_EQ(TellerRequests(), (std::vector<TellerRequest>{{2, 12, 6, 80, 1},
                                                          {4, 12, 7, 81, 1},
                                                          {3, 12, 8, 82, 1},
                                                          {3, 12, 8, 83, 1}}));
}

TEST_F(MuxEndToEndTest, UnansweredStartupRequestIsRepeatedThenReported) {
  UsePrimary();
  for (int relay = 1; relay <= 4; ++relay) EnableRelay(relay, true);
  h_.AddCamera(1, 1);
  Start();
  ExpectStartupRequests();
  const std::vector<FakeHost::Timer> timers = Host().Set();
  ASSERT_EQ(timers.size(), 1u);
  // The host's timer fires every 2 s; here the test fires it, as the host's
  // timer thread would.
  const auto fire = [&] { timers[0].proc(timers[0].window, timers[0].id); };

  fire();  // 2 s
  EXPECT_EQ(NextCommand(primary_), kAM01);
  fire();  // 4 s
  EXPECT_EQ(NextCommand(primary_), kAM01);
  EXPECT_EQ(Flags(), std::vector<uint16_t>{});
  EXPECT_TRUE(Host().Boxes().empty());

  fire();  // 6 s: no more tries
  EXPECT_EQ(MuxStartupState(), MuxStartup::kFailed);
  EXPECT_EQ(Flags(), std::vector<uint16_t>{kStatusMuxReplyTimeout});
  EXPECT_TRUE(LogHas("  Error: Ovin Mux Not Responding to initilization\r\n")) << h_.Log();
  EXPECT_EQ(Host().Boxes(), std::vector<std::string>{"Message|OVIN MUX Not Responding"});
  EXPECT_EQ(Host().Killed(), (std::vector<std::pair<HWND, uint32_t>>{{kWindow, 1}}));

  // The time-out bit switches the relays of channels 1 and 2 (the default
  // masks hold every bit); the third firing sent nothing else, and the line
  // stays in use: the next frame on it is the answer to a transaction.
  EXPECT_EQ(NextCommand(primary_), "\x01RO01\x03\r\n");
  EXPECT_EQ(NextCommand(primary_), "\x01RO02\x03\r\n");
  ASSERT_TRUE(primary_.Send("\x01MR01B:1 T:2 S:3\x03"));
  // Its picture starts the teller day, whose local clean-up clears the
  // status word: the relays go off again before the answer.
  EXPECT_EQ(NextCommand(primary_), "\x01RF01\x03\r\n");
  EXPECT_EQ(NextCommand(primary_), "\x01RF02\x03\r\n");
  EXPECT_EQ(NextCommand(primary_), ME("01"));
}

// The status monitor's relays on the wire: a camera's verdicts, the status
// bits and the relays' switches and masks.
TEST_F(MuxEndToEndTest, StatusBitsSwitchTheAlarmRelays) {
  UsePrimary();
  h_.AddCamera(1, 1, false);
  EnableRelay(1, true);
  EnableRelay(2, true);
  EnableRelay(3, true);  // no channel without a slave multiplexer
  h_.Ini("Alarms", "Alarm Output Mask 1", "4");
  Start();
  ExpectStartupRequests();
  const std::string ro1 = "\x01RO01\x03\r\n", ro2 = "\x01RO02\x03\r\n";
  const std::string rf1 = "\x01RF01\x03\r\n", rf2 = "\x01RF02\x03\r\n";
  auto pictures = [](bool good, int n) {
    for (int i = 0; i < n; ++i)
      UpdateStatus(kWindow, good ? kStatusGoodPicture : kStatusBadPicture, 1);
  };
  auto good = [] {
    CameraStats c;
    return GetCamStatus(&c, 1) && (c.Status & 1);
  };

  // Nothing counts in the start-up period.
  StartUpTimeActive = true;
  pictures(true, 7);
  pictures(false, 4);
  StartUpTimeActive = false;
  EXPECT_FALSE(good());
  pictures(true, 6);
  EXPECT_FALSE(good());
  pictures(true, 1);
  EXPECT_TRUE(good());
  pictures(false, 3);
  EXPECT_TRUE(good());
  // The 4th bad picture: video lost; relay 2 holds the bit in its mask,
  // relay 1 (mask 4) does not.
  pictures(false, 1);
  EXPECT_FALSE(good());
  EXPECT_EQ(SystemStatus.load(), kStatusVideoLost);
  EXPECT_EQ(NextCommand(primary_), ro2);
  pictures(false, 1);  // again at every further bad picture
  EXPECT_EQ(NextCommand(primary_), ro2);
  // An alarm input switches relay 1 as well; low light alone does not.
  ClearStatusFlag(kStatusAllBits);
  EXPECT_EQ(NextCommand(primary_), rf1);
  EXPECT_EQ(NextCommand(primary_), rf2);
  SetStatusFlag(kStatusLowLight);
  EXPECT_EQ(NextCommand(primary_), ro2);
  SetStatusFlag(kStatusAlarmInput);
  EXPECT_EQ(NextCommand(primary_), ro1);
  EXPECT_EQ(NextCommand(primary_), ro2);
  ClearStatusFlag(kStatusAllBits);
  EXPECT_EQ(NextCommand(primary_), rf1);
  EXPECT_EQ(NextCommand(primary_), rf2);
  // Nothing else went out: the next frame is the answer to a transaction.
  ASSERT_TRUE(primary_.Send("\x01MR01B:1 T:2 S:3\x03"));
  EXPECT_EQ(NextCommand(primary_), ME("01"));
}

TEST_F(MuxEndToEndTest, AlarmReportStartsTheAlarmRecordingAndPowerUpIsLogged) {
  UsePrimary();
  h_.AddCamera(1, 1);
  h_.Ini("Alarms", "Ch 1 Enabled", "1");  // without "Active High" it takes "AH"
  h_.Ini("Alarms", "Ch 1 Ports", "1");
  h_.Ini("Alarms", "Ch 1 Duration", "2");
  Start();
  ExpectStartupRequests();
  ASSERT_TRUE(h_.WarmUp(1));

  // A report of the other level is not this input's; the power-up after it
  // is logged, so by then the first was handled.
  ASSERT_TRUE(primary_.Send("\x01" "AL01\x03\x01PU00\x03"));
  ASSERT_TRUE(WaitUntil([&] { return LogHas("  Status: Power Up for Mux\r\n"); })) << h_.Log();
  EXPECT_FALSE(GetAlarmConfig(1).Flags & ALF_RECORDING);

  ASSERT_TRUE(primary_.Send("\x01" "AH01\x03"));
  ASSERT_TRUE(WaitUntil([] { return (GetAlarmConfig(1).Flags & ALF_RECORDING) != 0; }));
  // The lobby scan thread asks for the camera's alarm picture, which the
  // port's next frame serves as an event picture of camera 1.
  ASSERT_TRUE(WaitUntil([] { return AlarmRequestOf(1); }));
  ASSERT_TRUE(h_.StepPort(1));
  ExpectDriverJpeg("D/IMG/E050304/10/1153007.PCX", 1);

  // Neither report is answered: the next frame on the line answers a
  // transaction.
  ASSERT_TRUE(primary_.Send("\x01MR01B:1 T:2 S:3\x03"));
  EXPECT_EQ(NextCommand(primary_), ME("01"));
}

// ---- A slave multiplexer ---------------------------------------------------

TEST_F(MuxEndToEndTest, SlaveTransactionIsAnsweredOnTheReportingPortAndChannel) {
  ASSERT_TRUE(slave_.Ok());
  UsePrimary();
  h_.Ini("SlaveMux1", "Enable Mux", "1");  // "Com4" by default
  HostIni("Serial", "COM4", slave_.SlavePath());
  h_.AddCamera(1, 13);  // channel 3 of port 1 is unit 13, the camera's port
  h_.Ini("Alarms", "Ch 4 Enabled", "1");
  h_.Ini("Alarms", "Ch 4 Active High", "1");  // takes "AL" reports
  h_.Ini("Alarms", "Ch 4 Ports", "1");
  h_.Ini("Alarms", "Ch 4 Duration", "2");
  Start();
  EXPECT_TRUE(ComPort[1].MuxValid);
  EXPECT_EQ(ComPort[1].DeviceName, "Com4");
  EXPECT_EQ(MuxSlavesOn.load(), 1);

  ExpectStartupRequests();
  // The slave gets the start-up request of unit 17 (its channel 1) from the
  // primary's thread and its own version request from its thread, in either
  // order.
  std::vector<std::string> slaveStart = {NextCommand(slave_), NextCommand(slave_)};
  std::sort(slaveStart.begin(), slaveStart.end());
  EXPECT_EQ(slaveStart, (std::vector<std::string>{kAM01, kAM02}));
  AnswerStartup();

  ASSERT_TRUE(h_.WarmUp(13));
  ASSERT_TRUE(slave_.Send("\x01MR03B:21 T:4 S:500\x03"));
  EXPECT_EQ(NextCommand(slave_), std::string("\x01\x4D\x45\x30\x33\x03\x0D\x0A", 8));
  EXPECT_EQ(Texts(), (TextRecords{{13, "B:21 T:4 S:500"}}));
  EXPECT_EQ(Counted(), (std::vector<Count>{{true, kStatusUnitData, 13}}));
  EXPECT_EQ(TellerRequests(), (std::vector<TellerRequest>{{13, 21, 4, 500, 1}}));
  // Nothing went to the primary: the next frame on its line answers its own
  // transaction.
  ASSERT_TRUE(primary_.Send("\x01MR05B:21 T:9 S:1\x03"));
  EXPECT_EQ(NextCommand(primary_), ME("05"));

  ASSERT_TRUE(h_.StepPort(13));
  ExpectDriverJpeg(TellerPicture(0), 13);
  EXPECT_EQ(h_.Read(kIndexFile), IndexHeader(1) + IndexRecord(21, 4, 500, 1, "I000000"));

  // The slave's alarm input 2 is input 4 of the recorder; its power-up is
  // logged with its port.
  ASSERT_TRUE(slave_.Send("\x01" "AL02\x03\x01PU00\x03"));
  ASSERT_TRUE(WaitUntil([&] { return LogHas("  Status: Power Up for Mux 1\r\n"); })) << h_.Log();
  EXPECT_TRUE(GetAlarmConfig(4).Flags & ALF_RECORDING);
  EXPECT_FALSE(GetAlarmConfig(2).Flags & ALF_RECORDING);
}

// ---- A USB multiplexer -----------------------------------------------------

TEST_F(MuxEndToEndTest, UsbMultiplexerIsFoundAndCarriesTheTransactionRoad) {
  testsupport::FakeHidTree tree(h_.Site());
  const std::vector<uint8_t> desc = testsupport::VendorHidDescriptor(64);
  // Two devices that answer but are not the unit: the product, then the
  // serial number do not carry the prefixes.
  plat::FakeHidNode keyboard(tree.Add(0, "USB Keyboard", "ZAR00123", desc));
  plat::FakeHidNode otherUnit(tree.Add(1, "QZ Multiplexer HID", "ZAR00999", desc));
  plat::FakeHidNode mux(tree.Add(2, "QZ Multiplexer HID Rev B", "ZAR00123X", desc));
  ASSERT_TRUE(keyboard.Ok() && otherUnit.Ok() && mux.Ok());
  h_.Ini("PriMux", "Comm Port", "USB1");
  h_.Ini("USB", "Unit 1 ID", "ZAR00123");
  h_.AddCamera(1, 3);
  Start();
  ASSERT_TRUE(ComPort[0].MuxValid);
  EXPECT_TRUE(ComPort[0].Usb);
  EXPECT_EQ(ComPort[0].UsbDevicePath, h_.Site().Host("dev/hidraw2"));
  EXPECT_EQ(ComPort[0].OutputReportByteLength, 65);

  // Commands go out as whole output reports: report id 0, the frame, zero
  // fill to the device's 65 bytes.
  EXPECT_EQ(NextReport(mux), OutputReport(kAM01));
  EXPECT_EQ(NextReport(mux), OutputReport(kAM02));
  ASSERT_TRUE(mux.SendInputReport(InputReport("\x01" "AM01QZ MUX\x03")));
  ASSERT_TRUE(WaitUntil([] { return !Host().Killed().empty(); }));
  EXPECT_EQ(MuxStartupState(), MuxStartup::kAnswered);

  ASSERT_TRUE(h_.WarmUp(3));
  // An "MR" frame over two input reports.
  ASSERT_TRUE(mux.SendInputReport(InputReport("\x01MR03B:12 T:5 ")));
  ASSERT_TRUE(mux.SendInputReport(InputReport("S:77\x03")));
  const std::vector<uint8_t> me = NextReport(mux);
  EXPECT_EQ(me, OutputReport(ME("03")));
  ASSERT_EQ(me.size(), 65u);
  EXPECT_EQ(std::string(me.begin(), me.begin() + 9), std::string("\x00\x01ME03\x03\r\n", 9));
  EXPECT_EQ(Texts(), (TextRecords{{3, "B:12 T:5 S:77"}}));
  ASSERT_TRUE(h_.StepPort(3));
  ExpectDriverJpeg(TellerPicture(0), 3);
  EXPECT_EQ(h_.Read(kIndexFile), IndexHeader(1) + IndexRecord(12, 5, 77, 1, "I000000"));

  // The engine stop tells the unit "TF" 05; the other devices never got a
  // report.
  h_.Stop();
  EXPECT_EQ(NextReport(mux), OutputReport(kTF05));
  EXPECT_EQ(keyboard.ReceiveOutputReport(0), std::vector<uint8_t>{});
  EXPECT_EQ(otherUnit.ReceiveOutputReport(0), std::vector<uint8_t>{});
}

// ---- Transactions that come close together, frames cut short ---------------

// A whole JPEG: the start and the end marker.
bool WholeJpeg(const std::string& b) {
  return b.size() >= 4 && b.compare(0, 2, "\xFF\xD8") == 0 && b.compare(b.size() - 2, 2, "\xFF\xD9") == 0;
}

// The index records of the day: {teller, sequence, picture name}.
struct IndexEntry {
  uint32_t teller, sequence;
  std::string name;
  bool operator==(const IndexEntry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const IndexEntry& e) {
  return os << "{T " << e.teller << ", S " << e.sequence << ", " << e.name << "}";
}
std::vector<IndexEntry> IndexEntries(const std::string& index) {
  std::vector<IndexEntry> out;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(index[at + i]);
    return v;
  };
  for (size_t at = 42; at + 30 <= index.size(); at += 30)
    out.push_back({u32(at + 5), u32(at + 9), index.substr(at + 21, 7)});
  return out;
}

TEST_F(MuxEndToEndTest, TwoTransactionsOfAUnitInOneWriteEachGetTheirPictures) {
  UsePrimary();
  h_.Ini("Transaction", "Number of Images", "3");
  h_.AddCamera(1, 3);
  Start();
  ExpectStartupRequests();
  ASSERT_TRUE(h_.WarmUp(3));

  ASSERT_TRUE(primary_.Send("\x01MR03B:1 T:5 S:1\x03\x01MR03B:1 T:6 S:2\x03"));
  EXPECT_EQ(NextCommand(primary_), ME("03"));
  EXPECT_EQ(NextCommand(primary_), ME("03"));
  ASSERT_TRUE(WaitUntil([] { return TellerRequests().size() == 2; }));
  ASSERT_TRUE(h_.StepPort(3, 3));

  // Each frame served both: one picture and one record each, three frames.
  const std::vector<IndexEntry> want = {{5, 1, "I000000"}, {6, 2, "I000001"}, {5, 1, "I000002"},
                                        {6, 2, "I000003"}, {5, 1, "I000004"}, {6, 2, "I000005"}};
  EXPECT_EQ(IndexEntries(h_.Read(kIndexFile)), want);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(WholeJpeg(h_.Read(TellerPicture(i)))) << i;
  // The two pictures of a frame are its bytes, each under its own name.
  EXPECT_EQ(h_.Read(TellerPicture(0)), h_.Read(TellerPicture(1)));
  ExpectDriverJpeg(TellerPicture(4), 3);
  ExpectDriverJpeg(TellerPicture(5), 3);
  EXPECT_EQ(TellerRequests(), std::vector<TellerRequest>{});
  EXPECT_EQ(h_.Log().find("Teller Picture Not Taken"), std::string::npos) << h_.Log();
}

TEST_F(MuxEndToEndTest, AFrameCutShortOrLineNoiseLosesNotTheNextTransaction) {
  UsePrimary();
  h_.AddCamera(1, 2);
  h_.AddCamera(2, 3);
  Start();
  ExpectStartupRequests();

  // A frame without its ETX, then a good one of another channel: the good
  // one is answered on its own channel and filed alone.
  ASSERT_TRUE(primary_.Send("\x01MR03B:1 T:5 S:1"));
  ASSERT_TRUE(WaitUntil([&] { return Partial(0) == "\x01MR03B:1 T:5 S:1"; }));
  ASSERT_TRUE(primary_.Send("\x01MR02B:1 T:7 S:9\x03"));
  EXPECT_EQ(NextCommand(primary_), ME("02"));
  EXPECT_EQ(Texts(), (TextRecords{{2, "B:1 T:7 S:9"}}));
  EXPECT_EQ(TellerRequests(), (std::vector<TellerRequest>{{2, 1, 7, 9, 1}}));
  EXPECT_TRUE(LogHas("Unknown Mux Msg - MR03B:1 T:5 S:1")) << h_.Log();

  // 300 bytes of noise without ETX, then a good frame: answered and filed.
  ASSERT_TRUE(primary_.Send(std::string(300, 'N')));
  ASSERT_TRUE(primary_.Send("\x01MR03B:1 T:8 S:10\x03"));
  EXPECT_EQ(NextCommand(primary_), ME("03"));
  EXPECT_EQ(Texts().back(), (TextRecord{3, "B:1 T:8 S:10"}));
  ASSERT_TRUE(h_.WarmUp(2));
  ASSERT_TRUE(h_.WarmUp(3));
  ASSERT_TRUE(WaitUntil([] { return TellerRequests().empty(); }));
  EXPECT_EQ(IndexEntries(h_.Read(kIndexFile)).size(), 2u);

  // A thousand noise frames leave a handful of lines in the log.
  const size_t before = h_.Log().size();
  std::string noise;
  for (int i = 0; i < 1000; ++i) noise += "noise" + std::to_string(i) + "\x03";
  ASSERT_TRUE(primary_.Send(noise));
  ASSERT_TRUE(primary_.Send("\x01MR02B:1 T:9 S:11\x03"));
  EXPECT_EQ(NextCommand(primary_), ME("02"));
  const std::string added = h_.Log().substr(before);
  size_t lines = 0;
  for (size_t at = added.find("Unknown Mux Msg"); at != std::string::npos;
       at = added.find("Unknown Mux Msg", at + 1))
    ++lines;
  EXPECT_LE(lines, 5u) << added;
}

// Many transactions over four units, two of each unit at a time: every one
// is answered and filed and has exactly "Number of Images" pictures.
class MuxLoadTest : public MuxEndToEndTest, public ::testing::WithParamInterface<int> {};

TEST_P(MuxLoadTest, EveryTransactionKeepsItsPictures) {
  const int images = GetParam();
  constexpr int kRounds = 40;
  constexpr int kUnits = 4;
  UsePrimary();
  h_.Ini("Transaction", "Number of Images", std::to_string(images));
  for (int unit = 1; unit <= kUnits; ++unit) h_.AddCamera(unit, unit);
  Start();
  ExpectStartupRequests();
  for (int unit = 1; unit <= kUnits; ++unit) ASSERT_TRUE(h_.WarmUp(unit));

  int sequence = 0;
  std::vector<std::pair<uint32_t, uint32_t>> sent;  // teller (= unit), sequence
  for (int round = 0; round < kRounds; ++round) {
    std::string burst;
    for (int twice = 0; twice < 2; ++twice) {
      for (int unit = 1; unit <= kUnits; ++unit) {
        ++sequence;
        burst += plat::Format("\x01MR%02dB:1 T:%d S:%d\x03", unit, unit, sequence);
        sent.emplace_back(unit, sequence);
      }
    }
    ASSERT_TRUE(primary_.Send(burst));
    for (int k = 0; k < 2 * kUnits; ++k) {
      const std::string answer = NextCommand(primary_);
      ASSERT_EQ(answer.substr(0, 3), "\x01ME") << round;
    }
    for (int unit = 1; unit <= kUnits; ++unit) ASSERT_TRUE(h_.StepPort(unit, 1));
  }
  for (int i = 0; i < 4 * images && !TellerRequests().empty(); ++i)
    for (int unit = 1; unit <= kUnits; ++unit) ASSERT_TRUE(h_.StepPort(unit, 1));
  ASSERT_EQ(TellerRequests(), std::vector<TellerRequest>{});

  EXPECT_EQ(Texts().size(), sent.size());
  const std::vector<IndexEntry> entries = IndexEntries(h_.Read(kIndexFile));
  ASSERT_EQ(entries.size(), sent.size() * static_cast<size_t>(images));
  std::map<std::pair<uint32_t, uint32_t>, int> pictures;
  for (const IndexEntry& e : entries) {
    ++pictures[{e.teller, e.sequence}];
    EXPECT_TRUE(WholeJpeg(h_.Read("D/IMG/T050304/" + e.name + ".PCX"))) << e;
  }
  for (const auto& t : sent) EXPECT_EQ(pictures[t], images) << t.first << "/" << t.second;
  EXPECT_EQ(h_.Log().find("Teller Picture Not Taken"), std::string::npos) << h_.Log();
}

INSTANTIATE_TEST_SUITE_P(Images, MuxLoadTest, ::testing::Values(1, 3));

}  // namespace
