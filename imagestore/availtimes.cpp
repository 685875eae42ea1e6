#include "imagestore/availtimes.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "imagestore/ovinfile.h"
#include "platform/dirsearch.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/rawfile.h"
#include "platform/recordfile.h"
#include "platform/text.h"

namespace {

constexpr char kMapName[] = "TimeStamp.IDT";

struct AvailState {
  // Only the image-control thread and the start and stop path use the lobby
  // map, never at once; the lock keeps that true should a caller forget.
  std::mutex lock;
  _AVAIL_TIMES AvTime = imstore::EmptyAvailTimes();  // lobby map of the current day
  _image_time_stamp LastSaveDateTime;                // its day and the time of its last save
};

AvailState& S() {
  static AvailState state;
  return state;
}

bool SameDate(const _image_date& a, const _image_date& b) {
  return a.da_year == b.da_year && a.da_mon == b.da_mon && a.da_day == b.da_day;
}

bool ValidTime(const _image_time_stamp& s) { return s.CTime.ti_hour < 24 && s.CTime.ti_min < 60; }

void SetBit(_AVAIL_TIMES& map, int camera, const _image_time_stamp& stamp) {
  map.Hour[stamp.CTime.ti_hour].Min[stamp.CTime.ti_min] |= 1u << (camera - 1);
}

std::string MapPath(char kind, const _image_date& date) {
  return DayFolderOf(kind, date) + "\\" + kMapName;
}

// Reads a map file; an unreadable, missing or short file is an empty map. A
// size or version word that is wrong is corrected.
_AVAIL_TIMES ReadMap(const std::string& winPath) {
  _AVAIL_TIMES map = imstore::EmptyAvailTimes();
  plat::RawFile file;
  if (!file.OpenRead(plat::ToHostPath(winPath))) return map;
  imstore::AvailBytes bytes{};
  if (file.ReadAt(0, reinterpret_cast<char*>(bytes.data()), bytes.size()) !=
      static_cast<int64_t>(bytes.size()))
    return map;
  imstore::DecodeAvailTimes(bytes, map);
  imstore::CorrectAvailHeader(map);
  return map;
}

// Writes a map whole at offset 0 of its file, making the file (whole) when it
// is missing. A missing day folder means nothing is written.
void WriteMap(const std::string& winPath, const _AVAIL_TIMES& map) {
  imstore::AvailBytes bytes{};
  imstore::EncodeAvailTimes(map, bytes);
  const std::string host = plat::ToHostPath(winPath);
  plat::RecordFile file;
  const plat::OpenStatus opened = file.OpenExisting(host);
  bool written = true;
  if (opened == plat::OpenStatus::kOk)
    written = file.WriteAt(0, bytes);
  else if (opened == plat::OpenStatus::kMissing)
    plat::CreateFileWhole(host, bytes);  // a missing day folder: nothing is written
  if (!written) StorageError("Error on Disk Write");
}

// The minute list held open for one kind of picture.
struct HeldMinuteList {
  std::mutex lock;
  std::string path;  // Linux path of the list held, "" for none
  plat::RecordFile file;
  bool watched = false;  // the kernel reports changes to the list held
  uint64_t size = 0;     // its length after the last entry written
};

HeldMinuteList& Held(char kind) {
  static HeldMinuteList lobby;
  static HeldMinuteList event;
  return kind == 'L' ? lobby : event;
}

// Appends an entry to a minute list, first cutting a torn last entry. The
// list stays open for the next picture of its minute; one that lost its name
// meanwhile is opened again by name. While the kernel watches the list and
// reports nothing (no name removed or replaced, no other writer), it is as
// the last entry left it; without the watch the disk is asked at every
// entry.
void AppendMinuteEntry(char kind, const _image_time_stamp& stamp, int camera) {
  std::string path = DayFolderOf(kind, stamp.CDate);
  path.reserve(path.size() + 9);
  path += '\\';
  plat::AppendTwoDigits(path, stamp.CTime.ti_hour);
  plat::AppendTwoDigits(path, stamp.CTime.ti_min);
  path += ".IDT";
  std::string host = plat::ToHostPathCached(path);
  HeldMinuteList& held = Held(kind);
  std::lock_guard<std::mutex> lk(held.lock);
  plat::RecordFile& file = held.file;
  std::optional<uint64_t> size;
  if (file.IsOpen() && held.path == host) {
    if (!held.watched)
      size = file.SizeWhileNamed();
    else if (file.Unchanged())
      size = held.size;
    // A change reported: the list is opened again by its name.
  }
  if (!size) {
    file.Close();
    held.path.clear();
    if (file.OpenOrCreate(host) != plat::OpenStatus::kOk) {
      // The folder kept for the name may be gone: translated afresh once.
      plat::ForgetCachedFolder(path);
      host = plat::ToHostPath(path);
      if (file.OpenOrCreate(host) != plat::OpenStatus::kOk) return;
    }
    // Looked at after the watch is set, so a removal just after the open is
    // seen either here or by the watch.
    held.watched = file.WatchChanges();
    size = file.SizeWhileNamed();
    if (!size) {
      file.Close();
      return;
    }
    held.path = host;
  }
  const uint64_t whole = *size - *size % imstore::kMinuteEntrySize;
  if (whole != *size && !file.Truncate(whole)) {
    file.Close();
    held.path.clear();
    return;
  }
  // Second and hundredths come from the stamp the name was built from.
  const auto entry = imstore::EncodeMinuteEntry(imstore::MinuteEntry(
      static_cast<unsigned>(camera), stamp.CTime.ti_sec, stamp.CTime.ti_hund));
  if (!file.WriteAt(whole, entry)) {
    file.Close();
    held.path.clear();
    StorageError("Error on Disk Write");
    return;
  }
  held.size = whole + entry.size();
}

// Sets in the map the bit of every camera that has an entry in a minute list
// of the day: the minute lists are written at every picture and are the
// record of what was stored, while the map may have missed the last bits
// before a crash.
void AddMinuteListBits(char kind, const _image_date& date, _AVAIL_TIMES& map) {
  const std::string day = DayFolderOf(kind, date);
  const std::string host = plat::ToHostPath(day);
  for (const plat::FindData& f : plat::FindFiles(day + "\\????.IDT")) {
    if (f.isDirectory || f.name.size() != 8) continue;
    int hhmm = 0;
    bool digits = true;
    for (size_t i = 0; i < 4; ++i) {
      if (f.name[i] < '0' || f.name[i] > '9') digits = false;
      hhmm = hhmm * 10 + (f.name[i] - '0');
    }
    const int hour = hhmm / 100, minute = hhmm % 100;
    if (!digits || hour > 23 || minute > 59) continue;
    const std::optional<std::string> bytes = plat::ReadWholeFile(host + "/" + f.name);
    if (!bytes) continue;
    for (size_t at = 0; at + imstore::kMinuteEntrySize <= bytes->size(); at += imstore::kMinuteEntrySize) {
      const uint32_t entry =
          imstore::GetU32(reinterpret_cast<const uint8_t*>(bytes->data()) + at);
      const unsigned camera = entry / 65536u;
      if (camera >= 1 && camera <= 32) map.Hour[hour].Min[minute] |= 1u << (camera - 1);
    }
  }
}

}  // namespace

