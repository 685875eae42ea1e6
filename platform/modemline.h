// The telephone line the recorder answers remote viewers on: the line and
// call operations of the telephony interface the recorder was designed
// around, with its numbers (messages, call states, error codes), over an
// AT-command data modem on a serial port.
//
// Devices. Line device n is the port host.ini [Modem] "Line n" names
// ("Line 0", "Line 1", ... up to the first missing key); a device whose
// modem answers "AT" with "OK" is a data modem, any other is listed without
// media modes.
//
// Opening takes the port (held by another opener: LINEERR_RESOURCEUNAVAIL)
// at [Modem] "Baud" (115200) with RTS/CTS, resets the modem with "ATZ" and
// sets it up with [Modem] "Init" ("ATE0V1Q0&C1&D2S0=0": no auto-answer, the
// recorder counts the rings) and "S7=" with the carrier wait (SetCarrierWait,
// 60 s unless set), which also bounds the wait for "CONNECT" after "ATA".
//
// Events. Every message reaches the callback given to Initialize on the
// line's own event thread, one at a time and in order: the first "RING" of
// a call offers it (LINE_CALLSTATE offering with the owner privilege, then
// LINE_LINEDEVSTATE ringing with count 1), every further "RING" rings with
// its count; no ring for 10 s before an answer ends the call (disconnected,
// idle). Answer sends "ATA" (only while the call is offered: a character
// sent during the handshake would abort it); "CONNECT ..." connects it;
// "NO CARRIER", "BUSY", "NO ANSWER", "ERROR" or no result within the
// carrier time-out disconnect it. A connected call's data port is one end of
// a stream pair that the event thread relays to the modem; carrier loss (DCD
// dropping, else the device hanging up) disconnects the call. Drop lowers
// DTR, sends the escape and "ATH0" while the carrier stays, then sets the
// modem up again; the call goes idle. A device that went away (a hang-up of
// the device itself, an unplugged modem) is opened again by its path.
//
// The line status reports whether the device is open and set up; it never
// talks to the modem, so it may be asked from any thread at any time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/calldata.h"

