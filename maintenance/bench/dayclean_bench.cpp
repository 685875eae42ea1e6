// Deleting a teller day of 20,000 pictures, as the storage cleaner does it
// (folders held open, no link followed, the header checked, the pause off),
// next to a bare loop that only unlinks the same files by name through the
// same open folder. The ratio of the two is the cost of the cleaner's care.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "imagestore/dayclean.h"
#include "imagestore/storeformats.h"
#include "platform/heldfolder.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
constexpr int kPictures = 20000;

struct Day {
  fs::path root;
  std::vector<std::string> names;
};

// A teller day T010226 of kPictures small pictures, with its index.
Day MakeDay() {
  Day d;
  d.root = fs::temp_directory_path() / ("ovin-dayclean-bench-" + std::to_string(::getpid()));
  fs::remove_all(d.root);
  fs::create_directories(d.root / "T010226");
  for (int i = 0; i < kPictures; ++i) {
    d.names.push_back(plat::Format("I%06d.JPG", i));
    std::ofstream(d.root / "T010226" / d.names.back()) << "jpeg";
  }
  std::string header(imstore::kImHeaderSize, '\0');
  const std::string path = "D:\\IMG\\T010226";
  header.replace(0, path.size(), path);
  std::ofstream(d.root / "T010226.DTF", std::ios::binary) << header;
  return d;
}

void BM_DelDTFile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const Day d = MakeDay();
    plat::HeldFolder root;
    root.Open(d.root.string());
    DayCleanOptions o;
    o.pauseMs = 0;
    state.ResumeTiming();
    if (!DelDTFile(root, "D:\\IMG\\", "T010226.DTF", o)) state.SkipWithError("day not deleted");
    state.PauseTiming();
    fs::remove_all(d.root);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPictures);
}

void BM_BareUnlinkLoop(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const Day d = MakeDay();
    plat::HeldFolder root;
    root.Open(d.root.string());
    plat::HeldFolder day;
    day.OpenChild(root, "T010226");
    state.ResumeTiming();
    for (const std::string& n : d.names) day.DeleteFile(n);
    state.PauseTiming();
    fs::remove_all(d.root);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPictures);
}

BENCHMARK(BM_DelDTFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BareUnlinkLoop)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
