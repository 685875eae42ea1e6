#include "imagestore/diskusage.h"

void LogDiskUsage() {}
void CaptureVersionInfo() {}
