#include "transaction/muxproto.h"

#include <mutex>
#include <utility>

#include "capture/alarms.h"
#include "capture/imagecontrol.h"
#include "common/hosthooks.h"
#include "common/mainini.h"
#include "imagestore/ovinfile.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "runtime/debugview.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"
#include "transaction/bankproto.h"
#include "transaction/ovincomm.h"

std::array<_mux_status, 4> MuxUnit;

namespace {

constexpr int kTraceNote = 2;  // trace line kind "To Debug:"
constexpr size_t kUnknownLogBytes = 20;
// "Unknown Mux Msg" lines a port may log a minute; the rest are counted and
// the count is logged once the minute is over, so line noise cannot push
// everything else out of the log.
constexpr int kUnknownLinesPerWindow = 5;
constexpr uint64_t kUnknownWindowMs = 60000;
constexpr int kMuxChannels = 8;
constexpr int kMuxChannelsTrevanta = 12;

// The protocol's state block.
struct MuxProtoState {
  // The start-up exchange, shared by the input thread of port 0 and the
  // host's timer thread. Decisions are taken under the lock; the timer, the
  // beeps and the box are called after it is released.
  std::mutex startupLock;
  bool waiting = false;  // the start-up waiting flag
  int tries = 0;         // tries of the start-up request left
  MuxStartup state = MuxStartup::kIdle;
  HWND timerWindow = nullptr;

  // The bounded channel of each port's last "MR" (its input thread only).
  std::array<int, kMuxPorts> mrChannel{};

  // The unknown-message allowance of each port (a fifth place for a port
  // outside 0..3).
  struct UnknownAllowance {
    uint64_t windowStart = 0;
    bool started = false;
    int logged = 0;
    uint64_t leftOut = 0;
  };
  std::mutex unknownLock;
  std::array<UnknownAllowance, kMuxPorts + 1> unknown{};

  std::mutex writerLock;
  std::function<bool(int, std::string_view)> writer;  // tests only
  MuxProtoObserver observer;                         // tests only
};

MuxProtoState& S() {
  static MuxProtoState state;
  return state;
}

bool ValidPort(int port) { return port >= 0 && port < kMuxPorts; }
bool PortOpen(int port) { return ValidPort(port) && ComPort[port].MuxValid.load(); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The count of unknown messages a port left out of the log, as one line.
void LogLeftOut(int port, uint64_t count) {
  LogAppError(plat::Format("Unknown Mux Msg - %llu more on Port %d not logged",
                           static_cast<unsigned long long>(count), port),
              2);
}

// Logs bytes that are no frame, within the port's allowance.
void LogUnknown(std::string_view bytes, int port) {
  MuxProtoState& st = S();
  const size_t slot = ValidPort(port) ? static_cast<size_t>(port) : kMuxPorts;
  const uint64_t now = plat::GetTickCount64();
  uint64_t leftOut = 0;
  bool log = false;
  {
    std::lock_guard lk(st.unknownLock);
    auto& a = st.unknown[slot];
    if (!a.started || now - a.windowStart >= kUnknownWindowMs) {
      leftOut = a.leftOut;
      a = {};
      a.started = true;
      a.windowStart = now;
    }
    if (a.logged < kUnknownLinesPerWindow) {
      ++a.logged;
      log = true;
    } else {
      ++a.leftOut;
    }
  }
  if (leftOut > 0) LogLeftOut(port, leftOut);
  if (!log) return;
  std::string line = "Unknown Mux Msg -";
  line.append(bytes.substr(0, kUnknownLogBytes));
  LogAppError(line, 2);
}

// The channel of an "MR" as the protocol uses it: 1..8, or 1..12 with
// [Global] "Trevanta" set (read at each message); anything outside is 1.
int BoundMrChannel(int channel) {
  const int top = GetPrivateProfileInt("Global", "Trevanta", 0, kIni) != 0
                      ? kMuxChannelsTrevanta
                      : kMuxChannels;
  return (channel < 1 || channel > top) ? 1 : channel;
}

void EndStartupWait() {
  MuxProtoState& st = S();
  bool kill = false;
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> lock(st.startupLock);
    if (st.waiting) {
      st.waiting = false;
      st.state = MuxStartup::kAnswered;
      kill = true;
      window = st.timerWindow;
    }
  }
  if (kill) HostKillTimer(window, kMuxReplyTimerId);
}

// The status monitor's calls, also shown to a test's observer.
void CountUnitData(HWND window, int unit) {
  UpdateStatus(window, kStatusUnitData, unit);
  if (S().observer.updateStatus) S().observer.updateStatus(window, kStatusUnitData, unit);
}

void RaiseStatusFlag(uint16_t bits) {
  SetStatusFlag(bits);
  if (S().observer.setStatusFlag) S().observer.setStatusFlag(bits);
}

// The transaction road of an "MR" frame that byOvinRxComm has just read.
void ProcessTransaction(HWND window, int port) {
  const int channel = S().mrChannel[port];
  const int unit = port * 10 + channel;
  _mux_status& mux = MuxUnit[port];

  if ((mux.byMsgStatus & (kMsgNoTeller | kMsgNoSequence)) == 0) {
    _trans_act& last = mux.DataPort[channel];
    if (last.Teller != mux.lTeller || last.Sequence != mux.lSequence) {
      CountUnitData(window, unit);
      if (!ReqPicture(unit, kPictTransaction, mux.lBranch, mux.lTeller, mux.lSequence,
                      mux.lAccount, nullptr, PPTrans.load()))
        LogAppError("Picture Queue Full. Teller Transaction Lost.", 3, window);
      last.Teller = mux.lTeller;  // also when the request was refused
      last.Sequence = mux.lSequence;
    }
    // else: the same transaction again takes no picture
  } else if (PNTrans.load() != 0) {
    if (!ReqPicture(unit, kPictTransaction, 0, 0, 0, 0, nullptr, 1))
      LogAppError("Picture Queue Full. PNT Lost.", 3, window);
  }

  // Answered in every case. The primary multiplexer's channel is the unit;
  // a slave gets the answer on its own port and channel.
  if (port == 0)
    SendMuxMsg("ME", unit);
  else
    byOvinTxComm("ME", channel, port);
}

}  // namespace

