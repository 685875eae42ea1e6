// The engine's calls up: what runtime/ (and capture/, for the lamps and the
// bank protocol) needs of the modules above it, without linking them.
//
// Each module that answers a call fills its group of hooks in its init and
// clears it in its close. A caller goes through the functions of namespace
// `hooks`; an empty hook does the safe default written beside it, so a call
// made before the module starts or after it stopped does nothing harmful:
//
//   group   filled by / cleared by            hooks
//   mux     InitMuxChannel / CloseMuxChannel  SendMuxMsg, AlarmCh2MuxCh,
//           (transaction/)                    ResetMux, GetBankProtocol
//   camera  bInitFG / bCloseFG (capture/)     PortToCamNbr, VideoStatusChanged
//   modem   InitModem / CloseModem            IsModemLineOK
//           (remotelink/, the modem line)
//
// The hooks are plain function pointers held atomically: a call may come
// from any thread while a module fills or clears its group; it then sees the
// old or the new pointer, never a torn one. The functions a module installs
// stay callable after its close (they then find their ports or tables gone).
#pragma once

#include <string_view>

struct MuxHooks {
  bool (*SendMuxMsg)(std::string_view command, int number) = nullptr;
  int (*AlarmCh2MuxCh)(int relay) = nullptr;
  void (*ResetMux)() = nullptr;
  int (*GetBankProtocol)() = nullptr;
};

struct CameraHooks {
  int (*PortToCamNbr)(int port) = nullptr;
  bool (*VideoStatusChanged)(int port, bool good) = nullptr;
};

struct ModemHooks {
  bool (*IsModemLineOK)() = nullptr;
};

// Installs a group (all of its members at once); {} clears it.
void SetMuxHooks(const MuxHooks& group);
void SetCameraHooks(const CameraHooks& group);
void SetModemHooks(const ModemHooks& group);
// Whether the modem line has filled its group (callers that must tell "no
// modem line module" from "modem line in order").
bool HasModemHooks();

namespace hooks {

// A command to the multiplexer port of the number; false (nothing sent)
// without multiplexers.
bool SendMuxMsg(std::string_view command, int number);
// The multiplexer channel of alarm relay 1..4; 0 (no relay output) without
// multiplexers.
int AlarmCh2MuxCh(int relay);
// Resets every multiplexer; nothing without multiplexers.
void ResetMux();
// The bank protocol in force; 1 before the multiplexer ports have read it.
int GetBankProtocol();
// The lowest camera number of a port; 0 (none) without the capture engine.
int PortToCamNbr(int port);
// Sets or clears the good bit of a port; false (no change) without the
// capture engine.
bool VideoStatusChanged(int port, bool good);
// Whether the modem line is in order; true without a modem line, as with
// the modem switched off.
bool IsModemLineOK();

}  // namespace hooks
