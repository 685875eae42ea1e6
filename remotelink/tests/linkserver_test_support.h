// The link servers for tests: viewers that talk to the TCP server and the
// pipe server as the remote viewer does, a site with the engine (for the
// live picture) and the interpreter's test site, and the scripted viewer
// session that both carriers must carry byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testsupport/engine_harness.h"
#include "common/hostflags.h"
#include "platform/pipe.h"
#include "platform/tcp.h"
#include "platform/text.h"
#include "remotelink/bankpipe.h"
#include "remotelink/banklink.h"
#include "remotelink/banktcpip.h"
#include "remotelink/tests/link_test_support.h"
#include "runtime/recovery.h"

namespace linkservertest {

// Generous bounds: nothing here measures speed.
inline constexpr uint32_t kWaitMs = 10000;
// How long a viewer listens for a reply that may come (while frames are
// stepped for a live picture) before it looks again.
inline constexpr uint32_t kPeekMs = 50;

// What a viewer got when it listened.
struct Got {
  enum Kind { kReply, kEnded, kNothing };
  Kind kind = kNothing;
  std::string bytes;
};

inline std::string Describe(const Got& g) {
  switch (g.kind) {
    case Got::kReply: return g.bytes;
    case Got::kEnded: return "<connection ended>";
    case Got::kNothing: return "<nothing came>";
  }
  return "?";
}

// One remote viewer on one carrier.
class Viewer {
 public:
  virtual ~Viewer() = default;
  virtual bool Send(std::string_view request) = 0;
  virtual Got Next(uint32_t waitMs = kWaitMs) = 0;
  virtual void Close() = 0;

  // A request and its reply (or what came in its place).
  std::string Ask(std::string_view request) {
    if (!Send(request)) return "<send failed>";
    return Describe(Next());
  }

  // Reads `size` bytes of the open file with R, 256 at a time.
  std::string ReadFile(size_t size) {
    std::string all;
    while (all.size() < size) {
      const std::string part = Ask("R,1,256");
      const size_t expected = std::min<size_t>(256, size - all.size());
      EXPECT_EQ(part.size(), expected) << "after " << all.size() << " bytes: " << part;
      if (part.size() != expected) break;
      all += part;
    }
    return all;
  }
};

class TcpViewer : public Viewer {
 public:
  explicit TcpViewer(uint16_t port) {
    EXPECT_EQ(conn_.Connect("127.0.0.1", port, kWaitMs), plat::TcpResult::kOk);
  }
  bool Send(std::string_view request) override {
    return conn_.Send(request).result == plat::TcpResult::kOk;
  }
  // Whatever one receive brings: a reply of at most 256 bytes travels in one
  // piece over the loopback.
  Got Next(uint32_t waitMs = kWaitMs) override {
    std::vector<char> buf(4096);
    const plat::TcpIo io = conn_.Recv(std::span<char>(buf), waitMs);
    Got g;
    if (io.result == plat::TcpResult::kOk) {
      g.kind = Got::kReply;
      g.bytes.assign(buf.data(), io.bytes);
    } else if (io.result == plat::TcpResult::kTimeout) {
      g.kind = Got::kNothing;
    } else {
      g.kind = Got::kEnded;
    }
    return g;
  }
  void Close() override { conn_.Close(); }
  plat::TcpConnection& Conn() { return conn_; }

 private:
  plat::TcpConnection conn_;
};

class PipeViewer : public Viewer {
 public:
  PipeViewer() {
    EXPECT_EQ(conn_.Connect(kOvinHvxPipeName, kWaitMs), plat::PipeResult::kOk);
  }
  bool Send(std::string_view request) override {
    return conn_.WriteMessage(request, kWaitMs).result == plat::PipeResult::kOk;
  }
  // One message; a message of no bytes is a reply of no bytes.
  Got Next(uint32_t waitMs = kWaitMs) override {
    std::vector<char> buf(4096);
    const plat::PipeIo io = conn_.ReadMessage(std::span<char>(buf), waitMs);
    Got g;
    if (io.result == plat::PipeResult::kOk) {
      g.kind = Got::kReply;
      g.bytes.assign(buf.data(), io.bytes);
    } else if (io.result == plat::PipeResult::kTimeout) {
      g.kind = Got::kNothing;
    } else {
      g.kind = Got::kEnded;
    }
    return g;
  }
  void Close() override { conn_.Close(); }
  plat::PipeConnection& Conn() { return conn_; }

