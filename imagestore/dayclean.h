// Deleting picture days from an image root: a lobby or event day folder with
// its 24 hour folders, and a teller day (its index "T<MMDDYY>.DTF" and the
// folder of its pictures). The one implementation of both the recorder's
// disk check and day clean-up (imagestore/diskcheck) and the storage cleaner
// SpaceSweeper; each passes its own options: whether and how long to pause,
// when to stop, what to do after each file, and what to log of each step
// (the deletion itself logs nothing).
//
// Safety. Everything is reached through folders held open below the image
// root, so no link inside the root is ever followed: a day folder that is a
// link is no day, a link inside a day is removed as a link. A teller day is
// only the index's own folder: root + the index name less ".DTF". With
// `checkHeaderPath` an index whose header names another folder is reported
// and left, folder and index alike; without it the header's folder is never
// taken, only the index's own. An index whose header cannot be read is left.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/heldfolder.h"

// What a deletion reports of each step.
struct DayCleanEvent {
  enum class What {
    kFolderDone,       // a folder was emptied (of its files) and its removal tried
    kDayGone,          // a lobby or event day folder is gone (after kFolderDone of it)
    kIndexUnreadable,  // a teller index cannot be opened or read: left
    kIndexShort,       // a teller index shorter than its header: left
    kForeignHeader,    // a teller index whose header names another folder: left
  };
  What what = What::kFolderDone;
  // The Windows path of the folder or index; for kForeignHeader the folder
  // the header names.
  std::string_view path;
  bool teller = false;  // kFolderDone: the folder of a teller day
  bool opened = false;  // kFolderDone: the folder could be opened
  int entries = 0;      // kFolderDone: entries found in it (files, links, folders)
  int deleted = 0;      // kFolderDone: files and links deleted
  // kFolderDone: 0 when the folder is gone (or was never there), else the
  // errno of its opening or removal, or kDayCleanStopped; kIndexUnreadable:
  // the errno.
  int err = 0;
};

// The deletion stopped between two files (`goOn` said no).
inline constexpr int kDayCleanStopped = -1;

struct DayCleanOptions {
  // The pause after every 51st file deleted in a folder (0: none), so that a
  // recorder writing at the same time keeps its disk.
  uint32_t pauseMs = 500;
  // Asked before each folder and each file: false ends the deletion there.
  // Empty: always go on.
  std::function<bool()> goOn;
  // Deletes one file or link of a folder; empty: HeldFolder::DeleteFile.
  std::function<bool(const plat::HeldFolder& folder, std::string_view name)> deleteFile;
  // Told of each step; empty: nothing is told.
  std::function<void(const DayCleanEvent& event)> report;
  // Teller days: an index whose header names another folder is left.
  bool checkHeaderPath = true;
  // Teller days: an index whose folder could not be removed is kept (else
  // the index goes all the same, so that the day is not found again).
  bool keepIndexWithFolder = true;
  // Teller days: held around the unlink of the index (a recorder of the same
  // process names pictures in it); none when null.
  std::recursive_mutex* indexLock = nullptr;
};

// Empties the folder `name` inside parent (its files and links; folders in
// it stay) and removes it when it is then empty. folderWin is its Windows
// path, for the report. True when the folder is gone (or was not there).
bool DelOvinLSubDir(const plat::HeldFolder& parent, std::string_view name,
                    std::string_view folderWin, const DayCleanOptions& options);

// Deletes the lobby or event day folder `name` of the root: the hour folders
// "00".."23" first, then the folder. True when the folder is gone.
bool DelLSubDir(const plat::HeldFolder& root, std::string_view rootWin, std::string_view name,
                const DayCleanOptions& options);

// Deletes the teller day of the index file `indexName` of the root: the
// folder of the index's own name, then the index. True when both are gone.
bool DelDTFile(const plat::HeldFolder& root, std::string_view rootWin, std::string_view indexName,
               const DayCleanOptions& options);
