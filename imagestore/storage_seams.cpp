#include "imagestore/storage_seams.h"

// Empty until the disk check, the day clean-up, the disk-usage log and the
// status monitor's flag functions are built (see the header).
void CheckImageStorage(int /*type*/) {}
void CleanImageStorage() {}
void StartDiskCheckThread() {}
void StopDiskCheckThread() {}
void LogDiskUsage() {}
void ImageStoreSetStatusFlag(uint16_t /*bits*/) {}
