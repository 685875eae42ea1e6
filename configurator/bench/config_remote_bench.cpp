// A remote commit over loopback: the configurator's one-key commit of a
// 600-line REDURE.INI (fetch, batch edit, upload, fetch again and compare,
// replace the session copy) next to the bare O, R..., C round trips of the
// same bytes (BM_BareFetch), which a commit needs twice plus the upload.
// The recorder's link server runs in this process on a port that was free.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>

#include "configurator/linksession.h"
#include "configurator/ovin_config.h"
#include "imagestore/ovinfile.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/tcp.h"
#include "platform/text.h"
#include "remotelink/banktcpip.h"
#include "testsupport/site_root.h"

namespace {

constexpr char kPassword[] = "bench-op-7";

struct Bench {
  testsupport::TempSiteRoot root;
  uint16_t port = 0;
  std::unique_ptr<cfg::RemoteSite> site;
  cfg::LinkClient bare;
  size_t bytes = 0;
  bool ok = false;

  Bench() {
    setenv("OVIN_POWER_DRYRUN", root.Host("power-dryrun.log").c_str(), 1);
    setenv("XDG_CACHE_HOME", root.Host("cache").c_str(), 1);
    for (const char* d : {"C/IMG", "C/BANKOVIN_NT", "cache", "work"}) plat::MakeDirectories(root.Host(d));
    plat::SetCurrentDirectory("C:\\BANKOVIN_NT");
    {
      plat::TcpListener probe;
      if (probe.Open(0, 1) != plat::TcpOpenResult::kOk) return;
      port = probe.Port();
    }
    std::string ini = plat::Format("[TCPIP]\r\nPort=%u\r\n[Accounts]\r\nSYSOP Password=%s\r\n[OvinBank]\r\n",
                                   static_cast<unsigned>(port), kPassword);
    for (int i = 0; i < 596; ++i) ini += plat::Format("Ch %d Camera Hue=%d\r\n", i % 32 + 1, i);
    root.WriteFile("C/WINNT/REDURE.INI", ini);
    bytes = ini.size();
    LoadOvinFileSettings();
    InitTCPIP(nullptr);
    if (TCPIPListeningPort(10000) != port) return;
    site = std::make_unique<cfg::RemoteSite>("127.0.0.1", port, [](std::string& u, std::string& p) {
      u = "SYSOP";
      p = kPassword;
      return true;
    });
    cfg::Message failure;
    if (!site->Open(&failure)) {
      std::fprintf(stderr, "%s\n", failure.text.c_str());
      return;
    }
    cfg::UseRemoteSite(*site);
    std::string password = kPassword;
    if (!bare.Connect("127.0.0.1", port, nullptr) ||
        bare.Login("SYSOP", password) != cfg::LinkClient::LoginResult::kOperator)
      return;
    ok = true;
  }
  ~Bench() {
    bare.Quit();
    site.reset();
    CloseTCPIP();
  }
};

Bench& B() {
  static Bench b;
  return b;
}

void BM_RemoteOneKeyCommit(benchmark::State& state) {
  if (!B().ok) return state.SkipWithError("no link");
  int n = 0;
  for (auto _ : state) {
    const cfg::WriteResult r = cfg::WriteEdits({{cfg::IniFile(), "OvinBank", "Bank Name", plat::Format("B%d", ++n)}});
    if (!r.ok) state.SkipWithError(r.failure.text.c_str());
  }
  state.counters["file_bytes"] = static_cast<double>(B().bytes);
}

void BM_BareFetch(benchmark::State& state) {
  if (!B().ok) return state.SkipWithError("no link");
  std::string bytes;
  for (auto _ : state)
    if (B().bare.Fetch("C:\\WINNT\\REDURE.INI", bytes) != cfg::LinkClient::FetchResult::kOk)
      state.SkipWithError("fetch failed");
  state.counters["file_bytes"] = static_cast<double>(B().bytes);
}

BENCHMARK(BM_RemoteOneKeyCommit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFetch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
