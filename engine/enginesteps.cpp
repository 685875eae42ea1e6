/*
 * Brings the engine up and down by calling a table of callables in a fixed order, written out as
 * straight-line code, not a loop. EngineModuleSteps binds the modules' functions into the table;
 * RunEngineStart and RunEngineStop call through it, and the order argument moves a few steps for
 * the service. Neither function reads the four name arrays, so a step moved, added or removed in
 * the code must be changed there by hand too. The two runs share ShutDownInProcess and the
 * SyncStart barrier, which a start closes and later opens and a stop closes again.
 */
#include "engine/enginesteps.h"

#include <utility>

#include "capture/alarms.h"
#include "capture/imagecontrol.h"
#include "capture/lightlevel.h"
#include "capture/lobbycamera.h"
#include "capture/s617app.h"
#include "common/hostflags.h"
#include "imagestore/availtimes.h"
#include "imagestore/ovinfile.h"
#include "remotelink/banklink.h"
#include "remotelink/bankpipe.h"
#include "remotelink/banktcpip.h"
#include "remotelink/modemlink.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"
#include "runtime/syssentinel.h"
#include "transaction/bankproto.h"
#include "transaction/nettrans.h"
#include "transaction/ovincomm.h"

// The extern declaration in the header gives these const arrays external linkage; without it they
// would be local to this translation unit. The length is part of the type in both places: a name
// removed without lowering it leaves a null pointer at the end. CaptureFailed is absent because it
// runs only when the start is abandoned.
const std::array<const char*, 26> kEngineStartOrder = {
    "bInitFG",          "SetUpMenu",           "InitChildData",      "CreateCameraWindows",
    "ResizeMainWindow", "RestoreDesktop",      "RunMinimized",       "InitRecovery",
    "UpdateStatus 0",   "LogVideoProblem -1",  "UpdateAvailTimes -1", "InitAlarms",
    "NotifySysSentinel 1", "InitMuxChannel",   "InitImageCapture",   "InitLobbyCameras",
    "InitIllumCameras", "InitOvinFile",        "InitTranData",       "InitTCPIP",
    "InitPipe",         "InitModem Bank OVIN", "NotifySysSentinel 5", "InitNetTrans",
    "StartUpTimer",     "StartVideo"};

const std::array<const char*, 20> kEngineStopOrder = {
    "SaveDesktop",       "NotifySysSentinel 2", "CloseNetTrans",    "ClosePipe",
    "CloseModem",        "CloseTCPIP",          "CloseImageCapture", "CloseLobbyCameras",
    "CloseCriticalSection", "bCloseFG",         "CloseLightLevel",  "CloseMuxChannel",
    "UpdateStatus 1",    "LogVideoProblem -2",  "UpdateAvailTimes -2", "CloseOvinFile",
    "CloseAlarms",       "CloseRecovery",       "CloseAllCameraWindows", "DestroyChildData"};

// The menu, camera window and desktop steps are absent here, yet RunEngineStart does not skip them
// for the service. A run matches this list only when the host leaves those members empty.
const std::array<const char*, 24> kServiceStartOrder = {
    "ChangeDirectory",  "InitRecovery",        "ReportDirectory",    "bInitFG",
    "VersionRecord",    "InitChildData",       "LogVideoProblem -1", "UpdateAvailTimes -1",
    "UpdateStatus 0",   "InitAlarms",          "NotifySysSentinel 1", "InitMuxChannel",
    "InitImageCapture", "InitLobbyCameras",    "InitIllumCameras",   "InitOvinFile",
    "InitTranData",     "InitTCPIP",           "InitPipe",           "InitModem Bank OVIN",
    "NotifySysSentinel 5", "InitNetTrans",     "StartUpTimer",       "StartVideo"};

