// Sites and environments for the tests that run the system's programs as
// child processes (the windowed recorder, the service, the watchdog, the
// restart agent).
#pragma once

#include <string>
#include <string_view>

#include "testsupport/site_root.h"

namespace testsupport {

// Writes host.ini: the serial port COM2 (the primary multiplexer) and the
// service manager's command.
void WriteHostIni(const TempSiteRoot& site, std::string_view com2, std::string_view systemctl);
// host.ini with neither: COM2 names a device that does not exist, and so
// does the service manager's command.
void WriteNoDevicesHostIni(const TempSiteRoot& site);

// A site for the recorder run for real on the driver stand-in (windowed or
// as the service): 32 channels, lobby cameras 1 and 17 on, no schedule,
// pictures as .JPG files on the two drives D: and E:, with `moreOvinFile`
// added to the [OvinFile] section of REDURE.INI; the program folder
// C:\BankOVIN_NT, C:\IMG; no multiplexer and no service manager
// (WriteNoDevicesHostIni).
void WriteRecorderRunSite(const TempSiteRoot& site, std::string_view moreOvinFile = {});
// The pictures recorded so far on D: and E:.
int RecordedPictures(const TempSiteRoot& site);

// LeakSanitizer's options for a Qt program started as a child, which has no
// leak hook of a test program: writes the suppressions of qt_leaks.h to
// lsan.supp in the site and returns "suppressions=<its path>".
std::string QtChildLeakOptions(const TempSiteRoot& site);
// Sets LSAN_OPTIONS to QtChildLeakOptions and QT_QPA_PLATFORM to offscreen
// in this process's environment, for the children it starts.
void SetQtChildEnvironment(const TempSiteRoot& site);

}  // namespace testsupport
