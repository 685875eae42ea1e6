// The remote link over the modem: reads of a stored file per second through
// the whole modem path (the AT modem line on a pseudo-terminal, its relay,
// the packet layer with its acknowledgements, the link interpreter), with a
// scripted modem at the far end that paces the line at the rate of "CONNECT
// 33600" (3360 bytes a second each way) or does not pace it at all.
//
// BM_ModemRead/<paced>: a viewer logged in with the SYSOP account reads an
// opened index file with "R,1,256", each request and each reply packet
// acknowledged as the protocol wants; at the end of the file it opens it
// again (inside the timing). Items: R requests; bytes: the file bytes read.
//
// BM_PtyRaw/<paced>: the raw byte rate of the same kind of line: 256-byte
// blocks written at the far end of a pseudo-terminal, through the same
// pacing, read by a serial port of the recorder. The payload's share of the
// line is BM_ModemRead's bytes per second over this one's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "imagestore/ovinfile.h"
#include "platform/fileio.h"
#include "platform/modemline.h"
#include "platform/paths.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "remotelink/banklink.h"
#include "remotelink/modemlink.h"
#include "remotelink/tests/modem_sim.h"
#include "testsupport/site_root.h"

namespace {

constexpr uint32_t kLineRate = 33600 / 10;  // bytes a second: 8 data bits, start and stop
constexpr size_t kFileSize = 64 * 1024;
constexpr const char* kPassword = "bench-op-7";

struct ModemSite {
  testsupport::TempSiteRoot root;
  std::unique_ptr<modemtest::ModemSim> sim;
  modemtest::Viewer* viewer = nullptr;
  uint8_t seq = 1;
  bool ok = false;

  ModemSite() {
    setenv("OVIN_POWER_DRYRUN", root.Host("power-dryrun.log").c_str(), 1);
    setenv("TZ", "UTC0", 1);
    testsupport::MakeImageDrives(root);
    plat::MakeDirectories(root.Host("C/BANKOVIN_NT"));
    plat::SetCurrentDirectory("C:\\BANKOVIN_NT");
    root.WriteFile("C/WINNT/REDURE.INI",
                   plat::Format("[OvinFile]\nDrives=3\nActivity Log Storage=100000\n"
                                "[Accounts]\nSYSOP Password=%s\n"
                                "[Modem]\nEnable=1\nLine Device=0\nRing=1\n",
                                kPassword));
    LoadOvinFileSettings();
    std::string drive;
    DaysDriveLtr(3, &drive);
    if (drive.size() != 2) return;
    std::string content(kFileSize, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 1);
    root.WriteFile(drive.substr(0, 1) + "/IMG/T050304.DTF", content);

    sim = std::make_unique<modemtest::ModemSim>();
    root.WriteFile("host.ini", "[Modem]\nLine 0=" + sim->Path() + "\n");
    InitModem(nullptr, nullptr, "Bank OVIN");
    if (!ModemLinkInfo.TapiUp.load()) {
      std::fprintf(stderr, "the modem line did not open\n");
      return;
    }
    sim->Ring();
    if (!sim->WaitConnected(10000)) {
      std::fprintf(stderr, "the call did not connect\n");
      return;
    }
    viewer = sim->CallViewer();
    const std::string login = viewer->Request(seq++, std::string("A,Default,SYSOP,") + kPassword);
    if (login.empty() || login[0] != kLinkAck) {
      std::fprintf(stderr, "login failed\n");
      return;
    }
    ok = Open();
  }
  ~ModemSite() { CloseModem(); }

  bool Open() { return viewer->Request(Next(), "O,1,*:\\IMG\\T050304.DTF").rfind("\x06,", 0) == 0; }
  uint8_t Next() {
    const uint8_t s = seq;
    seq = seq >= 63 ? 1 : static_cast<uint8_t>(seq + 1);
    return s;
  }
};

ModemSite& Site() {
  static ModemSite s;
  return s;
}

void BM_ModemRead(benchmark::State& state) {
  ModemSite& site = Site();
  if (!site.ok) {
    state.SkipWithError("no modem call");
    return;
  }
  site.sim->SetLineRate(state.range(0) ? kLineRate : 0);
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string got = site.viewer->Request(site.Next(), "R,1,256");
    if (got.size() < 256) {
      if (got.size() == 1 && got[0] == kLinkNak) {
        state.SkipWithError("R answered NAK");
        break;
      }
      site.Open();
    }
    bytes += got.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  site.sim->SetLineRate(0);
}
BENCHMARK(BM_ModemRead)->Arg(1)->Arg(0)->UseRealTime()->MinTime(3.0);

void BM_PtyRaw(benchmark::State& state) {
  plat::PtyPair pty;
  plat::SerialPort port;
  if (port.Open(pty.SlavePath()) != 0 || port.Configure({115200, 8, 0, 0}) != 0) {
    state.SkipWithError("no pty");
    return;
  }
  const bool paced = state.range(0) != 0;
  const std::string block(256, 'x');
  char buf[512];
  for (auto _ : state) {
    if (paced) {
      for (size_t i = 0; i < block.size(); i += kLineRate / 100) {
        const std::string part = block.substr(i, kLineRate / 100);
        pty.Send(part);
        std::this_thread::sleep_for(
            std::chrono::microseconds(part.size() * 1000000ull / kLineRate));
      }
    } else {
      pty.Send(block);
    }
    size_t got = 0;
    while (got < block.size()) {
      if (port.WaitReadable(2000) != plat::SerialWait::kReadable) break;
      const long n = port.Read(buf);
      if (n > 0) got += static_cast<size_t>(n);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_PtyRaw)->Arg(1)->Arg(0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
