/*
 * Drives the serial side of the multiplexer channel end to end, with a pseudo-terminal in place of
 * the device. A test writes its settings, calls InitMuxChannel, opens the SyncStart barrier when
 * it needs the input threads to run, and then trades bytes through the far end of the terminal.
 * Bytes sent there come back as recorded frames, and written commands are read back raw. The port
 * table, the barrier and the counters are shared by the program, so settings must be in place
 * before the start. Framing and the reopen delay are also checked as plain functions, without a
 * port.
 */
#include "transaction/ovincomm.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "runtime/enginehooks.h"
#include "transaction/tests/mux_test_support.h"

namespace {

using muxtest::Frame;
using muxtest::kWaitMs;
using muxtest::WaitUntil;

// The eight bytes CloseMuxChannel sends on an open line. The tests also use the size as the number
// of bytes to wait for.
const std::string kTF = "\x01TF05\x03\r\n";

// The number takes at least two digits and more when it needs them: 5 gives "05", 0 gives "00",
// and 117 gives a nine-byte frame. The AMX literal is split after \x01 because A is a hex digit
// and would be read as part of the escape; a new command that starts with A to F needs the same
// split.
TEST(MuxCommandFrameTest, FramesAreSohLettersDigitsEtxCrLf) {
  struct Case {
    const char* command;
    int number;
    std::string bytes;
  } cases[] = {
      {"TF", 5, "\x01TF05\x03\r\n"},
      {"ME", 3, "\x01ME03\x03\r\n"},
      {"LE", 20, "\x01LE20\x03\r\n"},
      {"HR", 0, "\x01HR00\x03\r\n"},
      {"A", 5, "\x01 A05\x03\r\n"},    // a short command is padded on the left
      {"AMX", 2, "\x01" "AM02\x03\r\n"},  // only two letters go out
      {"RO", 117, "\x01RO117\x03\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(MuxCommandFrame(c.command, c.number), c.bytes) << c.command;
}

// CollectMuxFrame keeps the partial frame in the caller's string between reads, hands out a frame
// at its ETX, and hands out the bytes before an SOH as discarded. A serial frame keeps at most 254
// bytes plus the ETX: 300 bytes of head and body come out as 255. The USB limit works alike, with
// 79 of 100 bytes kept and 80 handed out.
TEST(CollectMuxFrameTest, FramesEndAtEtxAndKeepTheirLimit) {
  const std::string longBody(295, 'A');
  const std::string usbBody(95, 'B');
  const std::string noise(300, 'N');
  struct Case {
    const char* what;
    // One string per read, so a case decides where the stream is cut. A chunk with a NUL in it
    // needs an explicit length, or the string would end at the first NUL.
    std::vector<std::string> chunks;
    size_t limit;
    std::vector<std::string> frames;
    std::string rest;
    // Bytes handed to the second callback. The 300 noise bytes come back as 255, while a frame
    // that long gives its last place to the ETX and so keeps 254.
    std::vector<std::string> discarded;
  } cases[] = {
      {"cut across three reads", {"\x01MR03B:12 ", "T:5 S:", "77\x03"}, kSerialFrameMax,
       {"\x01MR03B:12 T:5 S:77\x03"}, "", {}},
      {"the next frame waits for its ETX", {"\x01" "AM02V3.1\x03\x01PU00"}, kSerialFrameMax,
       {"\x01" "AM02V3.1\x03"}, "\x01PU00", {}},
      {"longer than the buffer", {"\x01MR01" + longBody + "\x03"}, kSerialFrameMax,
       {("\x01MR01" + longBody).substr(0, 254) + "\x03"}, "", {}},
      {"just fits", {std::string(254, 'C') + "\x03"}, kSerialFrameMax,
       {std::string(254, 'C') + "\x03"}, "", {}},
      {"noise before SOH is no part of the frame", {"\xFF\x7Fjunk\x01MR03T:5\x03"},
       kSerialFrameMax, {"\x01MR03T:5\x03"}, "", {"\xFF\x7Fjunk"}},
      {"a frame cut short ends at the next SOH", {"\x01MR03T:5 S:1", "\x01MR01T:7 S:2\x03"},
       kSerialFrameMax, {"\x01MR01T:7 S:2\x03"}, "", {"\x01MR03T:5 S:1"}},
      {"300 noise bytes do not swallow the next frame", {noise, "\x01MR02T:9\x03"},
       kSerialFrameMax, {"\x01MR02T:9\x03"}, "", {noise.substr(0, 254) + "N"}},
      {"NUL bytes vanish", {std::string("\x01PU\0" "00\0\x03", 8)}, kSerialFrameMax,
       {"\x01PU00\x03"}, "", {}},
      {"an ETX alone is a frame", {"\x03\x03"}, kSerialFrameMax, {"\x03", "\x03"}, "", {}},
      {"USB frames keep 79 bytes", {"\x01MR01" + usbBody.substr(0, 40), usbBody.substr(40) + "\x03"},
       kUsbFrameMax, {("\x01MR01" + usbBody).substr(0, 79) + "\x03"}, "", {}},
  };
  for (const auto& c : cases) {
    // Fresh for a case but carried over its chunks, as a port carries it from one read to the
    // next.
    std::string frame;
    std::vector<std::string> got;
    std::vector<std::string> discarded;
    // The views are copied into strings, so what was recorded does not change when the buffer is
    // filled again.
    for (const std::string& chunk : c.chunks)
      CollectMuxFrame(
          frame, chunk, c.limit, [&](std::string_view f) { got.emplace_back(f); },
          [&](std::string_view d) { discarded.emplace_back(d); });
    EXPECT_EQ(got, c.frames) << c.what;
    EXPECT_EQ(frame, c.rest) << c.what;
    EXPECT_EQ(discarded, c.discarded) << c.what;
  }
}

// Adds the pseudo-terminal and the usual start sequence to the common port fixture. A test that
// looks at the time before the barrier calls InitMuxChannel itself instead of StartAndOpen.
class SerialMuxTest : public muxtest::MuxPortTest {
 protected:
  // The primary multiplexer on a pseudo-terminal, through the default port
  // name "Com2" mapped in host.ini.
  void UsePrimary(plat::PtyPair& pty) { SetHost("Serial", "COM2", pty.SlavePath()); }
  // Starts the module and opens the start barrier; waits until the input
  // threads made `startCalls` start calls (port 0 makes two, a slave one).
  void StartAndOpen(size_t startCalls) {
    InitMuxChannel(nullptr);
    SyncStart.Open();
    ASSERT_TRUE(WaitUntil([&] { return Starts().size() >= startCalls; }));
  }
};

// With no port settings given, port 0 is "Com2" and the slaves stay off. The line is already open
// and configured when InitMuxChannel returns, so its settings can be checked with the barrier
// still closed.
TEST_F(SerialMuxTest, DefaultsOpenCom2At9600And8N1AfterTheBarrier) {
  plat::PtyPair pty;
  UsePrimary(pty);
  // A protocol of 0 is not kept: BankProtocol reads 1 below.
  SetIni("OvinComm", "Bank Protocol", "0");
  InitMuxChannel(nullptr);

  EXPECT_TRUE(ComPort[0].MuxValid);
  EXPECT_FALSE(ComPort[0].Usb);
  EXPECT_EQ(ComPort[0].DeviceName, "Com2");
  for (int p = 1; p < kMuxPorts; ++p) EXPECT_FALSE(ComPort[p].MuxValid) << p;
  EXPECT_EQ(MuxSlavesOn.load(), 0);
  EXPECT_EQ(BankProtocol.load(), 1);
  EXPECT_EQ(PPTrans.load(), 1);
  EXPECT_EQ(PNTrans.load(), 0);
  plat::SerialSettings seen;
  ASSERT_TRUE(pty.SlaveSettings(seen));
  // The stop bits are a code, not a count: 0 stands for one stop bit, 1 for one and a half, 2 for
  // two.
  EXPECT_EQ(seen, (plat::SerialSettings{9600, 8, 0, 0}));
  // A cooked terminal would wait for whole lines, echo and translate CR, which does not suit
  // frames that end at an ETX.
  EXPECT_FALSE(pty.SlaveCooked());

  SyncStart.Open();
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() >= 2; }));
  // Nothing before the barrier; then port 0 starts the start-up exchange
  // before it asks for the version.
  EXPECT_FALSE(StartedBeforeBarrier());
  EXPECT_EQ(Starts(), (std::vector<std::string>{"copyright", "version 0"}));
}