// ---------------------------------------------------------------------------
// Commands

bool byOvinTxComm(std::string_view command, int number, int port) {
  if (!PortOpen(port)) {
    LogAppError("Com Requested with no Channel Established", 2);
    return false;
  }
  std::function<bool(int, std::string_view)> writer;
  {
    MuxProtoState& st = S();
    std::lock_guard<std::mutex> lock(st.writerLock);
    writer = st.writer;
  }
  if (writer) return writer(port, MuxCommandFrame(command, number));
  return WriteMuxCommand(port, command, number);
}

void GetMuxCh(int number, int& channel, int& port) {
  if (MuxSlavesOn.load() == 0) {
    port = 0;
    channel = number;
    return;
  }
  // Division truncating toward zero; 64 bits so that no number overflows.
  const int64_t n = int64_t{number} - 1;
  const int64_t p = n / 16;
  channel = static_cast<int>(n % 16 + 1);
  port = (p >= 0 && p < kMuxPorts) ? static_cast<int>(p) : -1;
}

bool SendMuxMsg(std::string_view command, int number) {
  int channel = 0;
  int port = -1;
  GetMuxCh(number, channel, port);
  if (port < 0) return false;
  DebugView(kTraceNote, "Sending Msg to byOvinTxComm", port, MuxSlavesOn.load() != 0);
  return byOvinTxComm(command, channel, port);
}

void RequestVersion(int port) {
  if (PortOpen(port)) byOvinTxComm("AM", 2, port);
}

void ResetMux() {
  for (int port = 0; port < kMuxPorts; ++port)
    if (PortOpen(port)) byOvinTxComm("RS", 0, port);
}

