#include "runtime/debugview.h"

std::atomic<bool> bCaptureData{false};

void DebugView(int, std::string_view, long, bool) {}
