// What one apply of a large sheet costs on the disk.
//
// BM_CameraSheetBatch / BM_ScheduleSheetBatch: the commit of a 32-page
// camera sheet (every page made, 15 keys a page in REDURE.INI, 2 in
// SiteDef.DAT) and of the schedule sheet (170 keys), written as the
// configurator writes them: one WritePrivateProfileBatch per file.
// *_OneWritePerKey: the same edits, one WritePrivateProfileString each (a
// temporary file, a flush and a rename per key). *_Floor: one atomic
// rewrite of the final bytes, nothing parsed: the least a commit can cost.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>

#include "configurator/cameraprop.h"
#include "configurator/cfgmodel.h"
#include "configurator/ovin_config.h"
#include "configurator/schedprop.h"
#include "platform/fileio.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "testsupport/site_root.h"

namespace {

// A main INI file of about 600 lines, as a recorder's is.
std::string RecorderIni() {
  std::string s = "[Global]\r\nHVX Version=OVIN HVX V12.01\r\nVideo Channels=32\r\n[OvinBank]\r\n";
  for (int c = 1; c <= 32; ++c)
    for (const char* item : {"Camera Hue", "Camera Sat", "Camera Contrast", "Camera Bright", "Motion Area Top",
                             "Motion Area Bottom", "Motion Area Left", "Motion Area Right", "Illumination Scan",
                             "Illumination Cal Number", "Announce Save", "Announce Motion", "Camera Zone"})
      s += plat::Format("Ch %d %s=%d\r\n", c, item, c);
  s += "[Schedule]\r\nEnabled=0\r\n[TCPIP]\r\nPort=5001\r\n";
  return s;
}

struct Bench {
  testsupport::TempSiteRoot root;
  std::vector<cfg::Edit> camera, schedule;
  std::string ini;

  Bench() {
    ini = RecorderIni();
    root.WriteFile("C/WINNT/REDURE.INI", ini);
    root.WriteFile("C/WINNT/OVIN_CONFIG.INI", "[Config]\r\nAdvanced Menu=1\r\n");
    root.WriteFile("C/BankOVIN_NT/.keep", "");
    if (chdir(root.Host("C/BankOVIN_NT").c_str()) != 0) return;
    cfg::InitConfigShell("C:\\WINNT\\REDURE.INI");
    auto cams = cfg::DisplayCameraProperties();
    for (size_t i = 0; i < cams->PageCount(); ++i) cams->PageAt(i).SetChecked(cfg::kCamEnabled, true);
    camera = cams->BuildCommit().edits;
    auto sched = cfg::DisplaySchedProperties();
    for (size_t i = 0; i < sched->PageCount(); ++i) sched->PageAt(i);
    schedule = sched->BuildCommit().edits;
  }
  void Reset() {
    root.WriteFile("C/WINNT/REDURE.INI", ini);
    plat::RemoveFile(root.Host("C/BankOVIN_NT/SiteDef.DAT"));
  }
};

Bench& B() {
  static Bench b;
  return b;
}

void Batch(benchmark::State& state, const std::vector<cfg::Edit>& edits) {
  for (auto _ : state) {
    state.PauseTiming();
    B().Reset();
    state.ResumeTiming();
    const cfg::WriteResult r = cfg::WriteEditsLocally(edits);
    if (!r.ok) state.SkipWithError("write failed");
  }
  state.counters["keys"] = static_cast<double>(edits.size());
}

void OneWritePerKey(benchmark::State& state, const std::vector<cfg::Edit>& edits) {
  for (auto _ : state) {
    state.PauseTiming();
    B().Reset();
    state.ResumeTiming();
    for (const cfg::Edit& e : edits)
      if (!WritePrivateProfileString(e.section, e.key.c_str(), e.value.c_str(), e.file))
        state.SkipWithError("write failed");
  }
  state.counters["keys"] = static_cast<double>(edits.size());
}

void Floor(benchmark::State& state, const std::vector<cfg::Edit>& edits) {
  B().Reset();
  cfg::WriteEditsLocally(edits);
  const std::string host = plat::ProfileHostPath(cfg::IniFile());
  const std::string final = plat::ReadWholeFile(host).value_or("");
  for (auto _ : state)
    if (!plat::WriteFileAtomic(host, final)) state.SkipWithError("write failed");
}

void BM_CameraSheetBatch(benchmark::State& s) { Batch(s, B().camera); }
void BM_CameraSheetOneWritePerKey(benchmark::State& s) { OneWritePerKey(s, B().camera); }
void BM_CameraSheetFloor(benchmark::State& s) { Floor(s, B().camera); }
void BM_ScheduleSheetBatch(benchmark::State& s) { Batch(s, B().schedule); }
void BM_ScheduleSheetOneWritePerKey(benchmark::State& s) { OneWritePerKey(s, B().schedule); }
void BM_ScheduleSheetFloor(benchmark::State& s) { Floor(s, B().schedule); }

BENCHMARK(BM_CameraSheetBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraSheetOneWritePerKey)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CameraSheetFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScheduleSheetBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScheduleSheetOneWritePerKey)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScheduleSheetFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