const std::array<const char*, 18> kServiceStopOrder = {
    "NotifySysSentinel 2", "CloseNetTrans",    "ClosePipe",          "CloseModem",
    "CloseTCPIP",       "CloseImageCapture",   "CloseLobbyCameras",  "CloseCriticalSection",
    "bCloseFG",         "CloseLightLevel",     "CloseMuxChannel",    "UpdateStatus 1",
    "CloseAlarms",      "LogVideoProblem -2",  "UpdateAvailTimes -2", "CloseRecovery",
    "CloseOvinFile",    "DestroyChildData"};

namespace {

// Runs a step when it is in the table.
template <typename F, typename... Args>
void Step(const F& f, Args&&... args) {
  // Calling an empty std::function throws std::bad_function_call, hence the test. The step's
  // result is dropped, so the two steps whose answer matters, bInitFG and InitNetTrans, are called
  // directly in RunEngineStart.
  if (f) f(std::forward<Args>(args)...);
}

}  // namespace

// Each lambda fits a module function to its member's signature and fixes the arguments the
// sequence does not vary, such as the final 0 of UpdateStatus. Members not assigned here stay
// empty until the host fills them.
EngineSteps EngineModuleSteps() {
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
  e.InitIllumCameras = [] { InitIllumCameras(); };
  e.InitOvinFile = [] { InitOvinFile(); };
  e.InitTranData = [] { InitTranData(); };
  e.InitTCPIP = [](HWND w) { InitTCPIP(w); };
  e.InitPipe = [](HWND w) { InitPipe(w); };
  e.InitModem = [](HWND w, const char* name) { InitModem(w, nullptr, name); };
  e.InitNetTrans = [](HWND w) { return InitNetTrans(w); };
  e.StartVideo = [] { StartVideo(); };

  e.CloseNetTrans = [] { CloseNetTrans(); };
  e.ClosePipe = [] { ClosePipe(); };
  e.CloseModem = [] { CloseModem(); };
  e.CloseTCPIP = [] { CloseTCPIP(); };
  e.CloseImageCapture = [] { CloseImageCapture(); };
  e.CloseLobbyCameras = [] { CloseLobbyCameras(); };
  e.CloseCriticalSection = [] { CloseCriticalSection(); };
  e.bCloseFG = [] { bCloseFG(); };
  e.CloseLightLevel = [] { CloseLightLevel(); };
  e.CloseMuxChannel = [] { CloseMuxChannel(); };
  e.CloseOvinFile = [] { CloseOvinFile(); };
  e.CloseAlarms = [] { CloseAlarms(); };
  e.CloseRecovery = [](HWND w) { CloseRecovery(w); };
  // The load happens at each call, so the caller gets the present count and not the one from when
  // the table was built.
  e.NbrOfAttachedUsers = [] { return static_cast<int>(NbrOfAttachedUsers.load()); };
  return e;
}

