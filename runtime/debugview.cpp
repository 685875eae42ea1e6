#include "runtime/debugview.h"

std::atomic<bool> bCaptureData{false};
