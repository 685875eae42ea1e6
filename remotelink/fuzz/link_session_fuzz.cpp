// A session of arbitrary requests on one link connection.
//
// Input: one byte choosing the login the connection starts with (none,
// viewer, operator, factory), then requests, each a length byte (length - 1)
// followed by its bytes (NULs and all). The requests run in order as a
// carrier would run them, until one ends the connection.
//
// Checked on every request: no reply is longer than 256 bytes; every call
// into the engine that a level guards is made only at that level; every file
// the link opens or searches lies in an image folder or is one of the files
// it serves by name (and never the account file); nothing outside the site
// root changes; nothing reaches the machine's power or clock.
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture/imagecontrol.h"
#include "imagestore/ovinfile.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/power.h"
#include "platform/profile.h"
#include "remotelink/banklink.h"
#include "runtime/syssentinel_testing.h"
#include "runtime/userinfo.h"
#include "testsupport/site_root.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "link session invariant broken: %s\n", what.c_str());
  std::abort();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Canonical(const std::string& p) {
  std::error_code ec;
  const fs::path c = fs::weakly_canonical(p, ec);
  return ec ? std::string() : c.string();
}

bool Below(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

struct Env {
  testsupport::TempSiteRoot site;
  std::string outside;
  std::string outsideBytes;
  std::string ini, trandata, siteDef, accounts;
  plat::FakePower power;
  plat::FakeClockControl clock;
  std::vector<std::string> imageRoots;  // real paths
  _ConnInfo* conn = nullptr;
  uint16_t levelBefore = 0;

  void Write(const std::string& rel, const std::string& bytes) { site.WriteFile(rel, bytes); }

  Env() {
    setenv("TZ", "UTC0", 1);
    tzset();
    outside = site.Path() + "-outside";
    fs::create_directories(outside + "/dir");
    outsideBytes = "outside secret";
    plat::WriteFileAtomic(outside + "/secret.JPG", outsideBytes);
    plat::WriteFileAtomic(outside + "/dir/W08103007.PCX", outsideBytes);
    for (const char* d : {"C/IMG", "D/IMG", "E/IMG", "F/IMG", "C/BANKOVIN_NT"})
      fs::create_directories(site.Host(d));
    plat::SetCurrentDirectory("C:\\BANKOVIN_NT");
    WritePrivateProfileString("OvinFile", "Drives", "3", "REDURE.INI");
    WritePrivateProfileString("Accounts", "SYSOP Password", "a", "REDURE.INI");
    WritePrivateProfileString("Accounts", "FACTORY Password", "b", "REDURE.INI");
    WritePrivateProfileString("Accounts", "OVINDNS Password", "", "REDURE.INI");
    WritePrivateProfileString("Accounts", "Guest Password", "c", "REDURE.INI");
    WritePrivateProfileString("DNS", "Password", "d", "REDURE.INI");
    LoadOvinFileSettings();
    Write("D/IMG/T050304.DTF", std::string(600, 'i'));
    Write("D/IMG/T050304/I000000.PCX", std::string(300, 'p'));
    Write("D/IMG/L050304/W08103007.PCX", "flat");
    Write("D/IMG/L050304/08/W103007.PCX", std::string(700, 'l'));
    Write("E/IMG/T050404.DTF", "four");
    Write("D/IMG/x.ACC", "acc");
    Write("D/IMG/USERINFO.DAT", "copy");
    Write("C/WINNT/TRANDATA.INI", "[R]\r\n");
    Write("C/BANKOVIN_NT/SiteDef.DAT", "[Camera Names]\r\n");
    Write("C/BANKOVIN_NT/ACTIVITY.DAT", "act");
    fs::create_symlink(outside + "/secret.JPG", site.Host("D/IMG/T050304/I000001.JPG"));
    fs::create_symlink(outside + "/dir", site.Host("D/IMG/L050404"));
    mkfifo(site.Host("D/IMG/T050304/I000002.JPG").c_str(), 0600);
    {
      std::string user = "SYSOP";
      CanAttach("Default", user, "a");  // the account file
    }
    ini = ReadAll(site.Host("C/WINNT/REDURE.INI"));
    trandata = ReadAll(site.Host("C/WINNT/TRANDATA.INI"));
    siteDef = ReadAll(site.Host("C/BANKOVIN_NT/SiteDef.DAT"));
    accounts = ReadAll(site.Host("C/BANKOVIN_NT/USERINFO.DAT"));
    for (const char* d : {"D/IMG", "E/IMG", "F/IMG"}) imageRoots.push_back(Canonical(site.Host(d)));
    plat::SetPowerForTesting(&power);
    // A restart that a login may ask for (D at level 2) is recorded, not
    // carried out: it would reach the power or the service manager. That
    // only level 2 asks for it is checked with the other calls.
    SysSentinelForTesting sentinel;
    sentinel.RestartPC = [](HWND, int) {};
    SetSysSentinelForTesting(sentinel);
    plat::SetClockControlForTesting(&clock);
    plat::SetTestClock(1083579330000);
    SetLiveWaitForTesting(0);
    SetTermWaitForTesting(0);
    SetLinkObserverForTesting([this](const std::string& call) { Check(call); });
  }

  bool InImageFolder(const std::string& real) const {
    for (const std::string& r : imageRoots)
      if (Below(real, r)) return true;
    return false;
  }

  std::string Named(const char* rel) const { return Canonical(site.Host(rel)); }

  void Check(const std::string& call) {
    // Accounts are added and deleted by the operator and the factory login
    // (each up to its own level), as every other operator command.
    static const char* const kOperator[] = {"ResetMux", "RestartPC", "RemoteVideoCmd", "SetClock",
                                            "SetNetCfgStr", "SetDateTimeParamStr",
                                            "SetTimeZoneParamStr", "Upload ", "AddUser",
                                            "DeleteUser"};
    for (const char* op : kOperator)
      if (call.rfind(op, 0) == 0 && levelBefore < kAccessOperator) Fail(call + " below level 2");
    if (call.rfind("Open ", 0) == 0 || call.rfind("Upload ", 0) == 0) {
      const bool upload = call[0] == 'U';
      const std::string real = Canonical(call.substr(call.find(' ') + 1));
      if (real.empty()) Fail("unresolvable " + call);
      if (fs::path(real).filename().string().rfind("USERINFO.", 0) == 0) Fail(call);
      const std::string ini = Named("C/WINNT/REDURE.INI");
      if (real == ini && levelBefore < kAccessOperator) Fail(call + " below level 2");
      const bool config = real == ini || real == Named("C/WINNT/TRANDATA.INI") ||
                          real == Named("C/BANKOVIN_NT/SiteDef.DAT");
      if (upload) {
        if (!config) Fail(call);
        return;
      }
      const std::string cwd = Named("C/BANKOVIN_NT");
      const std::string name = fs::path(real).filename().string();
      const bool own = fs::path(real).parent_path().string() == cwd &&
                       (name == "ACTIVITY.DAT" || name == "ACTIVITYXP.DAT" ||
                        name == LinkListingFile(conn) || name == LinkTimesFile(conn) ||
                        "C:" + name == conn->ReqImg->LocalFilename);
      if (!config && !own && !InImageFolder(real)) Fail(call);
      return;
    }
    if (call.rfind("Search ", 0) == 0) {
      // The folder is what comes before the last separator of the pattern.
      const std::string pattern = call.substr(7);
      const std::string folder = Canonical(plat::ToHostPath(pattern.substr(0, pattern.find_last_of("\\/"))));
      bool inside = false;
      for (const std::string& r : imageRoots) inside = inside || folder == r || Below(folder, r);
      if (!inside) Fail(call);
    }
  }

  // The files a session may change get their first content back.
  void Reset() {
    const std::pair<const char*, const std::string*> files[] = {
        {"C/WINNT/REDURE.INI", &ini},
        {"C/WINNT/TRANDATA.INI", &trandata},
        {"C/BANKOVIN_NT/SiteDef.DAT", &siteDef},
        {"C/BANKOVIN_NT/USERINFO.DAT", &accounts}};
    for (const auto& [rel, content] : files)
      if (ReadAll(site.Host(rel)) != *content) site.WriteFile(rel, *content);
  }

  void CheckOutside() {
    if (ReadAll(outside + "/secret.JPG") != outsideBytes) Fail("a file outside changed");
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(outside)) {
      (void)e;
      ++n;
    }
    if (n != 3) Fail("a file appeared outside");
    if (!power.Calls().empty()) Fail("the power was asked");
    for (const std::string& c : clock.Calls())
      if (c.rfind("set-time", 0) != 0) Fail("the clock was asked: " + c);
  }
};