// The number in the section name is the index of the port: SlaveMux2 sets up ComPort[2]. The
// disabled SlaveMux1 leaves its place empty instead of moving the others down.
TEST_F(SerialMuxTest, AnEnabledSlaveOpensWithItsOwnSettings) {
  plat::PtyPair primary, slave;
  // The primary gets its device path straight from the settings, while the slave goes through its
  // default name and the host.ini mapping, so both ways to a device are used.
  SetIni("PriMux", "Comm Port", primary.SlavePath());
  SetIni("SlaveMux1", "Enable Mux", "0");
  SetIni("SlaveMux2", "Enable Mux", "1");  // "Com5" by default
  SetIni("SlaveMux2", "Baud", "19200");
  SetIni("SlaveMux2", "Stop Bits", "2");
  SetHost("Serial", "COM5", slave.SlavePath());
  SetIni("OvinComm", "Bank Protocol", "3");
  SetIni("Transaction", "Number of Images", "2");
  SetIni("Transaction", "Print Events", "1");
  StartAndOpen(3);

  EXPECT_TRUE(ComPort[0].MuxValid);
  EXPECT_FALSE(ComPort[1].MuxValid);
  EXPECT_TRUE(ComPort[2].MuxValid);
  EXPECT_EQ(ComPort[2].DeviceName, "Com5");
  EXPECT_FALSE(ComPort[3].MuxValid);
  EXPECT_EQ(MuxSlavesOn.load(), 1);
  EXPECT_EQ(BankProtocol.load(), 3);
  // The number of images arrives in PPTrans and the print events switch in PNTrans. The inputs 2
  // and 1 differ, so a swap would show.
  EXPECT_EQ(PPTrans.load(), 2);
  EXPECT_EQ(PNTrans.load(), 1);
  plat::SerialSettings seen;
  ASSERT_TRUE(slave.SlaveSettings(seen));
  EXPECT_EQ(seen.baudRate, 19200u);
  EXPECT_EQ(seen.stopBits, 2);
  std::vector<std::string> starts = Starts();
  // Two input threads make these calls and may overlap, so the list is sorted before it is
  // compared.
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, (std::vector<std::string>{"copyright", "version 0", "version 2"}));

  ASSERT_TRUE(slave.Send("\x01MR03T:5 S:9\x03"));
  ASSERT_TRUE(WaitUntil([&] { return Frames().size() == 1; }));
  // A recorded frame carries the index of the port it came in on.
  EXPECT_EQ(Frames()[0], (Frame{2, "\x01MR03T:5 S:9\x03"}));
  // Commands go back to the port they are written to.
  EXPECT_TRUE(WriteMuxCommand(2, "ME", 3));
  EXPECT_EQ(slave.Receive(8, kWaitMs), "\x01ME03\x03\r\n");
  EXPECT_FALSE(WriteMuxCommand(1, "ME", 3));  // not open
}

