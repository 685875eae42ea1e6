// Cost of a login check and of its parts: the password hash alone (meant to
// be slow), a granted login with a hashed account (file read under the locks,
// the hash check, two activity appends), a refused login of an unknown name
// (no hash: the cost floor of a login), logins from several threads at once,
// and one activity event.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/passhash.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "runtime/userinfo.h"

namespace {

namespace fs = std::filesystem;

// A throw-away site root for the run, with the recorder's folder as the
// current folder.
class BenchSite {
 public:
  BenchSite() {
    root_ = fs::temp_directory_path() / plat::Format("ovin-userbench-%d", static_cast<int>(getpid()));
    fs::create_directories(root_ / "C" / "WINNT");
    fs::create_directories(root_ / "C" / "IMG");
    fs::create_directories(root_ / "C" / "BANKOVIN");
    setenv("OVIN_ROOT", root_.c_str(), 1);
    plat::SetCurrentDirectory("C:\\BANKOVIN");
    // A long keep time, so that no purge runs.
    WritePrivateProfileString("OvinFile", "Activity Log Storage", "100000", "REDURE.INI");
  }
  ~BenchSite() {
    if (chdir("/") != 0) {
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  fs::path root_;
};

void BM_HashPassword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plat::HashPassword("tulm8352"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond);

// The site of the login benchmarks: made once per run of a benchmark, before
// its threads start, with the account file already created.
BenchSite* g_site = nullptr;

void MakeLoginSite(const benchmark::State&) {
  g_site = new BenchSite;
  std::string user = "SYSOP";
  CanAttach("Default", user, "KOTA");
}

void DropLoginSite(const benchmark::State&) {
  delete g_site;
  g_site = nullptr;
}

void BM_CanAttachGranted(benchmark::State& state) {
  for (auto _ : state) {
    std::string user = "SYSOP";
    if (CanAttach("Default", user, "KOTA") != 2) state.SkipWithError("login refused");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CanAttachGranted)
    ->Setup(MakeLoginSite)
    ->Teardown(DropLoginSite)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(8);

void BM_CanAttachUnknownUser(benchmark::State& state) {
  for (auto _ : state) {
    std::string user = "nobody";
    benchmark::DoNotOptimize(CanAttach("Default", user, "x"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CanAttachUnknownUser)
    ->Setup(MakeLoginSite)
    ->Teardown(DropLoginSite)
    ->Unit(benchmark::kMicrosecond);

void BM_LogActivity(benchmark::State& state) {
  BenchSite site;
  for (auto _ : state) LogActivity("Guest", "Login");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogActivity)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
