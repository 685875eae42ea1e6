// The network monitor's hot path, from a capture file of mixed branch
// traffic (teller printer frames, NCR 911, Link Converter, InterBold and
// transaction-data messages, frames failing their filter and frames to no
// device), beside a bare read loop of the same file:
//   - BM_PcapReadLoop: the capture library reads every frame, nothing else;
//   - BM_DecodePath: the same loop handing each frame to the monitor's frame
//     path (lookup, filters, decoders, picture requests). The requests are
//     counted and taken out of the list again as part of the work, since no
//     image-control thread serves them; transaction texts are not filed;
//   - BM_PacketTapPipe: the capture program PacketTap replays the file into
//     a monitor pipe that this benchmark reads, every frame counted.
// Frames per second are the items per second of each.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <vector>

#include "capture/hc_video.h"
#include "capture/imagecontrol.h"
#include "common/hostflags.h"
#include "drivers/packettap/pcapfile.h"
#include "platform/dynlib.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/pipe.h"
#include "platform/profile.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "testsupport/site_root.h"
#include "transaction/bankproto.h"
#include "transaction/nettrans.h"
#include "transaction/ovincomm.h"
#include "transaction/tests/net_frames.h"

namespace {

using nettest::TcpFrame;
constexpr char FS = '\x1C';

class Site {
 public:
  Site() {
    auto set = [](const char* section, const std::string& key, const std::string& value,
                  const char* file = "REDURE.INI") {
      WritePrivateProfileString(section, key.c_str(), value.c_str(), file);
    };
    set("OvinFile", "Transaction Details", "0");
    plat::MakeDirectories(root_.Host("C/BANKOVIN_NT"));
    plat::SetCurrentDirectory("C:\\BANKOVIN_NT");
    const int types[5] = {1, 4, 2, 3, 5};
    for (int d = 0; d < 5; ++d) {
      const std::string k = plat::Format("Device %d ", d + 1);
      set("TCPIP", k + "Type", std::to_string(types[d]));
      set("TCPIP", k + "MAC Address", plat::Format("02:00:00:00:00:%02X", d));
      set("TCPIP", k + "Port", std::to_string(d + 3));
    }
    set("TCPIP", "Device 5 Teller Loc", "-8");
    const char* layout = "C:\\BANKOVIN_NT\\BasicTeller.CFG";
    set("TCPIP", "Text Loc", "60", layout);
    set("TCPIP", "Teller Loc", "56", layout);
    set("TCPIP", "Teller Len", "2", layout);
    set("TCPIP", "Seq Loc", "58", layout);
    set("TCPIP", "Seq Len", "2", layout);
    LoadNetDevices();
    BankProtocol = 8;
    PPTrans = 1;
    ShutDownInProcess = false;
    for (_video_port_def_& v : VideoPort) v.Enabled = true;

    std::vector<std::string> frames;
    auto mac = [](int d) { return nettest::Mac{0x02, 0, 0, 0, 0, static_cast<uint8_t>(d)}; };
    const nettest::Ip ip = {192, 168, 1, 9};
    for (int i = 0; i < 200; ++i) {
      const std::string seq = plat::Format("%02d", i % 100);
      const uint32_t tcpSeq = 1000 + static_cast<uint32_t>(i) * 100;
      frames.push_back(TcpFrame(mac(0), ip, 3000, 0x87, ".." + seq + seq + "DEPOSIT 100.00 ACCOUNT 1234", tcpSeq));
      frames.push_back(TcpFrame(mac(1), ip, 3001, 911,
                                std::string("xx4") + FS + "a" + FS + FS + FS + FS + "12" + seq + FS +
                                    "CASH 20.00\nTHANK YOU\nBALANCE 100.00" + FS, tcpSeq));
      std::string lc(12, '\x40');
      lc[1] = 2;
      lc[2] = 0x28;
      lc[11] = '\xF4';
      std::string lcFrame(16, '\x01');
      const nettest::Mac lcMac = mac(2);
      for (size_t k = 0; k < 6; ++k) lcFrame[k] = static_cast<char>(lcMac[k]);
      lcFrame += lc;
      lcFrame += std::string(5, FS) + "\xF0\xF0\xF4\xF2" + FS + "\xC8\xC9\x25\xC8\xC9";
      frames.push_back(lcFrame);
      frames.push_back(TcpFrame(mac(3), ip, 3002, 80,
                                std::string("ab4") + FS + FS + FS + FS + FS + "0042" + FS + "BOLD", tcpSeq));
      frames.push_back(TcpFrame(mac(4), ip, 3003, 80, "xDATA RECORD " + seq, tcpSeq));
      frames.push_back(TcpFrame(mac(0), ip, 3000, 0x88, "..FILTERED", tcpSeq));
      frames.push_back(TcpFrame(mac(9), ip, 3000, 0x87, "..NOBODY", tcpSeq));
      frames.push_back(TcpFrame(mac(1), ip, 3001, 911, "", tcpSeq));  // an ACK
    }
    frameCount_ = frames.size();
    file_ = root_.Host("mixed.pcap");
    packettap::WritePcapFile(file_, frames);
  }
  ~Site() {
    for (_video_port_def_& v : VideoPort) v.Enabled = false;
  }
  const std::string& File() const { return file_; }
  size_t Frames() const { return frameCount_; }

