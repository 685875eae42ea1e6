// The image store: day folders on the image drives, the name of every
// picture, the day's transaction index, the mapping of the file names a
// remote viewer asks for, and the transaction text files.
//
// Layout under the image root of a day (drive by day of the month, then
// [OvinFile] "File Folder"; MMDDYY month, day, year mod 100):
//   T<MMDDYY>.DTF            the day's transaction index (storeformats.h)
//   T<MMDDYY>\I<6 digits><FileExt>   transaction pictures, numbered from 0
//   T<MMDDYY>\T<HHMI>.IDT    transaction texts received in that minute
//   L<MMDDYY>\<HH>\<cam><MI><SS><CC><FileExt>   lobby pictures (24 hour folders)
//   E<MMDDYY>\<HH>\...       alarm pictures, the same way
//   L<MMDDYY>\TimeStamp.IDT, L<MMDDYY>\<HHMI>.IDT and the same in E<MMDDYY>:
//                            availability map and minute lists (availtimes.h)
//
// Paths are kept in Windows form ("D:\IMG\T050304.DTF"), as they are written
// into the index and sent to the viewer, and translated only at the file
// calls. Nothing is held open between two namings.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "imagestore/storeformats.h"
#include "platform/recordfile.h"

// The placeholder picture stored for a transaction whose frame has no
// picture, and for a record whose picture a crash lost.
constexpr const char* kImageNotAvailFile = "C:\\BANKOVIN_NT\\ImageNotAvail.JPG";

// Results of GetImFileName and of the day-folder namings.
inline constexpr int kImNameOk = 0;
inline constexpr int kImNameStorage = 2;    // a folder or the index cannot be made or written
inline constexpr int kImNameBadIndex = 3;   // an unreadable index cannot be re-created

// Request types of pictures.
inline constexpr int kImTypeTransaction = 1;
inline constexpr int kImTypeLobby = 2;
inline constexpr int kImTypeRemote = 3;
inline constexpr int kImTypeLobbyNight = 4;
inline constexpr int kImTypeAlarm = 5;

// The image-store settings of [OvinFile], read once at engine start.
struct OvinFileSettings {
  std::string fileFolder = "\\IMG\\";  // "File Folder"
  std::string fileExt = ".PCX";        // "FileExt"
  int drives = 1;                      // "Drives", 0..23
  int transactionDetails = 1;          // "Transaction Details"
  // False when a setting was refused at start (a folder or extension too long
  // for the fixed fields, a drive count without drive letters): nothing is
  // then named or written, rather than written somewhere else.
  bool usable = true;
};

// Reads the settings of [OvinFile] now. A refused setting is logged at
// level 2 and makes the store unusable until the next load. Returns usable.
bool LoadOvinFileSettings();
// The settings in force (read on first use when nothing loaded them yet).
OvinFileSettings GetOvinFileSettings();
// Whether they let the store name and write pictures (GetOvinFileSettings's
// usable, without copying the settings).
bool OvinFileSettingsUsable();

// Engine start and stop of the image store. InitOvinFile reads the settings
// (unless the availability map's load at this start already did) and starts
// the disk check; CloseOvinFile stops it. Safe to call in any order.
void InitOvinFile();
void CloseOvinFile();

// Guards the day's transaction index while a transaction picture is named and
// while a transaction text is written. Re-entrant: the day clean-up run from
// inside a naming may come back into the store. Lives as long as the process.
extern std::recursive_mutex TranFileSec;

// A disk failure of the store: raises the storage bit of the status word and
// logs the text (level 4, an alert, with [Alarms] "Report Disk Fail"; else 3).
void StorageError(const std::string& text);

// Names the picture of a request and, for transaction pictures, adds its
// record to the day's index. Type 3 gets "C:Usr%04d.CMP" of the sequence
// number and nothing else; types 2 and 4 a lobby name and type 5 an alarm
// name of camera `teller`; every other type a numbered transaction picture.
// stamp receives the date and time of the naming (not for type 3). Returns 0,
// 2 or 3 (kImName...).
int GetImFileName(std::string& name, int type, uint32_t branch, uint32_t teller,
                  uint32_t sequence, uint32_t account, _image_time_stamp& stamp);

