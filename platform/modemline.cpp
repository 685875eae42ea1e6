/*
 * Drives AT-command modems on serial ports and presents them as telephone lines with calls,
 * messages and a data port. Answer and Drop only record what is wanted and wake the event thread,
 * which talks to the modem, turns its result lines into call phases and runs the callback with the
 * mutex released. Until CONNECT the port carries command lines; after it, bytes pass between the
 * port and one end of a CallDataPort pair, whose other end the caller fetches. The working order
 * is Initialize, Open, Answer on an offered call, Drop, Deallocate, Close. A line holds one call
 * at a time, and a new ring is ignored until the old call is deallocated.
 */
#include "platform/modemline.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hostini.h"
#include "platform/serial.h"
#include "platform/socketcore.h"
#include "platform/text.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The code relies on these settings: V1 and Q0 give results as words, which is what the parser
// compares; &C1 makes the carrier signal follow the real carrier; &D2 lets a DTR drop hang up;
// S0=0 stops the modem from answering by itself.
constexpr char kDefaultInit[] = "ATE0V1Q0&C1&D2S0=0";
constexpr int kDefaultBaud = 115200;
constexpr int kDefaultCarrierSeconds = 60;
// The answer waits this much longer than the modem's own carrier time-out,
// so that the modem's "NO CARRIER" normally ends it.
constexpr uint32_t kAnswerMarginMs = 5000;
// A result line longer than this is no result code (line noise): dropped.
constexpr size_t kResultLineMax = 80;
constexpr size_t kRelayChunk = 1024;
// The longest a single write may take, to the modem or to the call's data port.
constexpr uint32_t kWriteMs = 2000;

// Process-wide settings that tests replace. An empty `make` means the real modem line.
struct Factory {
  std::mutex mu;
  std::function<std::unique_ptr<ModemLine>()> make;
  ModemLineTimings timings;
};

Factory& F() {
  static Factory f;
  return f;
}

// Returns a copy taken under the lock, so changed timings count from the next call and no caller
// holds the lock while it waits.
ModemLineTimings Timings() {
  std::lock_guard lk(F().mu);
  return F().timings;
}

// The device paths of the lines: host.ini [Modem] "Line 0", "Line 1", ...
std::vector<std::string> LineDevices() {
  std::vector<std::string> out;
  for (int n = 0; n < 64; ++n) {
    std::string path = GetHostSetting("Modem", Format("Line %d", n), "");
    if (path.empty()) break;
    out.push_back(SerialDevicePath(path));
  }
  return out;
}

}  // namespace

// Splits modem output into lines; an unfinished one stays in partial_ for the next call, so a
// result may arrive in pieces. Empty lines are skipped, so "\r\nOK\r\n" yields just "OK".
void ModemResults::Feed(std::string_view bytes, std::vector<std::string>* lines) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      if (!partial_.empty() && !overlong_) lines->push_back(partial_);
      const bool connect = !overlong_ && partial_.rfind("CONNECT", 0) == 0;
      partial_.clear();
      overlong_ = false;
      if (connect) {
        // Everything after the line end of CONNECT is call data, so it must not be parsed as
        // result lines.
        data_.assign(bytes.substr(i + 1));
        stopped_ = true;
        return;
      }
    } else if (partial_.size() < kResultLineMax) {
      partial_.push_back(c);
    } else {
      // The 81st character marks the line; it is then dropped whole at its end, not cut to 80.
      overlong_ = true;
    }
  }
}

// Also throws away a half-read line, so the rest of an old answer cannot join the result of the
// next command.
void ModemResults::Clear() {
  partial_.clear();
  overlong_ = false;
  data_.clear();
  stopped_ = false;
}

std::string ModemResults::TakeData() {
  std::string d;
  d.swap(data_);
  // Lets line reading resume: after a CONNECT the parser stays stopped until the data is taken or
  // cleared.
  stopped_ = false;
  return d;
}

// Reads the first number after the word: "CONNECT 33600/ARQ" skips the blank, builds 33600 and
// ends at the slash. A bare "CONNECT", or one followed by a word, gives 0.
uint32_t ConnectRate(std::string_view connect) {
  // "CONNECT 33600", "CONNECT 33600/ARQ", "CONNECT"
  uint32_t rate = 0;
  if (connect.rfind("CONNECT", 0) != 0) return 0;
  for (size_t i = 7; i < connect.size(); ++i) {
    const char c = connect[i];
    if (c >= '0' && c <= '9') {
      rate = rate * 10 + static_cast<uint32_t>(c - '0');
      // Checked at each digit, which also rules out overflow: at most 100,000,000 is multiplied by
      // ten, and that still fits 32 bits.
      if (rate > 100000000) return 0;
    } else if (rate != 0 || (c != ' ' && c != '\t')) {
      break;
    }
  }
  return rate;
}

