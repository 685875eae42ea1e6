#include "platform/serial.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "platform/sync.h"
#include "testsupport/site_root.h"

namespace {

using plat::PtyPair;
using plat::SerialPort;
using plat::SerialSettings;
using plat::SerialWait;

// Generous bounds: nothing here measures speed.
constexpr uint32_t kWaitMs = 10000;

// Reads on the port until n bytes came (or a wait saw nothing for kWaitMs).
std::string ReadPort(SerialPort& port, size_t n) {
  std::string got;
  char buf[256];
  while (got.size() < n) {
    if (port.WaitReadable(kWaitMs) != SerialWait::kReadable) break;
    const long r = port.Read(std::span<char>(buf, sizeof buf));
    if (r < 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

TEST(SerialTest, PortNamesMapToDevices) {
  testsupport::TempSiteRoot root;
  WritePrivateProfileString("Serial", "COM3", "/dev/ttyUSB0", root.Host("host.ini"));
  const std::map<std::string, std::string> cases = {
      {"Com2", "/dev/ttyS1"},
      {"COM1", "/dev/ttyS0"},
      {"com12", "/dev/ttyS11"},
      {"\\\\.\\COM2", "/dev/ttyS1"},
      {"Com3", "/dev/ttyUSB0"},  // mapped in host.ini
      {"/dev/pts/7", "/dev/pts/7"},
      {"USB1", ""},
      {"Com", ""},
      {"Com0", ""},
      {"Com2x", ""},
      {"", ""},
  };
  for (const auto& [name, device] : cases) EXPECT_EQ(plat::SerialDevicePath(name), device) << name;
}

TEST(SerialTest, SettingsMapToTheLineFlags) {
  struct Case {
    SerialSettings s;
    tcflag_t flags;
  } cases[] = {
      {{9600, 8, 0, 0}, CS8},
      {{9600, 7, 1, 0}, CS7 | PARENB | PARODD},
      {{9600, 6, 2, 0}, CS6 | PARENB},
      {{9600, 5, 3, 0}, CS5 | PARENB | CMSPAR | PARODD},
      {{9600, 8, 4, 0}, CS8 | PARENB | CMSPAR},
      {{9600, 8, 0, 1}, CS8 | CSTOPB},  // one and a half: two
      {{9600, 8, 2, 2}, CS8 | PARENB | CSTOPB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::serial_detail::LineControlFlags(c.s), c.flags | CLOCAL | CREAD)
        << c.s.byteSize << " " << c.s.parity << " " << c.s.stopBits;
  }
}

TEST(SerialTest, ConfigureAppliesTheSettingsInRawMode) {
  // A pseudo-terminal keeps the rate and the stop bits but always reports 8
  // data bits without parity; the flags of those are checked above.
  const SerialSettings cases[] = {
      {9600, 8, 0, 0}, {115200, 7, 2, 2}, {19200, 5, 1, 0},
      {4800, 6, 3, 2}, {2400, 8, 4, 0},   {250000, 8, 0, 0},  // a free rate
  };
  for (const SerialSettings& s : cases) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    EXPECT_TRUE(pty.SlaveCooked());  // a terminal starts with echo and editing
    SerialPort port;
    ASSERT_EQ(port.Open(pty.SlavePath()), 0);
    ASSERT_EQ(port.Configure(s), 0) << s.baudRate;
    SerialSettings seen;
    ASSERT_TRUE(pty.SlaveSettings(seen));
    EXPECT_EQ(seen.baudRate, s.baudRate);
    EXPECT_EQ(seen.stopBits, s.stopBits);
    SerialSettings read;
    ASSERT_EQ(port.ReadSettings(read), 0);
    EXPECT_EQ(read, seen);
    EXPECT_FALSE(pty.SlaveCooked());
  }
}

TEST(SerialTest, OneAndAHalfStopBitsBecomeTwo) {
  PtyPair pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.SlavePath()), 0);
  ASSERT_EQ(port.Configure({9600, 8, 0, 1}), 0);
  SerialSettings seen;
  ASSERT_TRUE(pty.SlaveSettings(seen));
  EXPECT_EQ(seen.stopBits, 2);
}

TEST(SerialTest, InvalidSettingsChangeNothing) {
  const SerialSettings bad[] = {
      {9600, 9, 0, 0}, {9600, 4, 0, 0}, {9600, 8, 5, 0}, {9600, 8, -1, 0},
      {9600, 8, 0, 3}, {0, 8, 0, 0},
  };
  PtyPair pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.SlavePath()), 0);
  ASSERT_EQ(port.Configure({19200, 8, 0, 2}), 0);
  for (const SerialSettings& s : bad) {
    EXPECT_FALSE(plat::SerialSettingsValid(s));
    EXPECT_EQ(port.Configure(s), EINVAL);
    SerialSettings seen;
    ASSERT_TRUE(pty.SlaveSettings(seen));
    EXPECT_EQ(seen, (SerialSettings{19200, 8, 0, 2}));
  }
}

