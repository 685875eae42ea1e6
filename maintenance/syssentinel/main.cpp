// SysSentinel: the watchdog task (see sentinel.h). No arguments.
#include "maintenance/syssentinel/sentinel.h"

int main() { return sentinel::SysSentinelMain(); }
