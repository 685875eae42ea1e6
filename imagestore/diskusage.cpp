#include "imagestore/diskusage.h"

void LogDiskUsage() {}
