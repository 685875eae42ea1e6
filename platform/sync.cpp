#include "platform/sync.h"

#include <pthread.h>

#include <cstdio>
#include <system_error>

#include "platform/text.h"

namespace plat {

namespace {

// The one lock of all events (see sync.h). std::mutex is constant-initialised
// and trivially destroyed, so events that are globals of other files can use
// it at any point of the program's life.
constinit std::mutex gEventsMu;

constexpr int kPending = -100;  // a waiter's result before it is released

// Inline room for the links of a wait; larger waits allocate.
constexpr size_t kInlineNodes = 4;

}  // namespace

// The waiting machinery. A thread waiting in WaitForEvents (or Event::Wait,
// which is a wait for a single event) is a Waiter, linked by one WaitNode into
// the list of every event it waits on; the thread that releases it fills in
// the result, unlinks it everywhere and wakes it. All of it is guarded by
// gEventsMu.
struct Event::Impl {
  struct Waiter;
  static int TrySatisfy(Waiter& w);
  static void Link(WaitNode& n);
  static void Unlink(WaitNode& n);
  static void UnlinkAll(Waiter& w);
  static void Release(Event& e);
};

struct Event::WaitNode {
  Impl::Waiter* waiter = nullptr;
  Event* event = nullptr;
  WaitNode* prev = nullptr;
  WaitNode* next = nullptr;
};

struct Event::Impl::Waiter {
  std::span<Event* const> events;
  bool waitAll = false;
  int result = kPending;
  std::condition_variable cv;
  std::span<WaitNode> nodes;
};

// Checks the waiter's events at this moment and takes what it gets: the index
// it is released with, or kPending.
int Event::Impl::TrySatisfy(Waiter& w) {
  if (!w.waitAll) {
    for (size_t i = 0; i < w.events.size(); ++i) {
      Event* e = w.events[i];
      if (e->state_) {
        if (!e->manual_) e->state_ = false;
        return static_cast<int>(i);
      }
    }
    return kPending;
  }
  for (Event* e : w.events)
    if (!e->state_) return kPending;
  for (Event* e : w.events)
    if (!e->manual_) e->state_ = false;
  return 0;
}

void Event::Impl::Link(WaitNode& n) {
  Event* e = n.event;
  n.prev = e->waitTail_;
  n.next = nullptr;
  if (e->waitTail_)
    e->waitTail_->next = &n;
  else
    e->waitHead_ = &n;
  e->waitTail_ = &n;
}

void Event::Impl::Unlink(WaitNode& n) {
  Event* e = n.event;
  if (n.prev)
    n.prev->next = n.next;
  else
    e->waitHead_ = n.next;
  if (n.next)
    n.next->prev = n.prev;
  else
    e->waitTail_ = n.prev;
  n.prev = n.next = nullptr;
}

void Event::Impl::UnlinkAll(Waiter& w) {
  for (WaitNode& n : w.nodes) Unlink(n);
}

// The event has just been set: release the waiters, oldest first, that can now
// be satisfied. An auto-reset event stops at the first one that takes it.
void Event::Impl::Release(Event& e) {
  WaitNode* n = e.waitHead_;
  while (n && e.state_) {
    Waiter* w = n->waiter;
    // A thread may wait on the same event twice; step past all of its links
    // here, since releasing it unlinks them.
    WaitNode* next = n->next;
    while (next && next->waiter == w) next = next->next;
    const int r = TrySatisfy(*w);
    if (r != kPending) {
      w->result = r;
      UnlinkAll(*w);
      w->cv.notify_one();
    }
    n = next;
  }
}

Event::Event(bool manualReset, bool initialState) : manual_(manualReset), state_(initialState) {}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard lk(gEventsMu);
  state_ = true;
  Impl::Release(*this);
}

void Event::Reset() {
  std::lock_guard lk(gEventsMu);
  state_ = false;
}

void Event::Pulse() {
  std::lock_guard lk(gEventsMu);
  state_ = true;
  Impl::Release(*this);
  state_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lk(gEventsMu);
  return state_;
}

int Event::WaitingThreads() const {
  std::lock_guard lk(gEventsMu);
  int n = 0;
  const Impl::Waiter* last = nullptr;
  for (const WaitNode* node = waitHead_; node; node = node->next) {
    // A thread waiting on this event twice in one wait is one thread; its
    // links are adjacent.
    if (node->waiter != last) ++n;
    last = node->waiter;
  }
  return n;
}

bool Event::Wait(uint32_t timeoutMs) {
  Event* self = this;
  return WaitForEvents(std::span<Event* const>(&self, 1), false, timeoutMs) == 0;
}