namespace {

// A port opened, set to the line's speed with hardware flow control and DTR
// up. 0 or a LINEERR_ code.
int32_t OpenPort(SerialPort& port, const std::string& device) {
  const int e = port.Open(device);
  if (e == EBUSY) return tapi::LINEERR_RESOURCEUNAVAIL;
  if (e == ENOENT || e == ENOTTY) return tapi::LINEERR_BADDEVICEID;
  if (e != 0) return tapi::LINEERR_OPERATIONFAILED;
  SerialSettings s;
  s.baudRate = static_cast<uint32_t>(GetHostSettingInt("Modem", "Baud", kDefaultBaud));
  // A speed the port refuses is not fatal: the default is tried before giving up.
  if (port.Configure(s) != 0) {
    s.baudRate = kDefaultBaud;
    if (port.Configure(s) != 0) {
      port.Close();
      return tapi::LINEERR_OPERATIONFAILED;
    }
  }
  port.SetHardwareFlow(true);
  port.SetDtr(true);
  return 0;
}

// Reads result lines from a port in command mode.
class ResultReader : public ModemResults {
 public:
  // Takes what the port has; the complete lines into `lines`. False when the
  // port hung up or failed. Reading stops after a "CONNECT" line: what
  // follows it is the call's data (TakeData).
  bool Pump(SerialPort& port, std::vector<std::string>* lines) {
    char buf[256];
    while (!HasData()) {
      int err = 0;
      const long n = port.Read(buf, &err);
      if (n < 0) return false;
      // Nothing more is waiting; a half line stays in the parser until the next call.
      if (n == 0) return true;
      Feed(std::string_view(buf, static_cast<size_t>(n)), lines);
    }
    return true;
  }
  // Unsolicited lines (a "RING") that came while a command waited for its
  // result; the event thread handles them after it.
  std::vector<std::string> held;
};

// Sends a command and waits for "OK" (true) or an error result or nothing.
bool Command(SerialPort& port, ResultReader& reader, const std::string& cmd, uint32_t waitMs) {
  // The result is matched as a whole line. Lines other than OK, ERROR and RING, such as an echo,
  // are passed over while the wait goes on.
  const std::string line = cmd + "\r";
  int err = 0;
  if (port.Write(line, kWriteMs, &err) != line.size()) return false;
  // The end is fixed once, so a modem that keeps sending other lines cannot stretch the wait.
  const auto end = Clock::now() + milliseconds(waitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    const SerialWait w = port.WaitReadable(static_cast<uint32_t>(left));
    // Back to the deadline test above, which is what ends the loop.
    if (w == SerialWait::kTimeout) continue;
    if (w != SerialWait::kReadable) return false;
    std::vector<std::string> lines;
    if (!reader.Pump(port, &lines)) return false;
    for (const std::string& l : lines) {
      if (l == "OK") return true;
      if (l == "ERROR") return false;
      if (l == "RING") reader.held.push_back(l);
    }
  }
}

// Resets and sets up the modem on an open port: true when it answered.
bool SetUpModem(SerialPort& port, ResultReader& reader, int carrierSeconds) {
  const ModemLineTimings t = Timings();
  // ATZ comes first because it resets what the later commands set. The carrier time follows the
  // init string, so a value given there does not win over the caller's.
  if (!Command(port, reader, "ATZ", t.probeMs)) return false;
  const std::string init = GetHostSetting("Modem", "Init", kDefaultInit);
  if (!init.empty() && !Command(port, reader, init, t.probeMs)) return false;
  // S7 is a one-byte register, hence the limit of 255.
  const int s7 = std::clamp(carrierSeconds, 1, 255);
  // The result is ignored: a modem that refuses the register is still usable, and the answer
  // deadline of the event loop covers the missing time-out.
  Command(port, reader, Format("ATS7=%d", s7), t.probeMs);
  reader.Clear();
  return true;
}

// An answered call runs through these in order, and Deallocate leads from kIdle back to kNone. An
// idle call keeps its handle, so its status can still be asked. A caller who gives up takes an
// offered call to disconnected and idle without an answer.
enum class CallPhase { kNone, kOffering, kAnswering, kConnected, kDisconnected, kIdle };

// Work handed to the event thread. The id is what Answer or Drop returned, and comes back in the
// LINE_REPLY message.
struct Request {
  enum Kind { kAnswer, kDrop } kind;
  uint32_t call;
  uint32_t id;
};

// Stored arguments of one callback. `device` holds a device number for line messages and replies,
// but the call handle for call messages.
struct Message {
  uint32_t device;
  uint32_t message;
  uintptr_t p1, p2, p3;
};

// mu_ guards the call and line state, not the port. It is free while the callback runs, so the
// callback may call Answer or Drop. It must not call Close or Shutdown, since Close joins the very
// thread that runs the callback.
class AtModemLine : public ModemLine {
 public:
  // The event thread uses the members and must be joined before they are destroyed.
  ~AtModemLine() override { Shutdown(); }

