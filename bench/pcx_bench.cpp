// PCX decoding of a 1024 x 768 map of 256 colours (rooms in flat colours,
// walls, a grid, as a site map is drawn), next to one read of the same
// file's bytes: the floor any loader pays.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fileio.h"
#include "platform/pcx.h"

namespace {

std::vector<uint8_t> MapPicture() {
  constexpr int w = 1024, h = 768;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rooms take the values 16 to 61, from eight columns and four rows. For x = 300, y = 200
      // this is 16 + 2 * 6 + 1 = 29, and no later rule changes it.
      uint8_t v = static_cast<uint8_t>(16 + (x / 128) * 6 + (y / 192));  // rooms
      if (x % 128 < 3 || y % 192 < 3) v = 1;                             // walls
      else if (x % 32 == 0 || y % 32 == 0) v = 2;                        // grid
      // Not part of the else chain, so a speck also overwrites walls and grid. Specks break up
      // runs of equal pixels, which PCX stores in short form.
      if ((x * 7 + y * 13) % 997 == 0) v = 200;                          // furniture specks
      px[static_cast<size_t>(y) * w + x] = v;
    }
  std::array<uint8_t, 768> palette{};
  // The cast wraps modulo 256: entry 37 is 259 and becomes 3.
  for (size_t i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 7);
  return plat::PcxEncode8(w, h, px, palette);
}

struct MapFile {
  MapFile() {
    char tmpl[] = "/tmp/pcx_bench_XXXXXX";
    // mkstemp creates the file to claim a unique name. The descriptor is closed because the
    // picture is written by path.
    const int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    path = tmpl;
    const std::vector<uint8_t> bytes = MapPicture();
    plat::WriteFileAtomic(path, std::string(bytes.begin(), bytes.end()));
    // The encoded size, not the pixel count; the read benchmark bases its byte rate on it.
    size = bytes.size();
  }
  ~MapFile() { ::unlink(path.c_str()); }
  std::string path;
  size_t size = 0;
};

// Built at the first call and shared, so both benchmarks read the same bytes; the file is removed
// when the program exits normally.
MapFile& File() {
  static MapFile f;
  return f;
}

void BM_ReadMapFile(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<std::string> bytes = plat::ReadWholeFile(File().path);
    if (!bytes) state.SkipWithError("cannot read the map");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(File().size));
  state.counters["file_bytes"] = static_cast<double>(File().size);
}
BENCHMARK(BM_ReadMapFile)->Unit(benchmark::kMicrosecond);

void BM_ReadAndDecodeMap(benchmark::State& state) {
  // Declared outside the loop so that the pixel buffer can be reused from one iteration to the
  // next.
  plat::PcxInfo info;
  std::vector<uint8_t> rgb;
  for (auto _ : state) {
    std::optional<std::string> bytes = plat::ReadWholeFile(File().path);
    if (!bytes) state.SkipWithError("cannot read the map");
    const auto* p = reinterpret_cast<const uint8_t*>(bytes->data());
    if (plat::PcxDecode({p, bytes->size()}, info, rgb) != plat::kPcxOk) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(rgb.data());
  }
  // Items are pixels, 786432 per iteration, whereas the read benchmark reports file bytes; compare
  // the two by time.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 768);
}
BENCHMARK(BM_ReadAndDecodeMap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
