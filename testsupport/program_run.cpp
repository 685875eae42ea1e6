/*
 * Prepares site folders, settings files and environment for programs run as children, and counts
 * the pictures they leave. The site must outlive those children, since the settings and sanitizer
 * options name paths inside it.
 */
#include "testsupport/program_run.h"

#include <cstdlib>
#include <filesystem>

#include "testsupport/qt_leaks.h"

namespace testsupport {

void WriteHostIni(const TempSiteRoot& site, std::string_view com2, std::string_view systemctl) {
  site.WriteFile("host.ini", "[Serial]\r\nCOM2=" + std::string(com2) + "\r\n[Service]\r\nSystemctl=" +
                                 std::string(systemctl) + "\r\n");
}

void WriteNoDevicesHostIni(const TempSiteRoot& site) {
  WriteHostIni(site, site.Host("no-such-tty"), site.Host("no-such-systemctl"));
}

void WriteRecorderRunSite(const TempSiteRoot& site, std::string_view moreOvinFile) {
  // OvinFile comes last so that the caller's text, appended unchanged, falls into that section;
  // each added key needs its own line end.
  site.WriteFile("C/WINNT/REDURE.INI",
                 "[Global]\r\nOVIN HVX=1\r\nVideo Channels=32\r\n"
                 "[OvinBank]\r\nLobby Camera 1=1\r\nLobby Camera 1 On=YES\r\n"
                 "Lobby Camera 2=17\r\nLobby Camera 2 On=YES\r\n"
                 "[Schedule]\r\nEnabled=0\r\n"
                 "[OvinFile]\r\nDrives=2\r\nFileExt=.JPG\r\n" +
                     std::string(moreOvinFile));
  WriteNoDevicesHostIni(site);
  for (const char* d : {"C/BankOVIN_NT", "C/IMG", "D/IMG", "E/IMG"})
    site.WriteFile(std::string(d) + "/.keep", "");
}

int RecordedPictures(const TempSiteRoot& site) {
  int n = 0;
  // The iterator throws on a missing folder, so both must exist before the count. The extension
  // match is case-sensitive: a.JPG counts, a.jpg does not.
  for (const char* drive : {"D/IMG", "E/IMG"})
    for (const auto& e : std::filesystem::recursive_directory_iterator(site.Host(drive)))
      if (e.path().extension() == ".JPG") ++n;
  return n;
}

std::string QtChildLeakOptions(const TempSiteRoot& site) {
  site.WriteFile("lsan.supp", kQtLeakSuppressions);
  return "suppressions=" + site.Host("lsan.supp");
}

void SetQtChildEnvironment(const TempSiteRoot& site) {
  // setenv copies the text, so the temporary string may end with this statement.
  setenv("LSAN_OPTIONS", QtChildLeakOptions(site).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace testsupport