  int32_t Initialize(LineCallback callback, const std::string&, uint32_t* numDevs) override {
    std::lock_guard lk(mu_);
    if (initialized_) return tapi::LINEERR_OPERATIONFAILED;
    // The list is read once here; edited settings count only after Shutdown and a new Initialize.
    devices_ = LineDevices();
    callback_ = std::move(callback);
    initialized_ = true;
    *numDevs = static_cast<uint32_t>(devices_.size());
    return 0;
  }

  int32_t NegotiateApiVersion(uint32_t device, uint32_t version) override {
    std::lock_guard lk(mu_);
    if (!initialized_) return tapi::LINEERR_UNINITIALIZED;
    if (device >= devices_.size()) return tapi::LINEERR_BADDEVICEID;
    return version == tapi::kApiVersion20 ? 0 : tapi::LINEERR_INCOMPATIBLEAPIVERSION;
  }

  int32_t GetDevCaps(uint32_t device, LineDevCaps* caps) override {
    std::string path;
    {
      std::lock_guard lk(mu_);
      if (!initialized_) return tapi::LINEERR_UNINITIALIZED;
      if (device >= devices_.size()) return tapi::LINEERR_BADDEVICEID;
      path = devices_[device];
      // The port of an open line belongs to the event thread, and a probe could disturb a call, so
      // the answer is given without one.
      if (open_ && device == device_) {
        caps->lineName = path;
        caps->mediaModes = tapi::LINEMEDIAMODE_DATAMODEM;
        return 0;
      }
    }
    caps->lineName = path;
    caps->mediaModes = 0;
    // Probed without the lock, as the modem may take up to probeMs to answer. A silent or absent
    // modem is no error: the call succeeds with media modes 0.
    SerialPort probe;
    if (OpenPort(probe, path) != 0) return 0;  // listed, but no modem to be seen
    ResultReader reader;
    if (Command(probe, reader, "AT", Timings().probeMs))
      caps->mediaModes = tapi::LINEMEDIAMODE_DATAMODEM;
    probe.Close();
    return 0;
  }

  int32_t Open(uint32_t device, uint32_t, uint32_t mediaModes) override {
    std::string path;
    {
      std::lock_guard lk(mu_);
      if (!initialized_) return tapi::LINEERR_UNINITIALIZED;
      if (open_) return tapi::LINEERR_OPERATIONUNAVAIL;
      if (device >= devices_.size()) return tapi::LINEERR_BADDEVICEID;
      if (!(mediaModes & tapi::LINEMEDIAMODE_DATAMODEM)) return tapi::LINEERR_INVALPARAM;
      path = devices_[device];
    }
    // Port and modem come first and without the lock, because set-up waits for replies. The event
    // thread does not exist yet, so port_ and reader_ are free to use here.
    const int32_t r = OpenPort(port_, path);
    if (r != 0) return r;
    if (!SetUpModem(port_, reader_, carrierSeconds_.load())) {
      port_.Close();
      return tapi::LINEERR_NODEVICE;
    }
    wakeFd_ = detail::NewWakeFd();
    if (wakeFd_ < 0) {
      port_.Close();
      return tapi::LINEERR_NOMEM;
    }
    {
      std::lock_guard lk(mu_);
      device_ = device;
      path_ = path;
      open_ = true;
      setUp_ = true;
      // Must be set before the thread starts, or the loop would see false on its first pass and
      // end.
      running_ = true;
    }
    try {
      thread_ = std::thread([this] { EventLoop(); });
    } catch (const std::system_error&) {
      std::lock_guard lk(mu_);
      open_ = setUp_ = running_ = false;
      port_.Close();
      return tapi::LINEERR_NOMEM;
    }
    return 0;
  }

  // The answer deadline uses the new value for the next answer sent, but the modem's own register
  // gets it only when the modem is next set up, after a hang-up or a reopening.
  void SetCarrierWait(int seconds) override { carrierSeconds_ = std::clamp(seconds, 1, 255); }

  // The masks are not kept: ring and call messages are posted whatever the caller asked for.
  int32_t SetStatusMessages(uint32_t, uint32_t) override {
    std::lock_guard lk(mu_);
    return open_ ? 0 : tapi::LINEERR_INVALLINEHANDLE;
  }

