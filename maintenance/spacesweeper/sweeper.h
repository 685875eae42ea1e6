// SpaceSweeper, the storage cleaner: one run that deletes old picture days
// from today's image root (the drive of today's day of the month by the
// store's rule, then [OvinFile] "File Folder") and ends, exit code 0. The
// recorder starts it when [OvinFile] "External Trash Removal" is set.
//
// Passes, in order, never touching today's day:
//   1. event day folders "E*." created at or before now - "EventDays" days;
//   2. lobby day folders "L*." likewise with "LobbyDays";
//   3. teller days "T*.DTF" likewise with "Max Teller Days" (999 or more:
//      no age limit);
//   4. with the free space and the teller-day count taken again now: while
//      the free space (MB) of today's drive is below "DaysUsage" and more
//      teller days than "Min Teller Days" remain, the oldest teller day goes.
//      A drive whose free space cannot be read skips this pass.
// Ages are creation (birth) times where the file system keeps them, else
// modification times. Deleting follows imagestore/dayclean.h: no link
// followed, a teller day only ever its index's own folder.
//
// Log [OvinFile] "Check Image Log File" (default "C:\IMG\CheckImage.TXT"):
// "<time stamp> <text>" per line, trimmed to "Check Image Log Size" KB.
// A run started while another runs ends at once, without a line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/heldfolder.h"

namespace sweeper {

// Free MB of image drive n (A = 1) as the recorder's disk check reads it
// (imagestore/diskspace.h: tried twice, capped at kMaxDriveMB); nullopt when
// it cannot be read.
std::optional<uint64_t> DriveFreeMB(int drive);

struct SweeperOptions {
  uint32_t pauseMs = 500;  // after every 51st deletion in a folder
  // Free MB of an image drive.
  std::function<std::optional<uint64_t>(int drive)> freeSpaceMB = DriveFreeMB;
  // Creation time (ms since 1970 UTC) of an entry of the image root.
  std::function<std::optional<int64_t>(const plat::HeldFolder& root, std::string_view name)>
      creationTimeMs = [](const plat::HeldFolder& root, std::string_view name) {
        return root.CreationTimeMs(name);
      };
};

int SpaceSweeperMain(const SweeperOptions& options = SweeperOptions());

// One line of the log (and its trim).
void LogFile(std::string_view text);

// The cut-off of an age in days: now - days x 24 h (ms since 1970 UTC).
int64_t GetOldestFileTime(int days, int64_t nowMs);

}  // namespace sweeper
