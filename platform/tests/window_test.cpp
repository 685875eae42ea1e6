// Window classes between programs: ownership and single instance, find,
// send and post, the sender check. Where a second program matters (a dead
// owner, another user) the other side runs in a forked process.
#include "platform/window.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "testsupport/site_root.h"

namespace {

using plat::WindowClassOwner;
using plat::WindowMessage;
using plat::WindowResult;

// A bound on waits for the other side, only so that a broken build cannot
// hang the run; no test relies on it passing.
constexpr int kSafetyMs = 30000;

// Waits for a byte from the other process; -1 when it ended or the bound passed.
int ReadByte(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, kSafetyMs) != 1) return -1;
  char c = 0;
  // A closed pipe also ends the poll, but read then returns 0 bytes and the caller gets -1 at
  // once.
  return read(fd, &c, 1) == 1 ? c : -1;
}

// Exit status of a child, or -1 when it did not end normally.
int WaitChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit status and gives -1, which the test that kills its owner
  // relies on.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A timeout of 0 only looks at the present state and never waits.
  return poll(&p, 1, 0) == 1;
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so only a socket at the path itself counts; a missing path gives
  // false.
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A "GUI thread": waits for the owner's notification and dispatches, as a
// toolkit's socket notifier would, until told to stop.
class PumpThread {
 public:
  // The thread keeps its own copy of the handler but only a reference to the owner, so the owner
  // must outlive this object.
  PumpThread(WindowClassOwner& owner, WindowClassOwner::Handler handler)
      : thread_([this, &owner, handler] {
          // The descriptor is fetched once, so the owner must be registered before this object is
          // made and stay registered until it is gone.
          const int fd = owner.NotifyFd();
          while (!stop_.load()) {
            pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // A byte on the wake pipe ends the loop before any dispatch, so messages still queued
            // at that moment stay in the queue.
            if (poll(p, 2, kSafetyMs) <= 0 || (p[1].revents & POLLIN) != 0) break;
            owner.DispatchPending(handler);
          }
        }) {}
  ~PumpThread() {
    // The flag alone would not be noticed while the thread sits in poll; the byte wakes it. The
    // pipe is closed only after the join, so that the thread cannot poll a closed descriptor.
    stop_ = true;
    (void)!write(wake_[1], "x", 1);
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
  }

 private:
  int wake_[2] = {-1, -1};
  // Calling pipe as an initialiser fills wake_ before thread_ starts. Members are initialised in
  // the order they are declared, so thread_ has to stay last.
  bool piped_ = pipe(wake_) == 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(WindowTest, SecondOwnerIsRefusedWhileTheFirstLives) {
  testsupport::TempSiteRoot root;
  WindowClassOwner first;
  WindowClassOwner second;
  ASSERT_EQ(first.Register("OVIN_HVX"), WindowResult::kOk);
  EXPECT_EQ(second.Register("OVIN_HVX"), WindowResult::kInUse);
  EXPECT_EQ(second.Register("ovin_hvx"), WindowResult::kInUse) << "class names ignore case";
  EXPECT_FALSE(second.IsRegistered());
  // Another class is another owner's.
  WindowClassOwner panel;
  EXPECT_EQ(panel.Register("OVIN_OpsPanel"), WindowResult::kOk);

  // A second program is refused as well.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WindowClassOwner other;
    // The result travels back as the exit status. _exit skips the destructors, so the child does
    // not tear down the site root and the owner it inherited from the parent.
    _exit(static_cast<int>(other.Register("OVIN_HVX")));
  }
  EXPECT_EQ(WaitChild(child), static_cast<int>(WindowResult::kInUse));

  first.Unregister();
  // The earlier refusals leave the second object usable: it can register as soon as the first lets
  // go.
  EXPECT_EQ(second.Register("OVIN_HVX"), WindowResult::kOk);
  EXPECT_EQ(second.ClassName(), "OVIN_HVX");
}

