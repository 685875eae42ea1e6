// A scripted AT modem on the far end of a pseudo-terminal: it answers the
// set-up commands with OK, rings when told, answers "ATA" with the reply the
// test chose ("CONNECT 33600" by default) and then relays the call's bytes
// to a Viewer, optionally paced at a line rate; "+++" returns it to command
// mode. A silent one answers nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "remotelink/tests/modem_test_support.h"

namespace modemtest {

class ModemSim {
 public:
  explicit ModemSim(bool answers = true) : answers_(answers) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~ModemSim() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ModemSim(const ModemSim&) = delete;
  ModemSim& operator=(const ModemSim&) = delete;

  const std::string& Path() const { return pty_.SlavePath(); }
  void Ring() { pty_.Send("\r\nRING\r\n"); }
  // What "ATA" gets next.
  void SetAnswer(std::string reply) {
    std::lock_guard lk(mu_);
    answer_ = std::move(reply);
  }
  // Bytes per second of the relayed data (0: as fast as they come).
  void SetLineRate(uint32_t bytesPerSecond) { rate_ = bytesPerSecond; }
  std::vector<std::string> Commands() {
    std::lock_guard lk(mu_);
    return commands_;
  }
  int Count(const std::string& cmd) {
    int n = 0;
    for (const auto& c : Commands()) n += c == cmd;
    return n;
  }
  bool WaitFor(const std::string& cmd, int count = 1, uint32_t ms = 5000) {
    return testsupport::WaitUntil([&] { return Count(cmd) >= count; }, ms);
  }
  // The viewer of the current call, once connected (null before).
  Viewer* CallViewer() {
    std::lock_guard lk(mu_);
    return viewer_.get();
  }
  bool WaitConnected(uint32_t ms = 5000) {
    return testsupport::WaitUntil([&] { return CallViewer() != nullptr; }, ms);
  }
  // The device goes away (the recorder's port hangs up).
  void HangUp() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    pty_.CloseMaster();
  }

 private:
  void Loop() {
    std::string line;
    while (!stop_) {
      std::shared_ptr<plat::CallDataPort> data;
      {
        std::lock_guard lk(mu_);
        data = simEnd_;
      }
      const std::string got = pty_.ReceiveAvailable(data ? 2 : 10);
      if (data) {
        if (got.find("+++") != std::string::npos) {
          std::lock_guard lk(mu_);
          simEnd_.reset();
          // The test may still hold the call's viewer: it is kept, and sees
          // the call's end.
          ended_.push_back(std::move(viewer_));
          commands_.push_back("+++");
          continue;
        }
        int err = 0;
        if (const uint32_t rate = rate_.load(); rate && !got.empty())
          std::this_thread::sleep_for(std::chrono::microseconds(got.size() * 1000000ull / rate));
        if (!got.empty())
          data->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(got.data()),
                                               got.size()),
                      2000, &err);
        uint8_t buf[512];
        const long n = data->Read(buf, &err);
        if (n > 0) SendPaced(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)));
        continue;
      }
      for (char c : got) {
        if (c == '\r' || c == '\n') {
          if (!line.empty()) Command(line);
          line.clear();
        } else {
          line.push_back(c);
        }
      }
    }
  }
  void Command(const std::string& cmd) {
    std::string reply;
    {
      std::lock_guard lk(mu_);
      commands_.push_back(cmd);
      if (!answers_) return;
      reply = cmd.rfind("ATA", 0) == 0 ? answer_ : "OK";
    }
    pty_.Send("\r\n" + reply + "\r\n");
    if (reply.rfind("CONNECT", 0) == 0) {
      std::shared_ptr<plat::CallDataPort> a, b;
      plat::CallDataPort::MakePair(&a, &b);
      std::lock_guard lk(mu_);
      simEnd_ = a;
      viewer_ = std::make_unique<Viewer>(b);
    }
  }
  void SendPaced(const std::string& bytes) {
    const uint32_t rate = rate_.load();
    if (rate == 0) {
      pty_.Send(bytes);
      return;
    }
    // In slices of 10 ms of line time.
    const size_t slice = std::max<size_t>(1, rate / 100);
    for (size_t i = 0; i < bytes.size(); i += slice) {
      const std::string part = bytes.substr(i, slice);
      pty_.Send(part);
      std::this_thread::sleep_for(std::chrono::microseconds(part.size() * 1000000ull / rate));
    }
  }

  plat::PtyPair pty_;
  const bool answers_;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> rate_{0};
  std::mutex mu_;
  std::string answer_ = "CONNECT 33600";
  std::vector<std::string> commands_;
  std::shared_ptr<plat::CallDataPort> simEnd_;
  std::unique_ptr<Viewer> viewer_;
  std::vector<std::unique_ptr<Viewer>> ended_;  // viewers of the calls that ended
  std::thread thread_;
};

}  // namespace modemtest
