// Types shared by the engine, its hosts and the tools.
#pragma once

#include <cstdint>

// A window handle: the windowed host passes its main window, the service and
// the tools pass null. The engine only hands it on.
using HWND = void*;
