// PacketTap: the capture program of the network transaction monitor. It
// captures Ethernet frames on one interface (or reads them from a capture
// file) through a packet filter and writes each frame, at most 1024 bytes,
// as one message into the monitor pipe "\\.\pipe\OvinMonitorPipe" of the
// recorder, connecting again whenever the recorder comes back.
//
//   PacketTap [-i INTERFACE | -r FILE] [-f FILTER] [-p PIPE]
//
// Without -i and -r it captures on the first Ethernet interface that is up
// and not the loopback. At every start it lists the capture library's
// interfaces into [Lan Monitoring] of "REDURE.INI" ("Installed Adapters",
// "Adapter %d Name", "Adapter %d Desc"), where the configurator offers them.
// Only this program needs the right to capture (CAP_NET_RAW).
//
// Exit codes: 0 at the end of a capture file or on SIGTERM/SIGINT; 2 when the
// interface, the file or the filter cannot be used (logged).
#include <pcap/pcap.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/packettap/frametap.h"
#include "common/mainini.h"
#include "common/progusage.h"
#include "platform/clock.h"
#include "platform/pipe.h"
#include "platform/profile.h"
#include "platform/termsignal.h"
#include "platform/text.h"
#include "runtime/recovery.h"

namespace {

constexpr char kDefaultPipe[] = "\\\\.\\pipe\\OvinMonitorPipe";
constexpr uint32_t kConnectTryMs = 1000;
constexpr uint32_t kWriteWaitMs = 2000;
constexpr uint64_t kQuietMessageMs = 20000;  // an empty message on a quiet network
constexpr uint64_t kStatsEveryMs = 10000;
// Larger frames than Ethernet's 1514 (1518 tagged) were merged by the
// network card or the kernel's receive offload.
constexpr uint32_t kLargestWireFrame = 1518;

// Its lines in the recorder's log: what went wrong as errors (level 3), what
// it is doing (the interface it captures on, waiting for the recorder) as
// status lines (level 7).
constexpr uint16_t kErrorLevel = 3;
constexpr uint16_t kStatusLevel = 7;

void Log(const std::string& text, uint16_t level = kErrorLevel) {
  LogAppError("PacketTap: " + text, level);
}

constexpr char kUsage[] =
    "Usage: PacketTap [-i INTERFACE | -r FILE] [-f FILTER] [-p PIPE]\n"
    "The network monitor's capture program, which the recorder starts: each Ethernet\n"
    "frame that passes the filter goes to the recorder's monitor pipe. Without -i and\n"
    "-r it captures on the first Ethernet interface that is up. It needs CAP_NET_RAW.\n"
    "Its messages go into the recorder's error log.\n";

bool Terminated() {
  const int sig = plat::TakeTerminationSignal();
  static bool ended = false;
  if (sig != 0) ended = true;
  return ended;
}

struct Options {
  std::string interface;
  std::string file;
  std::string filter;
  std::string pipe = kDefaultPipe;
};

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    if (a == "-i")
      o.interface = argv[++i];
    else if (a == "-r")
      o.file = argv[++i];
    else if (a == "-f")
      o.filter = argv[++i];
    else if (a == "-p")
      o.pipe = argv[++i];
    else
      return false;
  }
  return true;
}

// Writes the interfaces into [Lan Monitoring], changing only what differs.
void ListAdapters(pcap_if_t* all) {
  auto set = [](const std::string& key, const std::string& value) {
    if (GetPrivateProfileString("Lan Monitoring", key, "\x01", kIni) != value)
      WritePrivateProfileString("Lan Monitoring", key.c_str(), value.c_str(), kIni);
  };
  int n = 0;
  for (pcap_if_t* d = all; d != nullptr; d = d->next) {
    ++n;
    set(plat::Format("Adapter %d Name", n), plat::Truncate(d->name, 255));
    set(plat::Format("Adapter %d Desc", n),
        plat::Truncate(d->description ? d->description : "", 255));
  }
  set("Installed Adapters", std::to_string(n));
}

// The first interface that is up, running and not the loopback.
std::string FirstEthernet(pcap_if_t* all) {
  for (pcap_if_t* d = all; d != nullptr; d = d->next) {
    const bpf_u_int32 f = d->flags;
    if ((f & PCAP_IF_LOOPBACK) || !(f & PCAP_IF_UP) || !(f & PCAP_IF_RUNNING)) continue;
    if (std::strcmp(d->name, "any") == 0) continue;
    return d->name;
  }
  return {};
}

pcap_t* OpenLive(const std::string& name) {
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_t* p = pcap_create(name.c_str(), err);
  if (p == nullptr) {
    Log(plat::Format("Unable to open %s: %s", name.c_str(), err));
    return nullptr;
  }
  pcap_set_snaplen(p, static_cast<int>(packettap::kSnapLength));
  pcap_set_promisc(p, 1);
  pcap_set_timeout(p, 100);
  pcap_set_immediate_mode(p, 1);
  const int rc = pcap_activate(p);
  if (rc < 0) {
    Log(plat::Format("Unable to capture on %s: %s", name.c_str(), pcap_geterr(p)));
    pcap_close(p);
    return nullptr;
  }
  return p;
}

