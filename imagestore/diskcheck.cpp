#include "imagestore/diskcheck.h"

void CheckImageStorage(int /*type*/) {}
void CleanImageStorage() {}
void StartDiskCheckThread() {}
void StopDiskCheckThread() {}
