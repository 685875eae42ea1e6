#include "imagestore/ovinfile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_map>
#include <atomic>
#include <memory>
#include <vector>

#include "common/mainini.h"
#include "common/storagerule.h"
#include "imagestore/diskcheck.h"
#include "imagestore/diskusage.h"
#include "platform/clock.h"
#include "platform/dirsearch.h"
#include "platform/fileio.h"
#include "platform/heldfolder.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/recordfile.h"
#include "platform/text.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"

std::recursive_mutex TranFileSec;

namespace {

// The image drives; their count and the limits of the names are the shared
// storage rule's (common/storagerule.h).
constexpr char kDriveLetters[] = "DEFGHIJKLMNOPQRSTUVWXYZ";
static_assert(sizeof kDriveLetters - 1 == kMaxImageDrives);

// Waits at most this long for another holder of the index (the storage
// cleanup) to let go.
constexpr uint32_t kIndexLockMs = 1000;

constexpr uint16_t kLastPictureNumber = 0xFFFF;  // the header could not count past it

constexpr char kSTX = 0x02;
constexpr char kETX = 0x03;
constexpr char kFS = 0x1C;

// The state of the module. The settings are replaced whole by a load and
// handed out as snapshots, so a naming never sees half of a load.
struct OvinFileState {
  std::mutex settingsLock;
  std::shared_ptr<const OvinFileSettings> settings;  // guarded by settingsLock
  bool loadedForThisStart = false;                   // guarded by settingsLock

  // Pictures named since the last disk-usage entry (image-control thread).
  std::atomic<int> imageNbr{0};

  // Index path whose full picture count was logged (under TranFileSec), so
  // the refusal is logged once a day, not at every picture.
  std::string fullIndexLogged;

  // Day indexes whose folder was looked over for pictures a crash left
  // half stored, once per index and run (under TranFileSec).
  std::vector<std::string> repairedIndexes;

  // The hour folder of the last lobby ('L', [0]) and event ('E', [1])
  // picture named, known to exist: later pictures of that hour are named
  // without asking the disk again. A write that finds it gone has it made
  // again (RemakePictureFolder), so a folder removed meanwhile costs one
  // failed open, never a lost picture.
  // The store's own clean-up may remove a day too: FolderRemovals when the
  // folders were checked.
  std::mutex knownLock;
  std::array<std::string, 2> knownHour;  // guarded by knownLock
  uint64_t knownRemovals = 0;            // guarded by knownLock
};

// Folders that could not be made: when each may be tried again, and the
// cause last logged for each drive.
constexpr uint64_t kFolderRetryMs = 10000;
struct FolderFailures {
  std::mutex mu;
  std::unordered_map<std::string, uint64_t> retryAt;
  std::unordered_map<std::string, int> loggedCause;
};

FolderFailures& Failures() {
  static FolderFailures f;
  return f;
}

OvinFileState& S() {
  static OvinFileState state;
  return state;
}

bool DebugOn() { return GetPrivateProfileInt("OvinFile", "Debug", 0, kIni) != 0; }

// Disk errors of the store go out as alerts when the site asks for it.
uint16_t DiskFailLevel() {
  return GetPrivateProfileInt("Alarms", "Report Disk Fail", 0, kIni) != 0 ? 4 : 3;
}

}  // namespace

void StorageError(const std::string& text) {
  SetStatusFlag(kStatusStorageError);
  LogAppError(text, DiskFailLevel());
}

