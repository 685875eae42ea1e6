// Status reports of a service to systemd: datagrams of "KEY=value" lines
// ("READY=1", "STATUS=Running", "STOPPING=1", "EXTEND_TIMEOUT_USEC=5000000")
// sent to the socket that systemd names in the environment variable
// NOTIFY_SOCKET: a path, or a name in the abstract namespace written with a
// leading "@".
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The socket named by NOTIFY_SOCKET; "" when it is not set.
std::string NotifySocketName();
// Sends the message as one datagram to the socket named by NOTIFY_SOCKET.
// Returns 0, or an errno: ENOTCONN when NOTIFY_SOCKET is not set, EINVAL for
// a name that is neither an absolute path nor "@name", ENAMETOOLONG for one
// too long for a socket address, else what socket or sendmsg said.
int NotifyServiceManager(std::string_view message);

}  // namespace plat