int WaitForEvents(std::span<Event* const> events, bool waitAll, uint32_t timeoutMs) {
  if (events.empty()) return kWaitFailed;
  for (Event* e : events)
    if (!e) return kWaitFailed;

  // Taken before the lock, so the time spent waiting for it counts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);

  std::unique_lock lk(gEventsMu);
  Event::Impl::Waiter w;
  w.events = events;
  w.waitAll = waitAll;
  const int now = Event::Impl::TrySatisfy(w);
  if (now != kPending) return now;
  if (timeoutMs == 0) return kWaitTimeout;

  Event::WaitNode inlineNodes[kInlineNodes];
  std::vector<Event::WaitNode> heapNodes;
  if (events.size() <= kInlineNodes) {
    w.nodes = std::span<Event::WaitNode>(inlineNodes, events.size());
  } else {
    heapNodes.resize(events.size());
    w.nodes = heapNodes;
  }
  for (size_t i = 0; i < events.size(); ++i) {
    w.nodes[i].waiter = &w;
    w.nodes[i].event = events[i];
    Event::Impl::Link(w.nodes[i]);
  }

  const auto released = [&w] { return w.result != kPending; };
  if (timeoutMs == kInfinite) {
    w.cv.wait(lk, released);
  } else if (!w.cv.wait_until(lk, deadline, released)) {
    Event::Impl::UnlinkAll(w);
    return kWaitTimeout;
  }
  return w.result;
}

int WaitForEvents(std::initializer_list<Event*> events, bool waitAll, uint32_t timeoutMs) {
  return WaitForEvents(std::span<Event* const>(events.begin(), events.size()), waitAll, timeoutMs);
}

// ---------------------------------------------------------------------------
// Worker

namespace {

std::mutex gHookMu;
std::function<void(const std::string&)> gOverrunHook;

// The worker whose body runs on this thread, so Stop can tell a call from the
// body itself (which must not join its own thread).
thread_local const Worker* tCurrentWorker = nullptr;

void DefaultOverrunHook(const std::string& name) {
  const std::string line =
      Format("worker thread \"%s\" did not end within its grace period; waiting for it\n",
             name.c_str());
  std::fputs(line.c_str(), stderr);
}

void ReportOverrun(const std::string& name) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lk(gHookMu);
    hook = gOverrunHook;
  }
  if (hook)
    hook(name);
  else
    DefaultOverrunHook(name);
}

}  // namespace

void Worker::SetOverrunHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lk(gHookMu);
  gOverrunHook = std::move(hook);
}

Worker::~Worker() { Stop(std::chrono::milliseconds(2000)); }

bool Worker::Start(std::string name, std::function<void(Worker&)> body) {
  if (!body) return false;
  if (thread_.joinable()) {
    {
      std::lock_guard lk(doneMu_);
      if (!done_) return false;  // the previous run is still going
    }
    thread_.join();  // the previous run ended by itself
  }
  name_ = std::move(name);
  stopEvent_.Reset();
  {
    std::lock_guard lk(doneMu_);
    done_ = false;
  }
  keepRunning_.store(true);
  try {
    thread_ = std::thread([this, body = std::move(body)] {
      tCurrentWorker = this;
      const std::string shortName = name_.substr(0, 15);  // the kernel's limit
      pthread_setname_np(pthread_self(), shortName.c_str());
      body(*this);
      tCurrentWorker = nullptr;
      std::lock_guard lk(doneMu_);
      done_ = true;
      doneCv_.notify_all();
    });
  } catch (const std::system_error&) {
    keepRunning_.store(false);
    return false;
  }
  return true;
}

bool Worker::WaitFor(uint32_t ms) {
  if (stopEvent_.Wait(ms)) return false;
  return Running();
}

int Worker::Wait(Event& ev, uint32_t timeoutMs) {
  // The stop event comes first, so a stop wins over an event set at the same
  // time, and the event is then left for whoever else waits on it.
  switch (WaitForEvents({&stopEvent_, &ev}, false, timeoutMs)) {
    case 0:
      return -1;
    case 1:
      return 1;
    default:
      return 0;
  }
}

void Worker::AddWaker(std::function<void()> waker) {
  if (!waker) return;
  std::lock_guard lk(wakersMu_);
  wakers_.push_back(std::move(waker));
}

void Worker::RequestStop() {
  keepRunning_.store(false);
  stopEvent_.Set();
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lk(wakersMu_);
    wakers = wakers_;
  }
  for (auto& waker : wakers) waker();
}

bool Worker::Stop(std::chrono::milliseconds grace) {
  if (tCurrentWorker == this) {
    RequestStop();
    return false;
  }
  if (thread_.joinable()) {
    RequestStop();
    bool inTime;
    {
      std::unique_lock lk(doneMu_);
      inTime = doneCv_.wait_for(lk, grace, [this] { return done_; });
    }
    if (!inTime) ReportOverrun(name_);
    thread_.join();
    std::lock_guard lk(wakersMu_);
    wakers_.clear();
    return inTime;
  }
  std::lock_guard lk(wakersMu_);
  wakers_.clear();
  return true;
}

}  // namespace plat
