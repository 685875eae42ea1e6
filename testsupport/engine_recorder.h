// Engine step tables that record the calls the start and stop sequence makes,
// for the tests of the sequence and of its hosts (the windowed recorder, the
// service), which check what was recorded against kEngineStartOrder and its
// siblings (engine/enginesteps.h).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/types.h"
#include "engine/enginesteps.h"

namespace enginetest {

// Gets each call as the order tables name it: the member's name, with its
// argument where a member is called with several ("UpdateStatus 0",
// "InitModem Bank OVIN").
using StepRecord = std::function<void(const std::string&)>;

// A table whose steps common to every host (the engine modules' and the
// camera records' InitChildData and DestroyChildData) each record their call;
// bInitFG and InitNetTrans answer true. The rest stays empty for the test to
// fill with its host's own. With `window` given, every step that is handed
// the window expects that one.
EngineSteps RecordingEngineSteps(StepRecord record, HWND window = nullptr);

// The windowed host's window steps recording too: SetUpMenu,
// CreateCameraWindows, ResizeMainWindow, RestoreDesktop, RunMinimized,
// SaveDesktop and CloseAllCameraWindows.
void AddRecordingWindowSteps(EngineSteps& e, StepRecord record, HWND window = nullptr);

// One of the order tables as the strings a recorder collects.
template <size_t N>
std::vector<std::string> OrderNames(const std::array<const char*, N>& order) {
  return std::vector<std::string>(order.begin(), order.end());
}

}  // namespace enginetest