  int32_t GetDevStatus(LineDevStatus* st) override {
    std::lock_guard lk(mu_);
    if (!open_) return tapi::LINEERR_INVALLINEHANDLE;
    // The flags go to 0 while the device is gone or when the modem failed its set-up after a
    // hang-up.
    st->devStatusFlags = setUp_ ? (tapi::LINEDEVSTATUSFLAGS_CONNECTED |
                                   tapi::LINEDEVSTATUSFLAGS_INSERVICE)
                                : 0;
    // A disconnected call still counts as active until it has been dropped and is idle.
    st->numActiveCalls = phase_ == CallPhase::kNone || phase_ == CallPhase::kIdle ? 0 : 1;
    return 0;
  }

  int32_t Answer(uint32_t call) override {
    std::lock_guard lk(mu_);
    if (!open_) return tapi::LINEERR_INVALLINEHANDLE;
    // call_ is 0 when there is no call, so 0 must be refused separately or it would match.
    if (call == 0 || call != call_) return tapi::LINEERR_INVALCALLHANDLE;
    // Any character sent during the handshake would abort it: only an
    // offered call is answered, once.
    if (phase_ != CallPhase::kOffering) return tapi::LINEERR_INVALCALLSTATE;
    // Changed here and not in the event thread, so a second Answer fails at once. It also takes
    // the call out of the ring time-out, which looks at offered calls alone.
    phase_ = CallPhase::kAnswering;
    // A positive id means queued, not answered: LINE_REPLY tells whether the command was sent, and
    // a later call state tells whether the call connected.
    return Queue(Request::kAnswer, call);
  }

  int32_t Drop(uint32_t call) override {
    std::lock_guard lk(mu_);
    if (!open_) return tapi::LINEERR_INVALLINEHANDLE;
    if (call == 0 || call != call_) return tapi::LINEERR_INVALCALLHANDLE;
    // A disconnected call may still be dropped, and has to be: the drop is what hangs up the modem
    // and makes the call idle, ready for Deallocate.
    if (phase_ == CallPhase::kIdle) return tapi::LINEERR_INVALCALLSTATE;
    return Queue(Request::kDrop, call);
  }

  int32_t Deallocate(uint32_t call) override {
    std::lock_guard lk(mu_);
    if (call == 0 || call != call_) return tapi::LINEERR_INVALCALLHANDLE;
    if (phase_ != CallPhase::kIdle) return tapi::LINEERR_INVALCALLSTATE;
    // Frees the single call slot; from here the next RING can open a new call.
    call_ = 0;
    phase_ = CallPhase::kNone;
    return 0;
  }

  int32_t GetCallDataPort(uint32_t call, std::shared_ptr<CallDataPort>* port,
                          std::string* name) override {
    std::lock_guard lk(mu_);
    if (call == 0 || call != call_) return tapi::LINEERR_INVALCALLHANDLE;
    // The data port can be fetched in the connected phase alone. The caller shares ownership, so
    // its pointer stays valid when the line lets go of its own.
    if (phase_ != CallPhase::kConnected || !callEnd_) return tapi::LINEERR_INVALCALLSTATE;
    *port = callEnd_;
    *name = path_;
    return 0;
  }

  int32_t GetCallInfo(uint32_t call, LineCallInfo* info) override {
    std::lock_guard lk(mu_);
    if (call == 0 || call != call_) return tapi::LINEERR_INVALCALLHANDLE;
    info->mediaMode = tapi::LINEMEDIAMODE_DATAMODEM;
    // The rate is 0 and the text empty until CONNECT has been seen; they stay readable after the
    // call ends, until the next ring.
    info->rate = rate_;
    info->connectText = connectText_;
    return 0;
  }

  int32_t GetCallStatus(uint32_t call, LineCallStatus* st) override {
    std::lock_guard lk(mu_);
    if (call == 0 || call != call_) return tapi::LINEERR_INVALCALLHANDLE;
    st->callState = StateOf(phase_);
    st->callStateMode = 0;
    st->callPrivilege = tapi::LINECALLPRIVILEGE_OWNER;
    return 0;
  }

