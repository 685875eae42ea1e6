// Free space, retention and the day clean-up of the image drives.
//
// Two ways keep the drives from filling up:
//  - the day clean-up (CleanImageStorage), run when a new teller or lobby day
//    begins (and at start when the clean-up is external): it starts the
//    storage cleaner "Trash CleanUp Program" ([OvinFile] "External Trash
//    Removal" 1), or cleans locally (CleanImageStorageTask): event days older
//    than "EventDays", lobby days older than "LobbyDays", then the oldest
//    teller days while the drive is short of "DaysUsage" MB (or of the
//    minimum percentage) and more than "Min Teller Days" remain;
//  - the disk check (CheckImageStorage), a thread woken after every failed
//    picture write and every 9001 named pictures: while today's image drive
//    has less free space than "Minimum Avail Drive Space" (at least 950 MB,
//    half of it while an alarm recording runs) or "Minimum Avail Pct Drive
//    Space", it deletes one day per wake-up: the oldest teller day for a
//    teller picture, the oldest lobby day for a lobby or alarm picture. A
//    remote live picture (type 3) only logs.
// Only today's image drive is measured and cleaned. Ages are the local dates
// of the entries' modification times.
//
// Safety of the deletions: day folders and indexes are reached through the
// image root held open, never through a link (a day folder that is a link is
// no day), and only the files of the day's own folders go: a teller day is
// its index "T<MMDDYY>.DTF" and the folder of the same name beside it,
// whatever the index's header says. Deletion stops between two files when
// the store closes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/heldfolder.h"

// Engine start and stop of the free-space side of the store (called by
// InitOvinFile and CloseOvinFile). Start: the settings, [Global] "AppName"
// and [OvinFile] "Image Drive Size", the external clean-up when set. Stop:
// a running deletion ends between files, the disk-check thread is woken and
// joined (it is given 1 s).
void StartDiskCheckThread();
void StopDiskCheckThread();

// Wakes the disk-check thread (starting it first) for a picture of `type`
// whose write failed, or for the periodic check.
void CheckImageStorage(int type);
// The day clean-up before a new teller or lobby day is started.
void CleanImageStorage();
// The local clean-up; one at a time (a caller that finds one running skips).
void CleanImageStorageTask();
// Wake-ups of the disk check completed since the process started (for the
// tests, which wait for one).
uint64_t DiskChecksDone();

// Deletions in an image root (Windows form, "D:\IMG\"). The oldest lobby day
// or teller day (of equal dates the first by name): true when one went.
bool DeleteOneLobbyDay(std::string_view rootWin);
bool DeleteOneTellerDay(std::string_view rootWin);
// The oldest day entry of the root matching a pattern ("L*.", "E*." folders;
// "T*.DTF" files): the lowest date, of equal dates the first by name; links
// never count. "" when there is none.
std::string FindOldestDay(std::string_view rootWin, const char* pattern, bool folders);
// Teller day indexes "T*.DTF" in the root.
int NbrTellerDays(std::string_view rootWin);
// Event days "E*." dated before today less [OvinFile] "EventDays".
void CheckEventImageAge(std::string_view rootWin);
// A teller day by its index name; a lobby or event day folder by its name.
// True when it is gone. These are imagestore/dayclean.h's deletions with the
// disk check's options: no pause, a stop between files at close, the
// engine-activity signal per file, the index's own folder whatever its
// header says, the index unlinked under TranFileSec, errors logged ("Error
// %ld Del SubDir:%s", "Error %ld on Teller Subdirectory %s Delete", "Can't
// Open File %s", "Header Info Bad in File %s"; "Delete SubDir:%s" with
// [OvinFile] "Debug").
bool DelDTFile(std::string_view rootWin, std::string_view indexName);
bool DelLSubDir(std::string_view rootWin, std::string_view dayName);
// Deletes the files of folder `name` inside parent, then the folder. True
// when the folder is gone.
bool DelOvinLSubDir(const plat::HeldFolder& parent, std::string_view name,
                    std::string_view folderWin);
// One file of a folder, followed by the engine-activity signal.
bool DeleteImageFile(const plat::HeldFolder& folder, std::string_view name);

// DOS dates: (year - 1980) x 512 + month x 32 + day.
uint16_t DosDate(int year, int month, int day);
// The date `days` days before a DOS date, by the calendar.
uint16_t OldDate(uint16_t dosDate, int days);
// The local DOS date of a time in ms since 1970.
uint16_t DosDateOfMs(int64_t epochMs);