TEST_F(SerialMuxTest, FramesReachTheProtocolAsTheyAreCompleted) {
  plat::PtyPair pty;
  UsePrimary(pty);
  StartAndOpen(2);
  const std::string longBody(295, 'A');
  struct Case {
    const char* what;
    std::vector<std::string> chunks;  // each sent once the port took the one before
    std::vector<std::string> frames;
  } cases[] = {
      {"cut across three reads", {"\x01MR03B:12 ", "T:5 S:", "77\x03"},
       {"\x01MR03B:12 T:5 S:77\x03"}},
      {"bytes after the ETX start the next frame", {"\x01" "AM02V3.1\x03\x01PU", "00\x03"},
       {"\x01" "AM02V3.1\x03", "\x01PU00\x03"}},
      {"longer than the buffer", {"\x01MR01" + longBody + "\x03"},
       {("\x01MR01" + longBody).substr(0, 254) + "\x03"}},
      {"noise before SOH is no part of the frame", {"\xFF\x7Fjunk\x01MR03T:5 S:1\x03"},
       {"\x01MR03T:5 S:1\x03"}},
      {"a frame cut short is not glued to the next", {"\x01MR03T:5 S:", "\x01MR01T:6 S:2\x03"},
       {"\x01MR01T:6 S:2\x03"}},
      {"NUL bytes vanish", {std::string("\x01PU\0" "00\x03", 7)}, {"\x01PU00\x03"}},
  };
  for (const auto& c : cases) {
    // This separates the recorded frames of the cases, but a partial frame in the port would live
    // on, so a case has to end with an ETX.
    ClearFrames();
    std::string sent;
    for (const std::string& chunk : c.chunks) {
      ASSERT_TRUE(pty.Send(chunk));
      sent += chunk;
      // The port has taken the chunk: the partial frame is what follows the
      // last ETX sent so far.
      const std::string rest = sent.substr(sent.rfind('\x03') == std::string::npos
                                               ? 0
                                               : sent.rfind('\x03') + 1);
      // Waiting for the partial frame keeps two chunks from merging into one read, which would
      // hide the cut. After "\x01MR03B:12 " the port holds those same bytes; after a chunk that
      // ends in ETX it holds nothing. A rest at the limit or with a NUL is cut or stripped on the
      // way in, so waiting for it could time out.
      if (rest.size() < kSerialFrameMax && rest.find('\0') == std::string::npos) {
        ASSERT_TRUE(WaitUntil([&] { return Partial(0) == rest; })) << c.what;
      }
    }
    // The wait accepts more frames than expected; the comparison below then fails on a surplus
    // one.
    ASSERT_TRUE(WaitUntil([&] { return Frames().size() >= c.frames.size(); })) << c.what;
    std::vector<Frame> want;
    for (const std::string& f : c.frames) want.push_back({0, f});
    EXPECT_EQ(Frames(), want) << c.what;
  }
  // The noise and the cut frame were logged as the unknown bytes they are.
  EXPECT_EQ(LogCount("Unknown Mux Msg -"), 2u) << Log();
}

