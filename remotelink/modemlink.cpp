#include "remotelink/modemlink.h"

#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "common/hostflags.h"
#include "common/mainini.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/threadprio.h"
#include "remotelink/banklink.h"
#include "remotelink/linkserver_common.h"
#include "remotelink/loginthrottle.h"
#include "remotelink/tapimain.h"
#include "runtime/enginehooks.h"
#include "runtime/recovery.h"

_modem_info ModemLinkInfo;

namespace {

constexpr uint16_t kErrorLevel = 3;
constexpr uint16_t kStatusLevel = 7;
constexpr uint32_t kRequestWaitMs = 1000;
// The request box keeps this much of a packet: a full packet's 255 bytes.
constexpr size_t kRequestMax = 255;

struct ModemChannel {
  // hMsgRcvd: a request has arrived (auto reset).
  plat::Event hMsgRcvd{false, false};
  // The one-slot request box: a packet replaces the previous request; one
  // that arrives before the connection thread is ready waits here.
  std::mutex boxMu;
  std::string box;
  bool boxFull = false;

  // The connection thread and its stop request.
  std::mutex threadMu;
  std::thread connThread;
  std::atomic<bool> connRunning{false};
  std::atomic<bool> stopConn{false};
  // Set when the call ends or the line closes: ends a login's throttle wait
  // at once (manual reset; cleared for each call).
  plat::Event callEnded{true, false};
  // The line is being closed: a call connecting now is not served.
  std::atomic<bool> closing{false};
  std::atomic<_ConnInfo*> pData{nullptr};
};

ModemChannel& C() {
  static ModemChannel c;
  return c;
}

void Log(const char* text, uint16_t level) { LogAppError(text, level, ModemLinkInfo.hWnd); }

bool TakeRequest(std::string* out) {
  ModemChannel& c = C();
  std::lock_guard lk(c.boxMu);
  if (!c.boxFull) return false;
  *out = std::move(c.box);
  c.box.clear();
  c.boxFull = false;
  return true;
}

// The connection thread of one call.
void processModemMsg() {
  ModemChannel& c = C();
  _ConnInfo* conn = RxLinkInit();
  if (!conn) {
    Log("Modem: Unable to get link connection memory", kErrorLevel);
    EndCall();  // nobody would serve the call
    c.connRunning = false;
    return;
  }
  char inBuf[kLinkInBufSize] = {};
  char outBuf[kLinkOutBufSize] = {};
  conn->pInBuf = inBuf;
  conn->pOutBuf = outBuf;
  conn->InBufSize = 255;
  conn->OutBufSize = 255;
  conn->InBufLen = 0;
  conn->OutBufLen = 0;
  c.pData = conn;
  plat::RaiseThreadPriorityAboveNormal();

  // A caller that has not logged in within the login time-out is hung up:
  // the recorder has one line, and a call that says nothing would hold it.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point loginBy =
      Clock::now() + std::chrono::milliseconds(linkserver::LoginTimeoutMs());
  std::string request;
  while (!c.stopConn.load()) {
    uint32_t waitMs = kRequestWaitMs;
    if (conn->AtchUserID.empty() && conn->wUserLevel == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(loginBy - Clock::now()).count();
      if (left <= 0) break;
      waitMs = static_cast<uint32_t>(std::min<int64_t>(left, kRequestWaitMs));
    }
    const bool signalled = c.hMsgRcvd.Wait(waitMs);
    if (TakeRequest(&request)) {
      const size_t n = std::min(request.size(), kRequestMax);
      std::copy(request.begin(), request.begin() + n, inBuf);
      inBuf[n] = '\0';
      conn->InBufLen = static_cast<uint32_t>(n);
      // A login after too many failures on the line waits first; the end
      // of the call or the line's close ends the wait, unanswered.
      const bool isLogin = n > 0 && inBuf[0] == 'A';
      if (isLogin && !loginthrottle::WaitBeforeLogin(loginthrottle::kModemPeer, [&c](uint32_t ms) {
            return !c.callEnded.Wait(ms);
          })) {
        break;
      }
      const bool checked = !ShutDownInProcess.load();
      const bool keep = RxLinkCmd(conn, ModemLinkInfo.hWnd);
      if (isLogin && checked)
        loginthrottle::LoginAnswered(loginthrottle::kModemPeer, keep, ModemLinkInfo.hWnd);
      if (!SendOvinModemData(outBuf, conn->OutBufLen)) break;
      if (!keep) break;
      continue;
    }
    if (!signalled && !ModemLinkInfo.DataConnValid.load()) break;
    if (!ModemLinkInfo.DataConnValid.load()) break;
  }
  EndCall();
  c.pData = nullptr;
  RxLinkTerm(conn);
  c.connRunning = false;
}

void JoinConnection() {
  ModemChannel& c = C();
  std::thread t;
  {
    std::lock_guard lk(c.threadMu);
    t = std::move(c.connThread);
  }
  if (t.joinable()) t.join();
}

}  // namespace