// Creates the index file `indexPath` (Windows form) with its header when no
// file of that name exists, making the teller day folder (an existing one is
// accepted: numbering then starts after its highest picture). Leaves `file`
// open on success. Also used for the transaction texts.
bool CreateDTFile(std::string_view indexPath, plat::RecordFile& file);

// Lobby and alarm picture names of a camera at the stamp's date and time;
// the day folder and its 24 hour folders are made when missing. 0 or 2.
int GetLobFileName(std::string& name, int camera, const _image_time_stamp& stamp);
int GetEventFileName(std::string& name, int camera, const _image_time_stamp& stamp);

// Camera prefix of lobby and alarm names: 0..9 the digit, 10..35 "A".."Z",
// anything else "?".
void ConvCam2PreFix(std::string& text, int camera);

// Makes a lobby or event day folder and its hour folders "00".."23" (each is
// tried); 0, or -1 if any failed. CreateOvinDir makes one folder: 0 or -1.
int CreateLSubDir(std::string_view dayFolder);
int CreateOvinDir(std::string_view folder);
// The folder of a lobby or event picture's name ("D:\IMG\L050304\10\..."),
// made again when its write found it gone (the day removed behind the
// store): the folders the naming knew to exist are forgotten and looked at
// afresh. 0 when the folder is there, -1 when it could not be made.
int RemakePictureFolder(std::string_view pictureName);
// Forgets the folders the naming knew to exist: the next picture looks at
// the disk again.
void ForgetKnownFolders();

// The drive of day-of-month `day` ("X:", or "C:" when "Drives" is 0) into
// *text when given; returns the drive number (A = 1).
int DaysDriveLtr(int day, std::string* text);
// The image root of day `day` (0 = today), "D:\IMG\", into *text when given;
// returns the drive number.
int SetPath(int day, std::string* text);
// The image root of the day of a date.
std::string ImageRootOf(const _image_date& date);
// "MMDDYY" of a date.
std::string DateText(const _image_date& date);
// A day folder: image root + kind ('T', 'L' or 'E') + MMDDYY.
std::string DayFolderOf(char kind, const _image_date& date);
// The date and time of now, as a naming takes it.
_image_time_stamp ImageTimeStampNow();

// "C:" followed by name.
void RamDrive(std::string& out, std::string_view name);

// The disk path (Windows form) of a file that the remote viewer names:
// "*:\IMG\L050304\C10153007.PCX" -> drive of day 03 + "\IMG\L050304\10\C153007.PCX";
// index and list names get the drive of their day; names on drive D go to
// C:; anything else only has a first folder "WINNT" or "WINDOWS" replaced by
// the Windows folder. A name whose shape does not fit is passed through that
// way too. Never fails. The result is no permission to open the file: the
// link confines it.
void MapFilePath(std::string& out, std::string_view name);

// "Drives", or 1 when it is 0.
int MaxDrives();
// True when the character before the first ':' is '*': search every image drive.
bool WildCardDrive(std::string_view name);
// Image drive n (1 = D:, 2 = E: ...) followed by the name's part after its
// first ':' (the whole name when there is none). False, leaving out empty,
// for an n without a drive letter.
bool AddDrive(std::string& out, std::string_view name, int n);
// Cuts a name at its first '.'.
void RemoveFileExtension(std::string& name);
// A path whose first folder is "WINNT" or "WINDOWS" (without regard to case)
// gets the Windows folder in place of drive and folder; others are copied.
void CheckForWinDir(std::string& out, std::string_view path);
// When the first folder of path (after a drive "X:" and one leading '\') is
// `folder` (without regard to case), the index in path just after it; else -1.
int FindDirStr(std::string_view path, std::string_view folder);

// Appends a transaction text record (STX, the unit in decimal, FS, the
// text's characters 0x20..0x7E, ETX) to the current minute's text file of the
// day, making sure the day's index exists. Only with "Transaction Details".
void UpdateTransDataFile(int unit, std::string_view text);