 private:
  plat::PipeConnection conn_;
};

// Waits (a bounded number of short looks) until done() holds.
inline bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

inline std::string Login() { return std::string("A,Default,SYSOP,") + linktest::kSysopPassword; }
inline const std::string kLoginReply = "\x06,2,12,1,First Branch,5";

// Bytes of every value, so that replies with NUL, ACK, NAK and commas in
// them must pass through unchanged.
inline std::string BinaryContent(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return s;
}

// The engine (started only for the live picture) and the interpreter's test
// site in the engine's site root, the servers' settings, and a day of
// pictures on the first image drive: the index, and pictures of cameras 10
// and 11.
class LinkServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link_.SetIni("TCPIP", "Port", "0");
    link_.SetIni("OvinBank", "Bank Name", "First Branch");
    link_.seams.GetCamStatus = [](uint16_t* status, int) {
      *status = 1;
      return true;
    };
    link_.ApplySeams();
    index_ = BinaryContent(600, 1);
    picture10_ = BinaryContent(700, 2);
    picture11_ = BinaryContent(300, 3);
    link_.Write("D/IMG/T050304.DTF", index_);
    link_.Write("D/IMG/L050304/10/C153007.PCX", picture10_);
    link_.Write("D/IMG/L050304/11/C153107.PCX", picture11_);
    link_.Write("D/IMG/L050304/11/C153207.PCX", picture11_);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    LogAppError(std::string("test ") + info->test_suite_name() + "." + info->name(), 7);
    usersBefore_ = NbrOfAttachedUsers.load();
  }

  void TearDown() override {
    ClosePipe();
    CloseTCPIP();
    engine_.Stop();
    ShutDownInProcess = false;
  }

  // Starts both servers; the TCP port they listen on.
  uint16_t StartServers() {
    InitTCPIP(nullptr);
    InitPipe(nullptr);
    const uint16_t port = TCPIPListeningPort(kWaitMs);
    EXPECT_NE(port, 0);
    EXPECT_TRUE(PipeServerListening(kWaitMs));
    return port;
  }

  // The live picture file of the one connection that has one.
  std::string LivePictureFile() {
    std::string found;
    for (const auto& e : std::filesystem::directory_iterator(engine_.Site().Host("C/BANKOVIN_NT"))) {
      const std::string name = e.path().filename().string();
      if (name.rfind("Usr", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".CMP") {
        found = engine_.Read("C/BANKOVIN_NT/" + name);
      }
    }
    return found;
  }

  // The scripted session of a viewer: login, the days and the index on the
  // image drives, a stored picture, a live picture of camera 1, the listing
  // and availability files, close and quit. Every reply is checked byte for
  // byte. The engine must run, with camera 1 on port 1 warmed up.
  void ScriptedSession(Viewer& v) {
    EXPECT_EQ(v.Ask(Login()), kLoginReply);

    // The days and the index of the image drives.
    EXPECT_EQ(v.Ask("F,0,*:\\IMG\\*.DTF"), "\x06,T050304.DTF,600");
    EXPECT_EQ(v.Ask("N"), linktest::Nak());
    EXPECT_EQ(v.Ask("F,0,*:\\IMG\\L*"), "\x06,L050304,0");

    // The day's index, read with R to its end.
    EXPECT_EQ(v.Ask("O,1,*:\\IMG\\T050304.DTF"), "\x06,1,600");
    EXPECT_TRUE(v.ReadFile(600) == index_);
    EXPECT_EQ(v.Ask("C"), "0");

    // A stored picture by the name the viewer uses for it.
    EXPECT_EQ(v.Ask("O,1,*:\\IMG\\L050304\\C10153007.PCX"), "\x06,2,700");
    EXPECT_TRUE(v.ReadFile(700) == picture10_);
    EXPECT_EQ(v.Ask("C"), "0");

    // A live picture: frames are stepped until the reply comes.
    ASSERT_TRUE(v.Send("T,C,1"));
    Got live;
    for (int i = 0; i < 200 && live.kind == Got::kNothing; ++i) {
      engine_.StepPort(1);
      live = v.Next(kPeekMs);
    }
    ASSERT_EQ(live.kind, Got::kReply) << Describe(live);
    ASSERT_EQ(live.bytes.rfind("\x06,3,", 0), 0u) << live.bytes;
    const size_t liveSize = std::strtoul(live.bytes.c_str() + 4, nullptr, 10);
    const std::string picture = v.ReadFile(liveSize);
    EXPECT_GT(picture.size(), 4u);
    EXPECT_TRUE(picture == LivePictureFile());
    EXPECT_EQ(picture.substr(0, 2), "\xFF\xD8");  // a JPEG picture
    EXPECT_EQ(v.Ask("C"), "0");

    // The listing file of a camera's folder and the availability file of the day.
    EXPECT_EQ(v.Ask("f,0,*:\\IMG\\L050304\\11\\*.PCX"), linktest::Ack());
    EXPECT_EQ(v.Ask("O,1,FileDir.DAT"), "\x06,4,23");
    EXPECT_EQ(v.ReadFile(23), "C153107.PCX,C153207.PCX");
    EXPECT_EQ(v.Ask("I,0,*:\\IMG\\L050304"), linktest::Ack());
    EXPECT_EQ(v.Ask("O,1,TimeStamp.IDT"), "\x06,5,5768");
    const std::string times = v.ReadFile(5768);
    EXPECT_EQ(times.substr(0, 8), std::string("\x88\x16\x00\x00\x01\x00\x00\x00", 8));
    EXPECT_EQ(v.Ask("C"), "0");

    // Quit: ACK, then the recorder ends the connection.
    EXPECT_EQ(v.Ask("Q"), linktest::Ack());
    EXPECT_EQ(v.Next().kind, Got::kEnded);
  }

  // A session without the engine: login, a listing of one camera's folder
  // and every picture of it fetched, quit. `camera` is 10 or 11.
  void ListingSession(Viewer& v, int camera) {
    const std::string folder = plat::Format("*:\\IMG\\L050304\\%d\\", camera);
    const std::string listing = camera == 10 ? "C153007.PCX" : "C153107.PCX,C153207.PCX";
    const std::string& content = camera == 10 ? picture10_ : picture11_;
    EXPECT_EQ(v.Ask(Login()), kLoginReply);
    for (int round = 0; round < 10; ++round) {
      EXPECT_EQ(v.Ask("f,0," + folder + "*.PCX"), linktest::Ack());
      const std::string opened = v.Ask("O,1,FileDir.DAT");
      EXPECT_EQ(opened.substr(opened.rfind(',')), plat::Format(",%zu", listing.size()));
      EXPECT_EQ(v.ReadFile(listing.size()), listing);
      EXPECT_EQ(v.Ask("C"), "0");
      for (size_t start = 0; start < listing.size(); start += 12) {
        const std::string name = listing.substr(start, 11);
        // The viewer names a picture as "C" + camera + time.
        const std::string asked = plat::Format("O,1,*:\\IMG\\L050304\\C%d%s", camera,
                                               name.substr(1).c_str());
        const std::string reply = v.Ask(asked);
        EXPECT_EQ(reply.substr(reply.rfind(',')), plat::Format(",%zu", content.size())) << asked;
        EXPECT_TRUE(v.ReadFile(content.size()) == content);
        EXPECT_EQ(v.Ask("C"), "0");
      }
    }
    EXPECT_EQ(v.Ask("Q"), linktest::Ack());
    EXPECT_EQ(v.Next().kind, Got::kEnded);
  }

  void StartEngineWithCamera1() {
    engine_.AddCamera(1, 1);
    ASSERT_TRUE(engine_.Start()) << engine_.error;
    ASSERT_TRUE(engine_.WarmUp(1));
  }

  enginetest::EngineHarness engine_;
  linktest::LinkSite link_{engine_.Site()};
  std::string index_;
  std::string picture10_;
  std::string picture11_;
  int32_t usersBefore_ = 0;
};

}  // namespace linkservertest