 private:
  testsupport::TempSiteRoot root_;
  std::string file_;
  size_t frameCount_ = 0;
};

Site& TheSite() {
  static Site site;
  return site;
}

// Takes the posted requests out of the list; their number.
int TakeRequests() {
  int n = 0;
  std::lock_guard<std::mutex> lock(csImageList);
  for (ImageAction& e : ImageList)
    if (e.Used) {
      e = ImageAction{};
      ++n;
    }
  return n;
}

void BM_PcapReadLoop(benchmark::State& state) {
  Site& site = TheSite();
  size_t bytes = 0;
  for (auto _ : state) {
    const long n = packettap::ForEachPcapFrame(
        site.File(), [&](const uint8_t*, size_t len) { bytes += len; });
    benchmark::DoNotOptimize(n);
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * site.Frames()));
}
BENCHMARK(BM_PcapReadLoop)->Unit(benchmark::kMillisecond);

void BM_DecodePath(benchmark::State& state) {
  Site& site = TheSite();
  int64_t pictures = 0;
  int sinceTaken = 0;
  for (auto _ : state) {
    packettap::ForEachPcapFrame(site.File(), [&](const uint8_t* data, size_t len) {
      ProcessNetFrame(std::span<const uint8_t>(data, len));
      if (++sinceTaken == 32) {
        pictures += TakeRequests();
        sinceTaken = 0;
      }
    });
  }
  pictures += TakeRequests();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * site.Frames()));
  state.counters["pictures/file"] =
      static_cast<double>(pictures) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DecodePath)->Unit(benchmark::kMillisecond);

void BM_PacketTapPipe(benchmark::State& state) {
  Site& site = TheSite();
  const std::string program = plat::ProgramDirectory() + "/PacketTap";
  plat::PipeServer server;
  if (server.Create("OvinBenchPipe", 1) != plat::PipeResult::kOk) {
    state.SkipWithError("no pipe");
    return;
  }
  std::vector<uint8_t> buf(2048);
  int64_t received = 0;
  for (auto _ : state) {
    const pid_t pid = plat::StartProgram(program, {"-r", site.File(), "-p", "OvinBenchPipe"});
    if (pid < 0) {
      state.SkipWithError("PacketTap cannot be started");
      return;
    }
    plat::PipeConnection conn;
    if (server.Accept(conn, 10000) != plat::PipeResult::kOk) {
      state.SkipWithError("PacketTap did not connect");
      return;
    }
    for (;;) {
      const plat::PipeIo io = conn.ReadMessage(std::span<uint8_t>(buf), 10000);
      if (io.result != plat::PipeResult::kOk) break;
      ++received;
    }
    plat::StopProgram(pid, 1000);
  }
  state.SetItemsProcessed(received);
}
BENCHMARK(BM_PacketTapPipe)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
