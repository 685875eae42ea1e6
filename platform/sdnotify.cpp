/*
 * Sends a service's state message as one datagram, over a socket that is opened and closed within
 * the call. The target name is read from the environment each time, checked and turned into a Unix
 * socket address. Failures come back as the return value.
 */
#include "platform/sdnotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace plat {

std::string NotifySocketName() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  return name != nullptr ? std::string(name) : std::string();
}

int NotifyServiceManager(std::string_view message) {
  const std::string name = NotifySocketName();
  if (name.empty()) return ENOTCONN;
  if (name[0] != '/' && name[0] != '@') return EINVAL;
  if (name.size() < 2) return EINVAL;

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path needs its terminating NUL inside sun_path; an abstract name does
  // not, but takes the leading NUL in place of the "@".
  const size_t room = sizeof(addr.sun_path) - (name[0] == '/' ? 1 : 0);
  if (name.size() > room) return ENAMETOOLONG;
  std::memcpy(addr.sun_path, name.data(), name.size());
  // The length has to be exact, because in an abstract name trailing zeros would count as part of
  // it. "@abc" gives the offset plus 4; "/run/x" gives the offset plus 6, and 1 more below for its
  // NUL.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (name[0] == '@') {
    addr.sun_path[0] = '\0';
  } else {
    len += 1;
  }

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  iovec iov{const_cast<char*>(message.data()), message.size()};
  msghdr msg{};
  msg.msg_name = &addr;
  msg.msg_namelen = len;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  int err = 0;
  for (;;) {
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    err = errno;
    break;
  }
  ::close(fd);
  return err;
}

}  // namespace plat
