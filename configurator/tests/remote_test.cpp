// A remote session against the real recorder, started in a temporary site
// with its link on a free port of the loopback: the session folder, an
// operator's commit reaching the recorder's files (every other byte kept,
// also a key the recorder wrote after the fetch), the site-map tools'
// immediate writes reaching its SiteDef.DAT, the site dialogs' writes
// reaching its REDURE.INI, SiteDef.DAT at its site definitions path and
// TRANDATA.INI, the logins that may not change settings, and a recorder that
// stops in the middle of a session.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "configurator/cameraprop.h"
#include "configurator/linksession.h"
#include "configurator/ovin_config.h"
#include "configurator/schedprop.h"
#include "configurator/sitedlgs.h"
#include "configurator/sitemapdlg.h"
#include "configurator/trandlgs.h"
#include "configurator/tests/cfg_test_support.h"
#include "platform/fileio.h"
#include "platform/spawn.h"
#include "platform/tcp.h"
#include "platform/text.h"
#include "testsupport/env_guard.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

template <typename F>
bool WaitFor(F condition, int seconds = 60) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

uint16_t FreePort() {
  plat::TcpListener l;
  if (l.Open(0, 1) != plat::TcpOpenResult::kOk) return 0;
  const uint16_t port = l.Port();
  l.Close();
  return port;
}

constexpr char kOperatorPassword[] = "Op3r-Secret";
constexpr char kViewerPassword[] = "V1ewer-Secret";

class RemoteSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    ASSERT_NE(port_, 0);
    // Comments, CR LF, odd spacing, a duplicate key, an unknown section and
    // a block of padding that makes the file larger than 20 KB.
    std::string padding;
    for (int i = 0; padding.size() < 20000; ++i) padding += plat::Format("Note %d = padding line %05d\r\n", i, i);
    redure_ = plat::Format(
        "; recorder settings\r\n[Global]\r\nOVIN HVX=1\r\nHVX Version = OVIN HVX V12.01\r\nVideo Channels=4\r\n"
        "[OvinBank]\r\nLast Remote View Lobby Camera=4\r\nLobby Camera 1=1\r\nLobby Camera 1 On=YES\r\n"
        "Lobby Camera 1 On=NO\r\n\r\n[Accounts]\r\nSYSOP Password=%s\r\nGuest Password=%s\r\n"
        "[TCPIP]\r\nPort=%u\r\n[Schedule]\r\nEnabled=0\r\n[OvinFile]\r\nDrives=2\r\nFileExt=.JPG\r\n"
        "[Unknown]\r\n%s",
        kOperatorPassword, kViewerPassword, port_, padding.c_str());
    site_.WriteFile("C/WINNT/REDURE.INI", redure_);
    site_.WriteFile("C/WINNT/TRANDATA.INI", "; receipts\r\n[Receipt]\r\nLine 1 = keep\r\n");
    site_.WriteFile("C/WINNT/OVIN_CONFIG.INI", "[Config]\r\nAdvanced Menu=1\r\n");
    site_.WriteFile("C/BankOVIN_NT/SiteDef.DAT", "[Camera Names]\r\n1=Door\r\n");
    // The storage cleaner of an installation, as a program that ends at once
    // (a missing one would make the recorder clean locally, writing its
    // progress into the settings file while the test compares it).
    site_.WriteExecutable("C/BankOVIN_NT/SpaceSweeper", "#!/bin/sh\nexit 0\n");
    site_.WriteFile("host.ini", "[Serial]\r\nCOM2=" + site_.Path() + "/no-such-tty\r\n[Service]\r\nSystemctl=" +
                                    site_.Path() + "/no-such-systemctl\r\n");
    for (const char* f : {"C/IMG/.keep", "D/IMG/.keep", "E/IMG/.keep", "cache/.keep", "work/.keep"})
      site_.WriteFile(f, "");
    site_.WriteFile("lsan.supp", "leak:libfontconfig.so\n");
    setenv("LSAN_OPTIONS", ("suppressions=" + site_.Host("lsan.supp")).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_CACHE_HOME", site_.Host("cache").c_str(), 1);
    pid_ = plat::StartProgram(OVIN_BANKOVIN_NT_PATH, {"KOTA"}, site_.Host("C/BankOVIN_NT"));
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(WaitFor([&] {
      cfg::LinkClient probe;
      return probe.Connect("127.0.0.1", port_, nullptr);
    })) << "the recorder's link did not open";
    // The configurator runs in a folder of its own.
    ASSERT_EQ(chdir(site_.Host("work").c_str()), 0);
  }
  void TearDown() override {
    StopRecorder();
    unsetenv("LSAN_OPTIONS");
    cfg::SetCommitWriter({});
    cfg::SetFileRefresher({});
  }
  void StopRecorder() {
    if (pid_ > 0 && plat::IsProgramRunning(pid_)) {
      ::kill(pid_, SIGTERM);
      if (!WaitFor([&] { return !plat::IsProgramRunning(pid_); }, 30)) ::kill(pid_, SIGKILL);
    }
    pid_ = -1;
  }
  cfg::CredentialsFn Login(const char* user, const char* password) {
    return [this, user, password](std::string& u, std::string& p) {
      ++asked_;
      u = user;
      p = password;
      return true;
    };
  }
  std::string Recorder(const char* file) const { return site_.ReadFile(file); }
  // Every file below the site holding the text.
  std::vector<std::string> FilesHolding(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(site_.Path())) {
      if (!e.is_regular_file()) continue;
      const std::optional<std::string> bytes = plat::ReadWholeFile(e.path().string());
      if (bytes && bytes->find(text) != std::string::npos) found.push_back(e.path().string());
    }
    return found;
  }

  testsupport::EnvGuard cacheGuard_{"XDG_CACHE_HOME"};
  testsupport::EnvGuard qpaGuard_{"QT_QPA_PLATFORM"};
  testsupport::TempSiteRoot site_;
  std::string redure_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  int asked_ = 0;
};