TEST(WindowTest, BadClassNamesAreRefused) {
  testsupport::TempSiteRoot root;
  WindowClassOwner owner;
  // A class name becomes a file name under run/window, so separators and dot names would lead to
  // another place.
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "x.lock", "X.LOCK", "tab\there"}) {
    EXPECT_EQ(owner.Register(name), WindowResult::kBadName) << name;
    EXPECT_FALSE(plat::FindWindowClass(name)) << name;
    EXPECT_EQ(plat::PostWindowMessage(name, plat::WM_CLOSE, 0, 0), WindowResult::kBadName) << name;
  }
  // The limit is 80 characters: 81 are refused and 80 are accepted, by the same owner object that
  // was refused for every name before.
  EXPECT_EQ(owner.Register(std::string(81, 'A')), WindowResult::kBadName);
  EXPECT_EQ(owner.Register(std::string(80, 'A')), WindowResult::kOk);
  EXPECT_TRUE(plat::FindWindowClass(std::string(80, 'a')));
}

TEST(WindowTest, FindSeesAnOwnerOnlyWhileItLives) {
  testsupport::TempSiteRoot root;
  EXPECT_FALSE(plat::FindWindowClass("OVIN_HVX"));
  {
    WindowClassOwner owner;
    ASSERT_EQ(owner.Register("OVIN_HVX"), WindowResult::kOk);
    EXPECT_TRUE(plat::FindWindowClass("OVIN_HVX"));
    EXPECT_TRUE(plat::FindWindowClass("Ovin_Hvx"));
    EXPECT_FALSE(plat::FindWindowClass("OVIN_OpsPanel"));
    EXPECT_EQ(plat::WindowClassHostPath("OVIN_HVX"), root.Host("run/window/OVIN_HVX"));
    EXPECT_TRUE(IsSocket(root.Host("run/window/OVIN_HVX")));
    struct stat st {};
    ASSERT_EQ(stat(root.Host("run/window").c_str(), &st), 0);
    // Only the owner's user may enter the folder. The mask drops the file type bits that stat
    // returns along with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Finding does not disturb the owner: it still serves.
    EXPECT_TRUE(plat::FindWindowClass("OVIN_HVX"));
    EXPECT_EQ(plat::PostWindowMessage("OVIN_HVX", plat::WM_CLOSE, 0, 0), WindowResult::kOk);
  }
  // The owner went out of scope without a call to Unregister, so its destructor must give up the
  // class and remove the socket file.
  EXPECT_FALSE(plat::FindWindowClass("OVIN_HVX"));
  EXPECT_FALSE(IsSocket(root.Host("run/window/OVIN_HVX")));
}

TEST(WindowTest, SendIsAnsweredWithTheResultOfTheGuiThreadsHandler) {
  testsupport::TempSiteRoot root;
  WindowClassOwner owner;
  ASSERT_EQ(owner.Register("OVIN_HVX"), WindowResult::kOk);
  // This vector has no lock: the handler's thread fills it, and it is read only after the inner
  // block has ended and PumpThread has joined that thread. The values checked inside the block are
  // atomic for the same reason.
  std::vector<WindowMessage> seen;
  std::atomic<std::thread::id> handlerThread{};
  std::atomic<bool> handled{false};
  {
    PumpThread gui(owner, [&](const WindowMessage& m) -> int64_t {
      seen.push_back(m);
      handlerThread = std::this_thread::get_id();
      handled = true;
      return static_cast<int64_t>(plat::CommandIdOf(m.wParam)) * 1000 + m.lParam;
    });
    int64_t result = 0;
    // The command word has a bit set above its low 16 bits, which CommandIdOf must drop: it yields
    // 210, and the handler answers 210 * 1000 - 5 = 209995. The negative lParam shows that the
    // sign survives the trip.
    EXPECT_EQ(plat::SendWindowMessage("OVIN_HVX", plat::WM_COMMAND, 0x00010000u | 210u, -5,
                                      plat::kDefaultSendTimeoutMs, &result),
              WindowResult::kOk);
    EXPECT_TRUE(handled.load());
    EXPECT_EQ(result, 210 * 1000 - 5);
    EXPECT_NE(handlerThread.load(), std::this_thread::get_id());

    EXPECT_EQ(plat::SendWindowMessage("ovin_hvx", plat::WM_DESTROY, 0, 0,
                                      plat::kDefaultSendTimeoutMs, &result),
              WindowResult::kOk);
    // The variable still held 209995 from the first send, so the 0 must have been written by this
    // one.
    EXPECT_EQ(result, 0);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, plat::WM_COMMAND);
  EXPECT_EQ(seen[0].wParam, 0x00010000u | 210u);
  EXPECT_EQ(seen[0].lParam, -5);
  EXPECT_TRUE(seen[0].sent);
  // Sender and owner are the same process here, so the identity that arrives with the message must
  // be this process's own.
  EXPECT_EQ(seen[0].senderUid, geteuid());
  EXPECT_EQ(seen[0].senderPid, getpid());
  EXPECT_EQ(seen[1].message, plat::WM_DESTROY);
}

