/*
 * Drives a serial line through a non-blocking terminal descriptor, and offers a pseudo-terminal
 * pair whose slave side can serve as such a line. Open turns a port name into a device path,
 * claims the device and publishes the descriptor; Configure then sets the line format and rate.
 * Two mutexes let one thread wait or read while another writes, and opening or closing takes both.
 * A wake descriptor that outlives each open lets a cancel or a close end a wait that is holding
 * the read lock.
 */
#include "platform/serial.h"
#include "platform/socketcore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/serial.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/hostini.h"
#include "platform/text.h"

namespace plat {

namespace serial_detail {
int SetFreeBaudRate(int fd, uint32_t baud);  // serial_rate.cpp
int GetBaudRate(int fd, uint32_t* baud);
}  // namespace serial_detail

namespace {

constexpr uint32_t kForever = 0xFFFFFFFFu;

using SteadyClock = std::chrono::steady_clock;

int PollTimeout(uint32_t ms) {
  // poll takes an int and reads a negative number as "no limit", so larger values are held at
  // INT_MAX: 0x80000000 must not turn negative.
  if (ms == kForever) return -1;
  return ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// Milliseconds left until `end`, for poll (0 once it has passed).
int MsLeft(SteadyClock::time_point end) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count();
  // The cast above drops fractions, so less than a whole millisecond counts as passed.
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

struct BaudEntry {
  uint32_t rate;
  speed_t constant;
};

constexpr BaudEntry kBaudTable[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

bool StandardBaud(uint32_t rate, speed_t* out) {
  for (const BaudEntry& e : kBaudTable) {
    if (e.rate == rate) {
      *out = e.constant;
      return true;
    }
  }
  return false;
}

// Gives 0 for a speed outside the table, such as one set as a free number; callers then ask
// GetBaudRate for the real rate.
uint32_t RateOfConstant(speed_t c) {
  for (const BaudEntry& e : kBaudTable)
    if (e.constant == c) return e.rate;
  return 0;
}

// The reverse of LineControlFlags, except that stopBits 1 and 2 share one flag and both come back
// as 2. With CMSPAR set, PARODD no longer means odd but selects mark (3) over space (4).
SerialSettings DecodeTermios(const termios& t) {
  SerialSettings s;
  s.baudRate = RateOfConstant(cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: s.byteSize = 5; break;
    case CS6: s.byteSize = 6; break;
    case CS7: s.byteSize = 7; break;
    default: s.byteSize = 8; break;
  }
  if (!(t.c_cflag & PARENB))
    s.parity = 0;
  else if (t.c_cflag & CMSPAR)
    s.parity = (t.c_cflag & PARODD) ? 3 : 4;
  else
    s.parity = (t.c_cflag & PARODD) ? 1 : 2;
  s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
  return s;
}

// The COM number of "COM12" / "\\.\COM12" (any case); 0 when the name is not
// one.
int ComNumber(std::string_view name) {
  if (StartsWithNoCase(name, "\\\\.\\")) name.remove_prefix(4);
  if (!StartsWithNoCase(name, "COM")) return 0;
  name.remove_prefix(3);
  // One to three digits are accepted: "COM12" gives 12, while "COM" and "COM1234" give 0.
  if (name.empty() || name.size() > 3) return 0;
  int n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// An absolute path is used as it stands. For a COM name the setting of that number wins, and
// without one the number is shifted down by one: COM3 becomes /dev/ttyS2 under the default root.
// An empty result means the name is no port, which Open reports as ENOENT.
std::string SerialDevicePath(std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  const int n = ComNumber(name);
  if (n <= 0) return {};
  // The key is rebuilt from the number, so "COM03" also looks up "COM3".
  const std::string key = Format("COM%d", n);
  std::string mapped = GetHostSetting("Serial", key, "");
  if (!mapped.empty()) return mapped;
  return Format("%s/ttyS%d", GetHostSetting("Serial", "Device Root", "/dev").c_str(), n - 1);
}

namespace serial_detail {

// Builds the c_cflag bits for a line format; 7 data bits, parity 2 and stopBits 0 give CS7 and
// PARENB. CLOCAL makes the terminal ignore the carrier line, and CREAD turns the receiver on.
// Out-of-range values fall back to 8 bits and no parity, so callers check with SerialSettingsValid
// first.
unsigned LineControlFlags(const SerialSettings& s) {
  tcflag_t f = CLOCAL | CREAD;
  switch (s.byteSize) {
    case 5: f |= CS5; break;
    case 6: f |= CS6; break;
    case 7: f |= CS7; break;
    default: f |= CS8; break;
  }
  switch (s.parity) {
    case 1: f |= PARENB | PARODD; break;
    case 2: f |= PARENB; break;
    case 3: f |= PARENB | CMSPAR | PARODD; break;
    case 4: f |= PARENB | CMSPAR; break;
    default: break;
  }
  if (s.stopBits != 0) f |= CSTOPB;
  return static_cast<unsigned>(f);
}

}  // namespace serial_detail

bool SerialSettingsValid(const SerialSettings& s) {
  return s.baudRate > 0 && s.byteSize >= 5 && s.byteSize <= 8 && s.parity >= 0 &&
         s.parity <= 4 && s.stopBits >= 0 && s.stopBits <= 2;
}

struct SerialPort::Impl {
  // Lock order: writeMu, then readMu. fd changes only with both held.
  mutable std::mutex writeMu;
  // Held for the whole of a wait, which is why Close has to wake the waiter before it can take
  // this.
  mutable std::mutex readMu;
  // Since a change needs both mutexes, holding either one is enough to use it; -1 means closed.
  int fd = -1;
  int wakeFd = -1;  // lives as long as the object, so CancelWait needs no lock
  std::string path;
  // True when lastCounts holds a baseline; a device without these counters leaves it false, and
  // TakeLineErrors then reports nothing.
  bool haveCounts = false;
  serial_icounter_struct lastCounts{};
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {
  impl_->wakeFd = detail::NewWakeFd();
}

SerialPort::~SerialPort() {
  Close();
  if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
}

// Returns 0 or an errno. All checks run on a local descriptor that each failure closes, so the
// object stays closed until every step has succeeded.
int SerialPort::Open(std::string_view name) {
  Close();
  const std::string path = SerialDevicePath(name);
  if (path.empty()) return ENOENT;
  // The constructor cannot report that it got no wake descriptor, so that shows up here.
  if (impl_->wakeFd < 0) return EMFILE;

  // O_NOCTTY keeps the line from becoming the process's controlling terminal. O_NONBLOCK keeps the
  // open from waiting for a carrier, and Read and Write rely on it to get EAGAIN instead of
  // blocking.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  // Only a terminal is a port: a name that leads to a disk file, a folder, a
  // block device or /dev/null is refused before anything is written to it.
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
    ::close(fd);
    return ENOTTY;
  }
  // The lock belongs to this open of the device, so a second open is refused with EBUSY even
  // within one process.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return e;
  }
  // Other programs that do not ask for the lock are kept out by the tty's
  // exclusive mode.
  if (ioctl(fd, TIOCEXCL) != 0 && errno != EINVAL) {
    const int e = errno;
    ::close(fd);
    return e;
  }

  std::scoped_lock lk(impl_->writeMu, impl_->readMu);
  // A cancel of the previous open is forgotten.
  detail::DrainWakeFd(impl_->wakeFd);
  impl_->fd = fd;
  impl_->path = path;
  // The driver's counters do not start at zero with each open, so the present values become the
  // baseline and older errors are not reported.
  impl_->haveCounts = ioctl(fd, TIOCGICOUNT, &impl_->lastCounts) == 0;
  return 0;
}

bool SerialPort::IsOpen() const {
  std::lock_guard lk(impl_->readMu);
  return impl_->fd >= 0;
}

// The path is kept after Close, so this names the device opened last, not necessarily one that is
// open now.
std::string SerialPort::DevicePath() const {
  std::lock_guard lk(impl_->readMu);
  return impl_->path;
}

int SerialPort::ReadSettings(SerialSettings& out) const {
  std::lock_guard lk(impl_->writeMu);
  if (impl_->fd < 0) return EBADF;
  termios t{};
  if (tcgetattr(impl_->fd, &t) != 0) return errno;
  out = DecodeTermios(t);
  uint32_t rate = 0;
  // The kernel's own figure wins over the table, which yields 0 for free rates. If the query
  // fails, the table's value stays.
  if (serial_detail::GetBaudRate(impl_->fd, &rate) == 0 && rate != 0) out.baudRate = rate;
  return 0;
}

int SerialPort::Configure(const SerialSettings& s) {
  if (!SerialSettingsValid(s)) return EINVAL;
  std::lock_guard lk(impl_->writeMu);
  if (impl_->fd < 0) return EBADF;
  termios t{};
  if (tcgetattr(impl_->fd, &t) != 0) return errno;
  // This has to come first: it also sets 8 bits without parity and clears IGNBRK, so it would undo
  // the format and flags set below.
  cfmakeraw(&t);
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  // A break then puts no byte into the data; TakeLineErrors looks for it in the driver's counters.
  t.c_iflag |= IGNBRK;
  // Hardware flow control is cleared too, so SetHardwareFlow has to be called again after each
  // Configure.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= serial_detail::LineControlFlags(s);
  // One byte at least and no timer: with the descriptor non-blocking an empty
  // queue reads as EAGAIN, and a read of 0 bytes means the line hung up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  speed_t constant;
  const bool standard = StandardBaud(s.baudRate, &constant);
  if (standard) {
    cfsetispeed(&t, constant);
    cfsetospeed(&t, constant);
  }
  if (tcsetattr(impl_->fd, TCSANOW, &t) != 0) return errno;
  // A rate outside the table, such as 250000, is set in this second step. The new format is
  // already in force by then, even if this step fails.
  if (!standard) return serial_detail::SetFreeBaudRate(impl_->fd, s.baudRate);
  return 0;
}

// Reads the current settings and hands the same values back to the driver, changing none of them.
int SerialPort::Reapply() {
  std::lock_guard lk(impl_->writeMu);
  if (impl_->fd < 0) return EBADF;
  termios t{};
  if (tcgetattr(impl_->fd, &t) != 0) return errno;
  if (tcsetattr(impl_->fd, TCSANOW, &t) != 0) return errno;
  return 0;
}

int SerialPort::SetDtr(bool on) {
  std::lock_guard lk(impl_->writeMu);
  if (impl_->fd < 0) return EBADF;
  int bits = TIOCM_DTR;
  // These requests touch only the bits passed in, so RTS keeps its state.
  if (ioctl(impl_->fd, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
    if (errno == ENOTTY || errno == EINVAL) return 0;  // no modem lines
    return errno;
  }
  return 0;
}

int SerialPort::SetHardwareFlow(bool on) {
  std::lock_guard lk(impl_->writeMu);
  if (impl_->fd < 0) return EBADF;
  termios t{};
  if (tcgetattr(impl_->fd, &t) != 0) return errno;
  if (on)
    t.c_cflag |= CRTSCTS;
  else
    t.c_cflag &= ~CRTSCTS;
  if (tcsetattr(impl_->fd, TCSANOW, &t) != 0) return errno;
  return 0;
}

// Unlike SetDtr, which takes a device without modem lines as success, this returns ENOTTY for one,
// since there is no state to report. *on is written only on success.
int SerialPort::ReadCarrier(bool* on) {
  std::lock_guard lk(impl_->writeMu);
  if (impl_->fd < 0) return EBADF;
  int bits = 0;
  if (ioctl(impl_->fd, TIOCMGET, &bits) != 0) {
    if (errno == ENOTTY || errno == EINVAL) return ENOTTY;
    return errno;
  }
  *on = (bits & TIOCM_CAR) != 0;
  return 0;
}

// Waits like WaitReadable, but also wakes for the descriptors in others and sets bit i of
// *othersReady for others[i]. When only those are ready the result is kTimeout, so the caller has
// to look at the bits before taking it for time run out.
SerialWait SerialPort::WaitReadableWith(uint32_t timeoutMs, std::span<const int> others,
                                        unsigned* othersReady) {
  *othersReady = 0;
  std::lock_guard lk(impl_->readMu);
  if (impl_->fd < 0) return SerialWait::kError;
  // Slots 0 and 1 are the port and the wake descriptor; the others start at slot 2.
  std::vector<pollfd> fds = {{impl_->fd, POLLIN, 0}, {impl_->wakeFd, POLLIN, 0}};
  for (int o : others) fds.push_back({o, POLLIN, 0});
  const auto end = SteadyClock::now() + std::chrono::milliseconds(
                                            timeoutMs == kForever ? 0 : timeoutMs);
  for (;;) {
    const int wait = timeoutMs == kForever ? -1 : MsLeft(end);
    const int r = ::poll(fds.data(), fds.size(), wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return SerialWait::kError;
    }
    // With others {7, 9} and only 9 ready, fds[3] has events and *othersReady becomes 2.
    for (size_t i = 0; i < others.size(); ++i)
      if (fds[i + 2].revents) *othersReady |= 1u << i;
    // A cancel goes before data. The wake descriptor is not drained here but in Open, so later
    // waits on this open are cancelled as well.
    if (fds[1].revents) return SerialWait::kCancelled;
    if (r == 0 || fds[0].revents == 0) return SerialWait::kTimeout;
    if (fds[0].revents & POLLIN) return SerialWait::kReadable;
    if (fds[0].revents & POLLNVAL) return SerialWait::kError;
    return SerialWait::kHangup;
  }
}

SerialWait SerialPort::WaitReadable(uint32_t timeoutMs) {
  std::lock_guard lk(impl_->readMu);
  if (impl_->fd < 0) return SerialWait::kError;
  pollfd fds[2] = {{impl_->fd, POLLIN, 0}, {impl_->wakeFd, POLLIN, 0}};
  const auto end = SteadyClock::now() + std::chrono::milliseconds(
                                            timeoutMs == kForever ? 0 : timeoutMs);
  for (;;) {
    // Worked out anew on each round, so signals that interrupt poll do not stretch the timeout.
    const int wait = timeoutMs == kForever ? -1 : MsLeft(end);
    const int r = ::poll(fds, 2, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return SerialWait::kError;
    }
    if (fds[1].revents) return SerialWait::kCancelled;
    if (r == 0) return SerialWait::kTimeout;
    // Tested before the hangup, so bytes that arrived ahead of it can still be read.
    if (fds[0].revents & POLLIN) return SerialWait::kReadable;
    if (fds[0].revents & POLLNVAL) return SerialWait::kError;
    return SerialWait::kHangup;  // POLLHUP or POLLERR without data
  }
}

// Never waits for data: returns the count read, 0 when nothing is queued, or -1 with *err set. It
// shares readMu with the waits, so it stands back while another thread is in one.
long SerialPort::Read(std::span<char> buf, int* err) {
  std::lock_guard lk(impl_->readMu);
  if (err) *err = 0;
  if (impl_->fd < 0) {
    if (err) *err = EBADF;
    return -1;
  }
  if (buf.empty()) return 0;
  for (;;) {
    const ssize_t n = ::read(impl_->fd, buf.data(), buf.size());
    if (n >= 0) {
      // With nothing queued a terminal in non-blocking mode reports EAGAIN;
      // 0 is the end of the line (the far end hung up).
      if (n == 0) {
        if (err) *err = EIO;
        return -1;
      }
      return static_cast<long>(n);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (err) *err = errno;
    return -1;
  }
}

// Returns how many bytes the driver accepted; when that is less than data.size(), *err says why.
// The time limit covers the whole call rather than each piece, and no value means "forever" here.
size_t SerialPort::Write(std::string_view data, uint32_t timeoutMs, int* err) {
  std::lock_guard lk(impl_->writeMu);
  if (err) *err = 0;
  if (impl_->fd < 0) {
    if (err) *err = EBADF;
    return 0;
  }
  const auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < data.size()) {
    // The write is tried before the clock is looked at, so a timeout of 0 still sends what fits at
    // once.
    const ssize_t n = ::write(impl_->fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (err) *err = errno;
      break;
    }
    const int left = MsLeft(end);
    if (left == 0) {
      if (err) *err = ETIMEDOUT;
      break;
    }
    pollfd p{impl_->fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, left);
    if (r < 0 && errno != EINTR) {
      if (err) *err = errno;
      break;
    }
    // If POLLOUT is set along with an error, the next write is left to fetch the exact errno.
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLOUT)) {
      if (err) *err = EIO;
      break;
    }
  }
  return done;
}

// Reports which kinds of error occurred since the last call or since Open, not how many: a frame
// count going from 3 to 5 sets e.frame once, and the next call starts from 5.
SerialLineErrors SerialPort::TakeLineErrors() {
  std::lock_guard lk(impl_->writeMu);
  SerialLineErrors e;
  if (impl_->fd < 0 || !impl_->haveCounts) return e;
  serial_icounter_struct now{};
  if (ioctl(impl_->fd, TIOCGICOUNT, &now) != 0) return e;
  const serial_icounter_struct& was = impl_->lastCounts;
  // Comparing for difference rather than for growth still works when a counter wraps around.
  e.breakSeen = now.brk != was.brk;
  e.frame = now.frame != was.frame;
  e.overrun = now.overrun != was.overrun;
  e.rxOverflow = now.buf_overrun != was.buf_overrun;
  e.parity = now.parity != was.parity;
  impl_->lastCounts = now;
  return e;
}

void SerialPort::CancelWait() {
  detail::WakeFd(impl_->wakeFd);
}

void SerialPort::Close() {
  // This comes before the locks: a waiter keeps readMu until its poll returns, and the wake makes
  // it return. A Write in progress is not woken, so Close waits until it finishes or times out.
  CancelWait();
  std::scoped_lock lk(impl_->writeMu, impl_->readMu);
  if (impl_->fd < 0) return;
  // Exclusive mode belongs to the terminal, not to the descriptor, and would outlast the close
  // while something else, such as PtyPair's slave, keeps the terminal open.
  ioctl(impl_->fd, TIOCNXCL);
  ::close(impl_->fd);  // also releases the flock
  impl_->fd = -1;
}

// ---------------------------------------------------------------------------
// PtyPair

PtyPair::PtyPair() {
  char name[256] = {};
  int m = -1, s = -1;
  if (openpty(&m, &s, name, nullptr, nullptr) != 0) return;
  // The master keeps the kernel's raw settings of its own; a termios call on
  // it would change the slave, which belongs to the port under test.
  fcntl(m, F_SETFD, FD_CLOEXEC);
  fcntl(s, F_SETFD, FD_CLOEXEC);
  // Non-blocking, so that the waiting in Send and the receive calls happens in poll, where it has
  // a limit.
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  master_ = m;
  // Keeping the slave open stops the master from reading a hangup while no port has the line open.
  slave_ = s;
  slavePath_ = name;
}

PtyPair::~PtyPair() {
  CloseMaster();
  if (slave_ >= 0) ::close(slave_);
}

bool PtyPair::Send(std::string_view bytes) {
  if (master_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    pollfd p{master_, POLLOUT, 0};
    // Each wait for room lasts at most 10 seconds, so a slave that nobody reads ends in false,
    // possibly after part of the bytes went out.
    if (::poll(&p, 1, 10000) <= 0) return false;
  }
  return true;
}

// Collects up to n bytes. The timeout starts afresh with each piece, so it limits silence rather
// than total time, and a shorter result means the line went quiet or failed.
std::string PtyPair::Receive(size_t n, uint32_t idleTimeoutMs) {
  std::string out;
  if (master_ < 0) return out;
  char buf[512];
  while (out.size() < n) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, PollTimeout(idleTimeoutMs)) <= 0) break;
    // Never asks for more than is still missing, so surplus bytes stay queued for the next call:
    // for n = 600, at most 512 and then the rest.
    const size_t want = std::min(sizeof buf, n - out.size());
    const ssize_t r = ::read(master_, buf, want);
    if (r > 0) {
      out.append(buf, static_cast<size_t>(r));
    } else if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      break;
    }
  }
  return out;
}