namespace {

std::shared_ptr<const OvinFileSettings> ReadSettings() {
  auto s = std::make_shared<OvinFileSettings>();
  s->fileFolder = GetPrivateProfileString("OvinFile", "File Folder", "\\IMG\\", kIni);
  s->fileExt = GetPrivateProfileString("OvinFile", "FileExt", ".PCX", kIni);
  s->drives = GetPrivateProfileInt("OvinFile", "Drives", 1, kIni);
  s->transactionDetails = GetPrivateProfileInt("OvinFile", "Transaction Details", 1, kIni);

  if (!FileExtFits(s->fileExt)) {
    LogAppError(plat::Format("Image Store Setting Refused: FileExt %s is longer than %zu characters",
                             s->fileExt.c_str(), kMaxFileExt),
                2);
    s->usable = false;
  }
  if (!PictureNamesFit(s->fileFolder, s->fileExt)) {
    LogAppError(plat::Format("Image Store Setting Refused: File Folder %s with FileExt %s makes "
                             "picture names of %zu characters, at most %zu fit",
                             s->fileFolder.c_str(), s->fileExt.c_str(),
                             LongestPictureName(s->fileFolder, s->fileExt), kMaxPictureName),
                2);
    s->usable = false;
  }
  if (!DriveCountValid(s->drives)) {
    LogAppError(plat::Format("Image Store Setting Refused: Drives %d, only 0 to %d image drives "
                             "have drive letters",
                             s->drives, kMaxImageDrives),
                2);
    s->usable = false;
    // The drive helpers still never index past the letters.
    s->drives = std::clamp(s->drives, 0, kMaxImageDrives);
  }
  return s;
}

std::shared_ptr<const OvinFileSettings> Settings() {
  OvinFileState& st = S();
  std::lock_guard<std::mutex> lk(st.settingsLock);
  if (!st.settings) st.settings = ReadSettings();
  return st.settings;
}

int Yy(const _image_date& d) { return static_cast<int>(d.da_year % 100); }

std::string IndexPathOf(const std::string& root, const _image_date& d) {
  return root + plat::Format("T%02d%02d%02d.DTF", d.da_mon, d.da_day, Yy(d));
}

// The teller day folder of an index: its path without ".DTF".
std::string FolderOfIndex(std::string_view indexPath) {
  return std::string(indexPath.substr(0, indexPath.size() >= 4 ? indexPath.size() - 4 : 0));
}

// "I" and six digits: the picture number, else -1.
int PictureNumber(std::string_view name) {
  if (name.size() < 7 || (name[0] != 'I' && name[0] != 'i')) return -1;
  int n = 0;
  for (size_t i = 1; i < 7; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  if (name.size() > 7 && name[7] != '.') return -1;
  return n;
}

// The number after the highest numbered picture in a teller day folder; 0
// for an empty or missing folder.
int NextAfterPicturesIn(const std::string& folder) {
  int next = 0;
  for (const plat::FindData& f : plat::FindFiles(folder + "\\I*")) {
    if (f.isDirectory) continue;
    const int n = PictureNumber(f.name);
    if (n >= 0) next = std::max(next, n + 1);
  }
  return next;
}

// Makes the teller day folder of an index and writes a fresh header at the
// start of the (empty) open index.
bool InitIndexHeader(std::string_view indexPath, plat::RecordFile& file) {
  ImHeader hdr;
  hdr.PathName = FolderOfIndex(indexPath);
  if (DebugOn()) LogAppError(plat::Format("Create SubDir:%s", hdr.PathName.c_str()), 7);
  const plat::MakeDirResult made = plat::MakeDirectory(plat::ToHostPath(hdr.PathName));
  if (made == plat::MakeDirResult::kFailed) {
    StorageError(plat::Format("Error Create SubDir:%s", hdr.PathName.c_str()));
    file.Close();
    return false;
  }
  // A folder that is already there may hold pictures of an index that was
  // lost: never hand out their numbers again.
  const int next = made == plat::MakeDirResult::kExists ? NextAfterPicturesIn(hdr.PathName) : 0;
  hdr.wNextFile = static_cast<uint16_t>(std::min<int>(next, kLastPictureNumber));
  cImHeader packed{};
  if (!CvtHeaderNew2Old(hdr, packed) || !file.WriteAt(0, packed)) {
    LogAppError("Error On Init Header", 3);
    file.Close();
    return false;
  }
  return true;
}

// True for the bytes of a whole JPEG picture: the start and the end marker.
bool WholeJpeg(const std::optional<std::string>& bytes) {
  if (!bytes || bytes->size() < 4) return false;
  const std::string& b = *bytes;
  return static_cast<uint8_t>(b[0]) == 0xFF && static_cast<uint8_t>(b[1]) == 0xD8 &&
         static_cast<uint8_t>(b[b.size() - 2]) == 0xFF &&
         static_cast<uint8_t>(b[b.size() - 1]) == 0xD9;
}

// Pictures are written one at a time, after their record: only the last
// records of an index can lack their picture after a crash.
constexpr uint64_t kRepairRecords = 64;

// Mends what a crash between a record and its picture left in a teller day
// folder: a picture still under its temporary name is put in place when its
// record exists and it is whole, else removed; a record of the last ones
// whose picture is missing gets the placeholder picture, as a transaction
// without video does. Runs at the first open of an index in this run, under
// TranFileSec, with the index open and locked.
void RepairDayFolder(const std::string& indexPath, plat::RecordFile& file, uint64_t records) {
  OvinFileState& s = S();
  if (std::find(s.repairedIndexes.begin(), s.repairedIndexes.end(), indexPath) !=
      s.repairedIndexes.end())
    return;
  s.repairedIndexes.push_back(indexPath);

  const std::string folder = FolderOfIndex(indexPath);
  const std::string ext = Settings()->fileExt;
  std::vector<std::string> names;  // the last records' picture names, without extension
  const uint64_t first = records > kRepairRecords ? records - kRepairRecords : 0;
  for (uint64_t i = first; i < records; ++i) {
    cImRecord packed{};
    if (file.ReadAt(imstore::kImHeaderSize + i * imstore::kImRecordSize, packed.data(),
                    packed.size()) != static_cast<int64_t>(packed.size()))
      continue;
    ImRecord rec;
    CvtRecordOld2New(packed, rec);
    if (PictureNumber(rec.ImName) >= 0) names.push_back(rec.ImName);
  }
  auto hasRecord = [&](std::string_view picture) {
    const std::string_view stem = picture.substr(0, picture.find('.'));
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return plat::EqualNoCase(n, stem); });
  };

