// The engine's one start and stop sequence, run by every host of the engine:
// the windowed recorder (app/), the recorder service (service/) and the
// engine harness of the tests (testsupport/engine_harness).
//
// The sequence calls each step through the table `EngineSteps`. The engine
// modules' steps come from EngineModuleSteps(); a host copies that table,
// fills the members marked "host" with its own steps (windows, menus, the
// quiet period's timer, its answer to a capture engine that cannot run) and
// may empty a module step it does not run (the test harness leaves out the
// link servers). An empty member is passed in its place, doing nothing.
//
// The numbers are the positions in the sequence. Steps 1, 4, 22 and 26 of
// the start and 1, 22 of the stop belong to the sequence itself: the process
// flags and the start barrier of common/hostflags.h. Whatever else a host
// does (its running flag, the engine lock) it does before RunEngineStart or
// after it returns, and likewise around RunEngineStop.
//
// Both run on one thread of the host (the windowed recorder's GUI thread,
// the service's start and stop thread); a start and a stop never overlap.
//
// The service runs the same steps in a slightly different order
// (EngineOrder::kService): at the start it first sets its working folder
// and starts the recovery log, before the capture engine, then records its
// version, and loads the video-problem table and the availability map before
// the status tables; at the stop it closes the alarm inputs right after the
// status tables and the recovery log before the image store.
#pragma once

#include <array>
#include <functional>

#include "common/types.h"

struct EngineSteps {
  // Start.
  std::function<void(HWND)> ChangeDirectory;        // service 2  host: working folder from the settings
  std::function<void(HWND)> ReportDirectory;        // service 4  host: logs a failed change
  std::function<bool(HWND)> bInitFG;                // 2  capture engine set-up
  std::function<void(HWND)> CaptureFailed;          // 2  host: bInitFG said false; nothing else runs
  std::function<void(HWND)> VersionRecord;          // service 6-8  host: version key and record
  std::function<void(HWND)> SetUpMenu;              // 3  host: operator menu check marks
  std::function<void()> InitChildData;              // 5  host: camera window records
  std::function<void(HWND)> CreateCameraWindows;    // 6  host: windows of the shown cameras
  std::function<void(HWND)> ResizeMainWindow;       // 7  host
  std::function<void(HWND)> RestoreDesktop;         // 8  host: saved window layout
  std::function<void(HWND)> RunMinimized;           // 9  host: minimised when started so
  std::function<void(HWND)> InitRecovery;           // 10 recovery log
  std::function<void(HWND, int)> UpdateStatus;      // 11 (0) / stop 14 (1)
  std::function<void(HWND, int)> LogVideoProblem;   // 12 (-1) / stop 15 (-2)
  std::function<void(int)> UpdateAvailTimes;        // 13 (-1) / stop 16 (-2)
  std::function<void(HWND)> InitAlarms;             // 14
  std::function<void(HWND, int)> NotifySysSentinel; // 15 (1), 25 (5) / stop 3 (2)
  std::function<void(HWND)> InitMuxChannel;         // 16
  std::function<void(HWND)> InitImageCapture;       // 17
  std::function<void(HWND)> InitLobbyCameras;       // 18
  std::function<void()> InitIllumCameras;           // 19
  std::function<void()> InitOvinFile;               // 20
  std::function<void()> InitTranData;               // 21
  std::function<void(HWND)> InitTCPIP;              // 22
  std::function<void(HWND)> InitPipe;               // 23
  std::function<void(HWND, const char*)> InitModem; // 24 (telephony name "Bank OVIN")
  std::function<bool(HWND)> InitNetTrans;           // 27 false: logged, the start goes on
  std::function<void(HWND)> StartUpTimer;           // 28 host: ends the start-up quiet period later
  std::function<void()> StartVideo;                 // 29
  // Stop.
  std::function<void(HWND)> SaveDesktop;            // 2  host: the saved layout
  std::function<void()> CloseNetTrans;              // 4
  std::function<void()> ClosePipe;                  // 5
  std::function<void()> CloseModem;                 // 6
  std::function<void()> CloseTCPIP;                 // 7
  std::function<void()> CloseImageCapture;          // 8
  std::function<void()> CloseLobbyCameras;          // 9
  std::function<void()> CloseCriticalSection;       // 10
  std::function<void()> bCloseFG;                   // 11
  std::function<void()> CloseLightLevel;            // 12
  std::function<void()> CloseMuxChannel;            // 13
  std::function<void()> CloseOvinFile;              // 17
  std::function<void()> CloseAlarms;                // 18
  std::function<void(HWND)> CloseRecovery;          // 19
  std::function<void()> CloseAllCameraWindows;      // 20 host
  std::function<void()> DestroyChildData;           // 21 host
  // Not a step: asked by the windowed recorder's close questions, the remote
  // users attached now.
  std::function<int()> NbrOfAttachedUsers;
};

// The steps of every engine module in the program; the host members empty.
EngineSteps EngineModuleSteps();

// Whose order the sequences run in.
enum class EngineOrder {
  kWindowed,  // the windowed recorder's, as numbered above
  kService,   // the recorder service's
};

// The start sequence. False when the capture engine could not be set up:
// then only CaptureFailed ran after it (in the service's order the working
// folder and the recovery log were set up before it).
bool RunEngineStart(HWND window, const EngineSteps& steps,
                    EngineOrder order = EngineOrder::kWindowed);
// The stop sequence.
void RunEngineStop(HWND window, const EngineSteps& steps,
                   EngineOrder order = EngineOrder::kWindowed);

// The order of the two sequences as the names of the members called, with
// their arguments where a member is called with several ("UpdateStatus 0").
// For the tests of every host, which check their recorded calls against it.
extern const std::array<const char*, 26> kEngineStartOrder;
extern const std::array<const char*, 20> kEngineStopOrder;
// The same of the service's order (its host steps included).
extern const std::array<const char*, 24> kServiceStartOrder;
extern const std::array<const char*, 18> kServiceStopOrder;
