#include "imagestore/availtimes.h"

#include <mutex>
#include <string>

#include "imagestore/ovinfile.h"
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
  if (opened == plat::OpenStatus::kOk)
    file.WriteAt(0, bytes);
  else if (opened == plat::OpenStatus::kMissing)
    plat::CreateFileWhole(host, bytes);
}

// Appends an entry to a minute list, first cutting a torn last entry.
void AppendMinuteEntry(char kind, const _image_time_stamp& stamp, int camera) {
  const std::string path =
      DayFolderOf(kind, stamp.CDate) +
      plat::Format("\\%02d%02d.IDT", stamp.CTime.ti_hour, stamp.CTime.ti_min);
  plat::RecordFile file;
  if (file.OpenOrCreate(plat::ToHostPath(path)) != plat::OpenStatus::kOk) return;
  const std::optional<uint64_t> size = file.Size();
  if (!size) return;
  const uint64_t whole = *size - *size % imstore::kMinuteEntrySize;
  if (whole != *size && !file.Truncate(whole)) return;
  // Second and hundredths come from the stamp the name was built from.
  const auto entry = imstore::EncodeMinuteEntry(imstore::MinuteEntry(
      static_cast<unsigned>(camera), stamp.CTime.ti_sec, stamp.CTime.ti_hund));
  file.WriteAt(whole, entry);
}

}  // namespace

void UpdateAvailTimes(int code, std::string_view name, const _image_time_stamp& stamp) {
  AvailState& st = S();
  if (code == kAvailLoad) {
    // The map's file lies where the settings say: read them first.
    LoadOvinFileSettings();
    std::lock_guard<std::mutex> lk(st.lock);
    st.LastSaveDateTime = ImageTimeStampNow();
    st.AvTime = GetOvinFileSettings().usable ? ReadMap(MapPath('L', st.LastSaveDateTime.CDate))
                                             : imstore::EmptyAvailTimes();
    return;
  }
  if (!GetOvinFileSettings().usable) return;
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
  SetBit(st.AvTime, code, stamp);
  if (stamp.CTime.ti_hour != st.LastSaveDateTime.CTime.ti_hour ||
      stamp.CTime.ti_min != st.LastSaveDateTime.CTime.ti_min) {
    WriteMap(MapPath('L', stamp.CDate), st.AvTime);
    st.LastSaveDateTime = stamp;
  }
  if (!name.empty()) AppendMinuteEntry('L', stamp, code);
}

void UpdateAvailEventTimes(int camera, std::string_view name, const _image_time_stamp& stamp) {
  if (camera < 1 || camera > 32 || !ValidTime(stamp)) return;
  if (!GetOvinFileSettings().usable) return;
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
  if (opened == plat::OpenStatus::kOk)
    file.WriteAt(0, bytes);
  else if (opened == plat::OpenStatus::kMissing)
    plat::CreateFileWhole(host, bytes);
  file.Close();

  if (!name.empty()) AppendMinuteEntry('E', stamp, camera);
}

_AVAIL_TIMES CurrentLobbyAvailTimes() {
  AvailState& st = S();
  std::lock_guard<std::mutex> lk(st.lock);
  return st.AvTime;
}