  const std::string hostFolder = plat::ToHostPath(folder);
  if (hostFolder.empty()) return;
  for (const plat::FindData& f : plat::FindFiles(folder + "\\I*.tmp")) {
    if (f.isDirectory) continue;
    const std::string temp = hostFolder + "/" + f.name;
    const std::string picture = f.name.substr(0, f.name.size() - 4);
    const std::string target = hostFolder + "/" + picture;
    if (hasRecord(picture) && !plat::FileExists(target) && WholeJpeg(plat::ReadWholeFile(temp)) &&
        plat::RenameFile(temp, target)) {
      LogAppError(plat::Format("Picture Recovered:%s\\%s", folder.c_str(), picture.c_str()), 3);
    } else {
      plat::RemoveFile(temp);
    }
  }
  for (const std::string& n : names) {
    const std::string target = hostFolder + "/" + n + ext;
    if (plat::FileExists(target)) continue;
    const std::optional<std::string> placeholder =
        plat::ReadWholeFile(plat::ToHostPath(kImageNotAvailFile));
    if (placeholder &&
        plat::CreateFileWhole(target, std::span<const uint8_t>(
                                          reinterpret_cast<const uint8_t*>(placeholder->data()),
                                          placeholder->size())) == plat::OpenStatus::kOk)
      LogAppError(plat::Format("Missing Picture Replaced:%s\\%s%s", folder.c_str(), n.c_str(),
                               ext.c_str()),
                  3);
  }
}

// What an open of the day's index found.
struct IndexState {
  uint64_t records = 0;  // whole records
  uint32_t next = 0;     // number of the next picture (may be past 0xFFFF)
};

