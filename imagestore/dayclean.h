// Deleting picture days from an image root: a lobby or event day folder with
// its 24 hour folders, and a teller day (its index "T<MMDDYY>.DTF" and the
// folder of its pictures). Used by the storage cleaner SpaceSweeper and by
// the recorder's own day clean-up.
//
// Safety. Everything is reached through folders held open below the image
// root, so no link inside the root is ever followed (a day folder that is a
// link is left alone, and so is whatever it leads to). A teller day is only
// the index's own folder: root + the index name less ".DTF"; an index whose
// header names another folder is logged ("Bad Header Path:<path>") and
// left, folder and index alike; one whose header cannot be read is left too.
//
// Each folder emptied logs "Removed %d Files from directory %s" with the
// number of files deleted; each day folder removed "Deleted directory %s".
// After every 51st deletion in a folder the run pauses (0: no pause), so a
// recorder writing at the same time keeps its disk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/heldfolder.h"

struct DayCleanOptions {
  uint32_t pauseMs = 500;
  std::function<void(std::string_view text)> log;
};

// Empties the folder `name` inside parent (its files; folders in it stay)
// and removes it when it is then empty. folderWin is its Windows path, for
// the log. Returns the number of files deleted.
int DelOvinLSubDir(const plat::HeldFolder& parent, std::string_view name,
                   std::string_view folderWin, const DayCleanOptions& options);

// Deletes the lobby or event day folder `name` of the root: the hour folders
// "00".."23" first, then the folder. True when the folder is gone.
bool DelLSubDir(const plat::HeldFolder& root, std::string_view rootWin, std::string_view name,
                const DayCleanOptions& options);

// Deletes the teller day of the index file `indexName` of the root. True
// when the day (folder and index) is gone.
bool DelDTFile(const plat::HeldFolder& root, std::string_view rootWin, std::string_view indexName,
               const DayCleanOptions& options);