TEST(WindowTest, SendTimesOutWhenTheOwnerDoesNotAnswer) {
  testsupport::TempSiteRoot root;
  WindowClassOwner owner;
  ASSERT_EQ(owner.Register("OVIN_HVX"), WindowResult::kOk);
  // Nobody dispatches: the message waits in the queue, unanswered.
  int64_t result = 99;
  EXPECT_EQ(plat::SendWindowMessage("OVIN_HVX", plat::WM_COMMAND, 22, 0, 200, &result),
            WindowResult::kTimeout);
  // A send that times out leaves the caller's result as it was.
  EXPECT_EQ(result, 99);

  // The owner still gets the message later, and its late answer goes nowhere.
  WindowMessage m;
  ASSERT_TRUE(owner.WaitMessage(&m, kSafetyMs));
  EXPECT_EQ(m.message, plat::WM_COMMAND);
  EXPECT_EQ(m.wParam, 22u);
  EXPECT_TRUE(m.sent);
  owner.Reply(m, 1);

  // Taken but never answered: the sender gives up too.
  std::thread gui([&] {
    WindowMessage taken;
    // The thread takes the message and ends without a Reply, so this time the sender waits on a
    // message that has already left the queue.
    EXPECT_TRUE(owner.WaitMessage(&taken, kSafetyMs));
  });
  EXPECT_EQ(plat::SendWindowMessage("OVIN_HVX", plat::WM_COMMAND, 23, 0, 200, &result),
            WindowResult::kTimeout);
  gui.join();

  // The owner keeps serving.
  ASSERT_TRUE(owner.StartDispatchThread([](const WindowMessage&) -> int64_t { return 5; }));
  // An answer is expected now, so the long bound is used; the 200 ms above are waited out in full
  // and are therefore kept short.
  EXPECT_EQ(plat::SendWindowMessage("OVIN_HVX", plat::WM_CLOSE, 0, 0, kSafetyMs, &result),
            WindowResult::kOk);
  EXPECT_EQ(result, 5);
}

TEST(WindowTest, PostIsQueuedWithoutWaitingForTheHandler) {
  testsupport::TempSiteRoot root;
  WindowClassOwner owner;
  ASSERT_EQ(owner.Register("OVIN_HVX"), WindowResult::kOk);
  const int fd = owner.NotifyFd();
  ASSERT_GE(fd, 0);
  // Checked before anything is posted, so that the readable state seen later can only come from
  // the posts.
  EXPECT_FALSE(Readable(fd));

  // Nobody dispatches, and the posts still return at once.
  EXPECT_EQ(plat::PostWindowMessage("OVIN_HVX", plat::WM_OVIN_BRINGFORWARD,
                                    plat::kBringForwardMaximised, 0),
            WindowResult::kOk);
  EXPECT_EQ(plat::PostWindowMessage("OVIN_HVX", plat::WM_COMMAND, 51698, 0), WindowResult::kOk);
  EXPECT_EQ(plat::PostWindowMessage("OVIN_HVX", plat::WM_CLOSE, 0, 7), WindowResult::kOk);
  EXPECT_TRUE(Readable(fd));

  std::vector<WindowMessage> taken;
  WindowMessage m;
  // TakeMessage returns false on an empty queue, which ends the loop; the messages must come out
  // in the order they were posted.
  while (owner.TakeMessage(&m)) {
    taken.push_back(m);
    owner.Reply(m, 1);  // nobody waits: nothing happens
  }
  EXPECT_FALSE(Readable(fd)) << "an empty queue leaves the notification unreadable";
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].message, plat::WM_OVIN_BRINGFORWARD);
  EXPECT_EQ(taken[0].wParam, plat::kBringForwardMaximised);
  // This flag tells a posted message from a sent one, for which somebody waits.
  EXPECT_FALSE(taken[0].sent);
  EXPECT_EQ(taken[1].message, plat::WM_COMMAND);
  EXPECT_EQ(plat::CommandIdOf(taken[1].wParam), 51698u);
  EXPECT_EQ(taken[2].message, plat::WM_CLOSE);
  EXPECT_EQ(taken[2].lParam, 7);

  // DispatchPending hands over posted messages as well, and counts them.
  EXPECT_EQ(plat::PostWindowMessage("OVIN_HVX", plat::WM_COMMAND, 401, 0), WindowResult::kOk);
  int calls = 0;
  EXPECT_EQ(owner.DispatchPending([&](const WindowMessage& msg) -> int64_t {
    EXPECT_EQ(msg.wParam, 401u);
    ++calls;
    return 0;
  }),
            1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(owner.DispatchPending([](const WindowMessage&) -> int64_t { return 0; }), 0);
}

