// A viewer's whole session, byte for byte, on the running engine (the capture
// engine on the frame-grabber stand-in, the image store, the image-control
// thread): login, days and drives listed, a day's index and a picture
// fetched, a live picture taken, the listing files built and fetched, quit.
#include <atomic>
#include <memory>
#include <thread>

#include "capture/imagecontrol.h"
#include "testsupport/engine_harness.h"
#include "platform/fileio.h"
#include "platform/text.h"
#include "remotelink/banklink.h"
#include "remotelink/tests/link_test_support.h"

namespace linktest {
namespace {

// Bytes 0..255, repeated, so that every byte value crosses the link.
std::string Binary(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
  return s;
}

class LiveSessionTest : public ::testing::Test {
 protected:
  LiveSessionTest() : link_(h_.Site()) {}

  void SetUp() override {
    // The engine records for the 20th (drive F); the viewer looks at the
    // 3rd (drive D) and the 4th (drive E).
    plat::SetTestClock(EpochMs(2004, 6, 20, 10, 15, 30));
    link_.seams.GetCamStatus = [](uint16_t* status, int camera) {
      *status = camera == 1 ? 1 : 0;
      return true;
    };
    link_.ApplySeams();
    h_.AddCamera(1, 1);
    ASSERT_TRUE(h_.Start()) << h_.error;
    ASSERT_TRUE(h_.WarmUp(1));
  }
  void TearDown() override { h_.Stop(); }

  // Sends T on a thread of its own, as the connection's thread would wait,
  // while this thread steps the camera's frames until the reply came.
  Reply LivePicture(LinkConn& c, const std::string& request) {
    std::atomic<bool> done{false};
    Reply reply;
    std::thread t([&] {
      reply = c.Send(request);
      done = true;
    });
    for (int i = 0; i < 400 && !done; ++i) h_.StepPort(1);
    t.join();
    return reply;
  }

  // The replies of R,1,256 until the end of `content`.
  static std::vector<std::string> Chunks(const std::string& content) {
    std::vector<std::string> chunks;
    size_t at = 0;
    do {
      chunks.push_back(content.substr(at, 256));
      at += 256;
    } while (chunks.back().size() == 256);
    return chunks;
  }

  void ExpectDownload(LinkConn& c, const std::string& content) {
    for (const std::string& chunk : Chunks(content)) {
      const Reply r = c.Send("R,1,256");
      ASSERT_EQ(r.bytes, chunk);
      ASSERT_TRUE(r.goOn);
    }
  }