// WriteMuxCommand builds the frame, while WriteMuxPort sends ready-made bytes. Reading back
// exactly CR and LF also shows that the terminal does not translate line ends on output.
TEST_F(SerialMuxTest, CommandsGoOutWholeAndTFEndsTheRun) {
  plat::PtyPair pty;
  UsePrimary(pty);
  StartAndOpen(2);
  EXPECT_TRUE(WriteMuxCommand(0, "ME", 3));
  EXPECT_EQ(pty.Receive(8, kWaitMs), "\x01ME03\x03\r\n");
  EXPECT_TRUE(WriteMuxPort(0, "\x01HR01\x03\r\n"));
  EXPECT_EQ(pty.Receive(8, kWaitMs), "\x01HR01\x03\r\n");

  // The close sends "TF" before it gives up the descriptor, and the input thread has ended when it
  // returns.
  CloseMuxChannel();
  EXPECT_EQ(pty.Receive(kTF.size(), kWaitMs), kTF);
  EXPECT_FALSE(ComPort[0].MuxValid);
  EXPECT_FALSE(ComPort[0].hMuxThread.Started());
  // The port is closed: a late writer is refused and logged, never written
  // to a descriptor that may since belong to something else.
  EXPECT_FALSE(WriteMuxPort(0, "\x01LE05\x03\r\n"));
  // Error 9 is EBADF, the errno for a descriptor that is not open.
  EXPECT_EQ(LogCount("Error 9 On Write To Comm Port 0"), 1u);
}

