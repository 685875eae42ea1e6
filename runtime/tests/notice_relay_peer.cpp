// A stand-in for the outside alert transmitter, for tests: copied into a test
// site's current folder as "NoticeRelay", it serves the pipe
// "OVIN_NoticeRelay" and records every message it reads, byte for byte.
//
// Beside its file it reads "NoticeRelayPeer.ini" (lines key=value):
//   delay=<ms>        wait before serving the pipe (default 0)
//   mode=serve        read and record every message (default)
//   mode=never        never serve the pipe
//   mode=stall        accept a connection and never read from it
//   mode=quit         read `after` messages (default 1), then end
//   after=<n>
// and writes beside its file:
//   NoticeRelay.starts  one line with its pid per start
//   NoticeRelay.rec     per message: its length (4 bytes, little-endian),
//                       then its bytes
// It ends by itself when its folder goes away, or after ten minutes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe.h"

namespace {

std::string OwnFolder() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::map<std::string, std::string> ReadSettings(const std::string& file) {
  std::map<std::string, std::string> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

void Append(const std::string& file, const std::string& bytes) {
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = write(fd, bytes.data(), bytes.size());
  (void)ignored;
  close(fd);
}

bool FolderGone(const std::string& folder) {
  struct stat st;
  return stat(folder.c_str(), &st) != 0;
}

}  // namespace

int main() {
  const std::string folder = OwnFolder();
  std::map<std::string, std::string> settings = ReadSettings(folder + "/NoticeRelayPeer.ini");
  const std::string mode = settings.count("mode") ? settings["mode"] : "serve";
  const int delayMs = settings.count("delay") ? std::atoi(settings["delay"].c_str()) : 0;
  const int after = settings.count("after") ? std::atoi(settings["after"].c_str()) : 1;
  Append(folder + "/NoticeRelay.starts", std::to_string(getpid()) + "\n");

  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  auto alive = [&] { return std::chrono::steady_clock::now() < end && !FolderGone(folder); };

  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  if (mode == "never") {
    while (alive()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  }
  plat::PipeServer server;
  if (server.Create("OVIN_NoticeRelay", 4) != plat::PipeResult::kOk) return 1;
  int read = 0;
  while (alive()) {
    plat::PipeConnection conn;
    if (server.Accept(conn, 200) != plat::PipeResult::kOk) continue;
    if (mode == "stall") {
      while (alive()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return 0;
    }
    std::vector<uint8_t> buf(64 * 1024);
    while (alive()) {
      const plat::PipeIo io = conn.ReadMessage(std::span<uint8_t>(buf), 200);
      if (io.result == plat::PipeResult::kTimeout) continue;
      if (io.result != plat::PipeResult::kOk) break;
      std::string record(4, '\0');
      for (int i = 0; i < 4; ++i) record[i] = static_cast<char>((io.bytes >> (8 * i)) & 0xFF);
      record.append(reinterpret_cast<const char*>(buf.data()), io.bytes);
      Append(folder + "/NoticeRelay.rec", record);
      if (mode == "quit" && ++read >= after) return 0;
    }
  }
  return 0;
}
