// The disk-usage log and the program version record.
//
// "OVIN_Disk_Usage.INI" (the Windows folder), [Image Drive Usage]: per day of
// the year d (0 for 1 January), "%03d Date" = MMDDYYYY and "%03d Min" = the
// lowest free space in MB of the day's image drive seen that day ("-1" for a
// failed measurement, which any later one replaces). A day of a new year
// overwrites the pair of last year's.
//
// [Version] of the main INI file: for each program file listed in
// "OvinFileList.INI" ([General] "Number of Apps", [Files] "File%d"), its
// name ("BankOVIN_NT.EXE") = its version, "%d.%02d.%02d" of the first,
// second and fourth number ("%d.%02d" when the fourth is 0), followed by
// " Test Build" when the third is 100 or " Debug Build" when it is 200.
// Every program of the system carries its version as a marker in its file
// (common/versionmark); a file without one keeps its key as it was.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Today's entry of the lowest free space, written every 9001 named pictures.
void LogDiskUsage();

// The version record, at every start of both hosts.
void CaptureVersionInfo();

// The four numbers of the version marker in the program file named in
// Windows form (a name ending in ".EXE" is found without it); false when the
// file cannot be read or holds no marker.
bool GetAppVersion(std::string_view winPath, std::array<uint16_t, 4>& version);

// The version text of four numbers, as the record writes it (without the
// line end the record once carried after a build kind).
std::string VersionText(const std::array<uint16_t, 4>& version);

// The day of the year (0 for 1 January) of a date; -1 for no valid date.
int DayOfYear(int year, int month, int day);
