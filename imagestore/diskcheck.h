// Free space, retention and the day clean-up of the image drives.
//
// Not built yet. Until it is, nothing is measured or deleted: the disk-check
// thread is never started, a wake-up finds nobody, and a new day starts
// without a clean-up.
#pragma once

// Wakes the disk-check thread (free space) for a picture type.
void CheckImageStorage(int type);
// The day clean-up run before a new teller or lobby day is started.
void CleanImageStorage();
// Started by InitOvinFile, stopped by CloseOvinFile.
void StartDiskCheckThread();
void StopDiskCheckThread();
