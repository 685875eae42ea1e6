// The test peer of the alert link (notice_relay_peer.cpp) in a test site:
// installed as "NoticeRelay" in a folder of the site, what it recorded, and
// its end.
#pragma once

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace relaytest {

class RelayPeer {
 public:
  // folder: relative to the site root ("C/BankOVIN_NT").
  RelayPeer(const testsupport::TempSiteRoot& site, std::string folder)
      : site_(site), folder_(std::move(folder)) {}
  ~RelayPeer() { End(); }

  // Copies the peer in as NoticeRelay with its settings (see the peer).
  void Install(const std::string& settings) const {
    std::filesystem::copy_file(OVIN_NOTICE_RELAY_PEER, site_.Host(folder_ + "/NoticeRelay"),
                               std::filesystem::copy_options::overwrite_existing);
    site_.WriteFile(folder_ + "/NoticeRelayPeer.ini", settings);
  }
  void Remove() const { std::filesystem::remove(site_.Host(folder_ + "/NoticeRelay")); }

  // The pids of the peers started, one per start.
  std::vector<pid_t> Starts() const {
    std::vector<pid_t> pids;
    std::ifstream in(site_.Host(folder_ + "/NoticeRelay.starts"));
    for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
  }

  // The messages the peers read, each as it arrived.
  std::vector<std::string> Messages() const {
    const std::string rec = site_.ReadFile(folder_ + "/NoticeRelay.rec");
    std::vector<std::string> out;
    size_t i = 0;
    while (i + 4 <= rec.size()) {
      size_t len = 0;
      for (int b = 0; b < 4; ++b)
        len |= static_cast<size_t>(static_cast<uint8_t>(rec[i + b])) << (8 * b);
      if (i + 4 + len > rec.size()) break;
      out.push_back(rec.substr(i + 4, len));
      i += 4 + len;
    }
    return out;
  }

  // Ends the peers started so far, by their pids, and waits until they are
  // gone, so that a next one can serve the pipe.
  void End() const {
    const std::vector<pid_t> pids = Starts();
    for (pid_t pid : pids) kill(pid, SIGTERM);
    for (pid_t pid : pids) testsupport::WaitUntil([pid] { return kill(pid, 0) != 0; }, 10000);
    std::filesystem::remove(site_.Host(folder_ + "/NoticeRelay.starts"));
  }

 private:
  const testsupport::TempSiteRoot& site_;
  std::string folder_;
};

}  // namespace relaytest
