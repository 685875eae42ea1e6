// The windowed recorder's table of steps: every engine module's
// (engine/enginesteps.cpp) and the host steps of this program. StartApp adds
// the steps it runs itself (CaptureFailed, RunMinimized, StartUpTimer).
#include "app/mainproc.h"

#include "app/layout.h"
#include "app/operatormenu.h"
#include "capture/imageview.h"

EngineSteps ProgramEngineSteps() {
  EngineSteps e = EngineModuleSteps();
  e.SetUpMenu = [](HWND w) { SetUpMenu(w); };
  e.InitChildData = [] { InitChildData(true); };
  e.CreateCameraWindows = [](HWND) { CreateCameraWindows(); };
  e.ResizeMainWindow = [](HWND w) { ResizeMainWindow(w); };
  e.RestoreDesktop = [](HWND w) { RestoreDesktop(w); };
  e.SaveDesktop = [](HWND w) { SaveDesktop(w); };
  e.CloseAllCameraWindows = [] { CloseAllCameraWindows(); };
  e.DestroyChildData = [] { DestroyChildData(); };
  return e;
}