bool RunEngineStart(HWND window, const EngineSteps& e, EngineOrder order) {
  const bool service = order == EngineOrder::kService;
  // Cleared before any step runs, since an earlier RunEngineStop in the same process leaves it
  // true.
  ShutDownInProcess = false;  // 1
  // Still set when this function returns, unless a step clears it; StartUpTimer only arranges its
  // end.
  StartUpTimeActive = true;
  if (service) {
    Step(e.ChangeDirectory, window);  // service 2
    Step(e.InitRecovery, window);     // service 3
    Step(e.ReportDirectory, window);  // service 4
  }

  // An empty bInitFG counts as success. On false no close step is run here, and SyncStart has not
  // been touched yet.
  if (e.bInitFG && !e.bInitFG(window)) {  // 2
    Step(e.CaptureFailed, window);
    return false;
  }
  if (service) Step(e.VersionRecord, window);  // service 6-8
  Step(e.SetUpMenu, window);            // 3
  // Must come before the Init steps, so that whatever waits on the barrier is held until the Open
  // further down.
  SyncStart.Close();                    // 4 created unsignalled
  Step(e.InitChildData);                // 5
  Step(e.CreateCameraWindows, window);  // 6
  Step(e.ResizeMainWindow, window);     // 7
  Step(e.RestoreDesktop, window);       // 8
  Step(e.RunMinimized, window);         // 9
  // The service has already run InitRecovery ahead of bInitFG, so only the other branch calls it;
  // repeating it here would initialise the log twice.
  if (service) {
    Step(e.LogVideoProblem, window, -1);  // service 11
    Step(e.UpdateAvailTimes, -1);         // service 12
    Step(e.UpdateStatus, window, 0);      // service 13
  } else {
    Step(e.InitRecovery, window);         // 10
    Step(e.UpdateStatus, window, 0);      // 11
    Step(e.LogVideoProblem, window, -1);  // 12
    Step(e.UpdateAvailTimes, -1);         // 13
  }
  Step(e.InitAlarms, window);           // 14
  Step(e.NotifySysSentinel, window, 1); // 15
  Step(e.InitMuxChannel, window);       // 16
  Step(e.InitImageCapture, window);     // 17
  Step(e.InitLobbyCameras, window);     // 18
  Step(e.InitIllumCameras);             // 19
  Step(e.InitOvinFile);                 // 20
  Step(e.InitTranData);                 // 21
  Step(e.InitTCPIP, window);            // 22
  Step(e.InitPipe, window);             // 23
  Step(e.InitModem, window, "Bank OVIN");  // 24
  Step(e.NotifySysSentinel, window, 5); // 25
  // Opened only after the module steps above have returned, so a waiter released here finds them
  // done. InitNetTrans, StartUpTimer and StartVideo run with the barrier already open.
  SyncStart.Open();                     // 26
  // A failure here is not fatal: true is still returned, so a caller cannot tell from the result
  // whether net monitoring runs.
  if (e.InitNetTrans && !e.InitNetTrans(window))  // 27
    LogAppError("Unsuccesfull start of Net Monitoring", 3, window);
  Step(e.StartUpTimer, window);         // 28
  Step(e.StartVideo);                   // 29
  return true;
}

// Keeps no record of what a start achieved: each filled close step for the chosen order is called,
// whether or not its Init step ran.
void RunEngineStop(HWND window, const EngineSteps& e, EngineOrder order) {
  const bool service = order == EngineOrder::kService;
  // Raised before the first close step, so code still running while the modules go down can see
  // that a stop has begun.
  ShutDownInProcess = true;              // 1
  Step(e.SaveDesktop, window);           // 2
  Step(e.NotifySysSentinel, window, 2);  // 3
  Step(e.CloseNetTrans);                 // 4
  Step(e.ClosePipe);                     // 5
  Step(e.CloseModem);                    // 6
  Step(e.CloseTCPIP);                    // 7
  Step(e.CloseImageCapture);             // 8
  Step(e.CloseLobbyCameras);             // 9
  Step(e.CloseCriticalSection);          // 10
  Step(e.bCloseFG);                      // 11
  Step(e.CloseLightLevel);               // 12
  Step(e.CloseMuxChannel);               // 13
  Step(e.UpdateStatus, window, 1);       // 14
  // CloseAlarms has two call sites with opposite conditions, so it runs once per stop: here for
  // the service, after CloseOvinFile for the windowed order. CloseRecovery is split the same way,
  // so a change to one site must keep the other exclusive.
  if (service) Step(e.CloseAlarms);      // service 14
  Step(e.LogVideoProblem, window, -2);   // 15
  Step(e.UpdateAvailTimes, -2);          // 16
  if (service) Step(e.CloseRecovery, window);  // service 17
  Step(e.CloseOvinFile);                 // 17
  if (!service) {
    Step(e.CloseAlarms);                 // 18
    Step(e.CloseRecovery, window);       // 19
  }
  Step(e.CloseAllCameraWindows);         // 20
  Step(e.DestroyChildData);              // 21
  SyncStart.Close();                     // 22
}
