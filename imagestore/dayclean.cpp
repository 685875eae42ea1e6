#include "imagestore/dayclean.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "imagestore/storeformats.h"
#include "platform/text.h"

namespace {

constexpr int kPauseEvery = 51;
constexpr int kHourFolders = 24;

bool GoOn(const DayCleanOptions& o) { return !o.goOn || o.goOn(); }

void Report(const DayCleanOptions& o, const DayCleanEvent& e) {
  if (o.report) o.report(e);
}

bool DeleteOne(const DayCleanOptions& o, const plat::HeldFolder& folder, std::string_view name) {
  return o.deleteFile ? o.deleteFile(folder, name) : folder.DeleteFile(name);
}

std::string Join(std::string_view folderWin, std::string_view name) {
  std::string out(folderWin);
  if (!out.empty() && out.back() != '\\') out.push_back('\\');
  out.append(name);
  return out;
}

// The name of a real folder of the folder as it is on disk, found without
// regard to case; "" when there is none (a link is no folder).
std::string FolderOnDisk(const plat::HeldFolder& folder, std::string_view name) {
  for (const plat::HeldFolder::Entry& e : folder.List())
    if (e.kind == plat::HeldFolder::Kind::kFolder && plat::EqualNoCase(e.name, name)) return e.name;
  return {};
}

// Empties the folder `name` of parent and removes it; reported as one
// kFolderDone. 0 when the folder is gone or was not there, else the errno of
// its opening or removal, or kDayCleanStopped.
int EmptyAndRemove(const plat::HeldFolder& parent, std::string_view name,
                   std::string_view folderWin, bool teller, const DayCleanOptions& o,
                   bool* opened = nullptr) {
  DayCleanEvent done;
  done.path = folderWin;
  done.teller = teller;
  auto finish = [&](int err) {
    done.err = err;
    if (opened) *opened = done.opened;
    Report(o, done);
    return err;
  };
  if (!GoOn(o)) return finish(kDayCleanStopped);
  {
    plat::HeldFolder folder;
    if (!folder.OpenChild(parent, name)) return finish(errno == ENOENT ? 0 : errno);
    done.opened = true;
    const std::vector<plat::HeldFolder::Entry> entries = folder.List();
    done.entries = static_cast<int>(entries.size());
    for (const plat::HeldFolder::Entry& e : entries) {
      if (!GoOn(o)) return finish(kDayCleanStopped);
      // Files and links go (a link, never what it leads to); folders stay.
      if (e.kind == plat::HeldFolder::Kind::kFolder) continue;
      if (!DeleteOne(o, folder, e.name)) continue;
      ++done.deleted;
      if (done.deleted % kPauseEvery == 0 && o.pauseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(o.pauseMs));
    }
  }
  return finish(parent.RemoveFolder(name) ? 0 : errno);
}

}  // namespace

bool DelOvinLSubDir(const plat::HeldFolder& parent, std::string_view name,
                    std::string_view folderWin, const DayCleanOptions& o) {
  return EmptyAndRemove(parent, name, folderWin, false, o) == 0;
}

bool DelLSubDir(const plat::HeldFolder& root, std::string_view rootWin, std::string_view name,
                const DayCleanOptions& o) {
  const std::string dayWin = Join(rootWin, name);
  {
    plat::HeldFolder day;
    if (day.OpenChild(root, name)) {  // a link is no day: left to the removal below to refuse
      for (int hour = 0; hour < kHourFolders && GoOn(o); ++hour) {
        const std::string hh = plat::Format("%02d", hour);
        const std::string onDisk = FolderOnDisk(day, hh);
        if (!onDisk.empty()) EmptyAndRemove(day, onDisk, dayWin + "\\" + hh, false, o);
      }
    }
  }
  bool opened = false;
  if (EmptyAndRemove(root, name, dayWin, false, o, &opened) != 0) return false;
  if (opened) {
    DayCleanEvent gone;
    gone.what = DayCleanEvent::What::kDayGone;
    gone.path = dayWin;
    Report(o, gone);
  }
  return true;
}

bool DelDTFile(const plat::HeldFolder& root, std::string_view rootWin, std::string_view indexName,
               const DayCleanOptions& o) {
  const std::string indexWin = Join(rootWin, indexName);
  DayCleanEvent left;
  left.path = indexWin;
  cImHeader packed{};
  const int64_t got =
      root.ReadFileStart(indexName, reinterpret_cast<char*>(packed.data()), packed.size());
  if (got < 0) {
    left.what = DayCleanEvent::What::kIndexUnreadable;
    left.err = errno;
    Report(o, left);
    return false;
  }
  if (got < static_cast<int64_t>(packed.size())) {
    left.what = DayCleanEvent::What::kIndexShort;
    Report(o, left);
    return false;
  }
  // The pictures of the day lie in the folder of the index's own name.
  const size_t dot = indexName.rfind('.');
  const std::string stem(indexName.substr(0, dot == std::string_view::npos ? indexName.size() : dot));
  const std::string folderWin = Join(rootWin, stem);
  if (o.checkHeaderPath) {
    ImHeader header;
    CvtHeaderOld2New(packed, header);
    if (!plat::EqualNoCase(header.PathName, folderWin)) {
      left.what = DayCleanEvent::What::kForeignHeader;
      left.path = header.PathName;
      Report(o, left);
      return false;
    }
  }
  const std::string folder = FolderOnDisk(root, stem);
  const int err = folder.empty() ? 0 : EmptyAndRemove(root, folder, folderWin, true, o);
  if (err == kDayCleanStopped || (err != 0 && o.keepIndexWithFolder) || !GoOn(o)) return false;
  bool gone = false;
  if (o.indexLock) {
    // Held only around the unlink: a naming that has the index open finishes
    // first, and the next one finds no index.
    std::lock_guard<std::recursive_mutex> lk(*o.indexLock);
    gone = root.DeleteFile(indexName);
  } else {
    gone = root.DeleteFile(indexName);
  }
  return gone && err == 0;
}