TEST_F(RemoteSessionTest, AnOperatorsCommitReachesTheRecorderAndChangesNothingElse) {
  cfgtest::RecordingPrompter prompter;
  auto site = std::make_unique<cfg::RemoteSite>("127.0.0.1", port_, Login("SYSOP", kOperatorPassword));
  cfg::Message failure;
  ASSERT_TRUE(site->Open(&failure)) << failure.text;
  cfg::UseRemoteSite(*site);
  const std::string folder = site->Folder();
  EXPECT_EQ(folder.rfind(site_.Host("cache") + "/ovin-config/", 0), 0u) << folder;
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((folder + "/REDURE.INI").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Fetched byte for byte: more than 20 KB.
  ASSERT_GT(redure_.size(), 20000u);
  EXPECT_EQ(plat::ReadWholeFile(folder + "/REDURE.INI").value_or(""), Recorder("C/WINNT/REDURE.INI"));
  EXPECT_EQ(plat::ReadWholeFile(folder + "/SiteDef.DAT").value_or(""), Recorder("C/BankOVIN_NT/SiteDef.DAT"));
  EXPECT_EQ(plat::ReadWholeFile(folder + "/TRANDATA.INI").value_or(""), Recorder("C/WINNT/TRANDATA.INI"));
  EXPECT_EQ(cfg::IniFile(), folder + "/REDURE.INI");
  EXPECT_EQ(cfg::cFileDir(), folder + "/");
  EXPECT_FALSE(cfg::AtLocalSite());

  // Camera 3 on port 7.
  auto sheet = cfg::DisplayCameraProperties();
  ASSERT_EQ(sheet->PageCount(), 4u);
  cfg::Page& p3 = sheet->PageAt(2);
  p3.SetChecked(cfg::kCamEnabled, true);
  p3.SetText(cfg::kCamPort, "7");
  p3.SetText(cfg::kCamName, "Vault");
  // The recorder writes a key of its own after the fetch.
  ASSERT_TRUE(WritePrivateProfileString("Global", "Startup Time", "12:00",
                                        site_.Host("C/WINNT/REDURE.INI").c_str()));
  const std::string recorderNow = Recorder("C/WINNT/REDURE.INI");
  const std::string siteDefNow = Recorder("C/BankOVIN_NT/SiteDef.DAT");
  const cfg::Commit commit = sheet->BuildCommit();
  ASSERT_FALSE(commit.refusal);
  // What the recorder's files must hold: their bytes now with exactly the
  // commit's edits.
  site_.WriteFile("expect/REDURE.INI", recorderNow);
  site_.WriteFile("expect/SiteDef.DAT", siteDefNow);
  std::vector<plat::ProfileEdit> iniEdits, siteDefEdits;
  for (const cfg::Edit& e : commit.edits)
    (e.file == cfg::IniFile() ? iniEdits : siteDefEdits).push_back({e.section, e.key, e.value});
  ASSERT_TRUE(WritePrivateProfileBatch(site_.Host("expect/REDURE.INI"), iniEdits));
  ASSERT_TRUE(WritePrivateProfileBatch(site_.Host("expect/SiteDef.DAT"), siteDefEdits));

  const cfg::Sheet::ApplyOutcome r = sheet->Apply(prompter);
  ASSERT_TRUE(r.written) << (prompter.shown.empty() ? "" : prompter.shown[0].text);
  EXPECT_EQ(Recorder("C/WINNT/REDURE.INI"), site_.ReadFile("expect/REDURE.INI"));
  EXPECT_EQ(Recorder("C/BankOVIN_NT/SiteDef.DAT"), site_.ReadFile("expect/SiteDef.DAT"));
  EXPECT_EQ(GetPrivateProfileString("Global", "Startup Time", "", site_.Host("C/WINNT/REDURE.INI")), "12:00");
  EXPECT_EQ(GetPrivateProfileString("OvinBank", "Lobby Camera 3", "", site_.Host("C/WINNT/REDURE.INI")), "7");
  // The session copy is the recorder's file now.
  EXPECT_EQ(plat::ReadWholeFile(folder + "/REDURE.INI").value_or(""), Recorder("C/WINNT/REDURE.INI"));

  // TRANDATA.INI goes the same way.
  const std::string trandataBefore = Recorder("C/WINNT/TRANDATA.INI");
  const cfg::WriteResult w = cfg::WriteEdits({{folder + "/TRANDATA.INI", "Receipt", "Line 2", "added"}});
  ASSERT_TRUE(w.ok) << w.failure.text;
  EXPECT_EQ(Recorder("C/WINNT/TRANDATA.INI"), "; receipts\r\n[Receipt]\r\nLine 1 = keep\r\nLine 2=added\r\n");
  EXPECT_NE(trandataBefore, Recorder("C/WINNT/TRANDATA.INI"));

  // Opening a dialog fetches its files again.
  ASSERT_TRUE(WritePrivateProfileString("Schedule", "Enabled", "1", site_.Host("C/WINNT/REDURE.INI").c_str()));
  ASSERT_TRUE(cfg::RefreshFiles({cfg::IniFile()}, &failure)) << failure.text;
  EXPECT_TRUE(cfg::DisplaySchedProperties()->PageAt(0).F(cfg::kSchedEnabled).checked);

  EXPECT_EQ(asked_, 1);
  site.reset();  // Exit: Q, and the session folder goes
  EXPECT_FALSE(fs::exists(folder));
  // The password is in no file but the recorder's own settings.
  for (const std::string& f : FilesHolding(kOperatorPassword))
    EXPECT_TRUE(f == site_.Host("C/WINNT/REDURE.INI") || f.find("/expect/") != std::string::npos) << f;
}

TEST_F(RemoteSessionTest, LoginsThatCannotChangeSettings) {
  {
    cfg::RemoteSite site("127.0.0.1", port_, Login("Guest", kViewerPassword));
    cfg::Message failure;
    EXPECT_FALSE(site.Open(&failure));
    EXPECT_EQ(failure.text, "This login cannot change the recorder's settings.");
    EXPECT_TRUE(site.Folder().empty());
  }
  {
    cfg::RemoteSite site("127.0.0.1", port_, Login("SYSOP", "wrong"));
    cfg::Message failure;
    EXPECT_FALSE(site.Open(&failure));
    EXPECT_EQ(failure.text, "No session with the recorder: the recorder refused the login");
  }
  {
    cfg::RemoteSite site("127.0.0.1", port_, [](std::string&, std::string&) { return false; });
    cfg::Message failure;
    EXPECT_FALSE(site.Open(&failure));
  }
  EXPECT_TRUE(FilesHolding("wrong").empty());
  EXPECT_TRUE(fs::is_empty(site_.Host("cache")) || !fs::exists(site_.Host("cache/ovin-config")) ||
              fs::is_empty(site_.Host("cache/ovin-config")));
}

TEST_F(RemoteSessionTest, ARecorderStoppedMidSessionTakesNothingAndLosesNothing) {
  cfgtest::RecordingPrompter prompter;
  cfg::RemoteSite site("127.0.0.1", port_, Login("SYSOP", kOperatorPassword));
  cfg::Message failure;
  ASSERT_TRUE(site.Open(&failure)) << failure.text;
  cfg::UseRemoteSite(site);
  auto sheet = cfg::DisplaySchedProperties();
  sheet->PageAt(0).SetChecked(cfg::kSchedEnabled, true);
  StopRecorder();
  const std::string recorder = Recorder("C/WINNT/REDURE.INI");
  const std::string session = plat::ReadWholeFile(site.IniPath()).value_or("");
  const cfg::Sheet::ApplyOutcome r = sheet->Apply(prompter);
  EXPECT_FALSE(r.written);
  ASSERT_EQ(prompter.shown.size(), 1u);
  EXPECT_EQ(prompter.shown[0].text.rfind("The recorder did not take the changes: ", 0), 0u) << prompter.shown[0].text;
  EXPECT_EQ(prompter.shown[0].caption, "Error");
  EXPECT_EQ(sheet->CancelText(), "Cancel");
  EXPECT_EQ(Recorder("C/WINNT/REDURE.INI"), recorder);
  EXPECT_EQ(plat::ReadWholeFile(site.IniPath()).value_or(""), session);
  // The next attempt asks for the login again.
  EXPECT_FALSE(sheet->Apply(prompter).written);
  EXPECT_EQ(asked_, 2);
}

// The map window, as far as the dialog's writes need one.
class WindowlessMapTool : public cfg::MapTool {
 public:
  bool CreateMapWin(const cfg::MapPicture&, const std::optional<cfg::MapPoint>&) override { return true; }
  std::optional<cfg::MapPoint> CloseMapTool() override { return cfg::MapPoint{10, 10}; }
  std::optional<std::string> GetLocalFileName() override { return choice; }
  std::optional<std::string> choice;
};

TEST_F(RemoteSessionTest, SiteMapAndCameraNamesReachTheRecordersSiteDef) {
  cfgtest::RecordingPrompter prompter;
  cfg::SetPrompter(&prompter);
  cfg::ResetMapPlacement();
  cfg::RemoteSite site("127.0.0.1", port_, Login("SYSOP", kOperatorPassword));
  cfg::Message failure;
  ASSERT_TRUE(site.Open(&failure)) << failure.text;
  cfg::UseRemoteSite(site);
  EXPECT_TRUE(cfg::RemoteSession());
  const std::string trandata = Recorder("C/WINNT/TRANDATA.INI");

  // Update of a camera name is written at once, into the recorder's file.
  auto names = cfg::LobbyNmProc();
  names->PageAt(0).Press(cfg::kNamesNext);
  names->PageAt(0).SetText(cfg::kNamesName, "Vault");
  names->PageAt(0).Press(cfg::kNamesUpdate);
  EXPECT_EQ(Recorder("C/BankOVIN_NT/SiteDef.DAT"), "[Camera Names]\r\n1=Door\r\n2=Vault\r\n");

  // So is a camera's place.
  WindowlessMapTool tool;
  auto map = cfg::SiteMapProc(tool);
  cfg::Page& p = map->PageAt(0);
  p.Press(cfg::kMapNext);
  EXPECT_EQ(p.F(cfg::kMapCameraName).text, "Vault");
  p.Press(cfg::kMapShow);
  p.Press(cfg::kMapPlace);
  ASSERT_TRUE(cfg::MapClick({120, 80}));
  p.Press(cfg::kMapUpdate);
  EXPECT_EQ(Recorder("C/BankOVIN_NT/SiteDef.DAT"),
            "[Camera Names]\r\n1=Door\r\n2=Vault\r\n[Map]\r\n2=120,80\r\n");

  // A browsed picture: its name reaches the recorder, the picture stays here.
  site_.WriteFile("home/Plan.pcx", "picture bytes");
  tool.choice = site_.Host("home/Plan.pcx");
  p.Press(cfg::kMapBrowse);
  ASSERT_TRUE(map->Apply(prompter).written) << (prompter.shown.empty() ? "" : prompter.shown.back().text);
  EXPECT_EQ(Recorder("C/BankOVIN_NT/SiteDef.DAT"),
            "[Camera Names]\r\n1=Door\r\n2=Vault\r\n[Map]\r\n2=120,80\r\nName=Plan.pcx\r\nFile=0\r\n");
  ASSERT_FALSE(prompter.shown.empty());
  EXPECT_EQ(prompter.shown.back().text, cfg::MapNotSentText("Plan.pcx"));
  EXPECT_FALSE(fs::exists(site_.Host("C/BankOVIN_NT/Plan.pcx")));
  // Nothing of it in the local Windows folder; TRANDATA.INI untouched.
  EXPECT_FALSE(fs::exists(site_.Host("C/WINNT/SiteDef.DAT")));
  EXPECT_EQ(Recorder("C/WINNT/TRANDATA.INI"), trandata);
  for (const std::string& f : FilesHolding("2=120,80"))
    EXPECT_TRUE(f == site_.Host("C/BankOVIN_NT/SiteDef.DAT") || f.rfind(site.Folder() + "/", 0) == 0) << f;
  cfg::SetPrompter(nullptr);
  cfg::ResetMapPlacement();
}

TEST_F(RemoteSessionTest, SiteNameCameraNameMapPlaceAndReceiptLineReachTheRecordersFiles) {
  // The recorder keeps its site definitions in a folder of their own.
  ASSERT_TRUE(WritePrivateProfileString("OvinFile", "Site Definitions Path", "C:\\Sites\\",
                                        site_.Host("C/WINNT/REDURE.INI").c_str()));
  site_.WriteFile("C/Sites/SiteDef.DAT", "; site\r\n[Camera Names]\r\n1 = Door\r\n[Map]\r\nName=branch.pcx\r\n"
                                         "1=5,5\r\n[Cameras Enabled]\r\nInitilized=1\r\n");
  const std::string otherSiteDef = Recorder("C/BankOVIN_NT/SiteDef.DAT");
  cfgtest::RecordingPrompter prompter;
  cfg::SetPrompter(&prompter);
  struct PrompterGuard {
    ~PrompterGuard() { cfg::SetPrompter(nullptr); }
  } prompterGuard;
  auto site = std::make_unique<cfg::RemoteSite>("127.0.0.1", port_, Login("SYSOP", kOperatorPassword));
  cfg::Message failure;
  ASSERT_TRUE(site->Open(&failure)) << failure.text;
  cfg::UseRemoteSite(*site);
  const std::string folder = site->Folder();
  // Every write the dialogs make, on its way to the session's writer.
  std::vector<cfg::Edit> written;
  cfg::SetCommitWriter([&](const std::vector<cfg::Edit>& edits) {
    written.insert(written.end(), edits.begin(), edits.end());
    return site->Commit(edits);
  });
  // One step: the recorder's file must end as it was just before, with
  // exactly the step's edits applied.
  auto step = [&](const char* recorderFile, const std::string& sessionFile, const std::function<void()>& action) {
    const std::string before = Recorder(recorderFile);
    const size_t first = written.size();
    action();
    ASSERT_GT(written.size(), first) << recorderFile << ": nothing written";
    std::vector<plat::ProfileEdit> edits;
    for (size_t i = first; i < written.size(); ++i) {
      EXPECT_EQ(written[i].file, sessionFile) << written[i].section << " " << written[i].key;
      edits.push_back({written[i].section, written[i].key, written[i].value});
    }
    site_.WriteFile("expect/file", before);
    ASSERT_TRUE(WritePrivateProfileBatch(site_.Host("expect/file"), edits));
    EXPECT_EQ(Recorder(recorderFile), site_.ReadFile("expect/file")) << recorderFile;
    EXPECT_EQ(plat::ReadWholeFile(sessionFile).value_or(""), Recorder(recorderFile)) << sessionFile;
  };

  // The site name.
  step("C/WINNT/REDURE.INI", folder + "/REDURE.INI", [&] {
    auto d = cfg::SiteIDProc(!cfg::AtLocalSite());
    EXPECT_EQ(d->Caption(), "Identification of Remote Site");
    d->PageAt(0).SetText(cfg::kSiteName, "Harbour Branch");
    ASSERT_TRUE(d->Apply(prompter).written);
  });
  EXPECT_EQ(GetPrivateProfileString("OvinBank", "Bank Name", "", site_.Host("C/WINNT/REDURE.INI")), "Harbour Branch");
  // A camera name, by Update.
  step("C/Sites/SiteDef.DAT", folder + "/SiteDef.DAT", [&] {
    auto d = cfg::LobbyNmProc();
    cfg::Page& p = d->PageAt(0);
    EXPECT_EQ(p.F(cfg::kNamesName).text, "Door");
    p.Press(cfg::kNamesNext);
    p.SetText(cfg::kNamesName, "Lobby West");
    p.Press(cfg::kNamesUpdate);
  });
  EXPECT_EQ(GetPrivateProfileString("Camera Names", "2", "", site_.Host("C/Sites/SiteDef.DAT")), "Lobby West");
  // A camera's place on the map, by a click and Update.
  cfg::ResetMapPlacement();
  step("C/Sites/SiteDef.DAT", folder + "/SiteDef.DAT", [&] {
    WindowlessMapTool tool;
    auto d = cfg::SiteMapProc(tool);
    cfg::Page& p = d->PageAt(0);
    p.Press(cfg::kMapShow);
    p.Press(cfg::kMapPlace);
    ASSERT_TRUE(cfg::MapClick({40, 60}));
    p.Press(cfg::kMapUpdate);
  });
  cfg::ResetMapPlacement();
  EXPECT_EQ(GetPrivateProfileString("Map", "1", "", site_.Host("C/Sites/SiteDef.DAT")), "40,60");
  // A receipt line, by Update: the session's copy of the Windows directory's
  // TRANDATA.INI, never a file of this computer's C:\WINNT.
  EXPECT_EQ(cfg::TranDataFile(), folder + "/TRANDATA.INI");
  step("C/WINNT/TRANDATA.INI", folder + "/TRANDATA.INI", [&] {
    auto d = cfg::ATMPrintProc();
    cfg::Page& p = d->PageAt(0);
    p.Press(cfg::kAtmPrintLineUp);
    p.SetChecked(cfg::kAtmPrintDisplay, true);
    p.SetChecked(cfg::kAtmPrintOnLine2, true);
    p.Press(cfg::kAtmPrintUpdate);
  });
  EXPECT_EQ(Recorder("C/WINNT/TRANDATA.INI"),
            "; receipts\r\n[Receipt]\r\nLine 1 = keep\r\n[Line 2]\r\nDisplay=1\r\nY=17\r\nX=3\r\n");
  EXPECT_TRUE(prompter.shown.empty()) << prompter.shown[0].text;
  // The folder of the default path was not the one served.
  EXPECT_EQ(Recorder("C/BankOVIN_NT/SiteDef.DAT"), otherSiteDef);
  for (const cfg::Edit& e : written) EXPECT_EQ(e.file.rfind(folder + "/", 0), 0u) << e.file;
}

}  // namespace