// Connects to the monitor pipe, trying again every second until it answers
// or the program is told to end.
bool Connect(plat::PipeConnection& conn, const std::string& name) {
  bool logged = false;
  while (!Terminated()) {
    const plat::PipeResult r = conn.Connect(name, kConnectTryMs);
    if (r == plat::PipeResult::kOk) return true;
    if (r == plat::PipeResult::kBadName) {
      Log("Pipe name " + name + " not valid");
      return false;
    }
    if (!logged) {
      Log("Waiting for the recorder's monitor pipe", kStatusLevel);
      logged = true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc >= 2 && IsHelpWord(argv[1])) return WriteUsageReply(UsageReply{0, true, kUsage});
  if (!ParseArgs(argc, argv, o)) {
    Log("usage: PacketTap [-i INTERFACE | -r FILE] [-f FILTER] [-p PIPE]");
    return WriteUsageReply(UsageReply{2, false, kUsage});
  }
  plat::WatchTerminationSignals();

  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* all = nullptr;
  if (pcap_findalldevs(&all, err) == 0) {
    ListAdapters(all);
  } else {
    Log(plat::Format("Unable to list the interfaces: %s", err));
  }

  pcap_t* p = nullptr;
  const bool offline = !o.file.empty();
  std::string source = o.file;
  if (offline) {
    p = pcap_open_offline(o.file.c_str(), err);
    if (p == nullptr) Log(plat::Format("Unable to read %s: %s", o.file.c_str(), err));
  } else {
    source = o.interface.empty() ? FirstEthernet(all) : o.interface;
    if (source.empty()) {
      Log("No interface that is up to capture on");
    } else {
      if (o.interface.empty()) Log("Capturing on " + source, kStatusLevel);
      p = OpenLive(source);
    }
  }
  if (all) pcap_freealldevs(all);
  if (p == nullptr) return 2;

  if (pcap_datalink(p) != DLT_EN10MB) {
    const char* type = pcap_datalink_val_to_name(pcap_datalink(p));
    Log(plat::Format("%s is no Ethernet (link type %s)", source.c_str(),
                     type != nullptr ? type : "unknown"));
    pcap_close(p);
    return 2;
  }
  if (!o.filter.empty()) {
    bpf_program prog{};
    if (pcap_compile(p, &prog, o.filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0 ||
        pcap_setfilter(p, &prog) != 0) {
      Log(plat::Format("Filter not valid: %s (%s)", pcap_geterr(p), o.filter.c_str()));
      pcap_freecode(&prog);
      pcap_close(p);
      return 2;
    }
    pcap_freecode(&prog);
  }

  plat::PipeConnection conn;
  if (!Connect(conn, o.pipe)) {
    pcap_close(p);
    return 0;
  }

  packettap::FlowTable flows;
  std::vector<uint8_t> buf(packettap::kSnapLength + 64);
  bool mergedLogged = false;
  uint64_t lastSent = plat::GetTickCount64();
  uint64_t lastStats = lastSent;
  unsigned lastDrops = 0;
  int exitCode = 0;
  while (!Terminated()) {
    pcap_pkthdr* h = nullptr;
    const u_char* data = nullptr;
    const int rc = pcap_next_ex(p, &h, &data);
    const uint64_t now = plat::GetTickCount64();
    if (rc == PCAP_ERROR_BREAK) break;  // the end of the file
    if (rc < 0) {
      Log(plat::Format("Capture ended: %s", pcap_geterr(p)));
      exitCode = 2;
      break;
    }
    if (!offline && now - lastStats >= kStatsEveryMs) {
      pcap_stat st{};
      if (pcap_stats(p, &st) == 0 && st.ps_drop > lastDrops) {
        Log(plat::Format("%u frames dropped by the kernel", st.ps_drop - lastDrops));
        lastDrops = st.ps_drop;
      }
      lastStats = now;
    }
    std::span<const uint8_t> message;
    if (rc == 1) {
      if (h->len > kLargestWireFrame && !mergedLogged) {
        Log(plat::Format(
            "Frames of %u bytes: %s merges received segments; switch receive offload off "
            "(ethtool -K %s gro off lro off)",
            h->len, source.c_str(), source.c_str()));
        mergedLogged = true;
      }
      const size_t n = std::min<size_t>(h->caplen, buf.size());
      std::memcpy(buf.data(), data, n);
      const size_t len = packettap::PrepareFrame(flows, buf.data(), n, now);
      if (len == 0) continue;
      message = std::span<const uint8_t>(buf.data(), len);
    } else if (now - lastSent < kQuietMessageMs) {
      continue;  // a quiet moment
    }
    // Send, connecting again (and sending again) when the recorder went away.
    // A file's frames all go, however long the recorder takes to read them; a
    // live frame the recorder cannot take within the wait is dropped, as the
    // kernel would drop the next ones.
    for (;;) {
      const plat::PipeIo io = conn.WriteMessage(message, kWriteWaitMs);
      if (io.result == plat::PipeResult::kOk) break;
      if (io.result == plat::PipeResult::kTimeout) {
        if (offline && !Terminated()) continue;
        break;
      }
      if (!Connect(conn, o.pipe)) break;
    }
    lastSent = now;
  }
  pcap_close(p);
  conn.Close();
  return exitCode;
}