Env& E() {
  static Env* env = new Env;
  return *env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Env& env = E();
  if (size == 0) return 0;
  env.Reset();
  static const uint16_t kLevels[] = {0, 1, 2, 4};
  static const char* const kUsers[] = {"", "Guest", "SYSOP", "FACTORY"};
  char in[kLinkInBufSize];
  char out[kLinkOutBufSize];
  _ConnInfo* c = RxLinkInit();
  if (!c) return 0;
  env.conn = c;
  c->pInBuf = in;
  c->pOutBuf = out;
  c->wUserLevel = kLevels[data[0] & 3];
  c->AtchUserID = kUsers[data[0] & 3];
  size_t at = 1;
  while (at < size) {
    const size_t len = std::min<size_t>(static_cast<size_t>(data[at]) + 1, size - at - 1);
    ++at;
    std::memcpy(in, data + at, len);
    in[len] = '\0';
    at += len;
    c->InBufLen = static_cast<uint32_t>(len);
    env.levelBefore = c->wUserLevel;
    const bool goOn = RxLinkCmd(c, nullptr);
    if (c->OutBufLen > kLinkOutBufSize) Fail("a reply longer than 256 bytes");
    if (c->wUserLevel != 0 && c->wUserLevel != 1 && c->wUserLevel != 2 && c->wUserLevel != 4)
      Fail("a level that does not exist");
    if (!goOn) break;
  }
  RxLinkTerm(c);
  env.conn = nullptr;
  env.CheckOutside();
  return 0;
}