namespace plat {

namespace tapi {
// Messages.
inline constexpr uint32_t LINE_ADDRESSSTATE = 0;
inline constexpr uint32_t LINE_CALLINFO = 1;
inline constexpr uint32_t LINE_CALLSTATE = 2;
inline constexpr uint32_t LINE_CLOSE = 3;
inline constexpr uint32_t LINE_LINEDEVSTATE = 8;
inline constexpr uint32_t LINE_REPLY = 12;
inline constexpr uint32_t LINE_CREATE = 19;
// Call states.
inline constexpr uint32_t LINECALLSTATE_IDLE = 0x1;
inline constexpr uint32_t LINECALLSTATE_OFFERING = 0x2;
inline constexpr uint32_t LINECALLSTATE_ACCEPTED = 0x4;
inline constexpr uint32_t LINECALLSTATE_BUSY = 0x40;
inline constexpr uint32_t LINECALLSTATE_CONNECTED = 0x100;
inline constexpr uint32_t LINECALLSTATE_DISCONNECTED = 0x4000;
// Disconnect modes.
inline constexpr uint32_t LINEDISCONNECTMODE_NORMAL = 0x1;
inline constexpr uint32_t LINEDISCONNECTMODE_BUSY = 0x20;
inline constexpr uint32_t LINEDISCONNECTMODE_NOANSWER = 0x40;
inline constexpr uint32_t LINEDISCONNECTMODE_UNAVAIL = 0x800;
// Call privileges, device states, media modes, device status flags.
inline constexpr uint32_t LINECALLPRIVILEGE_OWNER = 0x4;
inline constexpr uint32_t LINEDEVSTATE_RINGING = 0x2;
inline constexpr uint32_t LINEDEVSTATE_REINIT = 0x40000;
inline constexpr uint32_t LINEDEVSTATE_ALL = 0x1FFFFFF;
inline constexpr uint32_t LINEMEDIAMODE_INTERACTIVEVOICE = 0x4;
inline constexpr uint32_t LINEMEDIAMODE_DATAMODEM = 0x10;
inline constexpr uint32_t LINEDEVSTATUSFLAGS_CONNECTED = 0x1;
inline constexpr uint32_t LINEDEVSTATUSFLAGS_INSERVICE = 0x4;
inline constexpr uint32_t kApiVersion20 = 0x20000;
// Error codes (negative as 32-bit results).
inline constexpr int32_t LINEERR_BADDEVICEID = static_cast<int32_t>(0x80000002u);
inline constexpr int32_t LINEERR_INCOMPATIBLEAPIVERSION = static_cast<int32_t>(0x8000000Cu);
inline constexpr int32_t LINEERR_INVALCALLHANDLE = static_cast<int32_t>(0x80000018u);
inline constexpr int32_t LINEERR_INVALCALLSTATE = static_cast<int32_t>(0x8000001Cu);
inline constexpr int32_t LINEERR_INVALLINEHANDLE = static_cast<int32_t>(0x8000002Bu);
inline constexpr int32_t LINEERR_INVALPARAM = static_cast<int32_t>(0x80000032u);
inline constexpr int32_t LINEERR_NODEVICE = static_cast<int32_t>(0x80000042u);
inline constexpr int32_t LINEERR_NOMEM = static_cast<int32_t>(0x80000044u);
inline constexpr int32_t LINEERR_OPERATIONFAILED = static_cast<int32_t>(0x80000048u);
inline constexpr int32_t LINEERR_OPERATIONUNAVAIL = static_cast<int32_t>(0x80000049u);
inline constexpr int32_t LINEERR_RESOURCEUNAVAIL = static_cast<int32_t>(0x8000004Bu);
inline constexpr int32_t LINEERR_UNINITIALIZED = static_cast<int32_t>(0x80000050u);
}  // namespace tapi

// A callback message: device, message, callback instance, three parameters.
using LineCallback = std::function<void(uint32_t device, uint32_t message, uint32_t instance,
                                        uintptr_t param1, uintptr_t param2, uintptr_t param3)>;

struct LineDevCaps {
  std::string lineName;
  uint32_t mediaModes = 0;
};

struct LineCallInfo {
  uint32_t mediaMode = 0;
  uint32_t rate = 0;  // bits per second of the connection, 0 before it
  std::string connectText;  // the modem's CONNECT line
};

struct LineCallStatus {
  uint32_t callState = 0;
  uint32_t callStateMode = 0;
  uint32_t callPrivilege = 0;
};

struct LineDevStatus {
  uint32_t numActiveCalls = 0;
  uint32_t devStatusFlags = 0;
};

// One telephony session with its lines. Request functions return 0 (or a
// positive request id for the asynchronous ones, whose outcome comes as
// LINE_REPLY) or a LINEERR_ code. Only one line is opened at a time.
class ModemLine {
 public:
  virtual ~ModemLine() = default;
  virtual int32_t Initialize(LineCallback callback, const std::string& appName,
                             uint32_t* numDevs) = 0;
  virtual int32_t NegotiateApiVersion(uint32_t device, uint32_t version) = 0;
  virtual int32_t GetDevCaps(uint32_t device, LineDevCaps* caps) = 0;
  // The seconds the modem waits for carrier after an answer (before Open).
  virtual void SetCarrierWait(int /*seconds*/) {}
  virtual int32_t Open(uint32_t device, uint32_t instance, uint32_t mediaModes) = 0;
  virtual int32_t SetStatusMessages(uint32_t lineStates, uint32_t addressStates) = 0;
  virtual int32_t GetDevStatus(LineDevStatus* status) = 0;
  virtual int32_t Answer(uint32_t call) = 0;
  virtual int32_t Drop(uint32_t call) = 0;
  virtual int32_t Deallocate(uint32_t call) = 0;
  // The "comm/datamodem" identifier of a connected call: its data port and
  // the device's name.
  virtual int32_t GetCallDataPort(uint32_t call, std::shared_ptr<CallDataPort>* port,
                                  std::string* deviceName) = 0;
  virtual int32_t GetCallInfo(uint32_t call, LineCallInfo* info) = 0;
  virtual int32_t GetCallStatus(uint32_t call, LineCallStatus* status) = 0;
  virtual int32_t Close() = 0;
  // Ends the session: the line closed, the event thread joined. No callback
  // runs after it has returned.
  virtual int32_t Shutdown() = 0;
};

// The modem's result lines as they come in command mode, in chunks of any
// size: lines end at CR or LF, empty ones are skipped, one longer than 80
// characters is line noise and dropped. After a "CONNECT" line the rest of
// its chunk is the call's first data, and reading lines stops until it is
// taken.
class ModemResults {
 public:
  void Feed(std::string_view bytes, std::vector<std::string>* lines);
  bool HasData() const { return stopped_; }
  std::string TakeData();
  void Clear();

 private:
  std::string partial_;
  bool overlong_ = false;
  std::string data_;
  bool stopped_ = false;
};

// The rate of a "CONNECT 33600..." line; 0 when it names none.
uint32_t ConnectRate(std::string_view connectLine);

// Timings of the AT modem line; tests shorten them.
struct ModemLineTimings {
  uint32_t probeMs = 1000;      // wait for "OK" to a probe or a set-up command
  uint32_t ringGapMs = 10000;   // no ring for this long before an answer ends a call
  uint32_t guardMs = 1000;      // escape guard time before and after "+++"
  uint32_t dtrDropMs = 500;     // DTR held low on a drop
  uint32_t carrierPollMs = 250;  // DCD looked at this often during a call
  uint32_t reopenMs = 2000;     // a device that went away is looked for again this often
};
void SetModemLineTimingsForTesting(const ModemLineTimings& t);

// A new telephony session over the AT modems of host.ini.
std::unique_ptr<ModemLine> NewModemLine();
// Tests put a line of their own in place of the AT modems; {} restores them.
void SetModemLineFactoryForTesting(std::function<std::unique_ptr<ModemLine>()> factory);

}  // namespace plat