TEST(WindowTest, HandlerMayAnswerBeforeItReturns) {
  testsupport::TempSiteRoot root;
  WindowClassOwner owner;
  ASSERT_EQ(owner.Register("OVIN_HVX"), WindowResult::kOk);
  // Holds the handler back until the main thread has looked at its answer, so the send can be seen
  // to return while the handler is still running.
  plat::Event senderAnswered(true, false);
  std::atomic<bool> stillInHandler{false};
  ASSERT_TRUE(owner.StartDispatchThread([&](const WindowMessage& m) -> int64_t {
    stillInHandler = true;
    owner.Reply(m, 7);
    owner.Reply(m, 8);  // the first answer counts
    // As if a message box were shown now: the sender already has its answer.
    EXPECT_TRUE(senderAnswered.Wait(kSafetyMs));
    stillInHandler = false;
    // This value is dropped because Reply has already answered; the sender keeps the 7.
    return 9;
  }));
  int64_t result = 0;
  EXPECT_EQ(plat::SendWindowMessage("OVIN_HVX", plat::WM_DESTROY, 0, 0, kSafetyMs, &result),
            WindowResult::kOk);
  EXPECT_TRUE(stillInHandler.load());
  EXPECT_EQ(result, 7);
  // Set only after stillInHandler was checked: once released, the handler clears that flag.
  senderAnswered.Set();
}

TEST(WindowTest, SendersStillWaitingSeeTheOwnerGo) {
  testsupport::TempSiteRoot root;
  WindowClassOwner owner;
  ASSERT_EQ(owner.Register("OVIN_HVX"), WindowResult::kOk);
  WindowResult sent = WindowResult::kOk;
  std::thread sender([&] {
    sent = plat::SendWindowMessage("OVIN_HVX", plat::WM_COMMAND, 210, 0, kSafetyMs, nullptr);
  });
  WindowMessage m;
  // Taking the message first makes sure it has been delivered. If the owner left before that, the
  // sender could find no class at all and get kNotFound instead of kClosed.
  ASSERT_TRUE(owner.WaitMessage(&m, kSafetyMs));
  owner.Unregister();
  sender.join();
  EXPECT_EQ(sent, WindowResult::kClosed);
  EXPECT_FALSE(plat::FindWindowClass("OVIN_HVX"));
  EXPECT_EQ(plat::SendWindowMessage("OVIN_HVX", plat::WM_COMMAND, 210, 0, kSafetyMs, nullptr),
            WindowResult::kNotFound);
  // Once unregistered, the owner has neither messages nor a descriptor, so a caller that polls
  // must fetch NotifyFd again after a new registration.
  EXPECT_FALSE(owner.WaitMessage(&m, 0));
  EXPECT_EQ(owner.NotifyFd(), -1);
}