// Opens (or creates) the day's index, locked, with a whole header and whole
// records only. Returns 0, or the naming result of the failure.
int OpenDayIndex(const std::string& indexPath, plat::RecordFile& file, IndexState& out) {
  const std::string host = plat::ToHostPath(indexPath);
  const plat::OpenStatus opened = file.OpenExisting(host);
  if (opened == plat::OpenStatus::kMissing) {
    // Created only when it does not exist: a file that merely fails to open
    // is never truncated.
    CleanImageStorage();
    if (!CreateDTFile(indexPath, file)) return kImNameStorage;
  } else if (opened != plat::OpenStatus::kOk) {
    StorageError(plat::Format("Error open file:%s", indexPath.c_str()));
    return kImNameStorage;
  }
  if (!file.LockExclusive(kIndexLockMs)) {
    StorageError(plat::Format("Error open file:%s", indexPath.c_str()));
    return kImNameStorage;
  }

  std::optional<uint64_t> size = file.Size();
  cImHeader packed{};
  if (!size || *size < imstore::kImHeaderSize ||
      file.ReadAt(0, packed.data(), packed.size()) != static_cast<int64_t>(packed.size())) {
    LogAppError("Bad Header Info", 3);
    if (!file.Truncate(0) || !InitIndexHeader(indexPath, file)) return kImNameBadIndex;
    size = imstore::kImHeaderSize;
    file.ReadAt(0, packed.data(), packed.size());
  }
  ImHeader hdr;
  CvtHeaderOld2New(packed, hdr);
  const std::string folder = FolderOfIndex(indexPath);
  if (hdr.PathName != folder) {
    // The pictures go where the index lies; the header is rewritten with the
    // right folder below, so this is logged once.
    LogAppError(plat::Format("Bad Header Path:%s in %s", hdr.PathName.c_str(), indexPath.c_str()),
                3);
  }

  out.records = (*size - imstore::kImHeaderSize) / imstore::kImRecordSize;
  const uint64_t whole = imstore::kImHeaderSize + out.records * imstore::kImRecordSize;
  if (*size != whole && !file.Truncate(whole)) {
    // A torn last record that cannot be cut would shift every later record.
    StorageError("Error on Disk Write");
    return kImNameStorage;
  }

  // The counter may lag the records after a crash between the two writes:
  // the next number is past every record too.
  uint64_t next = std::max<uint64_t>(hdr.wNextFile, out.records);
  if (out.records > 0) {
    cImRecord last{};
    if (file.ReadAt(whole - imstore::kImRecordSize, last.data(), last.size()) ==
        static_cast<int64_t>(last.size())) {
      ImRecord rec;
      CvtRecordOld2New(last, rec);
      const int n = PictureNumber(rec.ImName);
      if (n >= 0) next = std::max<uint64_t>(next, static_cast<uint64_t>(n) + 1);
    }
  }
  out.next = static_cast<uint32_t>(std::min<uint64_t>(next, 0xFFFFFFFFu));
  RepairDayFolder(indexPath, file, out.records);
  return kImNameOk;
}

int NameTellerPicture(std::string& name, int type, uint32_t branch, uint32_t teller,
                      uint32_t sequence, uint32_t account, const _image_time_stamp& stamp,
                      const OvinFileSettings& settings) {
  std::lock_guard<std::recursive_mutex> lk(TranFileSec);
  const std::string indexPath = IndexPathOf(ImageRootOf(stamp.CDate), stamp.CDate);
  plat::RecordFile file;
  IndexState st;
  if (const int r = OpenDayIndex(indexPath, file, st); r != kImNameOk) return r;

  if (st.next >= kLastPictureNumber) {
    // The 16-bit counter would wrap to 0 and pictures of the day would be
    // overwritten: no more transaction pictures today.
    OvinFileState& s = S();
    if (s.fullIndexLogged != indexPath) {
      s.fullIndexLogged = indexPath;
      StorageError(plat::Format("Transaction Index Full:%s", indexPath.c_str()));
    }
    return kImNameStorage;
  }
  const uint16_t n = static_cast<uint16_t>(st.next);
  const std::string folder = FolderOfIndex(indexPath);

  ImHeader hdr;
  hdr.PathName = folder;
  hdr.wNextFile = static_cast<uint16_t>(n + 1);
  cImHeader packedHdr{};
  if (!CvtHeaderNew2Old(hdr, packedHdr) || !file.WriteAt(0, packedHdr)) {
    StorageError("Error on Disk Write");
    return kImNameStorage;
  }

  const _image_time_stamp now = ImageTimeStampNow();
  ImRecord rec;
  rec.cImType = static_cast<uint8_t>(type);
  rec.lImBranch = branch;
  rec.lImTeller = teller;
  rec.lImSequence = sequence;
  rec.lImAccount = account;
  rec.ImTime = now.CTime;
  rec.ImName = plat::Format("I%06d", static_cast<int>(n));
  cImRecord packedRec{};
  const uint64_t at = imstore::kImHeaderSize + st.records * imstore::kImRecordSize;
  // The record is on the disk before the picture that it names is written.
  if (!CvtRecordNew2Old(rec, packedRec) || !file.WriteAt(at, packedRec) || !file.SyncData()) {
    StorageError("Error on Disk Write");
    return kImNameStorage;
  }
  file.Close();
  name = folder + plat::Format("\\I%06d", static_cast<int>(n)) + settings.fileExt;
  return kImNameOk;
}

