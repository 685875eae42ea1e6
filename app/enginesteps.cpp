// The engine modules that the windowed recorder's start and stop sequences
// call. A step left empty here has no module in the program yet; the
// sequence passes it in its place:
//   start 3   SetUpMenu            the operator menu's check marks and the
//                                  trace window (the main window's menus)
//   start 5-8 InitChildData, CreateCameraWindows, ResizeMainWindow,
//             RestoreDesktop       the camera windows and the saved layout
//   start 19  InitIllumCameras     the low-light counters
//   start 24  InitModem            the modem line
//   start 27  InitNetTrans         the network transaction monitor
//   stop 2    SaveDesktop          the saved layout
//   stop 4, 6 CloseNetTrans, CloseModem
//   stop 12   CloseLightLevel
//   stop 20-21 CloseAllCameraWindows, DestroyChildData
#include "app/mainproc.h"

#include "capture/alarms.h"
#include "capture/imagecontrol.h"
#include "capture/lobbycamera.h"
#include "capture/s617app.h"
#include "imagestore/availtimes.h"
#include "imagestore/ovinfile.h"
#include "remotelink/banklink.h"
#include "remotelink/bankpipe.h"
#include "remotelink/banktcpip.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"
#include "runtime/syssentinel.h"
#include "transaction/bankproto.h"
#include "transaction/ovincomm.h"

EngineSteps ProgramEngineSteps() {
  EngineSteps e;
  e.bInitFG = [](HWND w) { return bInitFG(nullptr, w); };
  e.InitRecovery = [](HWND w) { InitRecovery(w); };
  e.UpdateStatus = [](HWND w, int code) { UpdateStatus(w, code, 0); };
  e.LogVideoProblem = [](HWND w, int code) { LogVideoProblem(w, code, false); };
  e.UpdateAvailTimes = [](int code) { UpdateAvailTimes(code); };
  e.InitAlarms = [](HWND w) { InitAlarms(w); };
  e.NotifySysSentinel = [](HWND w, int code) { NotifySysSentinel(w, code); };
  e.InitMuxChannel = [](HWND w) { InitMuxChannel(w); };
  e.InitImageCapture = [](HWND w) { InitImageCapture(w); };
  e.InitLobbyCameras = [](HWND w) { InitLobbyCameras(w); };
  e.InitOvinFile = [] { InitOvinFile(); };
  e.InitTranData = [] { InitTranData(); };
  e.InitTCPIP = [](HWND w) { InitTCPIP(w); };
  e.InitPipe = [](HWND w) { InitPipe(w); };
  e.StartVideo = [] { StartVideo(); };

  e.ClosePipe = [] { ClosePipe(); };
  e.CloseTCPIP = [] { CloseTCPIP(); };
  e.CloseImageCapture = [] { CloseImageCapture(); };
  e.CloseLobbyCameras = [] { CloseLobbyCameras(); };
  e.CloseCriticalSection = [] { CloseCriticalSection(); };
  e.bCloseFG = [] { bCloseFG(); };
  e.CloseMuxChannel = [] { CloseMuxChannel(); };
  e.CloseOvinFile = [] { CloseOvinFile(); };
  e.CloseAlarms = [] { CloseAlarms(); };
  e.CloseRecovery = [](HWND w) { CloseRecovery(w); };
  e.NbrOfAttachedUsers = [] { return static_cast<int>(NbrOfAttachedUsers.load()); };
  return e;
}