TEST(WindowTest, MessagesToAClassNobodyOwnsAreNotDelivered) {
  testsupport::TempSiteRoot root;
  // Before any owner made the folder, and after.
  EXPECT_EQ(plat::SendWindowMessage("OVIN_HVX", plat::WM_DESTROY, 0, 0, 1000, nullptr),
            WindowResult::kNotFound);
  // Registering another class creates run/window, so the next send finds the folder but no socket
  // for its class.
  WindowClassOwner panel;
  ASSERT_EQ(panel.Register("OVIN_OpsPanel"), WindowResult::kOk);
  EXPECT_EQ(plat::SendWindowMessage("OVIN_HVX", plat::WM_DESTROY, 0, 0, 1000, nullptr),
            WindowResult::kNotFound);
  EXPECT_EQ(plat::PostWindowMessage("OVIN_HVX", plat::WM_DESTROY, 0, 0), WindowResult::kNotFound);
  WindowMessage m;
  // The messages for the missing class must not have ended up with the one owner that does exist.
  EXPECT_FALSE(panel.TakeMessage(&m));
}

TEST(WindowTest, AHandlerSendingToItsOwnClassFailsInsteadOfWaitingForItself) {
  testsupport::TempSiteRoot root;
  WindowClassOwner owner;
  ASSERT_EQ(owner.Register("OVIN_HVX"), WindowResult::kOk);
  std::atomic<int> posted{-1};
  ASSERT_TRUE(owner.StartDispatchThread([&](const WindowMessage& m) -> int64_t {
    // The WM_CLOSE posted below comes back to this same handler later; without this line it would
    // post and send again.
    if (m.message != plat::WM_COMMAND) return -1;
    posted = static_cast<int>(plat::PostWindowMessage("OVIN_HVX", plat::WM_CLOSE, 0, 0));
    // The handler runs on the thread that would have to answer, so waiting here could never
    // succeed. The inner result is returned as the answer, which lets the outer sender check it;
    // the post is allowed because it waits for nobody.
    return static_cast<int64_t>(
        plat::SendWindowMessage("OVIN_HVX", plat::WM_CLOSE, 0, 0, 2000, nullptr));
  }));
  int64_t result = -1;
  EXPECT_EQ(plat::SendWindowMessage("OVIN_HVX", plat::WM_COMMAND, 51698, 0, kSafetyMs, &result),
            WindowResult::kOk);
  EXPECT_EQ(result, static_cast<int64_t>(WindowResult::kError));
  EXPECT_EQ(posted.load(), static_cast<int>(WindowResult::kOk));
}

TEST(WindowTest, OwnerKilledLeavesAStaleSocketThatTheNextOwnerReplaces) {
  testsupport::TempSiteRoot root;
  int toParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(toParent[0]);
    WindowClassOwner owner;
    if (owner.Register("OVIN_HVX") != WindowResult::kOk) _exit(1);
    // The value 4242 is known only to the child's handler, so receiving it proves that the answer
    // crossed from the other process.
    if (!owner.StartDispatchThread([](const WindowMessage& m) -> int64_t {
          return m.message == plat::WM_COMMAND ? 4242 : 0;
        })) {
      _exit(2);
    }
    (void)!write(toParent[1], "R", 1);
    pause();  // until killed
    _exit(3);
  }
  // With the parent's copy of the write end closed, a child that dies early ends the read at once
  // instead of after the full bound.
  close(toParent[1]);
  // The byte is written after both registration and the start of dispatching, so from here on the
  // class is owned and served.
  ASSERT_EQ(ReadByte(toParent[0]), 'R');
  close(toParent[0]);

  // The other program owns the class and answers.
  EXPECT_TRUE(plat::FindWindowClass("OVIN_HVX"));
  int64_t result = 0;
  EXPECT_EQ(plat::SendWindowMessage("OVIN_HVX", plat::WM_COMMAND, 22, 0, kSafetyMs, &result),
            WindowResult::kOk);
  EXPECT_EQ(result, 4242);
  WindowClassOwner here;
  EXPECT_EQ(here.Register("OVIN_HVX"), WindowResult::kInUse);

  ASSERT_EQ(kill(child, SIGKILL), 0);
  // Besides checking the death by signal, this waits until the process is gone; looking at the
  // socket or the lock earlier would race with its end.
  EXPECT_EQ(WaitChild(child), -1);

  // Its socket file is left behind, but nobody listens on it.
  EXPECT_TRUE(IsSocket(root.Host("run/window/OVIN_HVX")));
  // A socket file alone does not count as an owner: finding a class takes somebody listening
  // behind it.
  EXPECT_FALSE(plat::FindWindowClass("OVIN_HVX"));
  EXPECT_EQ(plat::SendWindowMessage("OVIN_HVX", plat::WM_COMMAND, 22, 0, kSafetyMs, &result),
            WindowResult::kNotFound);

  // The lock went with the process: the next owner takes over.
  ASSERT_EQ(here.Register("OVIN_HVX"), WindowResult::kOk);
  ASSERT_TRUE(here.StartDispatchThread([](const WindowMessage&) -> int64_t { return 17; }));
  EXPECT_TRUE(plat::FindWindowClass("OVIN_HVX"));
  EXPECT_EQ(plat::SendWindowMessage("OVIN_HVX", plat::WM_COMMAND, 22, 0, kSafetyMs, &result),
            WindowResult::kOk);
  EXPECT_EQ(result, 17);
}

