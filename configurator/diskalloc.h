// Disk Allocation: how long the image store keeps each kind of picture, the
// space it reserves each day for transaction pictures, and (advanced form)
// where and how it stores them ([OvinFile] of the edited file). At the
// local site, "Drive Info" shows the size and free space of every drive.
#pragma once

#include <memory>
#include <vector>

#include "configurator/cfgmodel.h"

namespace cfg {

enum DiskControl {
  kDiskText = 100,
  kDiskReserve = 199,
  kDiskLobbyDays = 205,
  kDiskEventDays = 233,
  kDiskMinTeller = 176,
  kDiskMaxTeller = 103,
  kDiskDriveInfo = 171,
  kDiskFolder = 172,
  kDiskExt = 173,
  kDiskDrives = 174,
  kDiskCurrentDir = 175,
  kDiskDebug = 215,
  kDiskExtCleanup = 234,
};

// One box for each drive C: to Z: that is there (its folder below the site
// root, or a link in its place): its total size and free space in MB of
// 1,000,000 bytes, or the error of a drive whose sizes cannot be read.
std::vector<Message> DriveInfoMessages();

// advanced: the form of the advanced menu, with the image store's folders.
std::unique_ptr<Sheet> DiskAllocProc(bool advanced);

}  // namespace cfg
