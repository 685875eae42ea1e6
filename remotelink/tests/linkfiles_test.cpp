// The listing file "FileDir.DAT", the link's availability file
// "TimeStamp.IDT" and the drive walk of F and N.
#include <thread>

#include "imagestore/ovinfile.h"
#include "platform/dirsearch.h"
#include "platform/fileio.h"
#include "platform/text.h"
#include "remotelink/banklink.h"
#include "remotelink/tests/link_test_support.h"

namespace linktest {
namespace {

class LinkFilesTest : public LinkTest {
 protected:
  // Builds the listing of a pattern and fetches it as the viewer does.
  std::string Listing(LinkConn& c, const std::string& pattern, bool expectMatch = true) {
    EXPECT_EQ(c.Send("f,0," + pattern).bytes, expectMatch ? Ack() : Nak());
    const Reply open = c.Send("O,1,FileDir.DAT");
    EXPECT_EQ(open.bytes.substr(0, 1), Ack());
    return c.ReadToEnd();
  }
  std::string Times(LinkConn& c, const std::string& folder) {
    EXPECT_EQ(c.Send("I,0," + folder).bytes, Ack());
    EXPECT_EQ(c.Send("O,1,TimeStamp.IDT").bytes.substr(0, 1), Ack());
    return c.ReadToEnd();
  }
  static uint32_t Mask(const std::string& times, int hour, int minute) {
    const size_t at = 8 + 240 * static_cast<size_t>(hour) + 4 * static_cast<size_t>(minute);
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(times[at + i]);
    return v;
  }
};

TEST(ValidFileTest, NamePartUpToTheFirstStar) {
  struct Case {
    const char* pattern;
    const char* name;
    bool valid;
  } cases[] = {
      {"D:\\L010203\\A12*.JPG", "A1234567.JPG", true},
      {"D:\\L010203\\A12*.JPG", "a1234567.JPG", false},  // case counts
      {"D:\\X\\AB.JPG", "ABC.JPG", true},                 // longer than the name part
      {"AB*.JPG", "ABX.JPG", true},
      {"A12*.JPG", "A1.JPG", false},
      {"D:\\A.B\\X*.JPG", "A", true},                     // the name part ends at the first dot
      {"D:\\A.B\\X*.JPG", "X1.JPG", false},
      {"D:\\IMG\\?1*.*", "Z1.PCX", true},
      {"D:\\IMG\\?1*.*", "Z2.PCX", false},
      {"D:\\IMG\\*.*", "anything", true},
      {"D:\\IMG\\AB", "A", false},
      {"", "A", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.pattern) + " " + k.name);
    EXPECT_EQ(ValidFile(k.pattern, k.name), k.valid);
  }
}

TEST_F(LinkFilesTest, ListingOfTheFirstDriveWithMatches) {
  link_.Write("E/IMG/T050404.DTF", "4");
  link_.Write("E/IMG/T050704.DTF", "7");
  link_.Write("F/IMG/T050504.DTF", "5");
  link_.Write("E/IMG/L050404/x", "");
  LinkConn c;
  c.SetLevel(1);
  EXPECT_EQ(Listing(c, "*:\\IMG\\T*.DTF"), "T050404.DTF,T050704.DTF");
  EXPECT_EQ(Listing(c, "*:\\IMG\\*.*"), "L050404,T050404.DTF,T050704.DTF");
  EXPECT_EQ(Listing(c, "F:\\IMG\\T*.DTF"), "T050504.DTF");
  EXPECT_EQ(Listing(c, "*:\\IMG\\X*.*", false), "");
  EXPECT_EQ(Listing(c, "D:\\IMG\\T*.DTF", false), "");
}

TEST_F(LinkFilesTest, PicturesTheStoreIsStillWritingAreNeverListed) {
  link_.Write("D/IMG/T050404/I000000.PCX", "0");
  link_.Write("D/IMG/T050404/I000001.PCX.tmp", "1");
  link_.Write("D/IMG/T050404/I000002.PCX.TMP", "2");
  LinkConn c;
  c.SetLevel(1);
  EXPECT_EQ(Listing(c, "D:\\IMG\\T050404\\*.*"), "I000000.PCX");
  EXPECT_EQ(c.Send("F,0,D:\\IMG\\T050404\\I*.*").bytes, "\x06,I000000.PCX,1");
  EXPECT_EQ(c.Send("N").bytes, Nak());
}

TEST_F(LinkFilesTest, NameFilterChecksTheLongNameWithCase) {
  link_.Write("D/IMG/F/a0.JPG", "");
  link_.Write("D/IMG/F/A1.JPG", "");
  link_.Write("D/IMG/F/A2.JPG", "");
  link_.Write("D/IMG/F/B1.JPG", "");
  LinkConn c;
  c.SetLevel(1);
  // The search finds a0.JPG without regard to case; the filter refuses it,
  // so the file begins with a comma.
  EXPECT_EQ(Listing(c, "D:\\IMG\\F\\A*.JPG"), ",A1.JPG,A2.JPG");
  EXPECT_EQ(Listing(c, "D:\\IMG\\F\\b*.JPG"), "");
}

TEST_F(LinkFilesTest, FindWalksTheDrives) {
  link_.Write("E/IMG/T050404.DTF", "four");
  link_.Write("E/IMG/T050704.DTF", "seven");
  link_.Write("F/IMG/T050504.DTF", "five!");
  LinkConn c;
  c.SetLevel(1);
  EXPECT_EQ(c.Send("F,3,*:\\IMG\\T*.DTF").bytes, "\x06,T050404.DTF,4");
  EXPECT_EQ(c.Rec()->iFileType, 3);
  EXPECT_EQ(c.Rec()->ThisSearchDrive, 2);
  EXPECT_EQ(c.Send("N").bytes, "\x06,T050704.DTF,5");
  EXPECT_EQ(c.Send("N").bytes, "\x06,T050504.DTF,5");
  EXPECT_EQ(c.Send("N").bytes, Nak());
  EXPECT_EQ(c.Rec()->hSearch, nullptr);
  EXPECT_EQ(c.Send("N").bytes, Nak());
  // Without a drive wildcard only the pattern's own folder is searched.
  EXPECT_EQ(c.Send("F,0,E:\\IMG\\T*.DTF").bytes, "\x06,T050404.DTF,4");
  EXPECT_EQ(c.Send("N").bytes, "\x06,T050704.DTF,5");
  EXPECT_EQ(c.Send("N").bytes, Nak());
  EXPECT_EQ(c.Send("F,0,*:\\IMG\\Q*.*").bytes, Nak());
  EXPECT_EQ(c.Send("F,0").bytes, Nak());
  // A drive-wildcard pattern is kept in 79 characters: a longer one is refused.
  EXPECT_EQ(c.Send("F,0,*:\\IMG\\" + std::string(70, 'a') + "\\*.*").bytes, Nak());
  // N below level 1 ends the search.
  EXPECT_EQ(c.Send("F,0,*:\\IMG\\T*.DTF").bytes, "\x06,T050404.DTF,4");
  c.SetLevel(0);
  EXPECT_EQ(c.Send("N").bytes, Nak());
  c.SetLevel(1);
  EXPECT_EQ(c.Send("N").bytes, Nak());
}

TEST_F(LinkFilesTest, FindReplyIsCutAt256Bytes) {
  const std::string longName = std::string(250, 'L') + ".DTF";
  link_.Write("D/IMG/" + longName, "x");
  LinkConn c;
  c.SetLevel(1);
  const Reply r = c.Send("F,0,D:\\IMG\\L*.DTF");
  EXPECT_EQ(r.bytes, ("\x06," + longName + ",1").substr(0, 256));
}

TEST_F(LinkFilesTest, AvailabilityOfAFolder) {
  link_.Write("D/IMG/L050304/08/W103007.PCX", "in an hour folder: not seen");
  LinkConn c;
  c.SetLevel(1);
  std::string times = Times(c, "*:\\IMG\\L050304");
  ASSERT_EQ(times.size(), 5768u);
  EXPECT_EQ(times.substr(0, 8), std::string("\x88\x16\0\0\x01\0\0\0", 8));
  EXPECT_EQ(times.substr(8), std::string(5760, '\0'));

  link_.Write("D/IMG/L050304/W08103007.PCX", "");  // camera 32, 08:10
  link_.Write("D/IMG/L050304/W08133007.PCX", "");  // 08:13: not a ten-minute mark
  link_.Write("D/IMG/L050304/108200000.JPG", "");  // camera 1, 08:20
  link_.Write("D/IMG/L050304/a23505959", "");      // camera 10, 23:50, no extension, lower case
  link_.Write("D/IMG/L050304/A2350595", "");       // one character short
  link_.Write("D/IMG/L050304/A23505959X.JPG", ""); // one character long
  link_.Write("D/IMG/L050304/X08103007.PCX", "");  // no camera has the prefix X
  link_.Write("D/IMG/L050304/008103007.PCX", "");  // nor 0
  link_.Write("D/IMG/L050304/224003007.PCX", "");  // hour 24
  times = Times(c, "*:\\IMG\\L050304");
  ASSERT_EQ(times.size(), 5768u);
  EXPECT_EQ(Mask(times, 8, 10), 0x80000000u);
  EXPECT_EQ(times.substr(1968, 4), std::string("\0\0\0\x80", 4));
  EXPECT_EQ(Mask(times, 8, 20), 0x1u);
  EXPECT_EQ(Mask(times, 23, 50), 1u << 9);
  uint32_t others = 0;
  for (int h = 0; h < 24; ++h)
    for (int m = 0; m < 60; ++m)
      if (!((h == 8 && (m == 10 || m == 20)) || (h == 23 && m == 50))) others |= Mask(times, h, m);
  EXPECT_EQ(others, 0u);
  // The folder is taken on image drive 1, whatever drive the request names.
  EXPECT_EQ(Times(c, "F:\\IMG\\L050304"), times);
  // A folder that does not exist: all zero, and still written.
  times = Times(c, "*:\\IMG\\L990399");
  EXPECT_EQ(times.substr(8), std::string(5760, '\0'));
}

// The availability file lists the folder once; the masks are those that one
// search per ten-minute mark and camera would give.
TEST_F(LinkFilesTest, AvailabilityMatchesASearchPerMarkAndCamera) {
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const std::string chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcw._";
  for (int i = 0; i < 300; ++i) {
    std::string name;
    name += chars[next(36)];
    name += plat::Format("%02u%u0", next(26), next(7));  // hours past 23, minutes past 50
    const uint32_t tail = next(6) + 2;                     // a few characters too many or few
    for (uint32_t k = 0; k < tail; ++k) name += chars[next(static_cast<uint32_t>(chars.size()))];
    if (next(3)) name += next(2) ? ".PCX" : ".jpg";
    if (next(4) == 0) name = plat::ToLower(name);
    link_.Write("D/IMG/L050304/" + name, "");
  }
  LinkConn c;
  c.SetLevel(1);
  const std::string times = Times(c, "*:\\IMG\\L050304");
  ASSERT_EQ(times.size(), 5768u);
  int set = 0;
  for (int hh = 0; hh < 24; ++hh)
    for (int mm = 0; mm < 60; mm += 10) {
      uint32_t mask = 0;
      if (!plat::FindFiles(plat::Format("D:\\IMG\\L050304\\?%02d%02d????.*", hh, mm)).empty()) {
        for (int cam = 1; cam <= 32; ++cam) {
          std::string prefix;
          ConvCam2PreFix(prefix, cam);
          const auto found = plat::FindFiles(
              plat::Format("D:\\IMG\\L050304\\%s%02d%02d????.*", prefix.c_str(), hh, mm));
          if (!found.empty() &&
              plat::StartsWithNoCase(found[0].name, plat::Format("%s%02d%02d", prefix.c_str(), hh, mm)))
            mask |= 1u << (cam - 1);
        }
      }
      EXPECT_EQ(Mask(times, hh, mm), mask) << hh << ":" << mm;
      set += mask != 0;
    }
  EXPECT_GT(set, 5);  // the folder gave something to compare
}

TEST_F(LinkFilesTest, EachConnectionHasItsOwnListingFiles) {
  for (int i = 0; i < 40; ++i) link_.Write(plat::Format("E/IMG/T05%02d04.DTF", i), "");
  for (int i = 0; i < 40; ++i) link_.Write(plat::Format("E/IMG/L05%02d04.IDX", i), "");
  std::string dtf, idx;
  for (int i = 0; i < 40; ++i) {
    dtf += plat::Format("%sT05%02d04.DTF", i ? "," : "", i);
    idx += plat::Format("%sL05%02d04.IDX", i ? "," : "", i);
  }
  std::atomic<int> wrong{0};
  auto viewer = [&](const std::string& pattern, const std::string& expected) {
    LinkConn c;
    c.SetLevel(1);
    for (int round = 0; round < 30; ++round) {
      if (c.Send("f,0," + pattern).bytes != Ack()) ++wrong;
      if (c.Send("O,1,FileDir.DAT").bytes.substr(0, 1) != Ack()) ++wrong;
      std::string all;
      for (;;) {
        const Reply r = c.Send("R,1,256");
        all += r.bytes;
        if (r.bytes.size() < 256) break;
      }
      if (all != expected) ++wrong;
      c.Send("C");
    }
  };
  std::thread a(viewer, "*:\\IMG\\T*.DTF", dtf);
  std::thread b(viewer, "*:\\IMG\\L*.IDX", idx);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(LinkFilesTest, ListingFilesGoWithTheConnection) {
  link_.Write("D/IMG/T050304.DTF", "");
  std::string listing, times;
  {
    LinkConn c;
    c.SetLevel(1);
    ASSERT_EQ(c.Send("f,0,*:\\IMG\\T*.DTF").bytes, Ack());
    ASSERT_EQ(c.Send("I,0,*:\\IMG\\L050304").bytes, Ack());
    listing = link_.Host("C/BANKOVIN_NT/") + LinkListingFile(c.Rec());
    times = link_.Host("C/BANKOVIN_NT/") + LinkTimesFile(c.Rec());
    EXPECT_TRUE(plat::FileExists(listing));
    EXPECT_TRUE(plat::FileExists(times));
    // No file of the Part's names is left in the current folder by anyone.
    EXPECT_FALSE(link_.Exists("C/BANKOVIN_NT/FileDir.DAT"));
    EXPECT_FALSE(link_.Exists("C/BANKOVIN_NT/TimeStamp.IDT"));
    // Before it built one, a connection has no listing to fetch.
    LinkConn other;
    other.SetLevel(1);
    EXPECT_EQ(other.Send("O,1,FileDir.DAT").bytes, Nak());
  }
  EXPECT_FALSE(plat::FileExists(listing));
  EXPECT_FALSE(plat::FileExists(times));
}

}  // namespace
}  // namespace linktest