// The hooks answer from the channel between InitMuxChannel and CloseMuxChannel, and with their
// defaults before and after. Protocol 6 and channel 2 differ from the default answers 1 and 0, so
// the two states cannot be confused.
TEST_F(SerialMuxTest, TheEngineHooksReachThePortsOnlyWhileTheyRun) {
  plat::PtyPair pty;
  UsePrimary(pty);
  SetIni("OvinComm", "Bank Protocol", "6");
  // Before the start the hooks do their defaults: nothing is sent.
  EXPECT_FALSE(hooks::SendMuxMsg("LE", 5));
  EXPECT_EQ(hooks::GetBankProtocol(), 1);
  InitMuxChannel(nullptr);
  EXPECT_EQ(hooks::GetBankProtocol(), 6);
  EXPECT_EQ(hooks::AlarmCh2MuxCh(2), 2);
  // Writing does not depend on the barrier: it is still closed here, and the command goes out.
  EXPECT_TRUE(hooks::SendMuxMsg("LE", 5));
  EXPECT_EQ(pty.Receive(8, kWaitMs), "\x01LE05\x03\r\n");
  CloseMuxChannel();
  EXPECT_EQ(pty.Receive(kTF.size(), kWaitMs), kTF);
  EXPECT_FALSE(hooks::SendMuxMsg("LE", 5));
  EXPECT_EQ(hooks::GetBankProtocol(), 1);
  EXPECT_EQ(hooks::AlarmCh2MuxCh(2), 0);
}

// Four writers send 250 frames of eight bytes each to one port, 8000 bytes together. The order
// between the writers is free, but a frame has to reach the line in one piece.
TEST_F(SerialMuxTest, WritersOnSeveralThreadsNeverMixTheirFrames) {
  plat::PtyPair pty;
  UsePrimary(pty);
  InitMuxChannel(nullptr);  // the barrier stays closed: only the writers talk
  constexpr int kThreads = 4;
  constexpr int kFrames = 250;
  std::string received;
  // The reader runs beside the writers, because a terminal buffers a limited amount and would
  // otherwise hold them up.
  std::thread device([&] { received = pty.Receive(kThreads * kFrames * 8, kWaitMs); });
  std::vector<std::thread> writers;
  const char* commands[kThreads] = {"ME", "LE", "LD", "RO"};
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t, &commands] {
      // Modulo 100 keeps the number at two digits. From 100 on a frame would have nine bytes, and
      // the slices below would no longer line up.
      for (int i = 0; i < kFrames; ++i) WriteMuxCommand(0, commands[t], i % 100);
    });
  }
  for (auto& w : writers) w.join();
  // The string belongs to the reader thread until this join.
  device.join();
  ASSERT_EQ(received.size(), static_cast<size_t>(kThreads * kFrames * 8));
  // Cuts the stream into slices of eight bytes and rebuilds each from its own letters and digits:
  // "\x01LE07\x03\r\n" gives LE and 7, from which MuxCommandFrame must make the same bytes. Mixed
  // frames would break this.
  for (size_t i = 0; i < received.size(); i += 8) {
    const std::string f = received.substr(i, 8);
    const std::string letters = f.substr(1, 2);
    ASSERT_TRUE(std::find(std::begin(commands), std::end(commands), letters) !=
                std::end(commands))
        << i;
    ASSERT_EQ(f, MuxCommandFrame(letters, std::stoi(f.substr(3, 2)))) << i;
  }
}

// The input thread is waiting at the closed barrier, and CloseMuxChannel has to release it from
// there, since nothing else in this test will.
TEST_F(SerialMuxTest, AStopBeforeTheBarrierEndsTheThreadUnstarted) {
  plat::PtyPair pty;
  UsePrimary(pty);
  InitMuxChannel(nullptr);
  ASSERT_TRUE(ComPort[0].hMuxThread.Started());
  CloseMuxChannel();
  EXPECT_FALSE(ComPort[0].hMuxThread.Started());
  EXPECT_EQ(ComPort[0].KeepMuxThreadActive.load(), 0);
  EXPECT_TRUE(Starts().empty());  // nothing was sent or processed
  // Asks for one byte more than "TF" takes, so a stray byte before or after it would show. With
  // nothing more to read the call gives up after 200 ms.
  EXPECT_EQ(pty.Receive(kTF.size() + 1, 200), kTF);
}