  int32_t Close() override {
    {
      std::lock_guard lk(mu_);
      if (!open_) return tapi::LINEERR_INVALLINEHANDLE;
      // The lock is released before the join, because the event thread needs it to see this flag
      // and finish.
      running_ = false;
    }
    // Ends the thread's wait at once instead of at its time-out.
    detail::WakeFd(wakeFd_);
    if (thread_.joinable()) thread_.join();
    // The event thread has hung up a call still up; what is left is the port.
    port_.SetDtr(false);
    port_.Close();
    std::lock_guard lk(mu_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    open_ = setUp_ = false;
    if (relayEnd_) relayEnd_->Close();
    relayEnd_.reset();
    callEnd_.reset();
    // The call is cleared without a message: a caller who closes the line gets no disconnected or
    // idle state for it.
    call_ = 0;
    phase_ = CallPhase::kNone;
    return 0;
  }

  int32_t Shutdown() override {
    bool open;
    {
      std::lock_guard lk(mu_);
      // Copied so that the lock is free again: Close takes the same non-recursive mutex.
      open = open_;
    }
    if (open) Close();
    std::lock_guard lk(mu_);
    callback_ = nullptr;
    initialized_ = false;
    return 0;
  }

 private:
  static uint32_t StateOf(CallPhase p) {
    switch (p) {
      case CallPhase::kOffering: return tapi::LINECALLSTATE_OFFERING;
      case CallPhase::kAnswering: return tapi::LINECALLSTATE_ACCEPTED;
      case CallPhase::kConnected: return tapi::LINECALLSTATE_CONNECTED;
      case CallPhase::kDisconnected: return tapi::LINECALLSTATE_DISCONNECTED;
      default: return tapi::LINECALLSTATE_IDLE;
    }
  }

  // Under mu_.
  int32_t Queue(Request::Kind kind, uint32_t call) {
    // The id stays within 31 bits so that it is positive as int32_t and cannot be taken for an
    // error code. When the counter wraps to 0, 1 is used, since 0 means plain success.
    const uint32_t id = ++requestIds_ & 0x7FFFFFFF;
    requests_.push_back({kind, call, id == 0 ? 1 : id});
    detail::WakeFd(wakeFd_);
    return static_cast<int32_t>(requests_.back().id);
  }

  // Messages go out after the lock is released, in the order they were made.
  void Post(uint32_t device, uint32_t message, uintptr_t p1, uintptr_t p2 = 0, uintptr_t p3 = 0) {
    // The caller must hold mu_, which guards the outbox.
    outbox_.push_back({device, message, p1, p2, p3});
  }

  void Deliver() {
    // The event thread alone calls this, so messages keep their order. The callback is copied with
    // them and then runs unlocked, free to call back into this object.
    std::vector<Message> out;
    LineCallback cb;
    {
      std::lock_guard lk(mu_);
      out.swap(outbox_);
      cb = callback_;
    }
    if (!cb) return;
    for (const Message& m : out) cb(m.device, m.message, 1, m.p1, m.p2, m.p3);
  }

  // Under mu_: the current call ends (disconnected; idle follows its drop).
  void Disconnect(uint32_t mode) {
    // The first reason wins: a call that has already ended gets no second disconnected message.
    if (call_ == 0 || phase_ == CallPhase::kDisconnected || phase_ == CallPhase::kIdle) return;
    phase_ = CallPhase::kDisconnected;
    if (relayEnd_) relayEnd_->Close();
    relayEnd_.reset();
    Post(call_, tapi::LINE_CALLSTATE, tapi::LINECALLSTATE_DISCONNECTED, mode);
  }

  // Under mu_: the call is idle (after a drop or an end before an answer).
  void GoIdle() {
    if (call_ == 0 || phase_ == CallPhase::kIdle) return;
    if (relayEnd_) relayEnd_->Close();
    relayEnd_.reset();
    // The line lets go of the caller's end here, not at the disconnect. call_ stays set, so the
    // handle is valid until Deallocate.
    callEnd_.reset();
    phase_ = CallPhase::kIdle;
    Post(call_, tapi::LINE_CALLSTATE, tapi::LINECALLSTATE_IDLE, 0);
  }

  void HandleResult(const std::string& line) {
    std::lock_guard lk(mu_);
    if (line == "RING") {
      // A ring while an earlier call still holds the slot, even an idle one, opens nothing.
      if (call_ == 0) {
        call_ = nextCall_++;
        // Handle 0 means no call, so the counter skips it when it wraps.
        if (nextCall_ == 0) nextCall_ = 1;
        callConnected_ = false;
        phase_ = CallPhase::kOffering;
        rings_ = 1;
        rate_ = 0;
        connectText_.clear();
        lastRing_ = Clock::now();
        Post(call_, tapi::LINE_CALLSTATE, tapi::LINECALLSTATE_OFFERING, 0,
             tapi::LINECALLPRIVILEGE_OWNER);
        Post(device_, tapi::LINE_LINEDEVSTATE, tapi::LINEDEVSTATE_RINGING, 1, rings_);
      } else if (phase_ == CallPhase::kOffering) {
        ++rings_;
        // Each further ring pushes back the moment at which the caller is taken to have given up.
        lastRing_ = Clock::now();
        Post(device_, tapi::LINE_LINEDEVSTATE, tapi::LINEDEVSTATE_RINGING, 1, rings_);
      }
      return;
    }
    if (line.rfind("CONNECT", 0) == 0) {
      // A connect that was not asked for, or that comes after the call was dropped, is ignored.
      if (phase_ != CallPhase::kAnswering) return;
      std::shared_ptr<CallDataPort> ours, theirs;
      if (!CallDataPort::MakePair(&ours, &theirs)) {
        Disconnect(tapi::LINEDISCONNECTMODE_UNAVAIL);
        return;
      }
      relayEnd_ = ours;
      // The pair is two ends of one channel: the event thread relays through relayEnd_, and
      // callEnd_ is kept for GetCallDataPort.
      callEnd_ = theirs;
      callConnected_ = true;
      connectText_ = line;
      rate_ = ConnectRate(line);
      phase_ = CallPhase::kConnected;
      Post(call_, tapi::LINE_CALLINFO, 0x8);  // the rate is known
      Post(call_, tapi::LINE_CALLSTATE, tapi::LINECALLSTATE_CONNECTED, 0);
      return;
    }
    // The results below can end a call only before it connects; afterwards the port carries data,
    // and the carrier signal shows the end.
    if (phase_ != CallPhase::kOffering && phase_ != CallPhase::kAnswering) return;
    if (line == "NO CARRIER" || line == "ERROR")
      Disconnect(tapi::LINEDISCONNECTMODE_NORMAL);
    else if (line == "BUSY")
      Disconnect(tapi::LINEDISCONNECTMODE_BUSY);
    else if (line == "NO ANSWER")
      Disconnect(tapi::LINEDISCONNECTMODE_NOANSWER);
  }

  // Hangs the modem up and sets it up again (the event thread).
  void HangUp(bool wasConnected) {
    // First the DTR drop, then the escape if a carrier may remain, then ATH0 and a full set-up, so
    // that the next call finds the modem in a known state. It sleeps and waits for replies, so it
    // must run without mu_.
    const ModemLineTimings t = Timings();
    port_.SetDtr(false);
    std::this_thread::sleep_for(milliseconds(t.dtrDropMs));
    port_.SetDtr(true);
    bool carrier = false;
    const int cr = port_.ReadCarrier(&carrier);
    // A modem that ignores DTR (or a line that cannot tell) still hears the
    // escape and the hang-up command.
    if (wasConnected && (cr != 0 || carrier)) {
      // The modem takes "+++" as an escape only with silence around it, so the pauses before and
      // after belong to the command.
      std::this_thread::sleep_for(milliseconds(t.guardMs));
      int err = 0;
      port_.Write("+++", kWriteMs, &err);
      std::this_thread::sleep_for(milliseconds(t.guardMs));
    }
    // Leftover call data would otherwise run into the replies to the commands below.
    reader_.Clear();
    // The result does not matter here: the set-up that follows decides whether the modem is
    // usable.
    Command(port_, reader_, "ATH0", t.probeMs);
    const bool ok = SetUpModem(port_, reader_, carrierSeconds_.load());
    std::lock_guard lk(mu_);
    setUp_ = ok;
  }

  void DeviceGone() {
    // Called for a hang-up or error of the port itself, not for the end of a call. The loop then
    // stops reading and tries to reopen the same path.
    port_.Close();
    reader_.Clear();
    std::lock_guard lk(mu_);
    setUp_ = false;
    gone_ = true;
    Disconnect(tapi::LINEDISCONNECTMODE_NORMAL);
  }

  void TryReopen() {
    std::string path;
    {
      std::lock_guard lk(mu_);
      path = path_;
    }
    if (OpenPort(port_, path) != 0) return;
    // The whole set-up is repeated, as a device that was unplugged may have lost its settings. On
    // failure gone_ stays true and the loop tries again later.
    if (!SetUpModem(port_, reader_, carrierSeconds_.load())) {
      port_.Close();
      return;
    }
    std::lock_guard lk(mu_);
    gone_ = false;
    setUp_ = true;
  }

  void ServeRequests() {
    std::deque<Request> todo;
    {
      std::lock_guard lk(mu_);
      // The queue is emptied in one go, so callers can add requests while these are served; the
      // new ones wait for the next pass.
      todo.swap(requests_);
    }
    for (const Request& r : todo) {
      if (r.kind == Request::kAnswer) {
        bool go;
        {
          std::lock_guard lk(mu_);
          // The call may have ended between Answer and now, and then no ATA may go out.
          go = r.call == call_ && phase_ == CallPhase::kAnswering && !gone_;
          // Set before the command is sent, so the time counts from the ATA and not from the
          // caller's request.
          answerDeadline_ = Clock::now() + milliseconds(AnswerWaitMs());
        }
        int err = 0;
        const bool sent = go && port_.Write("ATA\r", kWriteMs, &err) == 4;
        std::lock_guard lk(mu_);
        if (!sent && r.call == call_) Disconnect(tapi::LINEDISCONNECTMODE_UNAVAIL);
        Post(device_, tapi::LINE_REPLY, r.id, sent ? 0 : static_cast<uint32_t>(
                                                           tapi::LINEERR_OPERATIONFAILED));
        continue;
      }
      bool connected = false, known = false, gone = false;
      {
        std::lock_guard lk(mu_);
        // False for a call already idle or replaced. Of two queued drops, the second finds the
        // call idle, skips the hang-up and just gets its reply.
        known = r.call == call_ && phase_ != CallPhase::kIdle;
        connected = callConnected_;
        gone = gone_;
        if (known && phase_ != CallPhase::kDisconnected) {
          // Dropped from our side: the call ends at once.
          if (relayEnd_) relayEnd_->Close();
          relayEnd_.reset();
          phase_ = CallPhase::kDisconnected;
          Post(call_, tapi::LINE_CALLSTATE, tapi::LINECALLSTATE_DISCONNECTED,
               tapi::LINEDISCONNECTMODE_NORMAL);
        }
      }
      // The caller hears of the disconnect now, before the hang-up with its sleeps.
      Deliver();
      if (known && !gone) HangUp(connected);
      std::lock_guard lk(mu_);
      // Idle only after the modem is hung up, so the slot cannot be freed for a new ring while the
      // old call is still being cleared. The reply comes last.
      if (known && r.call == call_) GoIdle();
      Post(device_, tapi::LINE_REPLY, r.id, 0);
    }
  }

  uint32_t AnswerWaitMs() const {
    const int carrier = carrierSeconds_.load();
    // With the default of 60 seconds this gives 65,000 ms: 60,000 for the modem and 5,000 of
    // margin.
    return static_cast<uint32_t>(std::clamp(carrier, 1, 255)) * 1000u + kAnswerMarginMs;
  }

  // Bytes of the call from the modem to the packet layer and back.
  bool RelayFromModem(const std::shared_ptr<CallDataPort>& relay) {
    char buf[kRelayChunk];
    // Reads until the port is empty; false means the port failed, which the loop treats as a lost
    // device.
    for (;;) {
      int err = 0;
      const long n = port_.Read(buf, &err);
      if (n < 0) return false;
      if (n == 0) return true;
      relay->Write(std::span<const uint8_t>(reinterpret_cast<uint8_t*>(buf),
                                            static_cast<size_t>(n)),
                   kWriteMs, &err);
    }
  }

  void RelayToModem(const std::shared_ptr<CallDataPort>& relay) {
    uint8_t buf[kRelayChunk];
    int err = 0;
    // One chunk per pass, so a busy sender cannot hold up the other direction; the rest makes the
    // descriptor ready again on the next wait.
    const long n = relay->Read(buf, &err);
    if (n == 0) {
      // The packet layer has let go of the call: nothing more to relay.
      relay->Close();
      return;
    }
    if (n > 0) {
      port_.Write(std::string_view(reinterpret_cast<char*>(buf), static_cast<size_t>(n)),
                  kWriteMs, &err);
    }
  }

  void EventLoop() {
    auto lastCarrierLook = Clock::now();
    for (;;) {
      // Messages of the last pass go out before the requests, which may take seconds; the second
      // delivery sends what the requests produced.
      Deliver();
      ServeRequests();
      Deliver();
      const ModemLineTimings t = Timings();
      std::shared_ptr<CallDataPort> relay;
      bool gone;
      CallPhase phase;
      {
        std::lock_guard lk(mu_);
        if (!running_) break;
        // A non-null relay means data mode for this whole pass; null means the port is read as
        // result lines.
        relay = phase_ == CallPhase::kConnected ? relayEnd_ : nullptr;
        gone = gone_;
        phase = phase_;
      }
      if (gone) {
        // No device to read from: the wake-up alone, then a look for it.
        if (detail::PollOne(wakeFd_, POLLIN, detail::Deadline(t.reopenMs)) > 0)
          detail::DrainWakeFd(wakeFd_);
        TryReopen();
        continue;
      }
      // Rings set aside during a command were already read from the port and would not wake the
      // wait below, so they are handled first.
      if (!reader_.held.empty()) {
        std::vector<std::string> held;
        held.swap(reader_.held);
        for (const std::string& l : held) HandleResult(l);
        continue;
      }
      const int relayFd = relay ? relay->Descriptor() : -1;
      // The position gives the bit in `ready`: the wake descriptor is bit 1 and the relay, when
      // present, bit 2.
      std::vector<int> others = {wakeFd_};
      if (relayFd >= 0) others.push_back(relayFd);
      unsigned ready = 0;
      // The wait is bounded even when nothing happens, because the carrier, ring and answer
      // time-outs below are checked only after it.
      const SerialWait w = port_.WaitReadableWith(relay ? t.carrierPollMs : 200, others, &ready);
      if (ready & 1u) detail::DrainWakeFd(wakeFd_);
      if (w == SerialWait::kHangup || w == SerialWait::kError) {
        DeviceGone();
        continue;
      }
      if (w == SerialWait::kReadable) {
        if (relay) {
          if (!RelayFromModem(relay)) {
            DeviceGone();
            continue;
          }
        } else {
          std::vector<std::string> lines;
          const bool ok = reader_.Pump(port_, &lines);
          for (const std::string& l : lines) HandleResult(l);
          // Taken after the lines are handled, because handling CONNECT creates relayEnd_. Call
          // data read together with the CONNECT line is passed on here; without a relay it is
          // dropped.
          const std::string early = reader_.TakeData();
          std::shared_ptr<CallDataPort> now;
          {
            std::lock_guard lk(mu_);
            now = relayEnd_;
          }
          if (now && !early.empty()) {
            int err = 0;
            now->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(early.data()),
                                                early.size()),
                       kWriteMs, &err);
          }
          // Tested last, so that complete lines read before the failure still count.
          if (!ok) {
            DeviceGone();
            continue;
          }
        }
      }
      if (relay && (ready & 2u)) RelayToModem(relay);
      const auto now = Clock::now();
      std::lock_guard lk(mu_);
      // Both the phase at the start of the pass and the present one must be connected, so the
      // carrier is not judged in the pass in which CONNECT arrived.
      if (phase == CallPhase::kConnected && phase_ == CallPhase::kConnected &&
          now - lastCarrierLook >= milliseconds(t.carrierPollMs)) {
        lastCarrierLook = now;
        bool carrier = true;
        // A port that cannot report the carrier leaves the call up.
        if (port_.ReadCarrier(&carrier) == 0 && !carrier)
          Disconnect(tapi::LINEDISCONNECTMODE_NORMAL);
      }
      if (phase_ == CallPhase::kOffering && now - lastRing_ > milliseconds(t.ringGapMs)) {
        // The caller gave up before the answer.
        Disconnect(tapi::LINEDISCONNECTMODE_NORMAL);
        // The modem never went off the hook, so no hang-up is needed and the call is idle without
        // a drop.
        GoIdle();
      }
      // Catches a modem that gave no result at all. The call then stays disconnected until Drop,
      // which hangs the modem up.
      if (phase_ == CallPhase::kAnswering && now > answerDeadline_)
        Disconnect(tapi::LINEDISCONNECTMODE_NOANSWER);
    }
    // Stopping: a call still up is hung up.
    bool up;
    {
      std::lock_guard lk(mu_);
      up = call_ != 0 && phase_ != CallPhase::kIdle && !gone_;
    }
    // Passing true allows the escape even for an unanswered call; it is sent only if the carrier
    // is still up or cannot be read.
    if (up) HangUp(true);
  }