  enginetest::EngineHarness h_;
  LinkSite link_;
};

TEST_F(LiveSessionTest, AViewersSessionByteForByte) {
  link_.SetIni("OvinBank", "Bank Name", "Main Street");
  const std::string index3 = Binary(700, 1);
  const std::string index4 = Binary(40, 2);
  const std::string picture = Binary(512, 3);  // exactly two replies, then an empty one
  link_.Write("D/IMG/T050304.DTF", index3);
  link_.Write("E/IMG/T050404.DTF", index4);
  link_.Write("D/IMG/L050304/10/C153007.PCX", picture);
  link_.Write("D/IMG/L050304/C10103007.PCX", "flat");  // camera 12 at 10:10

  LinkConn c;
  struct Step {
    std::string request;
    std::string reply;
    bool goOn;
  };
  const std::vector<Step> opening = {
      {std::string("A,Default,SYSOP,") + kSysopPassword, "\x06,2,12,1,Main Street,5", true},
      // The days of the teller index on every drive.
      {"F,0,*:\\IMG\\T*.DTF", "\x06,T050304.DTF,700", true},
      {"N", "\x06,T050404.DTF,40", true},
      {"N", Nak(), true},
      // The lobby days of May.
      {"F,0,*:\\IMG\\L05*.", "\x06,L050304,0", true},
      {"N", Nak(), true},
      {"O,1,*:\\IMG\\T050304.DTF", "\x06,1,700", true},
  };
  for (const Step& s : opening) {
    SCOPED_TRACE(s.request);
    const Reply r = c.Send(s.request);
    ASSERT_EQ(r.bytes, s.reply);
    ASSERT_EQ(r.goOn, s.goOn);
  }
  ExpectDownload(c, index3);
  ASSERT_EQ(c.Send("C").bytes, "0");

  ASSERT_EQ(c.Send("O,2,*:\\IMG\\L050304\\C10153007.PCX").bytes, "\x06,2,512");
  ExpectDownload(c, picture);
  ASSERT_EQ(c.Send("C").bytes, "0");

  // The live picture of camera 1, through the picture request list.
  const Reply live = LivePicture(c, "T,C,1");
  const std::string file = plat::Format("C/BANKOVIN_NT/Usr%04d.CMP", c.Rec()->userNbr);
  ASSERT_TRUE(link_.Exists(file));
  const std::string jpeg = link_.Read(file);
  ASSERT_GT(jpeg.size(), 256u);
  ASSERT_EQ(live.bytes, plat::Format("\x06,3,%zu", jpeg.size()));
  uint64_t hash = 0;
  uint32_t size = 0;
  ASSERT_TRUE(h_.LastFrame(0, 1, &hash, &size));
  ExpectDownload(c, jpeg);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  ASSERT_EQ(c.Send("C").bytes, "0");

  // The listing files, built for this connection and fetched by their names.
  ASSERT_EQ(c.Send("f,0,*:\\IMG\\T*.DTF").bytes, Ack());
  ASSERT_EQ(c.Send("O,1,FileDir.DAT").bytes, "\x06,4,11");
  ASSERT_EQ(c.Send("R,1,256").bytes, "T050304.DTF");
  ASSERT_EQ(c.Send("C").bytes, "0");
  ASSERT_EQ(c.Send("I,0,*:\\IMG\\L050304").bytes, Ack());
  ASSERT_EQ(c.Send("O,1,TimeStamp.IDT").bytes, "\x06,5,5768");
  std::string times("\x88\x16\0\0\x01\0\0\0", 8);
  times += std::string(5760, '\0');
  times[8 + 240 * 10 + 4 * 10 + 1] = 0x08;  // bit 11: camera 12
  ExpectDownload(c, times);
  ASSERT_EQ(c.Send("C").bytes, "0");

  const Reply quit = c.Send("Q");
  EXPECT_EQ(quit.bytes, Ack());
  EXPECT_FALSE(quit.goOn);
  c.Term();
  EXPECT_FALSE(link_.Exists(file)) << "the picture file goes with the connection";
}

TEST_F(LiveSessionTest, ALivePictureThatDoesNotComeIsCancelled) {
  LinkConn c;
  c.SetLevel(1);
  const int before = ImageListUsed();
  // No frame comes while T waits: it gives up, and a second T meanwhile is
  // refused at once.
  SetLiveWaitForTesting(0);
  EXPECT_EQ(c.Send("T,C,1").bytes, Nak());
  link_.calls.Clear();
  EXPECT_EQ(c.Send("T,C,1").bytes, Nak());
  // Unless a pass of the image-control thread without a frame (every 2 s)
  // came in between, the first request was still pending at the second.
  const uint16_t status = c.Rec()->ReqImg->ImageStatus.load();
  if (c.Rec()->ReqImg->Signals.load() == 0) {
    EXPECT_TRUE(status & PICT_CANCELLED);
    EXPECT_FALSE(link_.calls.Has("ReqPicture 1"));
    EXPECT_EQ(ImageListUsed(), before + 1);
  }
  // The next frame ends it (served or dropped): the record is signalled and
  // leaves the list.
  ASSERT_TRUE(h_.StepPort(1));
  EXPECT_TRUE(c.Rec()->ReqImg->eSigRdy.IsSet());
  EXPECT_EQ(ImageListUsed(), before);
  // And the connection takes its next picture.
  SetLiveWaitForTesting(8000);
  const Reply r = LivePicture(c, "T,L,1");  // lobby camera 1 is on port 1
  EXPECT_EQ(r.bytes.substr(0, 4), "\x06,1,");
}

TEST_F(LiveSessionTest, TheEndOfAConnectionWithAPictureStillPending) {
  std::weak_ptr<_PictInfo> record;
  std::string file;
  {
    LinkConn c;
    c.SetLevel(1);
    record = c.Rec()->ReqImg;
    file = plat::Format("C/BANKOVIN_NT/Usr%04d.CMP", c.Rec()->userNbr);
    SetLiveWaitForTesting(0);
    ASSERT_EQ(c.Send("T,C,1").bytes, Nak());
    // The image-control thread does not come by within the wait: the record
    // stays with the request list.
    SetTermWaitForTesting(0);
  }
  // (Unless a pass without a frame dropped it first.)
  ASSERT_TRUE(h_.StepPort(1));
  EXPECT_TRUE(record.expired()) << "the list let go of the dropped request's record";

  // With the thread passing while the connection ends, the end waits for it.
  {
    LinkConn c;
    c.SetLevel(1);
    record = c.Rec()->ReqImg;
    file = plat::Format("C/BANKOVIN_NT/Usr%04d.CMP", c.Rec()->userNbr);
    link_.Write(file, "an earlier picture");
    ASSERT_EQ(c.Send("T,C,1").bytes, Nak());
    SetTermWaitForTesting(60000);
    std::atomic<bool> ended{false};
    std::thread term([&] {
      c.Term();
      ended = true;
    });
    for (int i = 0; i < 400 && !ended; ++i) h_.StepPort(1);
    term.join();
  }
  EXPECT_TRUE(record.expired());
  EXPECT_FALSE(link_.Exists(file));
}

}  // namespace
}  // namespace linktest