// Lobby ('L') and alarm ('E') names.
int NameDayPicture(char kind, std::string& name, int camera, const _image_time_stamp& stamp) {
  const std::shared_ptr<const OvinFileSettings> settings = Settings();
  if (!settings->usable) return kImNameStorage;
  // The name is built in one buffer: day folder, hour folder, then the
  // picture's own part; its start up to hourEnd is the hour folder.
  std::string out = DayFolderOf(kind, stamp.CDate);
  const size_t dayEnd = out.size();
  out.reserve(dayEnd + 3 + 1 + 1 + 6 + settings->fileExt.size());
  out += '\\';
  plat::AppendTwoDigits(out, stamp.CTime.ti_hour);
  const size_t hourEnd = out.size();
  const std::string_view hour = std::string_view(out).substr(0, hourEnd);
  OvinFileState& st = S();
  std::string& known = st.knownHour[kind == 'L' ? 0 : 1];
  bool isKnown = false;
  {
    std::lock_guard<std::mutex> lk(st.knownLock);
    isKnown = known == hour && st.knownRemovals == plat::FolderRemovals();
  }
  if (!isKnown) {
    const uint64_t removals = plat::FolderRemovals();
    const std::string day(out, 0, dayEnd);
    if (!plat::FileExists(plat::ToHostPathCached(day))) {
      if (kind == 'L') CleanImageStorage();
      if (CreateLSubDir(day) != 0) return kImNameStorage;
    } else if (!plat::FileExists(plat::ToHostPathCached(hour))) {
      // A day folder whose making was cut short (a crash) lacks hour folders.
      if (CreateOvinDir(hour) != 0) return kImNameStorage;
    }
    std::lock_guard<std::mutex> lk(st.knownLock);
    if (st.knownRemovals != removals) {
      for (std::string& h : st.knownHour) h.clear();
      st.knownRemovals = removals;
    }
    known = hour;
  }
  std::string prefix;
  ConvCam2PreFix(prefix, camera);
  out += '\\';
  out += prefix;
  plat::AppendTwoDigits(out, stamp.CTime.ti_min);
  plat::AppendTwoDigits(out, stamp.CTime.ti_sec);
  plat::AppendTwoDigits(out, stamp.CTime.ti_hund);
  out += settings->fileExt;
  name = std::move(out);
  return kImNameOk;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit);
}

// Cuts a teller day's text file back to its last whole record: a crash in
// the middle of an append must not glue a torn record to the next one.
bool CutTornTextRecord(plat::RecordFile& file, uint64_t& size) {
  if (size == 0) return true;
  char last = 0;
  if (file.ReadAt(size - 1, &last, 1) != 1) return false;
  if (last == kETX) return true;
  uint64_t end = size;
  std::vector<char> block(4096);
  while (end > 0) {
    const uint64_t from = end > block.size() ? end - block.size() : 0;
    const size_t len = static_cast<size_t>(end - from);
    if (file.ReadAt(from, block.data(), len) != static_cast<int64_t>(len)) return false;
    for (size_t i = len; i > 0; --i) {
      if (block[i - 1] == kETX) {
        size = from + i;
        return file.Truncate(size);
      }
    }
    end = from;
  }
  size = 0;
  return file.Truncate(0);
}

}  // namespace

bool LoadOvinFileSettings() {
  std::shared_ptr<const OvinFileSettings> s = ReadSettings();
  OvinFileState& st = S();
  std::lock_guard<std::mutex> lk(st.settingsLock);
  st.settings = s;
  st.loadedForThisStart = true;
  return s->usable;
}

OvinFileSettings GetOvinFileSettings() { return *Settings(); }

bool OvinFileSettingsUsable() { return Settings()->usable; }

void InitOvinFile() {
  bool load = false;
  {
    OvinFileState& st = S();
    std::lock_guard<std::mutex> lk(st.settingsLock);
    load = !st.loadedForThisStart;
  }
  if (load) LoadOvinFileSettings();
  S().imageNbr = 0;
  StartDiskCheckThread();
}

void CloseOvinFile() {
  StopDiskCheckThread();
  OvinFileState& st = S();
  {
    std::lock_guard<std::mutex> lk(st.settingsLock);
    st.loadedForThisStart = false;
  }
  ForgetKnownFolders();
  std::lock_guard<std::recursive_mutex> lk(TranFileSec);
  st.fullIndexLogged.clear();
  st.repairedIndexes.clear();
  std::lock_guard<std::mutex> failures(Failures().mu);
  Failures().retryAt.clear();
  Failures().loggedCause.clear();
}

