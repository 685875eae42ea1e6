#include "imagestore/dayclean.h"

#include <chrono>
#include <thread>

#include "imagestore/storeformats.h"
#include "platform/text.h"

namespace {

constexpr int kPauseEvery = 51;
constexpr int kHourFolders = 24;

void Log(const DayCleanOptions& o, const std::string& text) {
  if (o.log) o.log(text);
}

std::string Join(std::string_view folderWin, std::string_view name) {
  std::string out(folderWin);
  if (!out.empty() && out.back() != '\\') out.push_back('\\');
  out.append(name);
  return out;
}

// The name of an entry of the folder as it is on disk, found without regard
// to case; "" when there is none.
std::string OnDiskName(const plat::HeldFolder& folder, std::string_view name, bool directory) {
  for (const plat::HeldFolder::Entry& e : folder.List())
    if ((e.kind == plat::HeldFolder::Kind::kFolder) == directory && plat::EqualNoCase(e.name, name)) return e.name;
  return {};
}

}  // namespace

int DelOvinLSubDir(const plat::HeldFolder& parent, std::string_view name,
                   std::string_view folderWin, const DayCleanOptions& o) {
  plat::HeldFolder folder;
  if (!folder.OpenChild(parent, name)) return 0;
  const std::vector<plat::HeldFolder::Entry> entries = folder.List();
  int deleted = 0;
  for (const plat::HeldFolder::Entry& e : entries) {
    if (e.kind == plat::HeldFolder::Kind::kFolder) continue;
    if (!folder.DeleteFile(e.name)) continue;
    ++deleted;
    if (deleted % kPauseEvery == 0 && o.pauseMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(o.pauseMs));
  }
  folder.Close();
  parent.RemoveFolder(name);
  if (!entries.empty())
    Log(o, plat::Format("Removed %d Files from directory %.*s", deleted,
                        static_cast<int>(folderWin.size()), folderWin.data()));
  return deleted;
}

bool DelLSubDir(const plat::HeldFolder& root, std::string_view rootWin, std::string_view name,
                const DayCleanOptions& o) {
  plat::HeldFolder day;
  if (!day.OpenChild(root, name)) return false;  // gone, or a link: left alone
  const std::string dayWin = Join(rootWin, name);
  for (int hour = 0; hour < kHourFolders; ++hour) {
    const std::string hh = plat::Format("%02d", hour);
    const std::string onDisk = OnDiskName(day, hh, true);
    if (!onDisk.empty()) DelOvinLSubDir(day, onDisk, dayWin + "\\" + hh, o);
  }
  day.Close();
  DelOvinLSubDir(root, name, dayWin, o);
  plat::HeldFolder check;
  if (check.OpenChild(root, name)) return false;
  Log(o, "Deleted directory " + dayWin);
  return true;
}

bool DelDTFile(const plat::HeldFolder& root, std::string_view rootWin, std::string_view indexName,
               const DayCleanOptions& o) {
  cImHeader packed{};
  const int64_t n = root.ReadFileStart(indexName, reinterpret_cast<char*>(packed.data()), packed.size());
  if (n < static_cast<int64_t>(packed.size())) return false;
  ImHeader header;
  CvtHeaderOld2New(packed, header);

  const std::string_view stem = indexName.substr(0, indexName.size() - 4);  // less ".DTF"
  const std::string ownFolderWin = Join(rootWin, stem);
  if (!plat::EqualNoCase(header.PathName, ownFolderWin)) {
    Log(o, "Bad Header Path:" + header.PathName);
    return false;
  }
  const std::string folder = OnDiskName(root, stem, true);
  if (!folder.empty()) {
    DelOvinLSubDir(root, folder, ownFolderWin, o);
    plat::HeldFolder check;
    if (check.OpenChild(root, folder)) return false;  // not emptied: keep its index
  }
  return root.DeleteFile(indexName);
}
