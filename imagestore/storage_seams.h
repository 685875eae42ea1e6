// Calls of the image store into modules that are not built yet. Each does
// nothing until its module takes it over; none pretends to have done its work.
//
//   CheckImageStorage       wakes the disk-check thread (free space) for a
//                           picture type; built with free space and retention
//   CleanImageStorage       the day clean-up run before a new teller or lobby
//                           day is started; same module
//   StartDiskCheckThread /  started by InitOvinFile, stopped by
//   StopDiskCheckThread     CloseOvinFile; same module
//   LogDiskUsage            the day's entry of the lowest free space, written
//                           every 9000 pictures; built with the disk-usage log
//   ImageStoreSetStatusFlag raises a bit of the system status word (0x01 image
//                           storage error) through the status monitor, which
//                           also switches the alarm relays; built with the
//                           status monitor's flag functions
#pragma once

#include <cstdint>

void CheckImageStorage(int type);
void CleanImageStorage();
void StartDiskCheckThread();
void StopDiskCheckThread();
void LogDiskUsage();
void ImageStoreSetStatusFlag(uint16_t bits);