TEST(WindowTest, ALongSiteRootStillWorks) {
  // A socket path longer than a socket address holds.
  const char* oldTmp = std::getenv("TMPDIR");
  // Copied because the setenv call below may invalidate the pointer that getenv returned.
  const std::string saved = oldTmp != nullptr ? oldTmp : "";
  char base[] = "/tmp/ovin-window-XXXXXX";
  // mkdtemp writes the final name over the X characters, so the base must be a writable array and
  // not a pointer to a literal.
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::string deep = std::string(base) + "/" + std::string(100, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  setenv("TMPDIR", deep.c_str(), 1);
  {
    testsupport::TempSiteRoot root;
    // Restored as soon as the root has its folder and before the checks below, since a failed
    // ASSERT leaves the function and would pass the long path on to later tests.
    if (oldTmp != nullptr) {
      setenv("TMPDIR", saved.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    // A Unix socket address on Linux holds 108 bytes of path. The temporary folder alone has 23 +
    // 1 + 100 = 124 characters, so the full path cannot fit.
    ASSERT_GT(root.Host("run/window/OVIN_HVX").size(), 108u);
    WindowClassOwner owner;
    ASSERT_EQ(owner.Register("OVIN_HVX"), WindowResult::kOk);
    ASSERT_TRUE(owner.StartDispatchThread([](const WindowMessage& m) -> int64_t {
      return static_cast<int64_t>(m.wParam) + 1;
    }));
    EXPECT_TRUE(plat::FindWindowClass("OVIN_HVX"));
    int64_t result = 0;
    EXPECT_EQ(plat::SendWindowMessage("OVIN_HVX", plat::WM_COMMAND, 41, 0, kSafetyMs, &result),
              WindowResult::kOk);
    EXPECT_EQ(result, 42);
  }
  // rmdir removes only empty folders, so this has to follow the block whose end destroys the site
  // root inside.
  rmdir(deep.c_str());
  rmdir(base);
}

TEST(WindowTest, SenderRuleIsTheOwnersUserOrRoot) {
  // The sender comes first and the owner second. The rule is not symmetric: root may send to user
  // 1000, but user 1000 may not send to an owner running as root.
  EXPECT_TRUE(plat::IsPermittedSender(1000, 1000));
  EXPECT_TRUE(plat::IsPermittedSender(0, 1000));
  EXPECT_TRUE(plat::IsPermittedSender(0, 0));
  EXPECT_FALSE(plat::IsPermittedSender(1001, 1000));
  EXPECT_FALSE(plat::IsPermittedSender(1000, 0));
  EXPECT_FALSE(plat::IsPermittedSender(65534, 1000));
}

TEST(WindowTest, RefusedSendersNeverReachTheHandler) {
  testsupport::TempSiteRoot root;
  WindowClassOwner owner;
  ASSERT_EQ(owner.Register("OVIN_HVX"), WindowResult::kOk);
  std::atomic<int> calls{0};
  ASSERT_TRUE(owner.StartDispatchThread([&](const WindowMessage&) -> int64_t {
    ++calls;
    return 1;
  }));
  std::vector<uid_t> asked;
  std::mutex askedMu;
  // Replaces the rule with one that refuses everybody and notes who was asked about. The list is
  // locked because the check need not run on the test's own thread.
  owner.SetSenderCheckForTesting([&](uid_t uid) {
    std::lock_guard<std::mutex> lock(askedMu);
    asked.push_back(uid);
    return false;
  });
  int64_t result = 0;
  EXPECT_EQ(plat::SendWindowMessage("OVIN_HVX", plat::WM_DESTROY, 0, 0, kSafetyMs, &result),
            WindowResult::kAccessDenied);
  EXPECT_EQ(plat::PostWindowMessage("OVIN_HVX", plat::WM_DESTROY, 0, 0),
            WindowResult::kAccessDenied);
  EXPECT_EQ(owner.RefusedSenders(), 2);
  {
    std::lock_guard<std::mutex> lock(askedMu);
    // One entry per message: both the send and the post were checked, each with this process's
    // effective user.
    EXPECT_EQ(asked, (std::vector<uid_t>{geteuid(), geteuid()}));
  }

  // An empty function brings the normal rule back, under which the owner's own user is accepted
  // again.
  owner.SetSenderCheckForTesting({});
  EXPECT_EQ(plat::SendWindowMessage("OVIN_HVX", plat::WM_DESTROY, 0, 0, kSafetyMs, &result),
            WindowResult::kOk);
  EXPECT_EQ(calls.load(), 1) << "only the permitted message was handled";
}

// True when every folder above the socket can be passed by other users.
bool OthersCanReach(const std::string& path) {
  // The path must be absolute. For /a/b/s the loop checks /a/b and then /a; cutting /a at its
  // slash leaves an empty string, which ends the loop without looking at the root folder.
  std::string folder = path.substr(0, path.rfind('/'));
  while (!folder.empty()) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    folder = folder.substr(0, folder.rfind('/'));
  }
  return true;
}

TEST(WindowTest, AnotherUsersMessagesAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as a second user";
  testsupport::TempSiteRoot root;
  WindowClassOwner owner;
  ASSERT_EQ(owner.Register("OVIN_HVX"), WindowResult::kOk);
  std::atomic<int> calls{0};
  ASSERT_TRUE(owner.StartDispatchThread([&](const WindowMessage&) -> int64_t {
    ++calls;
    return 1;
  }));
  // Open the folders, which alone would keep the other user out, so that the
  // owner's own check is what refuses.
  const std::string socketPath = root.Host("run/window/OVIN_HVX");
  // Mode 0711 lets others pass through a folder without listing it, which is enough to reach a
  // socket whose name is known.
  ASSERT_EQ(chmod(root.Path().c_str(), 0711), 0);
  ASSERT_EQ(chmod(root.Host("run").c_str(), 0711), 0);
  ASSERT_EQ(chmod(root.Host("run/window").c_str(), 0711), 0);
  // Connecting to a Unix socket on Linux needs write permission on its file, so without this the
  // kernel would refuse before the owner's check.
  ASSERT_EQ(chmod(socketPath.c_str(), 0777), 0);
  // Folders above the site root are not changed by this test and may still be closed to others,
  // for example under a private TMPDIR.
  if (!OthersCanReach(socketPath)) GTEST_SKIP() << "the temporary folder is not reachable";

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: after setuid has given up root, the process may no longer
    // change its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    const WindowResult sent =
        plat::SendWindowMessage("OVIN_HVX", plat::WM_DESTROY, 0, 0, kSafetyMs, nullptr);
    const WindowResult posted = plat::PostWindowMessage("OVIN_HVX", plat::WM_COMMAND, 210, 0);
    // One exit status carries both results: the shared value when send and post agree, 101 when
    // they differ, and 100 when the user could not be changed.
    _exit(sent == posted ? static_cast<int>(sent) : 101);
  }
  const int status = WaitChild(child);
  // A root without the right to change its user (some containers) cannot
  // play the second user.
  if (status == 100) GTEST_SKIP() << "cannot switch to a second user here";
  EXPECT_EQ(status, static_cast<int>(WindowResult::kAccessDenied));
  // The count is kept in the parent, whose owner serves the socket; the child's send and post make
  // two refusals.
  EXPECT_EQ(owner.RefusedSenders(), 2);
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