  std::mutex mu_;
  // Atomic because SetCarrierWait writes it without mu_ while the event thread reads it.
  std::atomic<int> carrierSeconds_{kDefaultCarrierSeconds};
  bool initialized_ = false;
  std::vector<std::string> devices_;
  LineCallback callback_;
  bool open_ = false;
  // Cleared by Close to stop the event thread; open_ stays true until that thread has ended.
  bool running_ = false;
  bool setUp_ = false;
  // The line is open but its device is not: the loop then only serves requests and tries to
  // reopen.
  bool gone_ = false;
  uint32_t device_ = 0;
  std::string path_;

  // The handle of the one call, or 0 for none.
  uint32_t call_ = 0;
  uint32_t nextCall_ = 0x100;
  CallPhase phase_ = CallPhase::kNone;
  uint32_t rings_ = 0;
  // Kept after the disconnect, because the later drop needs it to decide whether the modem may
  // need the escape.
  bool callConnected_ = false;  // the call reached data mode
  Clock::time_point lastRing_{};
  Clock::time_point answerDeadline_{};
  uint32_t rate_ = 0;
  std::string connectText_;
  std::shared_ptr<CallDataPort> relayEnd_;
  std::shared_ptr<CallDataPort> callEnd_;

  std::deque<Request> requests_;
  uint32_t requestIds_ = 0;
  // Filled under mu_ and emptied by Deliver.
  std::vector<Message> outbox_;

  // The event thread's own (and Open's and Close's, which run while it does
  // not).
  SerialPort port_;
  ResultReader reader_;
  // Makes the event thread's wait end early when a request is queued or the line closes.
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace

void SetModemLineTimingsForTesting(const ModemLineTimings& t) {
  std::lock_guard lk(F().mu);
  F().timings = t;
}

void SetModemLineFactoryForTesting(std::function<std::unique_ptr<ModemLine>()> factory) {
  std::lock_guard lk(F().mu);
  F().make = std::move(factory);
}

std::unique_ptr<ModemLine> NewModemLine() {
  std::function<std::unique_ptr<ModemLine>()> make;
  {
    std::lock_guard lk(F().mu);
    // Copied so that the factory runs without the lock and may itself change these settings.
    make = F().make;
  }
  if (make) return make();
  return std::make_unique<AtModemLine>();
}

}  // namespace plat