void UpdateAvailTimes(int code, std::string_view name, const _image_time_stamp& stamp) {
  AvailState& st = S();
  if (code == kAvailLoad || code == kAvailSave) CloseMinuteLists();
  if (code == kAvailLoad) {
    // The map's file lies where the settings say: read them first.
    LoadOvinFileSettings();
    std::lock_guard<std::mutex> lk(st.lock);
    st.LastSaveDateTime = ImageTimeStampNow();
    st.AvTime = imstore::EmptyAvailTimes();
    if (OvinFileSettingsUsable()) {
      const std::string path = MapPath('L', st.LastSaveDateTime.CDate);
      st.AvTime = ReadMap(path);
      // After a crash the map may lack what the minute lists hold: it is made
      // to agree with them, and written so when that changed it.
      const _AVAIL_TIMES before = st.AvTime;
      AddMinuteListBits('L', st.LastSaveDateTime.CDate, st.AvTime);
      if (std::memcmp(&before.Hour, &st.AvTime.Hour, sizeof before.Hour) != 0)
        WriteMap(path, st.AvTime);
    }
    return;
  }
  if (!OvinFileSettingsUsable()) return;
  std::lock_guard<std::mutex> lk(st.lock);
  if (code == kAvailSave) {
    // The map belongs to the day of its last save, which after midnight is
    // no longer today.
    WriteMap(MapPath('L', st.LastSaveDateTime.CDate), st.AvTime);
    return;
  }
  if (code < 1 || code > 32 || !ValidTime(stamp)) return;

  if (!SameDate(stamp.CDate, st.LastSaveDateTime.CDate)) {
    // First picture of a new day: the old day's map goes to the old day's
    // folder (on its own drive), and the new day starts empty.
    WriteMap(MapPath('L', st.LastSaveDateTime.CDate), st.AvTime);
    st.LastSaveDateTime = stamp;
    st.AvTime = imstore::EmptyAvailTimes();
  }
  const uint32_t bit = 1u << (code - 1);
  const bool firstOfMinute = (st.AvTime.Hour[stamp.CTime.ti_hour].Min[stamp.CTime.ti_min] & bit) == 0;
  SetBit(st.AvTime, code, stamp);
  // Written at each camera's first picture of a minute, so a crash loses no
  // camera's minute.
  if (firstOfMinute || stamp.CTime.ti_hour != st.LastSaveDateTime.CTime.ti_hour ||
      stamp.CTime.ti_min != st.LastSaveDateTime.CTime.ti_min) {
    WriteMap(MapPath('L', stamp.CDate), st.AvTime);
    st.LastSaveDateTime = stamp;
  }
  if (!name.empty()) AppendMinuteEntry('L', stamp, code);
}