int AlarmCh2MuxCh(int relay) {
  switch (relay) {
    case 1: return 1;
    case 2: return 2;
    case 3: return PortOpen(1) ? 17 : 0;
    case 4: return PortOpen(1) ? 18 : 0;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Reports

uint8_t byOvinRxComm(std::string_view frame, int port, std::string& text, size_t capacity) {
  text.clear();
  size_t soh = 0;
  while (soh < frame.size() && frame[soh] != kMuxSOH && frame[soh] != kMuxETX) ++soh;
  if (soh >= frame.size() || frame[soh] == kMuxETX) {
    LogUnknown(frame, port);
    return kMuxMsgNone;
  }
  if (!ValidPort(port)) return kMuxMsgNone;

  // The frame ends at its ETX; positions beyond it are absent.
  const size_t etx = frame.find(kMuxETX, soh);
  const std::string_view f = frame.substr(0, etx == std::string_view::npos ? frame.size() : etx + 1);
  const std::string_view type = soh + 3 <= f.size() ? f.substr(soh + 1, 2) : std::string_view();
  int channel = 0;
  for (size_t k = soh + 3; k < soh + 5 && k < f.size() && IsDigit(f[k]); ++k)
    channel = channel * 10 + (f[k] - '0');
  const std::string_view body = soh + 5 <= f.size() ? f.substr(soh + 5) : std::string_view();

  _mux_status& mux = MuxUnit[port];
  mux.iChannel = channel;

  if (type == "MR") {
    SaveData(body);
    const std::string copy(body.substr(0, kMuxDecodeCopyMax));
    // Filed under the unit the pictures and the count use.
    const int bounded = BoundMrChannel(channel);
    S().mrChannel[port] = bounded;
    const int unit = port * 10 + bounded;
    UpdateTransDataFile(unit, body);
    mux.byMsgStatus = byDecodeFIMsg(copy, &mux.lBranch, &mux.lTeller, &mux.lSequence,
                                    &mux.lAccount, unit);
    return kMuxMsgTransaction;
  }
  if (type == "VE") return kMuxMsgVE;
  if (type == "AM") {
    std::string_view t = body;
    if (!t.empty() && t.back() == kMuxETX) t.remove_suffix(1);
    if (capacity > 0) text.assign(t.substr(0, capacity - 1));
    return kMuxMsgCopyright;
  }
  if (type == "AL") {
    mux.AlarmLowCh = channel;
    return kMuxMsgAlarmLow;
  }
  if (type == "AH") {
    mux.AlarmHighCh = channel;
    return kMuxMsgAlarmHigh;
  }
  if (type == "PU") return kMuxMsgPowerUp;
  return kMuxMsgNone;  // "VD", "HR" and any other type
}

void MuxUnknownMsg(std::string_view bytes, int port) { LogUnknown(bytes, port); }

void FlushUnknownMuxMsgCounts() {
  MuxProtoState& st = S();
  std::array<uint64_t, kMuxPorts + 1> counts{};
  {
    std::lock_guard lk(st.unknownLock);
    for (size_t i = 0; i < st.unknown.size(); ++i) {
      counts[i] = st.unknown[i].leftOut;
      st.unknown[i] = {};
    }
  }
  for (size_t i = 0; i < counts.size(); ++i)
    if (counts[i] > 0) LogLeftOut(i < kMuxPorts ? static_cast<int>(i) : -1, counts[i]);
}

void ProcessMsg(HWND window, std::string_view frame, int port) {
  if (!ValidPort(port)) return;
  std::string text;
  const uint8_t kind = byOvinRxComm(frame, port, text, kMuxTextCapacity);
  const _mux_status& mux = MuxUnit[port];
  switch (kind) {
    case kMuxMsgTransaction:
      ProcessTransaction(window, port);
      break;
    case kMuxMsgCopyright:
      if (port == 0) EndStartupWait();
      if (mux.iChannel == 2)
        LogAppError(plat::Format("Mux %d F/W %s", port, text.c_str()), 7, window);
      break;
    case kMuxMsgAlarmLow:
      if (port <= 1) MuxAlarmMsg(mux.AlarmLowCh + 2 * port, kAlarmStateLow, window);
      break;
    case kMuxMsgAlarmHigh:
      if (port <= 1) MuxAlarmMsg(mux.AlarmHighCh + 2 * port, kAlarmStateHigh, window);
      break;
    case kMuxMsgPowerUp:
      LogAppError(port == 0 ? std::string("Power Up for Mux")
                            : plat::Format("Power Up for Mux %d", port),
                  7, window);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Start-up exchange

void RequestCopyright(HWND window) {
  MuxProtoState& st = S();
  {
    std::lock_guard<std::mutex> lock(st.startupLock);
    st.waiting = true;
    st.tries = kMuxReplyTries;
    st.state = MuxStartup::kWaiting;
    st.timerWindow = window;
  }
  SendMuxMsg("AM", 1);
  HostSetTimer(window, kMuxReplyTimerId, kMuxReplyTimerMs, MuxReplyTimerProc);
  if (PortOpen(1)) SendMuxMsg("AM", 17);
}

void MuxReplyTimerProc(HWND window, uint32_t id) {
  if (id != kMuxReplyTimerId) return;
  MuxProtoState& st = S();
  bool resend = false;
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(st.startupLock);
    if (!st.waiting || st.state != MuxStartup::kWaiting) return;  // answered, or already failed
    --st.tries;
    if (st.tries >= 1) {
      resend = true;
    } else {
      failed = true;
      st.state = MuxStartup::kFailed;  // the waiting flag stays set
    }
  }
  if (resend) {
    SendMuxMsg("AM", 1);
    return;
  }
  if (failed) {
    HostKillTimer(window, kMuxReplyTimerId);
    RaiseStatusFlag(kStatusMuxReplyTimeout);
    LogAppError("Ovin Mux Not Responding to initilization", 3, window);
    HostBeep(500, 750);
    HostBeep(1000, 750);
    HostBeep(500, 750);
    HostMessageBox(window, "OVIN MUX Not Responding", "Message", kMbIconStop);
  }
}

MuxStartup MuxStartupState() {
  MuxProtoState& st = S();
  std::lock_guard<std::mutex> lock(st.startupLock);
  return st.state;
}

int MuxStartupTries() {
  MuxProtoState& st = S();
  std::lock_guard<std::mutex> lock(st.startupLock);
  return st.tries;
}

// ---------------------------------------------------------------------------
// Tests

void SetMuxPortWriterForTesting(std::function<bool(int port, std::string_view frame)> writer) {
  MuxProtoState& st = S();
  std::lock_guard<std::mutex> lock(st.writerLock);
  st.writer = std::move(writer);
}

void SetMuxProtoObserverForTesting(MuxProtoObserver observer) {
  S().observer = std::move(observer);
}

void ResetMuxProtoForTesting() {
  MuxProtoState& st = S();
  {
    std::lock_guard<std::mutex> lock(st.startupLock);
    st.waiting = false;
    st.tries = 0;
    st.state = MuxStartup::kIdle;
    st.timerWindow = nullptr;
  }
  st.mrChannel.fill(0);
  MuxUnit = {};
  std::lock_guard<std::mutex> lock(st.unknownLock);
  st.unknown.fill({});
}