TEST_F(SerialMuxTest, ANameThatLeadsToNoTerminalIsNeverWrittenTo) {
  site_.WriteFile("C/WINNT/NOTAPORT.TXT", "settings");
  std::filesystem::create_directories(site_.Host("C/somefolder"));
  struct Case {
    std::string name;
    // Hex 19 is 25, ENOTTY, for the plain file and /dev/null, which open but are no terminals. Hex
    // 15 is 21, EISDIR, for the directory.
    const char* code;  // the errno in the log line, in hex
  } cases[] = {
      {site_.Host("C/WINNT/NOTAPORT.TXT"), "19"},
      {site_.Host("C/somefolder"), "15"},
      {"/dev/null", "19"},
  };
  for (const Case& c : cases) {
    SetIni("PriMux", "Comm Port", c.name);
    InitMuxChannel(nullptr);
    EXPECT_FALSE(ComPort[0].MuxValid) << c.name;
    EXPECT_FALSE(WriteMuxCommand(0, "TF", 5)) << c.name;
    // Called although no port opened, so that the next round starts from a stopped module. It must
    // not send "TF" either, which the file content at the end confirms.
    CloseMuxChannel();
    EXPECT_EQ(LogCount(std::string("Error ") + c.code + " On Open of " + c.name), 1u) << Log();
  }
  EXPECT_EQ(site_.ReadFile("C/WINNT/NOTAPORT.TXT"), "settings");
}

TEST_F(SerialMuxTest, APortThatCannotBeOpenedIsReported) {
  const std::string missing = site_.Host("dev/ttyMISSING");
  SetIni("PriMux", "Comm Port", missing);
  SetIni("SlaveMux1", "Enable Mux", "1");
  SetIni("SlaveMux1", "Comm Port", missing);
  InitMuxChannel(nullptr);
  EXPECT_FALSE(ComPort[0].MuxValid);
  EXPECT_FALSE(ComPort[1].MuxValid);
  // Counts the slaves that opened, not those enabled in the settings.
  EXPECT_EQ(MuxSlavesOn.load(), 0);
  EXPECT_EQ(LogCount("Program Flow Error: Error 2 On Open of " + missing), 1u)
      << Log();  // the second, identical line is written once
  // The repeated line is dropped from the log alone: the box and the beep come once for either
  // port.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Message|Unable to Open Com Port to MUX",
                                               "Message|Unable to Open Com Port to MUX"}));
  EXPECT_EQ(Beeps(), (std::vector<std::pair<uint32_t, uint32_t>>{{250, 750}, {250, 750}}));
}

// The settings are taken or refused as a whole: the byte size of 9 is refused, so the 4800 baud
// beside it is not set either. The port stays in use with what it had.
TEST_F(SerialMuxTest, RefusedSettingsAreLoggedAndTheLineStaysRaw) {
  plat::PtyPair pty;
  UsePrimary(pty);
  SetIni("PriMux", "Byte Size", "9");
  SetIni("PriMux", "Baud", "4800");
  plat::SerialSettings before;
  ASSERT_TRUE(pty.SlaveSettings(before));
  // If the terminal started at 4800, the baud rate check further down would prove nothing.
  ASSERT_NE(before.baudRate, 4800u);
  StartAndOpen(2);
  EXPECT_TRUE(ComPort[0].MuxValid);
  EXPECT_EQ(LogCount("Error 16 On Set Comm State for Com2"), 1u) << Log();
  plat::SerialSettings seen;
  ASSERT_TRUE(pty.SlaveSettings(seen));
  EXPECT_EQ(seen.baudRate, before.baudRate);  // the settings it had
  EXPECT_FALSE(pty.SlaveCooked());
  // The CR inside the frame is the point: a line with the usual cooked input settings would turn
  // it into LF.
  ASSERT_TRUE(pty.Send("\x01PU00\r\x03"));
  ASSERT_TRUE(WaitUntil([&] { return Frames().size() == 1; }));
  EXPECT_EQ(Frames()[0].bytes, "\x01PU00\r\x03");
}

TEST_F(SerialMuxTest, OneAndAHalfStopBitsAreSetAsTwoAndLogged) {
  plat::PtyPair pty;
  UsePrimary(pty);
  // Here 1 is the code for one and a half stop bits. A POSIX terminal offers one or two, so the
  // longer setting is used.
  SetIni("PriMux", "Stop Bits", "1");
  InitMuxChannel(nullptr);
  plat::SerialSettings seen;
  ASSERT_TRUE(pty.SlaveSettings(seen));
  EXPECT_EQ(seen.stopBits, 2);
  EXPECT_EQ(LogCount("One and a Half Stop Bits Set as Two for Com2"), 1u);
}