void UpdateAvailEventTimes(int camera, std::string_view name, const _image_time_stamp& stamp) {
  if (camera < 1 || camera > 32 || !ValidTime(stamp)) return;
  if (!OvinFileSettingsUsable()) return;
  const std::string path = MapPath('E', stamp.CDate);
  const std::string host = plat::ToHostPath(path);

  plat::RecordFile file;
  const plat::OpenStatus opened = file.OpenExisting(host);
  _AVAIL_TIMES map = imstore::EmptyAvailTimes();
  if (opened == plat::OpenStatus::kOk) {
    imstore::AvailBytes bytes{};
    if (file.ReadAt(0, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size())) {
      imstore::DecodeAvailTimes(bytes, map);
      imstore::CorrectAvailHeader(map);
    }
  }
  SetBit(map, camera, stamp);
  imstore::AvailBytes bytes{};
  imstore::EncodeAvailTimes(map, bytes);
  bool written = true;
  if (opened == plat::OpenStatus::kOk)
    written = file.WriteAt(0, bytes);
  else if (opened == plat::OpenStatus::kMissing)
    plat::CreateFileWhole(host, bytes);  // a missing day folder: nothing is written
  file.Close();
  if (!written) StorageError("Error on Disk Write");

  if (!name.empty()) AppendMinuteEntry('E', stamp, camera);
}

void CloseMinuteLists() {
  for (char kind : {'L', 'E'}) {
    HeldMinuteList& held = Held(kind);
    std::lock_guard<std::mutex> lk(held.lock);
    held.file.Close();
    held.path.clear();
  }
}

_AVAIL_TIMES CurrentLobbyAvailTimes() {
  AvailState& st = S();
  std::lock_guard<std::mutex> lk(st.lock);
  return st.AvTime;
}
