// The test's end of a notify socket: a datagram socket bound at a path, or
// at a name in the abstract namespace ("@name"), that collects what a
// service reports.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace servicetest {

class NotifyListener {
 public:
  // name: an absolute path, or "@" and a name.
  explicit NotifyListener(const std::string& name) : name_(name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), name.size());
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (name[0] == '@') {
      addr.sun_path[0] = '\0';
    } else {
      ::unlink(name.c_str());
      len += 1;
    }
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  }
  ~NotifyListener() {
    if (fd_ >= 0) ::close(fd_);
    if (name_[0] == '/') ::unlink(name_.c_str());
  }
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  bool Bound() const { return bound_; }
  const std::string& Name() const { return name_; }

  // The next datagram, waiting up to timeoutMs; "" when none came.
  std::string Next(int timeoutMs = 30000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return {};
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  // Datagrams until one equals `last` (included) or none comes in time.
  std::vector<std::string> Until(const std::string& last, int timeoutMs = 30000) {
    std::vector<std::string> got;
    for (;;) {
      std::string m = Next(timeoutMs);
      if (m.empty()) return got;
      got.push_back(m);
      if (m == last) return got;
    }
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace servicetest