_image_time_stamp ImageTimeStampNow() {
  const plat::SystemTime t = plat::GetLocalTime();
  _image_time_stamp s;
  s.CDate.da_year = t.year;
  s.CDate.da_day = static_cast<uint8_t>(t.day);
  s.CDate.da_mon = static_cast<uint8_t>(t.month);
  s.CTime.ti_min = static_cast<uint8_t>(t.minute);
  s.CTime.ti_hour = static_cast<uint8_t>(t.hour);
  s.CTime.ti_hund = static_cast<uint8_t>(t.milliseconds / 10);
  s.CTime.ti_sec = static_cast<uint8_t>(t.second);
  return s;
}

int GetImFileName(std::string& name, int type, uint32_t branch, uint32_t teller,
                  uint32_t sequence, uint32_t account, _image_time_stamp& stamp) {
  if (type == kImTypeRemote) {
    RamDrive(name, plat::Format("Usr%04d%s", static_cast<int>(sequence), ".CMP"));
    return kImNameOk;
  }
  OvinFileState& st = S();
  if (st.imageNbr.fetch_add(1) + 1 > 9000) {
    LogDiskUsage();
    CheckImageStorage(type);
    st.imageNbr = 0;
  }
  stamp = ImageTimeStampNow();
  if (type == kImTypeLobby || type == kImTypeLobbyNight)
    return GetLobFileName(name, static_cast<int>(teller), stamp);
  if (type == kImTypeAlarm) return GetEventFileName(name, static_cast<int>(teller), stamp);

  const std::shared_ptr<const OvinFileSettings> settings = Settings();
  if (!settings->usable) return kImNameStorage;
  return NameTellerPicture(name, type, branch, teller, sequence, account, stamp, *settings);
}

bool CreateDTFile(std::string_view indexPath, plat::RecordFile& file) {
  const std::string host = plat::ToHostPath(indexPath);
  plat::OpenStatus made = file.CreateNew(host);
  if (made == plat::OpenStatus::kExists) made = file.OpenExisting(host);
  if (made != plat::OpenStatus::kOk) {
    StorageError(plat::Format("Error create file:%s", std::string(indexPath).c_str()));
    return false;
  }
  const std::optional<uint64_t> size = file.Size();
  if (size && *size > 0) return true;  // made meanwhile by another writer
  return InitIndexHeader(indexPath, file);
}

int GetLobFileName(std::string& name, int camera, const _image_time_stamp& stamp) {
  return NameDayPicture('L', name, camera, stamp);
}

int GetEventFileName(std::string& name, int camera, const _image_time_stamp& stamp) {
  return NameDayPicture('E', name, camera, stamp);
}

void ConvCam2PreFix(std::string& text, int camera) {
  if (camera >= 0 && camera <= 9)
    text.assign(1, static_cast<char>('0' + camera));
  else if (camera >= 10 && camera <= 35)
    text.assign(1, static_cast<char>('A' + camera - 10));
  else
    text = "?";
}

int CreateOvinDir(std::string_view folder) {
  const std::string f(folder);
  FolderFailures& ff = Failures();
  const uint64_t now = plat::GetTickCount64();
  {
    // A folder that could not be made is not tried again for a while: a
    // missing or read-only drive would otherwise be tried, and logged, at
    // every picture.
    std::lock_guard<std::mutex> lk(ff.mu);
    const auto it = ff.retryAt.find(f);
    if (it != ff.retryAt.end() && now < it->second) return -1;
  }
  if (DebugOn()) LogAppError(plat::Format("Create SubDir:%s", f.c_str()), 7);
  const std::string drive = f.size() >= 2 && f[1] == ':' ? f.substr(0, 2) : std::string();
  errno = 0;
  if (plat::MakeDirectory(plat::ToHostPath(f)) == plat::MakeDirResult::kFailed) {
    const int cause = errno != 0 ? errno : EIO;
    bool log = false;
    {
      std::lock_guard<std::mutex> lk(ff.mu);
      ff.retryAt[f] = now + kFolderRetryMs;
      // Said once per drive and cause until a folder there can be made.
      auto& logged = ff.loggedCause[drive];
      log = logged != cause;
      logged = cause;
    }
    if (log)
      StorageError(plat::Format("Error Create SubDir:%s", f.c_str()));
    else
      SetStatusFlag(kStatusStorageError);
    return -1;
  }
  std::lock_guard<std::mutex> lk(ff.mu);
  ff.retryAt.erase(f);
  ff.loggedCause.erase(drive);
  return 0;
}

