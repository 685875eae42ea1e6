#include "remotelink/linkserver_common.h"

#include <array>
#include <atomic>
#include <chrono>

#include "common/hostflags.h"
#include "remotelink/banklink.h"
#include "remotelink/loginthrottle.h"

namespace linkserver {

namespace {
std::atomic<uint32_t> gLoginTimeoutMs{kLoginTimeoutMs};
}  // namespace

void SetLoginTimeoutForTesting(uint32_t ms) { gLoginTimeoutMs = ms == 0 ? kLoginTimeoutMs : ms; }

uint32_t LoginTimeoutMs() { return gLoginTimeoutMs.load(); }

bool ServeLinkConnection(HWND window, plat::Worker& self, std::string_view peer,
                         const ReceiveFn& receive, const SendFn& send,
                         const std::function<void()>& endConnection) {
  _ConnInfo* conn = RxLinkInit();
  if (conn == nullptr) return false;
  std::array<char, kLinkInBufSize> inBuf{};
  std::array<char, kLinkOutBufSize> outBuf{};
  conn->pInBuf = inBuf.data();
  conn->pOutBuf = outBuf.data();

  using Clock = std::chrono::steady_clock;
  const Clock::time_point loginBy = Clock::now() + std::chrono::milliseconds(gLoginTimeoutMs.load());
  // Until a login is accepted the client has the login time-out in all, for
  // its requests and for taking the replies: one that sends and never reads
  // would otherwise hold its connection in a send past the time-out. The
  // time left; kWaitForever once logged in, 0 when it has run out.
  const auto loginTimeLeft = [&]() -> uint32_t {
    if (!conn->AtchUserID.empty() || conn->wUserLevel != 0) return kWaitForever;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(loginBy - Clock::now()).count();
    return left <= 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(left, kWaitForever - 1));
  };
  for (;;) {
    const uint32_t waitMs = loginTimeLeft();
    if (waitMs == 0) break;
    const size_t got = receive(std::span<char>(inBuf.data(), kLinkMaxRequest), waitMs);
    if (got == 0) break;
    // A request that arrives while the server stops is not served.
    if (!self.Running()) break;
    // A login of a peer that has failed too often waits first; the check
    // and the answer are those of any login. The wait does not move the
    // login time-out: the answer is sent, then the usual rules apply.
    const bool isLogin = inBuf[0] == 'A';
    if (isLogin && !loginthrottle::WaitBeforeLogin(
                       peer, [&self](uint32_t ms) { return self.WaitFor(ms); })) {
      break;
    }
    conn->InBufLen = static_cast<uint32_t>(got);
    inBuf[got] = '\0';
    // While the engine stops every request is refused unchecked: no failure.
    const bool checked = !ShutDownInProcess.load();
    const bool goOn = RxLinkCmd(conn, window);
    if (isLogin && checked) loginthrottle::LoginAnswered(peer, goOn, window);
    const size_t replyLen = std::min<size_t>(conn->OutBufLen, outBuf.size());
    if (!send(std::string_view(outBuf.data(), replyLen), loginTimeLeft()) || !goOn) break;
  }

  endConnection();
  RxLinkTerm(conn);
  return true;
}

}  // namespace linkserver
