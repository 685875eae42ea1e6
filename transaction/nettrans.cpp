/*
 * Takes captured Ethernet frames from a local pipe, finds the configured device each one is
 * addressed to, filters it by that device's type and passes the data on to be decoded and answered
 * with a picture request. InitNetTrans loads the device table, starts the pipe server thread and
 * may then start the capture program. The server hands an accepted client to a reader thread,
 * which takes its frames through ProcessNetFrame, CheckMsgFormat, ProcNetMsg and ProcessNetMsg.
 * The table must be loaded before the threads run, because they read it without a lock; MACs and
 * last transactions change later and are guarded. CloseNetTrans stops the server before the
 * readers, so that no reader starts behind its back.
 */
#include "transaction/nettrans.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "capture/imagecontrol.h"
#include "common/mainini.h"
#include "imagestore/ovinfile.h"
#include "platform/clock.h"
#include "platform/hostini.h"
#include "platform/paths.h"
#include "platform/pipe.h"
#include "platform/profile.h"
#include "platform/spawn.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "runtime/debugview.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"
#include "transaction/atmcfg.h"
#include "transaction/ovincomm.h"

namespace {

constexpr char kDefaultLayoutFile[] = "C:\\BANKOVIN_NT\\BasicTeller.CFG";
constexpr char kDefaultCaptureProgram[] = "PacketTap";
// ValidUnit holds units to 1..38 before they index PastNetTrans, whose place 0 stays unused.
constexpr int kUnitMax = 38;
constexpr size_t kConditionMax = 20;
// A "!" condition is read a second time at this length: with separators a byte takes three
// characters, so the 20 of a plain condition would hold just six whole bytes.
constexpr size_t kConditionHexText = 127;
constexpr size_t kAddressTextMax = 20;
constexpr size_t kSeqStrMax = 20;
constexpr size_t kFilterStringMax = 255;
// Ethernet header 14, IPv4 header 20 and TCP header 20 bytes, the last two without options. The
// fixed offsets 30 (destination address), 34 and 36 (ports) used below rest on the same layout.
constexpr size_t kPayloadAt = 54;
// Where the data of a type 2 frame begins; the other types start at kPayloadAt.
constexpr size_t kLinkConvAt = 16;
// Both the number of reader slots and the client limit given to the pipe, so the two cannot drift
// apart.
constexpr int kReaders = 2;
constexpr int kPipeErrorsMax = 6;
constexpr uint32_t kPipeErrorPauseMs = 1000;
// Longest time InitNetTrans waits for the pipe to exist before it starts the capture program,
// which is to connect to it.
constexpr uint32_t kServerStartWaitMs = 200;
// A client that sends nothing for this long is dropped; the capture program
// sends an empty message while its network is quiet.
constexpr uint32_t kClientIdleMs = 60000;
constexpr uint32_t kCaptureStopGraceMs = 1000;

// Searched for in the payload when a Teller Printer device has Process 1; kZplrHeader2 serves
// Process 2. The position just past the match travels on as the header offset.
const uint8_t kZplrHeader1[] = {0x04, 0x00, 0x46, 0x03};
constexpr std::string_view kZplrHeader2 = "ZPLR|";

// The last transaction of a unit. ProcessNetTellerMsg takes a message as a repeat when both fields
// are equal.
struct TransAct {
  uint32_t Teller = 0;
  uint32_t Sequence = 0;
};

// One reader of a pipe client.
struct ReaderSlot {
  // Start refuses while the previous reader is still in its thread; NetPipeDriver relies on that
  // to find a free slot.
  plat::Worker worker;
  std::shared_ptr<plat::PipeConnection> conn;  // written by the server thread only
};

// The monitor's state block.
struct NetTransState {
  // Written by LoadNetDevices before any thread runs; read-only afterwards.
  std::array<mon_dev, kMonDevices> dev;
  // Devices with a type and at least one valid address. ProcessNetFrame compares it with the
  // number of known MACs to see whether an address search can still find anything.
  int NbrActiveDevices = 0;

  // Guards the MACs (configured and learnt) and PastNetTrans.
  std::mutex lock;
  // Kept apart from mon_dev::Mac because MACs are learnt while the readers run: dev stays
  // read-only, and the configured value remains there for ResetNetTransForTesting.
  std::array<std::array<uint8_t, 6>, kMonDevices> mac{};
  std::array<bool, kMonDevices> macKnown{};
  std::array<TransAct, kUnitMax + 1> PastNetTrans{};  // units 1..38

  // Frames that passed CheckMsgFormat, by device, whatever the decoder made of them.
  std::array<std::atomic<int32_t>, kMonDevices> Events{};
  std::atomic<int> runningSeq{0};  // type 5: 1..9999

  plat::Worker server;
  plat::PipeServer pipe;
  // Set by the server thread once its attempts to create the pipe are over, successful or not, so
  // InitNetTrans does not sit out its wait after a failure.
  plat::Event serverReady{true, false};
  // Wakes the server when it waits because both readers are busy.
  plat::Event readerEnded{false, false};
  std::array<ReaderSlot, kReaders> readers;
  std::atomic<int> readersRunning{0};
  // Limits the log to one line about oversized frames per start; InitNetTrans clears it.
  std::atomic<bool> oversizeLogged{false};

  std::mutex captureLock;
  // 0 when no capture program has been started or the last start failed. Guarded by captureLock.
  pid_t capturePid = 0;
};

NetTransState& S() {
  static NetTransState state;
  return state;
}

bool ValidDevice(int d) { return d >= 0 && d < kMonDevices; }
bool ValidUnit(int unit) { return unit >= 1 && unit <= kUnitMax; }
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// Needs a character that IsHex accepts; 'b' becomes 'B' - 'A' + 10 = 11.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return plat::ToUpperAscii(c) - 'A' + 10;
}

std::string IniString(const std::string& key, const char* def, size_t max,
                      std::string_view section = "TCPIP", std::string_view file = kIni) {
  return plat::Truncate(GetPrivateProfileString(section, key, def, file), max);
}
int IniInt(const std::string& key, int def, std::string_view section = "TCPIP",
           std::string_view file = kIni) {
  return GetPrivateProfileInt(section, key, def, file);
}