void ForgetKnownFolders() {
  OvinFileState& st = S();
  std::lock_guard<std::mutex> lk(st.knownLock);
  for (std::string& h : st.knownHour) h.clear();
}

int RemakePictureFolder(std::string_view pictureName) {
  ForgetKnownFolders();
  const size_t cut = pictureName.find_last_of('\\');
  if (cut == std::string_view::npos) return -1;
  const std::string folder(pictureName.substr(0, cut));
  const size_t dayCut = folder.find_last_of('\\');
  if (dayCut == std::string::npos) return -1;
  const std::string day = folder.substr(0, dayCut);
  plat::ForgetCachedFolder(folder + "\\x");
  plat::ForgetCachedFolder(day + "\\x");
  if (!plat::FileExists(plat::ToHostPath(day))) return CreateLSubDir(day);
  if (!plat::FileExists(plat::ToHostPath(folder))) return CreateOvinDir(folder);
  return 0;
}

int CreateLSubDir(std::string_view dayFolder) {
  int result = CreateOvinDir(dayFolder);
  // Without the day folder none of its hour folders can be made.
  if (result != 0) return result;
  for (int h = 0; h < 24; ++h)
    if (CreateOvinDir(std::string(dayFolder) + plat::Format("\\%02d", h)) != 0) result = -1;
  return result;
}

int DaysDriveLtr(int day, std::string* text) {
  const int drives = Settings()->drives;
  if (drives == 0) {
    if (text) *text = "C:";
    return 3;
  }
  const int index = ((day % drives) + drives) % drives;
  if (text) *text = plat::Format("%c:", kDriveLetters[index]);
  return index + 4;
}

int SetPath(int day, std::string* text) {
  if (day == 0) day = plat::GetLocalTime().day;
  std::string drive;
  const int number = DaysDriveLtr(day, &drive);
  if (text) *text = drive + Settings()->fileFolder;
  return number;
}

std::string ImageRootOf(const _image_date& date) {
  std::string root;
  SetPath(date.da_day, &root);
  return root;
}

std::string DateText(const _image_date& date) {
  return plat::Format("%02d%02d%02d", date.da_mon, date.da_day, Yy(date));
}

// Built in one buffer from one snapshot of the settings: every stored picture
// names its day folder twice (the picture and its minute list). The same
// text as the drive of SetPath, the folder, the kind and DateText.
std::string DayFolderOf(char kind, const _image_date& date) {
  const std::shared_ptr<const OvinFileSettings> settings = Settings();
  const int day = date.da_day != 0 ? date.da_day : plat::GetLocalTime().day;
  std::string out;
  out.reserve(2 + settings->fileFolder.size() + 1 + 6);
  const int drives = settings->drives;
  out += drives == 0 ? 'C' : kDriveLetters[((day % drives) + drives) % drives];
  out += ':';
  out += settings->fileFolder;
  out += kind;
  plat::AppendTwoDigits(out, date.da_mon);
  plat::AppendTwoDigits(out, date.da_day);
  plat::AppendTwoDigits(out, Yy(date));
  return out;
}

void RamDrive(std::string& out, std::string_view name) { out = "C:" + std::string(name); }

int MaxDrives() {
  const int drives = Settings()->drives;
  return drives == 0 ? 1 : drives;
}

bool WildCardDrive(std::string_view name) {
  const size_t colon = name.find(':');
  return colon != std::string_view::npos && colon > 0 && name[colon - 1] == '*';
}

bool AddDrive(std::string& out, std::string_view name, int n) {
  out.clear();
  if (n < 1 || n > kMaxImageDrives) return false;
  const size_t colon = name.find(':');
  const std::string_view rest =
      colon == std::string_view::npos ? name : name.substr(colon + 1);
  out = plat::Format("%c:", kDriveLetters[n - 1]) + std::string(rest);
  return true;
}

void RemoveFileExtension(std::string& name) {
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
}

int FindDirStr(std::string_view path, std::string_view folder) {
  size_t i = 0;
  if (path.size() >= 2 && path[1] == ':') i = 2;
  if (i < path.size() && path[i] == '\\') ++i;
  const size_t end = std::min(path.find('\\', i), path.size());
  if (!plat::EqualNoCase(path.substr(i, end - i), folder)) return -1;
  return static_cast<int>(end);
}

