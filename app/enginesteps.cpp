// The windowed recorder's table of steps: every engine module's
// (engine/enginesteps.cpp) and the host steps of this program. The host
// steps that are not built yet stay empty; the sequence passes them in
// their place:
//   start 3   SetUpMenu            the operator menu's check marks and the
//                                  trace window (the main window's menus)
//   start 5-8 InitChildData, CreateCameraWindows, ResizeMainWindow,
//             RestoreDesktop       the camera windows and the saved layout
//   stop 2    SaveDesktop          the saved layout
//   stop 20-21 CloseAllCameraWindows, DestroyChildData
// StartApp adds the steps it runs itself (CaptureFailed, RunMinimized,
// StartUpTimer).
#include "app/mainproc.h"

EngineSteps ProgramEngineSteps() { return EngineModuleSteps(); }