TEST_F(SerialMuxTest, ALostDeviceIsLookedForQuietlyAndUsedAgainWhenItComesBack) {
  // The port's name leads to the device through a link, as a udev name
  // does: the device plugged back is a new terminal at the same name.
  const std::string name = site_.Host("ttyMUX");
  // Held by pointer so that the first terminal can be destroyed in the middle of the test.
  auto pty = std::make_unique<plat::PtyPair>();
  std::filesystem::create_symlink(pty->SlavePath(), name);
  SetHost("Serial", "COM2", name);
  StartAndOpen(2);
  ASSERT_TRUE(pty->Send("\x01PU00\x03"));
  ASSERT_TRUE(WaitUntil([&] { return Frames().size() == 1; }));

  // Unplugged: the device and its name go away.
  pty->CloseMaster();
  // The input thread notices the loss by itself, so the checks below must wait for its log line.
  ASSERT_TRUE(WaitUntil([&] { return LogCount("Mux Port 0 Connection Lost") == 1; })) << Log();
  std::filesystem::remove(name);
  EXPECT_FALSE(ComPort[0].MuxValid);
  EXPECT_FALSE(WriteMuxCommand(0, "LE", 3));  // nothing is written to a dead line
  pty.reset();
  ExpectNoSpinWhileGone();

  plat::PtyPair back;
  std::filesystem::create_symlink(back.SlavePath(), name);
  // This can take as long as the pause between two looks, which grows while the device is gone.
  ASSERT_TRUE(WaitUntil([&] { return LogCount("Mux Port 0 Connection Restored") == 1; })) << Log();
  // The multiplexer starts afresh: the start-up exchange runs again, and the
  // line is set up as at start.
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 4; }));
  // Entries 0 and 1 are from the first start, so 2 and 3 belong to the restart, where the start-up
  // exchange again comes first.
  EXPECT_EQ(Starts()[2], "copyright");
  EXPECT_TRUE(ComPort[0].MuxValid);
  EXPECT_FALSE(back.SlaveCooked());
  ClearFrames();
  ASSERT_TRUE(back.Send("\x01MR03T:5 S:1\x03"));
  ASSERT_TRUE(WaitUntil([&] { return Frames().size() == 1; }));
  EXPECT_EQ(Frames()[0], (Frame{0, "\x01MR03T:5 S:1\x03"}));
  ASSERT_TRUE(WriteMuxCommand(0, "ME", 3));
  EXPECT_EQ(back.Receive(8, 2000), "\x01ME03\x03\r\n");
  // Still one: the looks that found nothing did not log the loss again.
  EXPECT_EQ(LogCount("Mux Port 0 Connection Lost"), 1u);

  CloseMuxChannel();
  EXPECT_FALSE(ComPort[0].hMuxThread.Started());
  EXPECT_EQ(back.Receive(8, 2000), "\x01TF05\x03\r\n");
}

// The stop finds the thread searching for its device instead of reading, and CloseMuxChannel must
// end it there too.
TEST_F(SerialMuxTest, AStopEndsAThreadThatLooksForALostDevice) {
  auto pty = std::make_unique<plat::PtyPair>();
  UsePrimary(*pty);
  StartAndOpen(2);
  pty->CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return LogCount("Mux Port 0 Connection Lost") == 1; })) << Log();
  CloseMuxChannel();
  EXPECT_FALSE(ComPort[0].hMuxThread.Started());
  // No "TF" was tried on the dead line.
  EXPECT_EQ(LogCount("On Write To Comm Port 0"), 0u) << Log();
}

TEST(MuxReopenTest, ThePauseBetweenLooksGrowsToFourSeconds) {
  uint32_t d = 500;
  std::vector<uint32_t> seen;
  // Each result is the input of the next call: 500 doubles to 1000, 2000 and 4000, and from there
  // the cap holds it.
  for (int i = 0; i < 5; ++i) seen.push_back(d = NextReopenDelay(d));
  EXPECT_EQ(seen, (std::vector<uint32_t>{1000, 2000, 4000, 4000, 4000}));
}

}  // namespace
