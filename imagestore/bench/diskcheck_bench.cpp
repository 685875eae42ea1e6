// The disk check's wake-up (free space measured, the oldest lobby day found)
// on image roots of 10^2 to 10^5 pictures, in day folders of 1000 pictures;
// and deleting a day folder, per file, next to a bare unlink of the same
// files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "imagestore/diskcheck.h"
#include "imagestore/diskspace.h"
#include "imagestore/ovinfile.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/profile.h"
#include "testsupport/site_root.h"

namespace {

// Smaller runs put all their pictures in a single day, so this is the most a day folder holds in
// the wake benchmark.
constexpr int kPerDay = 1000;

// Leaves an empty file, enough where only names and directory entries count. The parent folder
// must exist already, since open creates none.
void Touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

// Day folders L<MMDD>04 with their 24 hour folders and `pictures` files over
// them, in the root D:\IMG\ of the site.
void MakeDay(testsupport::TempSiteRoot& site, int index, int pictures) {
  // Index 0 gives L100104, the name both deletion benchmarks remove; index 99 gives L110004, so
  // the month and day part stays four digits for 100 days.
  const std::string day = site.Host("D/IMG/L" + std::to_string(1001 + index) + "04");
  for (int h = 0; h < 24; ++h) plat::MakeDirectories(day + "/" + (h < 10 ? "0" : "") + std::to_string(h));
  // Pictures go round the hours in turn: i = 25 becomes 01/1100025.PCX, and 2000 files put 84 in
  // hours 00 to 07 and 83 in the others.
  for (int i = 0; i < pictures; ++i)
    Touch(day + "/" + (i % 24 < 10 ? "0" : "") + std::to_string(i % 24) + "/1" +
          std::to_string(100000 + i) + ".PCX");
}

// The profile entries must be written before LoadOvinFileSettings reads them. Each caller ends
// with CloseOvinFile while its site still exists.
void Prepare(testsupport::TempSiteRoot& site) {
  setenv("TZ", "UTC0", 1);
  plat::MakeDirectories(site.Host("D/IMG"));
  WritePrivateProfileString("OvinFile", "Drives", "1", "REDURE.INI");
  WritePrivateProfileString("OvinFile", "External Trash Removal", "0", "REDURE.INI");
  LoadOvinFileSettings();
  InitOvinFile();
}

void BM_DiskCheckWake(benchmark::State& state) {
  testsupport::TempSiteRoot site;
  Prepare(site);
  const int pictures = static_cast<int>(state.range(0));
  // 100 pictures make one day of 100, 10000 make ten days of 1000.
  const int days = pictures < kPerDay ? 1 : pictures / kPerDay;
  for (int d = 0; d < days; ++d) MakeDay(site, d, pictures < kPerDay ? pictures : kPerDay);
  std::string root;
  const int drive = SetPath(0, &root);
  for (auto _ : state) {
    uint32_t pct = 0;
    benchmark::DoNotOptimize(FreeDiskSpace(drive, &pct));
    benchmark::DoNotOptimize(FindOldestDay(root, "L*.", true));
  }
  state.counters["days"] = days;
  CloseOvinFile();
}
BENCHMARK(BM_DiskCheckWake)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// An iteration uses up its day, so the folder is built again with the clock stopped and only the
// deletion is timed.
void BM_DeleteDayPerFile(benchmark::State& state) {
  testsupport::TempSiteRoot site;
  Prepare(site);
  std::string root;
  SetPath(0, &root);
  const int files = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    MakeDay(site, 0, files);
    state.ResumeTiming();
    if (!DelLSubDir(root, "L100104")) state.SkipWithError("the day stayed");
  }
  // Counting files rather than days gives a rate per file, comparable with the bare removal below.
  state.SetItemsProcessed(state.iterations() * files);
  CloseOvinFile();
}
BENCHMARK(BM_DeleteDayPerFile)->Arg(2000)->Unit(benchmark::kMillisecond);

// The baseline removes an identical tree, hour folders included, without going through DelLSubDir.
void BM_BareUnlinkPerFile(benchmark::State& state) {
  testsupport::TempSiteRoot site;
  Prepare(site);
  const int files = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    MakeDay(site, 0, files);
    state.ResumeTiming();
    std::filesystem::remove_all(site.Host("D/IMG/L100104"));
  }
  state.SetItemsProcessed(state.iterations() * files);
  CloseOvinFile();
}
BENCHMARK(BM_BareUnlinkPerFile)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
