/*
 * Fills engine step tables with callables that do no engine work and only report their name to the
 * caller's StepRecord, so a test can read back the order of the calls. RecordingEngineSteps builds
 * a fresh table, and AddRecordingWindowSteps adds the windowed host's steps to an existing one.
 * Each step holds its own copy of the StepRecord, so a recorder that collects names must reach its
 * list through a reference or pointer.
 */
#include "testsupport/engine_recorder.h"

#include <gtest/gtest.h>

namespace enginetest {

namespace {

// A step without an argument or handed only the window, recording its name;
// the window is checked against `window` when that is given.
struct Rec {
  StepRecord record;
  HWND window;
  const char* name;
  // The two overloads let one Rec fill a slot called without arguments as well as one called with
  // the window.
  void operator()() const { record(name); }
  void operator()(HWND w) const {
    // EXPECT_EQ does not end the call, so a wrong window fails the test but the step is still
    // recorded.
    if (window != nullptr) EXPECT_EQ(w, window) << name;
    record(name);
  }
};

// A step handed the window and a code, recorded as "Name code".
auto WithCode(StepRecord record, HWND window, const char* name) {
  return [record, window, name](HWND w, int code) {
    if (window != nullptr) EXPECT_EQ(w, window) << name;
    record(std::string(name) + " " + std::to_string(code));
  };
}

}  // namespace

EngineSteps RecordingEngineSteps(StepRecord record, HWND window) {
  EngineSteps e;
  // The references are used only while the table is filled: every Rec made here owns copies, so
  // the steps outlive this call.
  auto rec = [&](const char* name) { return Rec{record, window, name}; };
  // Rec returns nothing, so a step that must answer needs its own lambda.
  e.bInitFG = [record, window](HWND w) {
    if (window != nullptr) EXPECT_EQ(w, window) << "bInitFG";
    record("bInitFG");
    return true;
  };
  e.InitChildData = rec("InitChildData");
  e.InitRecovery = rec("InitRecovery");
  e.UpdateStatus = WithCode(record, window, "UpdateStatus");
  e.LogVideoProblem = WithCode(record, window, "LogVideoProblem");
  // This step gets a code but no window, so WithCode does not fit its signature.
  e.UpdateAvailTimes = [record](int code) { record("UpdateAvailTimes " + std::to_string(code)); };
  e.InitAlarms = rec("InitAlarms");
  e.NotifySysSentinel = WithCode(record, window, "NotifySysSentinel");
  e.InitMuxChannel = rec("InitMuxChannel");
  e.InitImageCapture = rec("InitImageCapture");
  e.InitLobbyCameras = rec("InitLobbyCameras");
  e.InitIllumCameras = rec("InitIllumCameras");
  e.InitOvinFile = rec("InitOvinFile");
  e.InitTranData = rec("InitTranData");
  e.InitTCPIP = rec("InitTCPIP");
  e.InitPipe = rec("InitPipe");
  // The name is appended to a std::string, so it must not be null.
  e.InitModem = [record, window](HWND w, const char* name) {
    if (window != nullptr) EXPECT_EQ(w, window) << "InitModem";
    record(std::string("InitModem ") + name);
  };
  e.InitNetTrans = [record, window](HWND w) {
    if (window != nullptr) EXPECT_EQ(w, window) << "InitNetTrans";
    record("InitNetTrans");
    return true;
  };
  e.StartVideo = rec("StartVideo");
  e.CloseNetTrans = rec("CloseNetTrans");
  e.ClosePipe = rec("ClosePipe");
  e.CloseModem = rec("CloseModem");
  e.CloseTCPIP = rec("CloseTCPIP");
  e.CloseImageCapture = rec("CloseImageCapture");
  e.CloseLobbyCameras = rec("CloseLobbyCameras");
  e.CloseCriticalSection = rec("CloseCriticalSection");
  e.bCloseFG = rec("bCloseFG");
  e.CloseLightLevel = rec("CloseLightLevel");
  e.CloseMuxChannel = rec("CloseMuxChannel");
  e.CloseOvinFile = rec("CloseOvinFile");
  e.CloseAlarms = rec("CloseAlarms");
  e.CloseRecovery = rec("CloseRecovery");
  e.DestroyChildData = rec("DestroyChildData");
  return e;
}

void AddRecordingWindowSteps(EngineSteps& e, StepRecord record, HWND window) {
  auto rec = [&](const char* name) { return Rec{record, window, name}; };
  e.SetUpMenu = rec("SetUpMenu");
  e.CreateCameraWindows = rec("CreateCameraWindows");
  e.ResizeMainWindow = rec("ResizeMainWindow");
  e.RestoreDesktop = rec("RestoreDesktop");
  e.RunMinimized = rec("RunMinimized");
  e.SaveDesktop = rec("SaveDesktop");
  e.CloseAllCameraWindows = rec("CloseAllCameraWindows");
}

}  // namespace enginetest
