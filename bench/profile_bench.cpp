// Reading one key of the main INI file at each use, as the recorder does,
// with the parse cache and without it. The cache learns of changes from a
// kernel watch; the FileTimes variants check the file's identity, size and
// time at every read instead, as it does where the kernel cannot watch.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/filewatch.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace {

// A site root with a REDURE.INI of 25 sections and about 600 lines, last
// written an hour ago (a file written within the last moments is always read
// again, so the cache would not show).
class BenchSite {
 public:
  BenchSite() {
    char tmpl[] = "/tmp/ovin-profile-bench-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    root_ = tmpl;
    std::filesystem::create_directories(root_ + "/C/WINNT");
    setenv("OVIN_ROOT", root_.c_str(), 1);
    std::string text = "; main settings of the recorder\r\n";
    int lines = 1;
    for (int s = 0; s < 25; ++s) {
      text += plat::Format("[Section%02d]\r\n", s);
      for (int k = 0; k < 22; ++k)
        text += plat::Format("Setting%02d=%d ; value of setting %d\r\n", k, s * 100 + k, k);
      text += "\r\n";
      lines += 24;
    }
    lines_ = lines;
    const std::string path = root_ + "/C/WINNT/REDURE.INI";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    struct stat st {};
    stat(path.c_str(), &st);
    st.st_mtim.tv_sec -= 3600;
    const struct timespec times[2] = {st.st_mtim, st.st_mtim};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  ~BenchSite() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  int Lines() const { return lines_; }

 private:
  std::string root_;
  int lines_ = 0;
};

BenchSite& Site() {
  static BenchSite site;
  return site;
}

void ReadString(benchmark::State& state, bool cached) {
  Site();
  plat::SetProfileCacheEnabled(cached);
  for (auto _ : state) {
    std::string v = GetPrivateProfileString("Section12", "Setting17", "", "REDURE.INI");
    benchmark::DoNotOptimize(v);
  }
  state.counters["lines"] = Site().Lines();
  plat::SetProfileCacheEnabled(true);
}

void ReadInt(benchmark::State& state, bool cached, bool watch = true) {
  Site();
  plat::SetPathWatchAllowedForTesting(watch);
  plat::SetProfileCacheEnabled(cached);
  for (auto _ : state) {
    int v = GetPrivateProfileInt("section24", "setting21", 0, "REDURE.INI");
    benchmark::DoNotOptimize(v);
  }
  plat::SetPathWatchAllowedForTesting(true);
  plat::SetProfileCacheEnabled(true);
}

void BM_ReadStringCached(benchmark::State& state) { ReadString(state, true); }
void BM_ReadStringUncached(benchmark::State& state) { ReadString(state, false); }
void BM_ReadIntCached(benchmark::State& state) { ReadInt(state, true); }
void BM_ReadIntUncached(benchmark::State& state) { ReadInt(state, false); }
void BM_ReadIntCachedFileTimes(benchmark::State& state) { ReadInt(state, true, false); }

BENCHMARK(BM_ReadStringCached);
BENCHMARK(BM_ReadStringUncached);
BENCHMARK(BM_ReadIntCached);
BENCHMARK(BM_ReadIntUncached);
BENCHMARK(BM_ReadIntCachedFileTimes);

}  // namespace

BENCHMARK_MAIN();