TEST(SerialTest, BytesPassBothWaysUnchanged) {
  PtyPair pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.SlavePath()), 0);
  ASSERT_EQ(port.Configure({9600, 8, 0, 0}), 0);
  EXPECT_EQ(port.SetDtr(true), 0);  // a pseudo-terminal has no modem lines

  // Every byte value arrives as it was sent: no CR/LF mapping, no flow
  // control characters taken, no echo.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  ASSERT_TRUE(pty.Send(all));
  EXPECT_EQ(ReadPort(port, all.size()), all);

  const std::string frame = "\x01ME03\x03\r\n";
  int err = -1;
  EXPECT_EQ(port.Write(frame, 1000, &err), frame.size());
  EXPECT_EQ(err, 0);
  // What the device reads is the frame alone: nothing it sent came back.
  EXPECT_EQ(pty.Receive(frame.size() + 1, 200), frame);

  // Nothing queued: a read returns at once with nothing.
  char buf[8];
  EXPECT_EQ(port.Read(std::span<char>(buf, sizeof buf)), 0);
  EXPECT_EQ(port.WaitReadable(0), SerialWait::kTimeout);
  EXPECT_FALSE(port.TakeLineErrors().Any());  // no counters on a pty: no flags
}

TEST(SerialTest, PortIsHeldExclusively) {
  PtyPair pty;
  SerialPort first, second;
  ASSERT_EQ(first.Open(pty.SlavePath()), 0);
  EXPECT_EQ(second.Open(pty.SlavePath()), EBUSY);
  first.Close();
  EXPECT_EQ(second.Open(pty.SlavePath()), 0);
}

TEST(SerialTest, MissingDeviceFailsToOpen) {
  SerialPort port;
  EXPECT_EQ(port.Open("/nonexistent/ttyS9"), ENOENT);
  EXPECT_EQ(port.Open("USB1"), ENOENT);
  EXPECT_FALSE(port.IsOpen());
  int err = 0;
  EXPECT_EQ(port.Write("x", 100, &err), 0u);
  EXPECT_EQ(err, EBADF);
}

TEST(SerialTest, OnlyATerminalOpensAsAPort) {
  testsupport::TempSiteRoot site;
  site.WriteFile("disk.txt", "keep me");
  std::filesystem::create_directories(site.Host("folder"));
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {site.Host("disk.txt"), ENOTTY},
      {site.Host("folder"), EISDIR},
      {"/dev/null", ENOTTY},
      {"/dev/zero", ENOTTY},
  };
  for (const Case& c : cases) {
    SerialPort port;
    EXPECT_EQ(port.Open(c.path), c.error) << c.path;
    EXPECT_FALSE(port.IsOpen()) << c.path;
    int err = 0;
    EXPECT_EQ(port.Write("\x01TF05\x03\r\n", 100, &err), 0u) << c.path;
  }
  EXPECT_EQ(site.ReadFile("disk.txt"), "keep me");
}

TEST(SerialTest, CancelAndCloseWakeAWaitingReader) {
  for (const bool close : {false, true}) {
    PtyPair pty;
    SerialPort port;
    ASSERT_EQ(port.Open(pty.SlavePath()), 0);
    SerialWait result = SerialWait::kReadable;
    std::thread reader([&] { result = port.WaitReadable(plat::kInfinite); });
    if (close)
      port.Close();
    else
      port.CancelWait();
    reader.join();
    if (close)  // woken in the wait, or the port was closed before it began
      EXPECT_TRUE(result == SerialWait::kCancelled || result == SerialWait::kError);
    else
      EXPECT_EQ(result, SerialWait::kCancelled);
    if (close) continue;
    // The cancel stays until the port is opened again.
    EXPECT_EQ(port.WaitReadable(kWaitMs), SerialWait::kCancelled);
    ASSERT_EQ(port.Open(pty.SlavePath()), 0);
    EXPECT_EQ(port.WaitReadable(0), SerialWait::kTimeout);
  }
}

TEST(SerialTest, CloseWaitsForTheReaderAndWakesIt) {
  PtyPair pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.SlavePath()), 0);
  std::atomic<int> wakes{0};
  std::thread reader([&] {
    // A reader loop as a port's input thread runs it: it ends when the wait
    // is cancelled or the port is gone.
    for (;;) {
      const SerialWait w = port.WaitReadable(plat::kInfinite);
      ++wakes;
      if (w != SerialWait::kReadable) break;
      char buf[64];
      port.Read(std::span<char>(buf, sizeof buf));
    }
  });
  ASSERT_TRUE(pty.Send("abc"));
  port.Close();
  reader.join();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_LE(wakes.load(), 2);
}