std::string IpText(const std::array<uint8_t, 4>& a) {
  return plat::Format("%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
}
std::string MacText(const std::array<uint8_t, 6>& m) {
  return plat::Format("%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// The port filter bytes of a port text ("0,87" -> 00 87).
void ReadPort(const std::string& text, uint8_t& msb, uint8_t& lsb) {
  // The zeros matter: a text with fewer than two bytes leaves the rest 0, and an empty text gives
  // 0,0, which PortPasses takes as no filter.
  uint8_t b[2] = {0, 0};
  Str2Hex(b, text, 2, false);
  msb = b[0];
  lsb = b[1];
}

// A port filter applies when either byte is set.
bool PortPasses(std::span<const uint8_t> frame, size_t at, uint8_t msb, uint8_t lsb) {
  // The bytes are hexadecimal and in network order: "0,87" gives 00 87, which is port 0x0087 =
  // 135, not 87. With a filter set, a frame too short to hold the port fails.
  if (msb == 0 && lsb == 0) return true;
  return frame.size() >= at + 2 && frame[at] == msb && frame[at + 1] == lsb;
}

// The Linux path of the Teller Printer layout file, below the site root;
// nullopt when the name leads anywhere else (then every key has its default).
std::optional<std::string> LayoutFilePath(const std::string& name) {
  std::string root;
  // A name with a drive is confined to that drive's root, a relative one to the current directory;
  // without either root there is no path.
  if (name.size() >= 3 && name[1] == ':' && (name[2] == '\\' || name[2] == '/'))
    root = name.substr(0, 3);
  else if (const auto cwd = plat::ToWindowsPath(plat::ToHostPath(".")))
    root = *cwd;
  else
    return std::nullopt;
  const plat::ConfinedPath p = plat::ResolveConfined(root, name, true);
  if (p.error != plat::ConfineError::kNone) return std::nullopt;
  return p.hostPath;
}

// The conditions of a device, with their ignore-case flags (cleared for an
// EBCDIC device).
void ReadConditions(mon_dev& d, const std::string& key1, const std::string& key2,
                    const std::string& case1, const std::string& case2,
                    const std::string& both, std::string_view file) {
  // The EBCDIC flag must already be in d.Flags when this is called, since it decides how the
  // condition texts are converted. Both callers read "Use EBCDIC" first.
  const bool ebcdic = (d.Flags & kDevEbcdic) != 0;
  // The same key is read twice: the short text serves a plain condition, the long one a "!"
  // condition given in hexadecimal.
  d.Cond1 = ConditionBytes(IniString(key1, "", kConditionMax, "TCPIP", file),
                           IniString(key1, "", kConditionHexText, "TCPIP", file), ebcdic);
  d.Cond2 = ConditionBytes(IniString(key2, "", kConditionMax, "TCPIP", file),
                           IniString(key2, "", kConditionHexText, "TCPIP", file), ebcdic);
  if (IniInt(case1, 0, "TCPIP", file) != 0) d.Flags |= kDevCond1NoCase;
  if (IniInt(case2, 0, "TCPIP", file) != 0) d.Flags |= kDevCond2NoCase;
  if (IniInt(both, 0, "TCPIP", file) != 0) d.Flags |= kDevBothConditions;
  if (ebcdic) d.Flags &= static_cast<uint16_t>(~(kDevCond1NoCase | kDevCond2NoCase));
}

void ReadTellerLayout(mon_dev& d) {
  const std::string name = IniString("Teller TCPIP Cfg File", kDefaultLayoutFile, 255);
  const std::optional<std::string> path = LayoutFilePath(name);
  if (!path) {
    LogAppError(plat::Format("Nettrans: Teller layout file %s is not below the site", name.c_str()),
                3);
  }
  // A refused name reads every key's default, as a missing file does.
  const std::string file = path ? *path : std::string();
  // With no usable file these two lambdas answer from the defaults, so the reads below need no
  // test of their own.
  auto str = [&](const char* key, const char* def, size_t max) {
    return file.empty() ? plat::Truncate(def, max) : IniString(key, def, max, "TCPIP", file);
  };
  auto num = [&](const char* key) { return file.empty() ? 0 : IniInt(key, 0, "TCPIP", file); };
  // The default applies without a layout file too: such a device accepts frames to port 135 and no
  // other when Process is neither 1 nor 2.
  ReadPort(str("TCPIP Dest Port", "0,87", 20), d.PortMSB, d.PortLSB);
  ReadPort(str("TCPIP Src Port", "0,0", 20), d.SrcPortMSB, d.SrcPortLSB);
  if (num("Use EBCDIC") != 0) d.Flags |= kDevEbcdic;
  if (num("Printable") != 0) d.Flags |= kDevPrintable;
  // Skipped for a refused name. Both conditions then stay empty, which ConditionsPass lets
  // through.
  if (!file.empty())
    ReadConditions(d, "Condition 1 String", "Condition 2 String", "Condition 1 Ignore Case",
                   "Condition 2 Ignore Case", "Both Conditions", file);
  d.SeqStr = str("Seq Str", "", kSeqStrMax);
  d.SeqLoc = num("Seq Loc");
  d.SeqLen = num("Seq Len");
  d.TextLoc = num("Text Loc");
  d.Teller = num("Teller Loc");
  d.TellerLen = num("Teller Len");
  d.Branch = num("Branch");
  // Measured against the payload when Process is 2, but against the whole frame, headers included,
  // when it is neither 1 nor 2.
  d.MinLen = num("Min Len");
  // Counted from the start of the frame, whereas the text, sequence and teller locations count
  // from the data handed to the decoder.
  d.NbrLoc = num("Required Number Loc");
  d.MinDigits = num("Min Nbr Digits");
  d.MaxDigits = num("Max Nbr Digits");
  d.Process = num("Process");
}

// Reads a type 5 device. Its layout lies in the main ini under keys with the device number, such
// as "Device 3 Seq Loc", not in a layout file of its own.
void ReadTransactionData(mon_dev& d, int n) {
  auto key = [n](const char* what) { return plat::Format("Device %d %s", n, what); };
  ReadPort(IniString(key("TCPIP Port"), "", 20), d.PortMSB, d.PortLSB);
  if (IniInt(key("Use EBCDIC"), 0) != 0) d.Flags |= kDevEbcdic;
  ReadConditions(d, key("Condition 1 String"), key("Condition 2 String"),
                 key("Condition 1 Ignore Case"), key("Condition 2 Ignore Case"),
                 key("Both Conditions"), kIni);
  d.SeqLoc = IniInt(key("Seq Loc"), 0);
  d.SeqLen = IniInt(key("Seq Len"), 0);
  d.TextLoc = IniInt(key("Text Loc"), 0);
  d.Teller = IniInt(key("Teller Loc"), 0);
  d.Branch = IniInt(key("Branch"), 0);
}

// The condition test on the payload.
bool ConditionsPass(const mon_dev& d, std::string_view payload) {
  // An empty condition counts as not found. So "Both Conditions" with one text missing rejects the
  // frame, while without that flag two empty conditions accept it and otherwise one match is
  // enough.
  const bool found1 =
      !d.Cond1.empty() && StrExist(payload, d.Cond1, (d.Flags & kDevCond1NoCase) != 0);
  const bool found2 =
      !d.Cond2.empty() && StrExist(payload, d.Cond2, (d.Flags & kDevCond2NoCase) != 0);
  if (d.Flags & kDevBothConditions) return found1 && found2;
  if (d.Cond1.empty() && d.Cond2.empty()) return true;
  return found1 || found2;
}

// The required-number test of a Teller Printer frame.
bool RequiredNumberPasses(const mon_dev& d, std::span<const uint8_t> frame) {
  // Wants a run of digits at NbrLoc that is at least MinDigits long and shorter than MaxDigits.
  // With 4 and 8, a run of 4 to 7 digits passes: the first four must be digits, the first eight
  // must not all be. A location of 0 or less turns the test off.
  if (d.NbrLoc <= 0) return true;
  const int64_t len = static_cast<int64_t>(frame.size());
  // A frame with no byte beyond the minimum digits is not tested and passes. 64 bits keep the sum
  // from overflowing on huge settings.
  if (len <= int64_t{d.NbrLoc} + std::max<int64_t>(d.MinDigits, 0)) return true;
  const bool ebcdic = (d.Flags & kDevEbcdic) != 0;
  const size_t at = static_cast<size_t>(d.NbrLoc);
  // Bytes past the frame's end count as no digits.
  auto allDigits = [&](int32_t count) {
    // Must come before the pointer is formed and read, as IsDigitString knows no frame end.
    if (at + static_cast<size_t>(count) > frame.size()) return false;
    return IsDigitString(frame.data() + at, static_cast<size_t>(count), ebcdic);
  };
  if (d.MinDigits > 0 && !allDigits(d.MinDigits)) return false;
  if (d.MaxDigits > 0 && allDigits(d.MaxDigits)) return false;
  return true;
}

// Position just past the first occurrence of the header in the payload.
std::optional<size_t> FindHeader(std::span<const uint8_t> payload,
                                 std::span<const uint8_t> header) {
  // A 5-byte header found at position 10 gives 15. The first match counts; no match gives nullopt,
  // which makes CheckMsgFormat reject the frame.
  const auto it = std::search(payload.begin(), payload.end(), header.begin(), header.end());
  if (it == payload.end()) return std::nullopt;
  return static_cast<size_t>(it - payload.begin()) + header.size();
}

// A view, not a copy: it is valid as long as the reader's frame buffer keeps this message.
std::string_view AsText(std::span<const uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Steps the running number without a lock, since both readers may ask at once. A failed exchange
// reloads cur and next is worked out again, so two callers do not take the same step. 0 and 9999
// are both followed by 1.
int AdvanceRunningSeq() {
  std::atomic<int>& seq = S().runningSeq;
  int cur = seq.load();
  int next;
  do {
    next = (cur < 1 || cur >= 9999) ? 1 : cur + 1;
  } while (!seq.compare_exchange_weak(cur, next));
  return next;
}

// The number at pos of the data, read to its end (or `len` characters when
// 1..11); EBCDIC digits for an EBCDIC device.
uint32_t NumberAt(std::string_view data, size_t pos, int32_t len, bool ebcdic) {
  // The position is held to the end of the data because substr throws beyond it; the field is then
  // empty.
  std::string_view field = data.substr(std::min(pos, data.size()));
  if (len >= 1 && len <= 11) field = field.substr(0, static_cast<size_t>(len));
  return ebcdic ? static_cast<uint32_t>(etoi(field)) : ReadTextNumber(field);
}

void ProcNetMsg(int d, std::span<const uint8_t> data, int32_t headerOffset) {
  const mon_dev& m = S().dev[static_cast<size_t>(d)];
  // The device's "Cfg Unit" goes in as n, and its CameraPort as the unit that pictures and counts
  // are filed under.
  const int result = ProcessNetMsg(m.SubUnit, m.CameraPort, m.Type, data, d, headerOffset);
  // Display comes after processing because it shows the result. It costs nothing more than this
  // test when switched off.
  if (!DispNetTraffic.load()) return;
  const std::string header =
      m.Type == 2 ? GetTcpipMonDevMacAddress(d) : IpText(m.Addr);
  DebugNetView(result, header, data.data(), data.size(), m.Type == 2);
}

// ---------------------------------------------------------------------------
// The pipe

void ReadNetData(plat::Worker& self, std::shared_ptr<plat::PipeConnection> conn) {
  NetTransState& st = S();
  st.readersRunning.fetch_add(1);
  // One buffer for the whole connection. A frame is processed to its end on this thread before the
  // next message overwrites it.
  std::array<uint8_t, kNetFrameMax> frame{};
  while (self.Running()) {
    const plat::PipeIo io = conn->ReadMessage(std::span<uint8_t>(frame), kClientIdleMs);
    // An oversized message costs that frame, not the connection.
    if (io.result == plat::PipeResult::kTruncated) {
      if (!st.oversizeLogged.exchange(true))
        LogAppError(plat::Format("Nettrans: Frame of %zu bytes dropped, more than %zu",
                                 io.fullSize, kNetFrameMax),
                    3);
      continue;
    }
    if (io.result != plat::PipeResult::kOk) break;  // closed, silent too long, or an error
    if (io.bytes == 0) continue;                     // the capturer's sign of life
    ProcessNetFrame(std::span<const uint8_t>(frame.data(), io.bytes));
  }
  // The order matters: the connection is closed and the count lowered before the event wakes the
  // server. The thread itself may still be finishing then, which the retry loop in NetPipeDriver
  // allows for.
  conn->Close();
  st.readersRunning.fetch_sub(1);
  st.readerEnded.Set();
}

// Logs a real failure of the pipe; false after the sixth in a row.
bool PipeFailure(plat::Worker& self, int& failures, const std::string& line) {
  LogAppError(line, 3);
  // Failures one to five pause a second each and let the caller try again; the sixth gives up at
  // once. The caller resets the count after a success.
  if (++failures >= kPipeErrorsMax) {
    LogAppError("Nettrans: To many pipe errors. Closing Pipe", 3);
    return false;
  }
  return self.WaitFor(kPipeErrorPauseMs);
}

void NetPipeDriver(plat::Worker& self) {
  NetTransState& st = S();
  int failures = 0;
  while (self.Running() && !st.pipe.IsOpen()) {
    // The pipe may be open already, in which case the loop is skipped. On failure the line shows
    // the system error, or the PipeResult number when there is none.
    const plat::PipeResult r = st.pipe.Create(kMonitorPipeName, kReaders);
    if (r == plat::PipeResult::kOk) break;
    if (!PipeFailure(self, failures,
                     plat::Format("Nettrans: Unable to create pipe ERR: %ld",
                                  static_cast<long>(st.pipe.SysError() ? st.pipe.SysError()
                                                                       : static_cast<int>(r)))))
      break;
  }
  // Must be reached on failure too, otherwise InitNetTrans would wait its full time.
  st.serverReady.Set();
  if (!st.pipe.IsOpen()) return;
  failures = 0;

  while (self.Running()) {
    auto conn = std::make_shared<plat::PipeConnection>();
    const plat::PipeResult r = st.pipe.Accept(*conn);
    // InitNetTrans registers pipe.Cancel() as this worker's waker, so that a stop can end a
    // blocking Accept.
    if (r == plat::PipeResult::kCancelled) break;
    // Not a failure, so it is neither logged nor counted. The time limit makes the loop look at
    // Running() again even if no reader ends.
    if (r == plat::PipeResult::kBusy) {
      // Both readers are busy: wait until one ends.
      self.Wait(st.readerEnded, kPipeErrorPauseMs);
      continue;
    }
    if (r != plat::PipeResult::kOk) {
      if (!PipeFailure(self, failures,
                       plat::Format("Nettrans: Unable to connect pipe ERR: %ld",
                                    static_cast<long>(st.pipe.SysError()))))
        break;
      continue;
    }
    failures = 0;
    const std::optional<plat::PipePeer> peer = conn->Peer();
    // Checked before a reader is started, so nothing a foreign client sends is processed. A client
    // whose user cannot be found out is refused as well and logged as user -1.
    if (!peer || !plat::IsOwnUser(*peer)) {
      LogAppError(plat::Format("Nettrans: Pipe client of user %ld refused",
                               peer ? static_cast<long>(peer->uid) : -1L),
                  3);
      conn->Close();
      continue;
    }
    // A reader that has just ended may still be leaving its thread: try
    // again for a moment.
    bool started = false;
    // At most 100 rounds of 10 ms, about one second, over both slots.
    for (int tries = 0; tries < 100 && !started && self.Running(); ++tries) {
      for (ReaderSlot& slot : st.readers) {
        // The lambda holds its own reference to the connection, which therefore lives until the
        // reader has finished, whatever becomes of the slot's copy.
        if (slot.worker.Start("ReadNetData",
                              [conn](plat::Worker& w) { ReadNetData(w, conn); })) {
          // Kept so that CloseNetTrans can shut the connection down under a blocked reader. It
          // replaces the finished connection of the slot's previous reader.
          slot.conn = conn;
          started = true;
          break;
        }
      }
      if (!started) self.WaitFor(10);
    }
    if (!started) {
      LogAppError("Nettrans: Unable to create thread ERR: 0", 3);
      conn->Close();
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Setting texts

size_t Str2Hex(uint8_t* out, std::string_view text, size_t count, bool requireBang) {
  // Reads up to count bytes of one or two hexadecimal digits and returns how many it wrote. "0,87"
  // gives 00 and 87: the 0 stops at the comma, the step of two passes over both, and 87 follows.
  // The rest of out is left untouched, so callers clear it first.
  size_t i = 0;
  if (requireBang && i < text.size() && text[i] == '!') ++i;
  size_t n = 0;
  while (i < text.size() && n < count) {
    int value = 0;
    for (size_t k = 0; k < 2 && i + k < text.size() && IsHex(text[i + k]); ++k)
      value = value * 16 + HexValue(text[i + k]);
    out[n++] = static_cast<uint8_t>(value);
    // Two places even after a single digit, whose separator is swallowed this way; further
    // separators are skipped below.
    i += 2;
    while (i < text.size()) {
      const char u = plat::ToUpperAscii(text[i]);
      if (u >= '0' && u <= 'F') break;
      ++i;
    }
  }
  return n;
}

// Turns a condition setting into the bytes to search for. Plain text is taken as it stands, "!!AB"
// means the text "!AB", and "!41,42" means the bytes 41 and 42.
std::string ConditionBytes(std::string_view text, std::string_view longText, bool ebcdic) {
  std::string out;
  if (text.size() >= 2 && text[0] == '!' && text[1] == '!') {
    out.assign(text.substr(1));
  } else if (!text.empty() && text[0] == '!') {
    uint8_t bytes[kConditionMax] = {};
    // Uses the long text, since the short one may be cut in the middle of the bytes.
    const size_t n = Str2Hex(bytes, longText, kConditionMax, true);
    out.assign(reinterpret_cast<const char*>(bytes), n);
    ebcdic = false;  // given as bytes
  } else {
    out.assign(text);
  }
  out = plat::Truncate(out, kConditionMax);
  // Plain text is converted to match the device's data; bytes given in hexadecimal are already
  // what the frame holds.
  if (ebcdic) AsciiStr2EbcdicStr(out);
  // A condition ends at its first zero byte: "!41,00,42" searches for 41 alone, and one that
  // begins with 00 becomes empty, that is, no condition.
  const size_t nul = out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  return out;
}

// Reads four decimal numbers with dots between them. Blanks before a number are allowed, and
// whatever follows the fourth is ignored. out changes on success only. tooLarge tells a number
// above 255, which LoadNetDevices logs, from a text that is no address, which it passes over
// silently.
bool ParseIpAddress(std::string_view text, std::array<uint8_t, 4>& out, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  size_t i = 0;
  std::array<uint8_t, 4> a{};
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint32_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // The cap keeps a long row of digits from wrapping round to a small, valid-looking value;
      // the largest intermediate value is 1000009.
      v = std::min<uint32_t>(v * 10 + static_cast<uint32_t>(text[i] - '0'), 100000);
      ++i;
    }
    if (v > 255) {
      if (tooLarge) *tooLarge = true;
      return false;
    }
    a[static_cast<size_t>(k)] = static_cast<uint8_t>(v);
  }
  out = a;
  return true;
}

// Works like ParseIpAddress with six hexadecimal numbers and colons. One digit is enough for a
// number; one above FF sets tooLarge.
bool ParseMacAddress(std::string_view text, std::array<int32_t, 6>& out, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  size_t i = 0;
  std::array<int32_t, 6> m{};
  for (int k = 0; k < 6; ++k) {
    if (k > 0) {
      if (i >= text.size() || text[i] != ':') return false;
      ++i;
    }
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || !IsHex(text[i])) return false;
    uint32_t v = 0;
    while (i < text.size() && IsHex(text[i])) {
      // Capped for the same reason as in ParseIpAddress: without it, enough digits would wrap
      // round in 32 bits.
      v = std::min<uint32_t>(v * 16 + static_cast<uint32_t>(HexValue(text[i])), 0x10000);
      ++i;
    }
    if (v > 0xFF) {
      if (tooLarge) *tooLarge = true;
      return false;
    }
    m[static_cast<size_t>(k)] = static_cast<int32_t>(v);
  }
  out = m;
  return true;
}

// A count of 0 gives true, so RequiredNumberPasses asks only for counts above 0. The caller
// answers for count bytes being readable.
bool IsDigitString(const uint8_t* bytes, size_t count, bool ebcdic) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = ebcdic ? Ebcdic2Ascii[bytes[i]] : bytes[i];
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Devices

void LoadNetDevices() {
  NetTransState& st = S();
  // Protects the MACs, but not the readers' unlocked use of dev: this must run while no reader
  // does.
  std::lock_guard lk(st.lock);
  st.NbrActiveDevices = 0;
  for (int i = 0; i < kMonDevices; ++i) {
    // Settings number the devices from 1, the table from 0: "Device 1" is index 0.
    const int n = i + 1;
    mon_dev d;
    // Clears what an earlier run counted and learnt, also for a device that is no longer
    // configured.
    st.Events[static_cast<size_t>(i)] = 0;
    st.macKnown[static_cast<size_t>(i)] = false;
    st.mac[static_cast<size_t>(i)] = {};
    d.Type = IniInt(plat::Format("Device %d Type", n), 0);
    if (d.Type != 0) {
      bool tooLarge = false;
      const std::string ipText = IniString(plat::Format("Device %d Address", n), "", kAddressTextMax);
      if (ParseIpAddress(ipText, d.Addr, &tooLarge)) d.Flags |= kDevIpKnown;
      // Tested apart from success: an empty or malformed address gives no log line.
      // ParseMacAddress clears the flag again before the MAC is judged.
      if (tooLarge)
        LogAppError(plat::Format("Nettrans: Device %d Address %s not valid", n, ipText.c_str()), 3);
      const std::string macText = IniString(plat::Format("Device %d MAC Address", n), "", 40);
      if (ParseMacAddress(macText, d.Mac, &tooLarge)) {
        d.Flags |= kDevMacKnown;
        for (size_t k = 0; k < 6; ++k)
          st.mac[static_cast<size_t>(i)][k] = static_cast<uint8_t>(d.Mac[k]);
        st.macKnown[static_cast<size_t>(i)] = true;
      }
      if (tooLarge)
        LogAppError(
            plat::Format("Nettrans: Device %d MAC Address %s not valid", n, macText.c_str()), 3);
      // With neither address no frame could be matched to the device, so it is switched off and
      // not counted as active. One address is enough.
      if ((d.Flags & (kDevIpKnown | kDevMacKnown)) == 0)
        d.Type = 0;
      else
        ++st.NbrActiveDevices;
      d.CameraPort = IniInt(plat::Format("Device %d Port", n), n - 1);
      d.SubUnit = IniInt(plat::Format("Device %d Cfg Unit", n), 1);
      if (d.Type == 1) ReadTellerLayout(d);
      if (d.Type == 5) ReadTransactionData(d, n);
      if (d.Type == 3)
        ReadPort(IniString(plat::Format("Device %d TCPIP Port", n), "", 20), d.PortMSB,
                 d.PortLSB);
    }
    st.dev[static_cast<size_t>(i)] = std::move(d);
  }
}

// An index out of range is moved to the nearest device, so the reference is valid for any
// argument: -1 gives device 0.
const mon_dev& MonDevice(int device) {
  return S().dev[static_cast<size_t>(std::clamp(device, 0, kMonDevices - 1))];
}

void ResetNetTransForTesting() {
  NetTransState& st = S();
  std::lock_guard lk(st.lock);
  st.PastNetTrans = {};
  for (auto& e : st.Events) e = 0;
  st.runningSeq = 0;
  // MACs return to the configured ones; a learnt MAC is forgotten and has to be learnt again from
  // a frame.
  for (int i = 0; i < kMonDevices; ++i) {
    const mon_dev& d = st.dev[static_cast<size_t>(i)];
    st.macKnown[static_cast<size_t>(i)] = (d.Flags & kDevMacKnown) != 0;
    for (size_t k = 0; k < 6; ++k)
      st.mac[static_cast<size_t>(i)][k] = static_cast<uint8_t>(d.Mac[k]);
  }
  st.oversizeLogged = false;
}

void SetNetRunningSeqForTesting(int value) { S().runningSeq = value; }

int GetTcpipMonDevEvents(int device) {
  return ValidDevice(device) ? S().Events[static_cast<size_t>(device)].load() : 0;
}

std::string GetTcpipMonDevMacAddress(int device) {
  if (!ValidDevice(device)) return {};
  NetTransState& st = S();
  // The MAC may have been learnt a moment ago by a reader. Before one is known the text shows six
  // zeros.
  std::lock_guard lk(st.lock);
  return MacText(st.mac[static_cast<size_t>(device)]);
}

std::string GetTcpipMonDevAddress(int device) {
  if (!ValidDevice(device)) return {};
  return IpText(S().dev[static_cast<size_t>(device)].Addr);
}

int GetTcpipMonDevType(int device) {
  return ValidDevice(device) ? S().dev[static_cast<size_t>(device)].Type : 0;
}

bool GetMonDevTransFields(int device, MonDevTransFields& f) {
  if (!ValidDevice(device)) return false;
  const mon_dev& d = S().dev[static_cast<size_t>(device)];
  // An unused device has no layout; the fields are left as the caller passed them.
  if (d.Type == 0) return false;
  f.TextLoc = d.TextLoc;
  f.SeqLoc = d.SeqLoc;
  f.SeqLen = d.SeqLen;
  f.TellerLoc = d.Teller;
  f.TellerLen = d.TellerLen;
  f.Branch = d.Branch;
  f.HeaderOffset = 0;  // travels with each frame
  f.Process = d.Process;
  f.SeqStr = d.SeqStr;
  return true;
}

int GetCfgCh(int device) {
  return ValidDevice(device) ? S().dev[static_cast<size_t>(device)].CameraPort : 0;
}

bool UnitUseEbcdic(int device) {
  return ValidDevice(device) && (S().dev[static_cast<size_t>(device)].Flags & kDevEbcdic) != 0;
}

// ---------------------------------------------------------------------------
// The frame path

void ProcessNetFrame(std::span<const uint8_t> frame) {
  NetTransState& st = S();
  int found = -1;
  {
    std::lock_guard lk(st.lock);
    // The first pass compares the frame's first six bytes, the destination MAC, with the known
    // ones. When it finds nothing, macSeen has counted the active devices whose MAC is known.
    int macSeen = 0;
    for (int i = 0; i < kMonDevices && found < 0; ++i) {
      const size_t k = static_cast<size_t>(i);
      if (st.dev[k].Type == 0 || !st.macKnown[k]) continue;
      ++macSeen;
      if (frame.size() >= 6 && std::equal(st.mac[k].begin(), st.mac[k].end(), frame.begin()))
        found = i;
    }
    // The address search runs only while some active device lacks a MAC: with three active and two
    // known, 2 < 3. It needs 34 bytes, as the destination address fills bytes 30 to 33.
    if (found < 0 && macSeen < st.NbrActiveDevices && frame.size() >= 34) {
      for (int i = 0; i < kMonDevices; ++i) {
        const size_t k = static_cast<size_t>(i);
        const mon_dev& d = st.dev[k];
        // A device with a known MAC is matched by that alone; its IP address is not considered
        // here.
        if (d.Type == 0 || (d.Flags & kDevIpKnown) == 0 || st.macKnown[k]) continue;
        if (!std::equal(d.Addr.begin(), d.Addr.end(), frame.begin() + 30)) continue;
        // UpdateMAC: the device is known by this MAC from now on.
        std::copy(frame.begin(), frame.begin() + 6, st.mac[k].begin());
        st.macKnown[k] = true;
        found = i;
        break;
      }
    }
  }
  // Called after the lock is released: the path below takes st.lock again, and std::mutex must not
  // be locked twice by one thread.
  if (found >= 0) CheckMsgFormat(frame, found);
}

bool CheckMsgFormat(std::span<const uint8_t> frame, int device) {
  if (!ValidDevice(device)) return false;
  NetTransState& st = S();
  const mon_dev& d = st.dev[static_cast<size_t>(device)];
  // Written before the tests, so the capture also shows frames that are then rejected.
  if (CaptureNetTraffic.load()) NetCaptureWrite(NetCaptureFrameText(device, frame));

  const size_t len = frame.size();
  // Empty for a frame that ends inside its headers, where subspan would be out of range.
  const std::span<const uint8_t> payload =
      len >= kPayloadAt ? frame.subspan(kPayloadAt) : std::span<const uint8_t>();
  size_t dataAt = kPayloadAt;
  int32_t headerOffset = 0;
  bool ok = false;
  // The case that accepts a frame also has to ensure that it reaches dataAt, because the subspan
  // below relies on it.
  switch (d.Type) {
    case 1:
      // Process 1 and 2 go by the header found in the payload and skip the port, condition and
      // number tests of the last branch.
      if (d.Process == 1) {
        if (len >= kPayloadAt && payload.size() >= 300) {
          const auto at = FindHeader(payload, kZplrHeader1);
          if (at) headerOffset = static_cast<int32_t>(*at);
          ok = at.has_value();
        }
      } else if (d.Process == 2) {
        if (len >= kPayloadAt && static_cast<int64_t>(payload.size()) >= int64_t{d.MinLen}) {
          const auto at = FindHeader(
              payload, std::span<const uint8_t>(
                           reinterpret_cast<const uint8_t*>(kZplrHeader2.data()), kZplrHeader2.size()));
          if (at) headerOffset = static_cast<int32_t>(*at);
          ok = at.has_value();
        }
      } else {
        // The length test must stay first: it guarantees the payload byte that the printable test
        // reads.
        ok = len >= kPayloadAt + 1 && PortPasses(frame, 34, d.SrcPortMSB, d.SrcPortLSB) &&
             PortPasses(frame, 36, d.PortMSB, d.PortLSB) &&
             (d.MinLen <= 0 || static_cast<int64_t>(len) >= d.MinLen) &&
             RequiredNumberPasses(d, frame) &&
             ((d.Flags & kDevPrintable) == 0 || frame[kPayloadAt] == 0x0A ||
              frame[kPayloadAt] == 0x0D || frame[kPayloadAt] == 0x1C ||
              frame[kPayloadAt] >= 0x20) &&
             ConditionsPass(d, AsText(payload));
      }
      break;
    case 2:
      // At least one byte must follow kLinkConvAt, which is below the 54 bytes the other types
      // need.
      ok = len > kLinkConvAt;
      dataAt = kLinkConvAt;
      break;
    case 3:
      // The 57 bytes make frame[56] readable; in the data passed on, that byte has index 2.
      ok = len >= 57 && PortPasses(frame, 36, d.PortMSB, d.PortLSB) && frame[56] == '4';
      break;
    case 4:
      ok = len >= 67;
      break;
    case 5:
      ok = len >= kPayloadAt + 1 && PortPasses(frame, 36, d.PortMSB, d.PortLSB) &&
           ConditionsPass(d, AsText(payload));
      break;
    default:
      break;
  }
  if (!ok) return false;
  ProcNetMsg(device, frame.subspan(dataAt), headerOffset);
  // Counted after processing and whatever its result, so the count says that frames arrive, not
  // that they were decoded.
  st.Events[static_cast<size_t>(device)].fetch_add(1);
  return true;
}

std::string NetCaptureFrameText(int device, std::span<const uint8_t> frame) {
  const mon_dev& d = MonDevice(device);
  const bool ebcdic = (d.Flags & kDevEbcdic) != 0;
  std::string out;
  // A line is 75 characters for 16 bytes, a little under five a byte; the 96 allow for the heading
  // and the last, padded line.
  out.reserve(frame.size() * 5 + 96);
  out += plat::Format("Unit %d  %ld   %d.%d.%d.%d\r\n", device,
                      static_cast<long>(static_cast<int32_t>(plat::GetTickCount())), d.Addr[0],
                      d.Addr[1], d.Addr[2], d.Addr[3]);
  // A length that is a multiple of 16 ends with a line that has an offset and no bytes: 32 bytes
  // give 0000, 0010 and 0020.
  for (size_t off = 0; off <= frame.size(); off += 16) {
    out += plat::Format("%04zX   ", off);
    for (size_t i = 0; i < 16; ++i) {
      // A short last line is padded, which keeps the text column in place.
      if (off + i < frame.size())
        out += plat::Format("%02X ", frame[off + i]);
      else
        out += "   ";
    }
    out += "  ";
    for (size_t i = 0; i < 16 && off + i < frame.size(); ++i) {
      const uint8_t b = frame[off + i];
      if (ebcdic) {
        // Converted; a byte without a printable character shows as '.', so
        // the dump keeps one line per 16 bytes.
        const uint8_t a = EBCDIC_2_ASCII(b);
        out += (a >= 0x20 && a <= 0x7E) ? static_cast<char>(a) : '.';
      } else {
        out += (b >= 0x20 && b <= 0x7A) ? static_cast<char>(b) : '.';
      }
    }
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

int ProcessNetMsg(int n, int unit, int type, std::span<const uint8_t> data, int device,
                  int32_t headerOffset) {
  // Types 1 and 5 find their layout by the device number, types 2 to 4 get n instead. The header
  // offset matters to type 1 alone, and an unknown type gives 0.
  switch (type) {
    case 1: return ProcessNetTellerMsg(device, unit, data, headerOffset);
    case 2: return ProcessNetAtmLinkCnvtMsg(n, unit, data);
    case 3: return ProcessNetAtmDBoldMsg(n, unit, data);
    case 4: return ProcessNetAtm911Msg(n, unit, data);
    case 5: return ProcessTransactionMsg(unit, data, device);
    default: return 0;
  }
}

int ProcessNetTellerMsg(int device, int unit, std::span<const uint8_t> data,
                        int32_t headerOffset) {
  uint32_t branch = 0, teller = 0, sequence = 0, account = 0;
  const int decoded =
      DecodeNetTellerMsg(device, AsText(data), branch, teller, sequence, account, headerOffset);
  if (!ValidUnit(unit)) return 0;
  if (decoded == kNetDecoded) {
    NetTransState& st = S();
    {
      // Comparison and update share one lock, so the same transaction arriving on both readers at
      // once is taken once.
      std::lock_guard lk(st.lock);
      TransAct& last = st.PastNetTrans[static_cast<size_t>(unit)];
      if (last.Teller == teller && last.Sequence == sequence) return 1;  // a repeat
      // Stored before the picture is requested: if the queue is full, a repeat of the message does
      // not ask again.
      last = {teller, sequence};
    }
    UpdateStatus(nullptr, kStatusUnitData, unit);
    if (!ReqPicture(unit, kPictTransaction, branch, teller, sequence, account, nullptr,
                    PPTrans.load()))
      LogAppError("Picture Queue Full. Net Transaction Lost.", 3);
    return 1;
  }
  // The message could not be decoded; with PNTrans set it still gets a picture, with zeros for the
  // transaction's numbers.
  if (PNTrans.load() != 0) {
    if (!ReqPicture(unit, kPictTransaction, 0, 0, 0, 0, nullptr, 1))
      LogAppError("Picture Queue Full. PNT Lost.", 3);
    return 1;
  }
  return 0;
}

int ProcessTransactionMsg(int unit, std::span<const uint8_t> data, int device) {
  unitTransCfg cfg;
  // Checked first, because the unit indexes PastNetTrans below.
  if (!ValidUnit(unit) || !GetTransCfg(device, cfg)) return 0;
  const bool ebcdic = UnitUseEbcdic(device);
  const std::string_view text = AsText(data);
  const int64_t length = static_cast<int64_t>(text.size());
  // Taken before the message's own number is looked at, so the running number also moves on for
  // messages that carry one or are given up below.
  const uint32_t running = static_cast<uint32_t>(AdvanceRunningSeq());
  // A location of 0 means no text is filed. The comparison with length keeps substr within the
  // data.
  if (cfg.TextLoc > 0 && cfg.TextLoc < length)
    UpdateTransDataFile(unit, text.substr(static_cast<size_t>(cfg.TextLoc)));

  NetTransState& st = S();
  uint32_t sequence = running;
  // Below 1 the message has no sequence field and the running number stands in. A field that reads
  // as less than 1 does the same, but a location beyond the data gives the message up.
  if (cfg.SeqLoc >= 1) {
    if (cfg.SeqLoc >= length) return 0;
    sequence = NumberAt(text, static_cast<size_t>(cfg.SeqLoc), cfg.SeqLen, ebcdic);
    if (static_cast<int32_t>(sequence) < 1) sequence = running;
  }
  {
    std::lock_guard lk(st.lock);
    st.PastNetTrans[static_cast<size_t>(unit)].Sequence = sequence;
  }
  uint32_t teller = 0;
  // The setting has three meanings: 1 or more is the location of the teller number, 0 means no
  // transaction, and a negative value is a fixed teller number, so -25 gives teller 25.
  if (cfg.Teller >= 1) {
    if (cfg.Teller >= length) return 0;
    teller = NumberAt(text, static_cast<size_t>(cfg.Teller), 0, ebcdic);
    if (static_cast<int32_t>(teller) < 1) return 0;
  } else if (cfg.Teller == 0) {
    return 0;
  } else {
    // Unsigned subtraction also holds for the lowest 32-bit value, which cannot be negated as a
    // signed number.
    teller = 0u - static_cast<uint32_t>(cfg.Teller);
  }
  {
    std::lock_guard lk(st.lock);
    st.PastNetTrans[static_cast<size_t>(unit)].Teller = teller;
  }
  UpdateStatus(nullptr, kStatusUnitData, unit);
  // There is no comparison with the last transaction as for type 1: a message that gets this far
  // asks for a picture even when its numbers are the same.
  if (!ReqPicture(unit, kPictTransaction, static_cast<uint32_t>(cfg.Branch), teller, sequence, 0,
                  nullptr, PPTrans.load()))
    LogAppError("Picture Queue Full. Net Transaction Lost.", 3);
  return 1;
}

// ---------------------------------------------------------------------------
// Start and stop

std::string NetCaptureFilter() {
  // Builds a capture filter from the configured addresses; learnt MACs are not needed, as their
  // devices are already covered by IP address. A device with both addresses adds two terms joined
  // by "or".
  std::string devices;
  for (const mon_dev& d : S().dev) {
    if (d.Type == 0) continue;
    auto add = [&](const std::string& term) {
      if (!devices.empty()) devices += " or ";
      devices += term;
    };
    if (d.Flags & kDevMacKnown)
      add(plat::Format("ether dst %02x:%02x:%02x:%02x:%02x:%02x", d.Mac[0], d.Mac[1], d.Mac[2],
                       d.Mac[3], d.Mac[4], d.Mac[5]));
    if (d.Flags & kDevIpKnown) add("dst host " + IpText(d.Addr));
  }
  std::string filter;
  // The terms T appear twice, as "(T) or (vlan and (T))": after "vlan" the offsets allow for the
  // tag, so the second half matches tagged frames.
  if (!devices.empty()) filter = "(" + devices + ") or (vlan and (" + devices + "))";
  const std::string user = IniString("Filter String", "", kFilterStringMax, "Lan Monitoring");
  // The user's filter goes first: "vlan" shifts the offsets of everything
  // written after it.
  if (!user.empty()) filter = filter.empty() ? user : "(" + user + ") and (" + filter + ")";
  return filter;
}

bool StartNetCapProcess(HWND /*window*/) {
  NetTransState& st = S();
  std::lock_guard lk(st.captureLock);
  // Makes a second call harmless: a program that is still running is kept.
  if (st.capturePid > 0 && plat::IsProgramRunning(st.capturePid)) return true;
  const std::string program =
      plat::GetHostSetting("Net Monitor", "Capture Program", kDefaultCaptureProgram);
  std::vector<std::string> args;
  const std::string replay = plat::GetHostSetting("Net Monitor", "Replay File", "");
  // A replay file takes the place of the network adapter. With neither set, no source is passed
  // and the choice is left to the program.
  if (!replay.empty()) {
    args = {"-r", replay};
  } else {
    const std::string adapter =
        IniString("Active Adapter Name", "", 255, "Lan Monitoring");
    if (!adapter.empty()) args = {"-i", adapter};
  }
  const std::string filter = NetCaptureFilter();
  if (!filter.empty()) {
    args.push_back("-f");
    args.push_back(filter);
  }
  const pid_t pid = plat::StartProgram(program, args);
  if (pid < 0) {
    LogAppError(plat::Format("Nettrans: Unable to start %s ERR: %ld", program.c_str(),
                             static_cast<long>(errno)),
                3);
    st.capturePid = 0;
    return false;
  }
  st.capturePid = pid;
  return true;
}

int NetCapProcessId() {
  NetTransState& st = S();
  std::lock_guard lk(st.captureLock);
  return (st.capturePid > 0 && plat::IsProgramRunning(st.capturePid)) ? st.capturePid : 0;
}

int NetReadersRunning() { return S().readersRunning.load(); }

bool InitNetTrans(HWND window) {
  NetTransState& st = S();
  CaptureNetTraffic = false;
  // Monitoring that is switched off counts as success, and nothing is started.
  if (GetPrivateProfileInt("Transaction", "TCPIP Events", 0, kIni) == 0) return true;
  if (GetPrivateProfileInt("OvinComm", "Capture Net", 0, kIni) != 0) {
    CaptureNetTraffic = true;
    NetDataHeader(true);
  }
  // Has to stay ahead of the server's start, since the table is read without a lock from then on.
  LoadNetDevices();
  st.oversizeLogged = false;
  // Clears the signal of an earlier start, which would otherwise end the wait below at once.
  st.serverReady.Reset();
  if (!st.server.Start("NetPipeDriver", [](plat::Worker& w) { NetPipeDriver(w); })) {
    LogAppError(plat::Format("Nettrans: Error %lX On Create NetPipeDriver Thread",
                             static_cast<unsigned long>(errno)),
                3);
    return false;
  }
  st.server.AddWaker([] { S().pipe.Cancel(); });
  // The result is not looked at: after the time limit the start goes on, pipe or no pipe.
  st.serverReady.Wait(kServerStartWaitMs);
  // With "Local Capture" 0 the pipe server waits for a client started by other means. If the
  // program cannot be started, false is returned but the server keeps running.
  if (GetPrivateProfileInt("Lan Monitoring", "Local Capture", 1, kIni) != 0)
    return StartNetCapProcess(window);
  return true;
}

void CloseNetTrans() {
  NetTransState& st = S();
  // First, because the server thread writes the slots' connections; once it has stopped, they can
  // be read here without a lock.
  if (st.server.Started()) st.server.Stop();
  st.pipe.Close();
  for (ReaderSlot& slot : st.readers) {
    // Comes before Stop so that a reader blocked in ReadMessage, which may wait up to 60 s, is
    // released.
    if (slot.conn) slot.conn->Shutdown();
    if (slot.worker.Started()) slot.worker.Stop(std::chrono::milliseconds(500));
    slot.conn.reset();
  }
  {
    std::lock_guard lk(st.captureLock);
    if (st.capturePid > 0) plat::StopProgram(st.capturePid, kCaptureStopGraceMs);
    st.capturePid = 0;
  }
  // Written last, when the readers have been told to stop, to close what NetDataHeader(true)
  // opened at the start.
  if (CaptureNetTraffic.load()) NetDataHeader(false);
}
