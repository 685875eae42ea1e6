#include "runtime/syssentinel.h"

void NotifySysSentinel(HWND, int) {}
