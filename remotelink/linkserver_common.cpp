#include "remotelink/linkserver_common.h"

#include <array>

#include "remotelink/banklink.h"

namespace linkserver {

bool ServeLinkConnection(HWND window, plat::Worker& self, const ReceiveFn& receive,
                         const SendFn& send, const std::function<void()>& endConnection) {
  _ConnInfo* conn = RxLinkInit();
  if (conn == nullptr) return false;
  std::array<char, kLinkInBufSize> inBuf{};
  std::array<char, kLinkOutBufSize> outBuf{};
  conn->pInBuf = inBuf.data();
  conn->pOutBuf = outBuf.data();

  for (;;) {
    const size_t got = receive(std::span<char>(inBuf.data(), kLinkMaxRequest));
    if (got == 0) break;
    // A request that arrives while the server stops is not served.
    if (!self.Running()) break;
    conn->InBufLen = static_cast<uint32_t>(got);
    inBuf[got] = '\0';
    const bool goOn = RxLinkCmd(conn, window);
    const size_t replyLen = std::min<size_t>(conn->OutBufLen, outBuf.size());
    if (!send(std::string_view(outBuf.data(), replyLen)) || !goOn) break;
  }

  endConnection();
  RxLinkTerm(conn);
  return true;
}

}  // namespace linkserver
