#include "remotelink/linkserver_common.h"

#include <array>
#include <atomic>
#include <chrono>

#include "remotelink/banklink.h"

namespace linkserver {

namespace {
std::atomic<uint32_t> gLoginTimeoutMs{kLoginTimeoutMs};
}  // namespace

void SetLoginTimeoutForTesting(uint32_t ms) { gLoginTimeoutMs = ms == 0 ? kLoginTimeoutMs : ms; }

bool ServeLinkConnection(HWND window, plat::Worker& self, const ReceiveFn& receive,
                         const SendFn& send, const std::function<void()>& endConnection) {
  _ConnInfo* conn = RxLinkInit();
  if (conn == nullptr) return false;
  std::array<char, kLinkInBufSize> inBuf{};
  std::array<char, kLinkOutBufSize> outBuf{};
  conn->pInBuf = inBuf.data();
  conn->pOutBuf = outBuf.data();

  using Clock = std::chrono::steady_clock;
  const Clock::time_point loginBy = Clock::now() + std::chrono::milliseconds(gLoginTimeoutMs.load());
  for (;;) {
    // Until a login is accepted the client has the login time-out in all.
    uint32_t waitMs = kWaitForever;
    if (conn->AtchUserID.empty() && conn->wUserLevel == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(loginBy - Clock::now()).count();
      if (left <= 0) break;
      waitMs = static_cast<uint32_t>(left);
    }
    const size_t got = receive(std::span<char>(inBuf.data(), kLinkMaxRequest), waitMs);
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
