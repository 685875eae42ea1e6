// What a viewer can reach through the link: every name a command opens,
// lists, reads or writes stays inside the image folders and the few files
// the link serves by name; uploads replace their file whole or not at all.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "capture/imagecontrol.h"
#include "imagestore/ovinfile.h"
#include "platform/fileio.h"
#include "platform/filelock.h"
#include "platform/text.h"
#include "remotelink/banklink.h"
#include "remotelink/tests/link_test_support.h"

namespace linktest {
namespace {

namespace fs = std::filesystem;

class LinkPathsTest : public LinkTest {
 protected:
  void SetUp() override {
    // Outside the site root: what no viewer may see.
    outside_ = root_.Path() + "-outside";
    fs::create_directories(outside_ + "/dir");
    WriteOutside("/secret.JPG", "outside secret");
    WriteOutside("/dir/a.TXT", "outside text");
    WriteOutside("/dir/W08103007.PCX", "outside picture");

    link_.Write("D/IMG/T050304.DTF", "the index");
    link_.Write("D/IMG/T050304/I000000.PCX", "picture 0");
    link_.Write("D/IMG/L050304/W08103007.PCX", "lobby picture, flat");
    link_.Write("D/IMG/L050304/08/W103007.PCX", "lobby picture");
    link_.Write("D/IMG/USERINFO.DAT", "a copy of the accounts");
    link_.Write("D/IMG/Hidden.ACC", "acc");
    link_.Write("C/IMG/OVINERR.TXT", "the error log");
    link_.Write("C/WINNT/REDURE.INI.bak", "old settings");
    link_.Write("C/WINNT/TRANDATA.INI", "[Receipt]\r\n");
    link_.Write("C/WINNT/SYSTEM.INI", "system");
    link_.Write("C/BANKOVIN_NT/USERINFO.DAT", "accounts");
    link_.Write("C/BANKOVIN_NT/ACTIVITY.DAT", "activity");
    link_.Write("C/BANKOVIN_NT/STATUSLOG.DAT", "status file");
    link_.Write("C/BANKOVIN_NT/Other.ACC", "acc in the current folder");
    link_.Write("C/BANKOVIN_NT/SiteDef.DAT", "[Camera Names]\r\n");
    link_.Write("C/BANKOVIN_NT/BankOVIN_NT", "program");
    // Planted inside the image folder, leading out.
    fs::create_symlink(outside_ + "/secret.JPG", root_.Host("D/IMG/T050304/I000001.JPG"));
    fs::create_symlink(outside_ + "/dir", root_.Host("D/IMG/LINKDIR"));
    fs::create_symlink(root_.Host("C/BANKOVIN_NT/USERINFO.DAT"), root_.Host("D/IMG/T050304/I000002.JPG"));
    fs::create_symlink(root_.Host("C/WINNT/REDURE.INI"), root_.Host("D/IMG/T050304/I000003.JPG"));
    fs::create_symlink(outside_ + "/secret.JPG", root_.Host("D/IMG/Link.ACC"));
    // A link that stays inside the image folder is followed.
    fs::create_symlink(root_.Host("D/IMG/T050304/I000000.PCX"), root_.Host("D/IMG/T050304/I000004.JPG"));
    EXPECT_EQ(mkfifo(root_.Host("D/IMG/T050304/I000005.JPG").c_str(), 0600), 0);
    EXPECT_EQ(mkfifo(root_.Host("C/WINNT/TRANDATA.INI.fifo").c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(outside_); }

  void WriteOutside(const std::string& rel, const std::string& content) {
    plat::WriteFileAtomic(outside_ + rel, content);
  }

  std::string outside_;
};

struct Escape {
  const char* request;
  uint16_t level;
};

TEST_F(LinkPathsTest, ReadsStayInside) {
  const Escape refused[] = {
      {"O,1,D:\\IMG\\..\\..\\C\\WINNT\\REDURE.INI", 4},
      {"O,1,*:\\IMG\\..\\IMG\\T050304.DTF", 4},
      {"O,1,C:\\..\\..\\etc\\passwd", 4},
      {"O,1,D:\\IMG\\T050304\\..\\..\\..\\etc\\passwd", 4},
      {"O,1,/etc/passwd", 4},
      {"O,1,\\\\server\\share\\x.TXT", 4},
      {"O,1,\\\\.\\COM1", 4},
      {"O,1,\\IMG\\Hidden.ACC", 4},            // root-relative
      {"O,1,E:Hidden.ACC", 4},                 // drive-relative
      {"O,1,T050304.DTF", 4},                  // mapped drive-relative "D:T050304.DTF"
      {"O,1,Hidden.ACC", 4},                   // relative: the current folder
      {"O,1,D:\\IMG\\CON", 4},
      {"O,1,D:\\IMG\\AUX.TXT", 4},
      {"O,1,D:\\IMG\\T050304\\I000001.JPG", 4},  // link to a file outside
      {"O,1,D:\\IMG\\LINKDIR\\a.TXT", 4},        // through a link to a folder outside
      {"O,1,D:\\IMG\\T050304\\I000002.JPG", 4},  // link to the account file
      {"O,1,D:\\IMG\\T050304\\I000003.JPG", 4},  // link to the main INI
      {"O,1,D:\\IMG\\T050304\\I000005.JPG", 4},  // a FIFO: refused, never waited on
      {"O,1,D:\\IMG\\T050304", 4},               // a folder
      {"O,1,D:\\IMG", 4},
      {"O,1,D:\\IMG\\USERINFO.DAT", 4},
      {"O,1,USERINFO.DAT", 4},
      {"O,1,C:\\BANKOVIN_NT\\USERINFO.DAT", 4},
      {"O,1,C:USERINFO.DAT", 4},
      {"O,1,userinfo.dat", 4},
      {"O,1,USERINFO.$$$", 4},
      {"O,1,C:\\WINNT\\REDURE.INI", 1},          // holds passwords: operators only
      {"O,1,C:\\WINNT\\SYSTEM.INI", 4},
      {"O,1,C:\\WINNT\\REDURE.INI.bak", 4},
      {"O,1,C:\\WINNT\\TRANDATA.INI.fifo", 4},
      {"O,1,C:\\IMG\\OVINERR.TXT", 4},           // drive C holds no images with three drives
      {"O,1,C:\\BANKOVIN_NT\\BankOVIN_NT", 4},
      {"O,1,G:\\IMG\\a.TXT", 4},                 // no such image drive
      {"S,..\\..\\etc\\passwd", 4},
      {"S,/tmp/x", 4},
      {"S,Other", 4},                            // the current folder is no image folder
      {"S,C:\\BANKOVIN_NT\\USERINFO", 4},
      {"S,D:\\IMG\\Link", 4},
  };
  for (const Escape& e : refused) {
    SCOPED_TRACE(e.request);
    LinkConn c;
    c.SetLevel(e.level);
    EXPECT_EQ(c.Send(e.request).bytes, Nak());
    EXPECT_EQ(c.Rec()->bFileOpen, 0);
  }
  // Another connection's live picture is not this one's.
  {
    LinkConn mine, other;
    mine.SetLevel(4);
    link_.Write("C/BANKOVIN_NT/" + other.Rec()->ReqImg->LocalFilename.substr(2), "theirs");
    EXPECT_EQ(mine.Send("O,1," + other.Rec()->ReqImg->LocalFilename).bytes, Nak());
    EXPECT_EQ(other.Send("O,1," + other.Rec()->ReqImg->LocalFilename).bytes, Nak());  // level 0
    other.SetLevel(1);
    EXPECT_EQ(other.Send("O,1," + other.Rec()->ReqImg->LocalFilename).bytes, "\x06,1,6");
  }
  struct Reached {
    const char* request;
    uint16_t level;
    std::string content;
  } reached[] = {
      {"O,1,*:\\IMG\\T050304.DTF", 1, "the index"},  // the store's name of a day's index
      {"O,1,\\IMG\\T050304.DTF", 1, "the index"},    // given the drive of its day
      {"O,1,G:\\IMG\\T050304.DTF", 1, "the index"},
      {"O,1,d:/img/t050304.dtf", 1, "the index"},    // no store name: as it stands
      {"O,1,*:\\IMG\\T050304\\I000000.PCX", 1, "picture 0"},
      {"O,1,D:\\IMG\\T050304\\I000004.JPG", 1, "picture 0"},
      {"O,1,*:\\IMG\\L050304\\W08103007.PCX", 1, "lobby picture"},  // to its hour folder
      {"O,1,C:\\WINNT\\REDURE.INI", 2, link_.Read("C/WINNT/REDURE.INI")},
      {"O,1,C:\\winnt\\redure.ini", 4, link_.Read("C/WINNT/REDURE.INI")},
      {"O,1,C:\\WINNT\\TRANDATA.INI", 1, "[Receipt]\r\n"},
      {"O,1,C:\\BankOVIN_NT\\SiteDef.DAT", 1, "[Camera Names]\r\n"},
      {"O,1,ACTIVITY.DAT", 1, "activity"},
      {"O,1,C:\\BANKOVIN_NT\\ACTIVITY.DAT", 1, "activity"},
      {"O,1,STATUSLOG.DAT", 1, "status file"},
      {"S,D:\\IMG\\Hidden", 1, "acc"},
  };
  for (const Reached& r : reached) {
    SCOPED_TRACE(r.request);
    LinkConn c;
    c.SetLevel(r.level);
    EXPECT_EQ(c.Send(r.request).bytes, plat::Format("\x06,1,%zu", r.content.size()));
    EXPECT_EQ(c.ReadToEnd(), r.content);
  }
}

TEST_F(LinkPathsTest, DriveCIsAnImageDriveWhenThereAreNoOthers) {
  link_.SetIni("OvinFile", "Drives", "0");
  LoadOvinFileSettings();
  LinkConn c;
  c.SetLevel(1);
  EXPECT_EQ(c.Send("O,1,C:\\IMG\\OVINERR.TXT").bytes.substr(0, 3), "\x06,1");
  EXPECT_EQ(c.Send("O,1,D:\\IMG\\Hidden.ACC").bytes, Nak());
}

TEST_F(LinkPathsTest, SearchesStayInside) {
  const char* refused[] = {
      "F,0,D:\\IMG\\LINKDIR\\*.*",       // a link to a folder outside
      "F,0,D:\\IMG\\..\\..\\*.*",
      "F,0,D:\\..\\*.*",
      "F,0,C:\\WINNT\\*.*",
      "F,0,C:\\BANKOVIN_NT\\*.*",
      "F,0,*.*",
      "F,0,/etc/*",
      "F,0,\\\\server\\share\\*",
      "F,0,D:\\IMG\\USERINFO.DAT",
      "F,0,*:\\..\\*.*",
      "f,0,D:\\IMG\\LINKDIR\\*.*",
      "f,0,C:\\WINNT\\*.INI",
      "f,0,*:\\IMG\\..\\..\\*.*",
  };
  for (const char* request : refused) {
    SCOPED_TRACE(request);
    LinkConn c;
    c.SetLevel(4);
    EXPECT_EQ(c.Send(request).bytes, Nak());
  }
  // The listing of the image folder leaves out the account file and the
  // links that lead out of it.
  LinkConn c;
  c.SetLevel(1);
  ASSERT_EQ(c.Send("f,0,D:\\IMG\\T050304\\*.*").bytes, Ack());
  ASSERT_EQ(c.Send("O,1,FileDir.DAT").bytes.substr(0, 3), "\x06,1");
  EXPECT_EQ(c.ReadToEnd(), "I000000.PCX,I000004.JPG,I000005.JPG");
  std::vector<std::string> names;
  for (Reply r = c.Send("F,0,D:\\IMG\\*.*"); r.bytes != Nak(); r = c.Send("N"))
    names.push_back(r.bytes);
  EXPECT_EQ(names, (std::vector<std::string>{"\x06,Hidden.ACC,3", "\x06,L050304,0",
                                             "\x06,T050304,0", "\x06,T050304.DTF,9"}));
  // The availability file of a folder outside is empty, whatever lies there.
  ASSERT_EQ(c.Send("I,0,*:\\IMG\\LINKDIR").bytes, Ack());
  ASSERT_EQ(c.Send("O,1,TimeStamp.IDT").bytes, "\x06,2,5768");
  const std::string times = c.ReadToEnd();
  ASSERT_EQ(times.size(), 5768u);
  EXPECT_EQ(times.substr(8), std::string(5760, '\0'));
  ASSERT_EQ(c.Send("I,0,*:\\IMG\\L050304").bytes, Ack());
  ASSERT_EQ(c.Send("O,1,TimeStamp.IDT").bytes, "\x06,3,5768");
  EXPECT_EQ(c.ReadToEnd().substr(8 + 240 * 8 + 4 * 10, 4), std::string("\0\0\0\x80", 4));
}

TEST_F(LinkPathsTest, UploadsReachOnlyTheRemoteConfiguration) {
  const char* refused[] = {
      "o,1,D:\\IMG\\T050304.DTF",
      "o,1,D:\\IMG\\new.PCX",
      "o,1,C:\\BANKOVIN_NT\\USERINFO.DAT",
      "o,1,USERINFO.DAT",
      "o,1,ACTIVITY.DAT",
      "o,1,STATUSLOG.DAT",
      "o,1,FileDir.DAT",
      "o,1,C:\\BANKOVIN_NT\\BankOVIN_NT",
      "o,1,C:\\WINNT\\SYSTEM.INI",
      "o,1,C:\\WINNT\\..\\BANKOVIN_NT\\USERINFO.DAT",
      "o,1,C:\\WINNT\\TRANDATA.INI.fifo",
      "o,1,/etc/cron.d/x",
      "o,1,C:Usr0001.CMP",
      "o,1,\\\\server\\x\\REDURE.INI",
  };
  for (const char* request : refused) {
    SCOPED_TRACE(request);
    LinkConn c;
    c.SetLevel(4);
    EXPECT_EQ(c.Send(request).bytes, Nak());
    EXPECT_EQ(c.Send("W,1,5,hello").bytes, Nak());
  }
  EXPECT_EQ(link_.Read("C/BANKOVIN_NT/USERINFO.DAT"), "accounts");
  EXPECT_EQ(link_.Read("D/IMG/T050304.DTF"), "the index");
  EXPECT_FALSE(link_.Exists("D/IMG/new.PCX"));

  // The folder of the site definitions comes from the main INI file: one
  // that leads off the drives is not served.
  for (const std::string& folder : {outside_ + "/", std::string("C:\\BANKOVIN_NT\\..\\..\\..\\"),
                                    std::string("\\\\server\\share\\")}) {
    SCOPED_TRACE(folder);
    link_.SetIni("OvinFile", "Site Definitions Path", folder.c_str());
    LinkConn c;
    c.SetLevel(4);
    EXPECT_EQ(c.Send("o,1," + folder + "SiteDef.DAT").bytes, Nak());
    EXPECT_EQ(c.Send("O,1," + folder + "SiteDef.DAT").bytes, Nak());
  }
  EXPECT_FALSE(fs::exists(outside_ + "/SiteDef.DAT"));
  link_.SetIni("OvinFile", "Site Definitions Path", "C:\\BankOVIN_NT\\");

  for (const char* target : {"C:\\WINNT\\REDURE.INI", "C:\\WINDOWS\\TRANDATA.INI",
                             "C:\\BankOVIN_NT\\SiteDef.DAT"}) {
    SCOPED_TRACE(target);
    LinkConn c;
    c.SetLevel(2);
    EXPECT_EQ(c.Send(std::string("o,1,") + target).bytes, "\x06,1");
  }
}

TEST_F(LinkPathsTest, AnUploadCutOffLeavesTheOldFile) {
  const std::string before = link_.Read("C/WINNT/REDURE.INI");
  ASSERT_FALSE(before.empty());
  {
    LinkConn c;
    c.SetLevel(2);
    ASSERT_EQ(c.Send("o,1,C:\\WINNT\\REDURE.INI").bytes, "\x06,1");
    ASSERT_EQ(c.Send("W,1,9,[OvinBank").bytes, "\x06,1");
    // The viewer reads the file while the upload runs: still the old one.
    LinkConn reader;
    reader.SetLevel(2);
    ASSERT_EQ(reader.Send("O,1,C:\\WINNT\\REDURE.INI").bytes.substr(0, 3), "\x06,1");
    EXPECT_EQ(reader.ReadToEnd(), before);
  }  // the connection drops before C
  EXPECT_EQ(link_.Read("C/WINNT/REDURE.INI"), before);
  for (const auto& e : fs::directory_iterator(root_.Host("C/WINNT")))
    EXPECT_EQ(e.path().filename().string().find(".upload"), std::string::npos) << e.path();

  const std::string fresh = "[OvinBank]\r\nBank Name=New Name\r\n";
  LinkConn c;
  c.SetLevel(2);
  ASSERT_EQ(c.Send("o,1,C:\\WINNT\\REDURE.INI").bytes, "\x06,1");
  ASSERT_EQ(c.Send("W,1,12," + fresh.substr(0, 12)).bytes, "\x06,1");
  ASSERT_EQ(c.Send("W,1,99," + fresh.substr(12)).bytes, "\x06,1");
  EXPECT_EQ(link_.Read("C/WINNT/REDURE.INI"), before);
  EXPECT_EQ(c.Send("C").bytes, "0");
  EXPECT_EQ(link_.Read("C/WINNT/REDURE.INI"), fresh);
}

TEST_F(LinkPathsTest, AnUploadWaitsForAWriterOfTheSettingsFile) {
  const std::string fresh = "[OvinBank]\r\nBank Name=Uploaded\r\n";
  LinkConn c;
  c.SetLevel(2);
  ASSERT_EQ(c.Send("o,1,C:\\WINNT\\REDURE.INI").bytes, "\x06,1");
  ASSERT_EQ(c.Send("W,1,99," + fresh).bytes, "\x06,1");
  // Another program is in the middle of a read-modify-write of the file.
  plat::FileLock writer;
  ASSERT_EQ(writer.Lock(root_.Host("C/WINNT/REDURE.INI") + ".lock", 1000), plat::FileLock::Result::kLocked);
  std::atomic<bool> closed{false};
  std::string reply;
  std::thread t([&] {
    reply = c.Send("C").bytes;
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(closed.load());
  EXPECT_NE(link_.Read("C/WINNT/REDURE.INI"), fresh);
  writer.Unlock();
  t.join();
  EXPECT_EQ(reply, "0");
  EXPECT_EQ(link_.Read("C/WINNT/REDURE.INI"), fresh);
}

TEST_F(LinkPathsTest, AnUploadIsAlsoClosedByQuitAndTheNextOpen) {
  LinkConn c;
  c.SetLevel(2);
  ASSERT_EQ(c.Send("o,1,TRANDATA.INI").bytes, Nak());  // the current folder's: not served
  ASSERT_EQ(c.Send("o,1,C:\\WINNT\\TRANDATA.INI").bytes, "\x06,1");
  ASSERT_EQ(c.Send("W,1,5,first").bytes, "\x06,1");
  ASSERT_EQ(c.Send("O,1,C:\\WINNT\\TRANDATA.INI").bytes, "\x06,2,5");
  EXPECT_EQ(c.ReadToEnd(), "first");
  ASSERT_EQ(c.Send("o,1,C:\\BankOVIN_NT\\SiteDef.DAT").bytes, "\x06,3");
  ASSERT_EQ(c.Send("W,1,6,second").bytes, "\x06,3");
  EXPECT_EQ(c.Send("Q").bytes, Ack());
  EXPECT_EQ(link_.Read("C/BANKOVIN_NT/SiteDef.DAT"), "second");
}

}  // namespace
}  // namespace linktest
