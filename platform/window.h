// Window classes between programs: how one program finds another by the
// class of its main window ("OVIN_HVX", "OVIN_OpsPanel") and sends it
// messages (WM_COMMAND 210, WM_DESTROY).
//
// Ownership. The program that owns a class holds an flock on
// $OVIN_ROOT/run/window/CLASS.lock for as long as it lives, and listens on
// the Unix socket $OVIN_ROOT/run/window/CLASS beside it; the folder has mode
// 0700. A second owner of the same class, in this or another process, is
// refused while the first lives, which makes the class the single-instance
// guard as well. The kernel drops the lock when the owner ends however it
// ends; a socket file left by an owner that died is removed by the next one.
// Class names are matched without regard to case: the files are named by the
// class name upper-cased.
//
// Messages. A message is (message, wParam, lParam). SendWindowMessage waits
// until the owner has handled it on its GUI thread and gives back the
// handler's result; the sender stops waiting after its time-out (the owner
// still handles the message later). PostWindowMessage waits only until the
// owner has queued the message. Only a sender of the owner's own user, or
// root, is served (the kernel's peer credentials); anyone else gets
// kAccessDenied and the owner never sees the message.
//
// The owner's side. WindowClassOwner queues the messages that arrive (a
// listener thread of its own reads them); the host hands them to its handler
// on its GUI thread, in one of two ways:
//   - a GUI toolkit watches NotifyFd() (readable while messages wait, e.g.
//     with a QSocketNotifier) and calls DispatchPending(handler) when it is;
//   - a program without one calls StartDispatchThread(handler), and the
//     handler runs on that thread.
// A sent message is answered with the handler's result when the handler
// returns, unless the handler answered it earlier with Reply (so that a
// sender is not kept waiting while the handler shows a message box).
//
// Every wait is bounded by its time-out, or woken by Unregister. No call
// throws.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace plat {

// Messages the programs send each other.
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_ENDSESSION = 0x0016;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;
// "Come forward": restore the window when it is minimised and raise it;
// maximise it too when wParam is kBringForwardMaximised. A second instance of
// a program sends this to the first before it exits.
constexpr uint32_t WM_OVIN_BRINGFORWARD = WM_APP + 1;
constexpr uint64_t kBringForwardRestore = 0;
constexpr uint64_t kBringForwardMaximised = 1;

// The command id of a WM_COMMAND (its low word).
constexpr uint32_t CommandIdOf(uint64_t wParam) { return static_cast<uint32_t>(wParam & 0xFFFF); }

// A sender's time-out long enough for a destroy that stops the engine.
constexpr uint32_t kDefaultSendTimeoutMs = 30000;

enum class WindowResult {
  kOk = 0,
  kNotFound,      // no owner of the class is alive
  kTimeout,       // Send: not answered within the time-out
  kClosed,        // the owner ended, or dropped the message, without answering
  kAccessDenied,  // the owner does not serve this sender's user
  kBusy,          // the owner's queue is full
  kInUse,         // Register: another live owner holds the class
  kBadName,       // not a valid class name
  kError,         // any other failure (also a Send by a handler to its own class)
};

const char* WindowResultName(WindowResult r);

// A class name may not be empty, longer than 80 characters, "." or "..",
// hold '/', '\' or control characters, or end in ".lock".
bool IsValidWindowClassName(std::string_view className);

// Linux path of the socket of a class; "" for an invalid name.
std::string WindowClassHostPath(std::string_view className);

// True while an owner of the class is alive and listening. Asks the owner's
// socket only: it never takes the lock, so an owner starting at that moment
// is not disturbed.
bool FindWindowClass(std::string_view className);

// Sends a message and waits up to timeoutMs for its answer; *result (may be
// null) gets the handler's result. kOk, kNotFound, kTimeout, kClosed,
// kAccessDenied, kBusy, kBadName or kError.
WindowResult SendWindowMessage(std::string_view className, uint32_t message, uint64_t wParam,
                               int64_t lParam, uint32_t timeoutMs, int64_t* result);

// Queues a message with the owner without waiting for it to be handled.
// kOk, kNotFound, kClosed, kAccessDenied, kBusy, kBadName or kError.
WindowResult PostWindowMessage(std::string_view className, uint32_t message, uint64_t wParam,
                               int64_t lParam);

// The sender rule: the owner's own user, or root.
bool IsPermittedSender(uid_t senderUid, uid_t ownerUid);

// A message as the owner's handler sees it.
struct WindowMessage {
  uint32_t message = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  bool sent = false;  // the sender waits for the answer (false: posted)
  pid_t senderPid = 0;
  uid_t senderUid = 0;
  uint64_t ticket = 0;  // for Reply
};

class WindowClassOwner {
 public:
  using Handler = std::function<int64_t(const WindowMessage&)>;

  WindowClassOwner();
  ~WindowClassOwner();  // Unregister
  WindowClassOwner(const WindowClassOwner&) = delete;
  WindowClassOwner& operator=(const WindowClassOwner&) = delete;

  // Takes the class and starts listening. kOk, kInUse, kBadName or kError.
  // An object that owned a class releases it first.
  WindowResult Register(std::string_view className);
  // Stops a dispatch thread, answers nothing more (senders still waiting get
  // kClosed, queued messages are dropped), removes the socket and releases
  // the class. A toolkit's watch on NotifyFd() must be removed before. Not
  // from a handler.
  void Unregister();
  bool IsRegistered() const;
  const std::string& ClassName() const;

  // Readable while messages wait in the queue; -1 when not registered.
  int NotifyFd() const;
  // Takes the next message without waiting; false when none waits. A sent
  // message taken this way must be answered with Reply.
  bool TakeMessage(WindowMessage* out);
  // Takes the next message, waiting up to timeoutMs; false on time-out or
  // when Unregister is called meanwhile.
  bool WaitMessage(WindowMessage* out, uint32_t timeoutMs);
  // Answers a sent message (the first answer counts; later ones, answers to
  // posted messages and answers to a sender that gave up do nothing).
  void Reply(const WindowMessage& message, int64_t result);
  // Hands every waiting message to the handler on the calling thread, in
  // order, answering each sent one with the handler's result. Returns the
  // number handled. A handler may call DispatchPending again (from a nested
  // event loop).
  int DispatchPending(const Handler& handler);

  // Runs the handler on a thread of this object for every message. False
  // when not registered or when one runs already.
  bool StartDispatchThread(Handler handler);
  void StopDispatchThread();

  // Senders refused so far (another user's messages), for the log.
  int RefusedSenders() const;
  // Replaces the sender rule (for tests, where a second user may not be
  // available); an empty function restores IsPermittedSender.
  void SetSenderCheckForTesting(std::function<bool(uid_t senderUid)> check);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