TEST(SerialTest, HangUpIsReportedNotSpunOn) {
  PtyPair pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.SlavePath()), 0);
  ASSERT_EQ(port.Configure({9600, 8, 0, 0}), 0);
  ASSERT_TRUE(pty.Send("last"));
  EXPECT_EQ(ReadPort(port, 4), "last");
  pty.CloseMaster();
  // The line is gone: the wait returns at once (a hang-up, or readable so
  // that the read tells), the read reports the loss, and a write fails.
  const SerialWait w = port.WaitReadable(kWaitMs);
  EXPECT_TRUE(w == SerialWait::kHangup || w == SerialWait::kReadable);
  char buf[8];
  int err = 0;
  EXPECT_EQ(port.Read(std::span<char>(buf, sizeof buf), &err), -1);
  EXPECT_EQ(err, EIO);
  EXPECT_LT(port.Write("\x01TF05\x03\r\n", 100, &err), 8u);
  EXPECT_NE(err, 0);
}

TEST(SerialTest, AStalledLineTimesTheWriteOut) {
  PtyPair pty;  // the device never reads
  SerialPort port;
  ASSERT_EQ(port.Open(pty.SlavePath()), 0);
  ASSERT_EQ(port.Configure({9600, 8, 0, 0}), 0);
  const std::string big(1 << 20, 'x');
  int err = 0;
  const size_t written = port.Write(big, 50, &err);
  EXPECT_LT(written, big.size());
  EXPECT_EQ(err, ETIMEDOUT);
}

TEST(SerialTest, WritesFromSeveralThreadsNeverMix) {
  PtyPair pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.SlavePath()), 0);
  ASSERT_EQ(port.Configure({9600, 8, 0, 0}), 0);
  constexpr int kThreads = 4;
  constexpr int kFrames = 300;
  std::string received;
  std::thread device([&] { received = pty.Receive(kThreads * kFrames * 8, kWaitMs); });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&port, t] {
      const std::string frame = std::string("\x01") + static_cast<char>('A' + t) +
                                static_cast<char>('A' + t) + "00\x03\r\n";
      for (int i = 0; i < kFrames; ++i) port.Write(frame, kWaitMs);
    });
  }
  for (auto& w : writers) w.join();
  device.join();
  ASSERT_EQ(received.size(), static_cast<size_t>(kThreads * kFrames * 8));
  for (size_t i = 0; i < received.size(); i += 8) {
    const std::string f = received.substr(i, 8);
    ASSERT_EQ(f[0], '\x01') << i;
    ASSERT_EQ(f[1], f[2]) << i;
    ASSERT_EQ(f.substr(3), "00\x03\r\n") << i;
  }
}

}  // namespace

// A modem's port: hardware flow control on and off again, and a carrier
// line that a pseudo-terminal does not have (it only hangs up); the wait that
// also watches a descriptor of the platform's own.
TEST(SerialTest, ModemLinesFlowControlAndTheWaitWithOthers) {
  PtyPair pty;
  ASSERT_TRUE(pty.Ok());
  SerialPort port;
  ASSERT_EQ(port.Open(pty.SlavePath()), 0);
  ASSERT_EQ(port.Configure({}), 0);
  EXPECT_EQ(port.SetHardwareFlow(true), 0);
  EXPECT_EQ(port.SetHardwareFlow(false), 0);
  bool dcd = true;
  EXPECT_EQ(port.ReadCarrier(&dcd), ENOTTY);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  unsigned ready = 0;
  const int others[] = {fds[0]};
  EXPECT_EQ(port.WaitReadableWith(20, others, &ready), SerialWait::kTimeout);
  EXPECT_EQ(ready, 0u);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(port.WaitReadableWith(1000, others, &ready), SerialWait::kTimeout);
  EXPECT_EQ(ready, 1u);
  ASSERT_TRUE(pty.Send("OK"));
  EXPECT_EQ(port.WaitReadableWith(1000, others, &ready), SerialWait::kReadable);
  char buf[8];
  EXPECT_EQ(port.Read(buf), 2);
  // The device goes: the wait ends and the read tells.
  pty.CloseMaster();
  EXPECT_NE(port.WaitReadableWith(1000, others, &ready), SerialWait::kTimeout);
  int err = 0;
  EXPECT_EQ(port.Read(buf, &err), -1);
  EXPECT_EQ(err, EIO);
  close(fds[0]);
  close(fds[1]);
}