void CheckForWinDir(std::string& out, std::string_view path) {
  int at = FindDirStr(path, "WINNT");
  if (at < 0) at = FindDirStr(path, "WINDOWS");
  if (at < 0) {
    out.assign(path);
    return;
  }
  out = plat::Truncate(plat::WindowsDirectory(), 80) + std::string(path.substr(at));
}

void MapFilePath(std::string& out, std::string_view name) {
  const size_t colon = name.find(':');
  const std::string_view rest = colon == std::string_view::npos ? name : name.substr(colon + 1);
  const bool onDriveD =
      colon != std::string_view::npos && colon > 0 && (name[colon - 1] == 'D' || name[colon - 1] == 'd');

  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return CheckForWinDir(out, name);
  const std::string_view ext = name.substr(dot + 1);
  const bool isPcx = plat::EqualNoCase(ext, "PCX");
  if (!isPcx && !plat::EqualNoCase(ext, "DTF") && !plat::EqualNoCase(ext, "IDT"))
    return CheckForWinDir(out, name);

  if (rest.find_first_of("LTE") == std::string_view::npos) return CheckForWinDir(out, name);
  if (onDriveD) {
    out = "C:" + std::string(rest);
    return;
  }

  // The day folder: the first upper-case L, T or E followed by the six digits
  // of MMDDYY. A name without one is not a name of the store.
  size_t letter = std::string_view::npos;
  for (size_t i = rest.find_first_of("LTE"); i != std::string_view::npos;
       i = rest.find_first_of("LTE", i + 1)) {
    if (i + 7 <= rest.size() && AllDigits(rest.substr(i + 1, 6))) {
      letter = i;
      break;
    }
  }
  if (letter == std::string_view::npos) return CheckForWinDir(out, name);
  const int day = (rest[letter + 3] - '0') * 10 + (rest[letter + 4] - '0');
  std::string drive;
  DaysDriveLtr(day, &drive);
  std::string result = drive + std::string(rest);

  if ((rest[letter] == 'L' || rest[letter] == 'E') && isPcx) {
    // The viewer sends lobby and alarm names flat: prefix, hour, minute,
    // second, hundredths ("C10153007"); on disk the hour is a folder.
    const size_t resultDot = result.find('.');
    const size_t dayEnd = drive.size() + letter + 7;  // just after MMDDYY
    if (resultDot == std::string::npos || resultDot < dayEnd + 1 + 9 ||
        result[resultDot - 10] != '\\' || result[resultDot - 9] == '\\' ||
        !AllDigits(std::string_view(result).substr(resultDot - 8, 8)))
      return CheckForWinDir(out, name);
    const size_t flat = resultDot - 9;
    const std::string hourAndName = result.substr(flat + 1, 2) + "\\" + result.substr(flat, 1) +
                                    result.substr(flat + 3, 6);
    result.replace(flat, 9, hourAndName);
  }
  out = std::move(result);
}

void UpdateTransDataFile(int unit, std::string_view text) {
  const std::shared_ptr<const OvinFileSettings> settings = Settings();
  if (!settings->usable || settings->transactionDetails == 0) return;
  const _image_time_stamp now = ImageTimeStampNow();

  std::lock_guard<std::recursive_mutex> lk(TranFileSec);
  const std::string root = ImageRootOf(now.CDate);
  const std::string indexPath = IndexPathOf(root, now.CDate);
  if (!plat::FileExists(plat::ToHostPath(indexPath))) {
    CleanImageStorage();
    plat::RecordFile index;
    CreateDTFile(indexPath, index);
  }

  const std::string textPath =
      root + plat::Format("T%s\\T%02d%02d.IDT", DateText(now.CDate).c_str(), now.CTime.ti_hour,
                          now.CTime.ti_min);
  plat::RecordFile file;
  if (file.OpenOrCreate(plat::ToHostPath(textPath)) != plat::OpenStatus::kOk) return;
  std::optional<uint64_t> size = file.Size();
  if (!size || !CutTornTextRecord(file, *size)) return;

  std::string record;
  record.reserve(text.size() + 10);
  record += plat::Format("%c%d%c", kSTX, unit, kFS);
  for (char c : text)
    if (c >= 0x20 && c <= 0x7E) record += c;
  record += kETX;
  if (!file.WriteAt(*size, std::span<const uint8_t>(
                                reinterpret_cast<const uint8_t*>(record.data()), record.size())))
    StorageError("Error on Disk Write");
}