// Waits only for the first bytes, then takes what is queued until the read reports EAGAIN, without
// waiting for more.
std::string PtyPair::ReceiveAvailable(uint32_t waitMs) {
  std::string out;
  if (master_ < 0) return out;
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, PollTimeout(waitMs)) <= 0) return out;
  char buf[512];
  for (;;) {
    const ssize_t r = ::read(master_, buf, sizeof buf);
    if (r > 0) {
      out.append(buf, static_cast<size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  return out;
}

// Asks through the pair's own slave descriptor. It shares one terminal with a port opened on the
// slave path, so this shows what Configure set there.
bool PtyPair::SlaveSettings(SerialSettings& out) const {
  if (slave_ < 0) return false;
  termios t{};
  if (tcgetattr(slave_, &t) != 0) return false;
  out = DecodeTermios(t);
  uint32_t rate = 0;
  if (serial_detail::GetBaudRate(slave_, &rate) == 0 && rate != 0) out.baudRate = rate;
  return true;
}

// True while any of these echo, line-editing or translation flags is on; cfmakeraw in Configure
// clears them all.
bool PtyPair::SlaveCooked() const {
  if (slave_ < 0) return false;
  termios t{};
  if (tcgetattr(slave_, &t) != 0) return false;
  return (t.c_lflag & (ECHO | ICANON)) || (t.c_iflag & (ICRNL | IXON)) || (t.c_oflag & OPOST);
}

// Hangs up the line for a port on the slave side, whose Read then fails with EIO. The slave
// descriptor stays open for the destructor, and a second call does nothing.
void PtyPair::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

}  // namespace plat
