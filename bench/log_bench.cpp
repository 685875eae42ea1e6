// Cost of one error-log line: time stamp, two INI reads, the lock file, the
// append and the size check. The limit is set high so that no trim runs; the
// texts differ so that the duplicate test never skips a line. A second case
// measures one trim of a log just over the default limit.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/profile.h"
#include "platform/text.h"
#include "runtime/recovery.h"

namespace {

namespace fs = std::filesystem;

// A throw-away site root for the run.
class BenchSite {
 public:
  BenchSite() {
    root_ = fs::temp_directory_path() / plat::Format("ovin-logbench-%d", static_cast<int>(getpid()));
    fs::create_directories(root_ / "C" / "WINNT");
    fs::create_directories(root_ / "C" / "IMG");
    setenv("OVIN_ROOT", root_.c_str(), 1);
  }
  ~BenchSite() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path Log() const { return root_ / "C" / "IMG" / "OVINERR.TXT"; }

 private:
  fs::path root_;
};

void BM_LogAppErrorAppend(benchmark::State& state) {
  BenchSite site;
  WritePrivateProfileString("OvinFile", "Status Log Size", "1000000", "REDURE.INI");
  long n = 0;
  for (auto _ : state) {
    LogAppError(plat::Format("Camera %ld video restored", n++), 7);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogAppErrorAppend);

void BM_SweepFileDefaultLimit(benchmark::State& state) {
  BenchSite site;
  std::string content;
  for (int i = 0; content.size() < 101000; ++i)
    content += plat::Format("Mon Jan 3 10:00:00 2005  Status: Camera %d video restored\r\n", i);
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::ofstream out(site.Log(), std::ios::binary | std::ios::trunc);
      out << content;
    }
    state.ResumeTiming();
    SweepFile("C:\\IMG\\OVINERR.TXT", 100);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(content.size()));
}
BENCHMARK(BM_SweepFileDefaultLimit);

}  // namespace

BENCHMARK_MAIN();