bool ModemLinkCmd(int operation, _modem_info* rec) {
  ModemChannel& c = C();
  _modem_info& m = ModemLinkInfo;
  if (operation != kModemOpClear) m.ThisOp = operation;
  switch (operation) {
    case kModemOpClear:
      m.hWnd = nullptr;
      m.hInst = nullptr;
      m.PhoneNo.clear();
      m.AppName.clear();
      m.ConnectMsg = m.DisconnectMsg = 0;
      m.TapiUp = false;
      m.DataConnValid = false;
      m.ThisOp = 0;
      c.pData = nullptr;
      return true;
    case kModemOpOpen:
      if (rec && rec != &m) {
        m.hWnd = rec->hWnd;
        m.hInst = rec->hInst;
        m.AppName = rec->AppName.substr(0, 29);
      }
      m.TapiUp = InitTAPI(m.hWnd, m.hInst, m.AppName.c_str());
      return m.TapiUp.load();
    case kModemOpClose: {
      c.closing = true;
      if (m.TapiUp.load()) {
        // The connection thread ends first: it still uses the call.
        m.DataConnValid = false;
        c.stopConn = true;
        c.callEnded.Set();
        AbortModemSend();
        c.hMsgRcvd.Set();
        JoinConnection();
        EndTAPISession();
        JoinConnection();  // one a call connecting meanwhile started
      }
      m.TapiUp = false;
      m.DataConnValid = false;
      std::lock_guard lk(c.boxMu);
      c.box.clear();
      c.boxFull = false;
      c.hMsgRcvd.Reset();
      return true;
    }
    case kModemOpConnected: {
      if (c.closing.load()) {
        EndCall();
        return false;
      }
      JoinConnection();  // the previous call's thread, already ending
      c.stopConn = false;
      c.callEnded.Reset();
      m.DataConnValid = true;
      std::lock_guard lk(c.threadMu);
      c.connRunning = true;
      try {
        c.connThread = std::thread(processModemMsg);
      } catch (const std::system_error&) {
        c.connRunning = false;
        m.DataConnValid = false;
        Log("Modem: Unable to create thread", kErrorLevel);
        EndCall();  // not left up unserved
        return false;
      }
      return true;
    }
    case kModemOpDisconnected:
      m.DataConnValid = false;
      c.callEnded.Set();
      c.hMsgRcvd.Set();  // the connection thread sees it at once
      return true;
    case kModemOpAnswerMode:
      if (!m.TapiUp.load()) return false;
      c.closing = false;
      {
        std::lock_guard lk(c.boxMu);
        c.box.clear();
        c.boxFull = false;
      }
      c.hMsgRcvd.Reset();
      AnswerCall(ModemLinkData);
      return true;
    default:
      return false;
  }
}

void ModemLinkData(int code, const char* bytes, uint32_t count) {
  ModemChannel& c = C();
  switch (code) {
    case 1: {
      {
        std::lock_guard lk(c.boxMu);
        c.box.assign(bytes, std::min<size_t>(count, kRequestMax));
        c.boxFull = true;
      }
      c.hMsgRcvd.Set();
      break;
    }
    case 2:
      if (!SetDecoder(1)) {
        EndCall();
        break;
      }
      ModemLinkCmd(kModemOpConnected, nullptr);
      break;
    case 3:
      ModemLinkCmd(kModemOpDisconnected, nullptr);
      break;
    default:
      break;
  }
}

void InitModem(HWND window, void* instance, const char* appName) {
  ModemLinkCmd(kModemOpClear, nullptr);
  // The heartbeat asks for the line from its own thread.
  ModemHooks hooks;
  hooks.IsModemLineOK = IsModemLineOK;
  SetModemHooks(hooks);
  ModemLinkInfo.DataConnValid = false;
  if (!GetPrivateProfileInt("Modem", "Enable", 0, kIni)) {
    if (GetPrivateProfileInt("Modem", "TAPI Debug", 0, kIni))
      Log("Modem:Modem Channel Not Enabled", kStatusLevel);
    ModemLinkInfo.TapiUp = false;
    return;
  }
  ModemLinkInfo.hWnd = window;
  ModemLinkInfo.hInst = instance;
  ModemLinkInfo.AppName = std::string(appName ? appName : "").substr(0, 29);
  if (!ModemLinkCmd(kModemOpOpen, nullptr))
    Log("Modem Error: Unable to Open Modem Channel", kErrorLevel);
  ModemLinkCmd(kModemOpAnswerMode, nullptr);
}

void CloseModem() {
  SetModemHooks({});
  ModemLinkCmd(kModemOpClose, nullptr);
}

bool IsModemLineOK() {
  if (!GetPrivateProfileInt("Modem", "Enable", 0, kIni)) return true;
  return TapiLineOK();
}

bool ModemConnectionRunning() { return C().connRunning.load(); }
