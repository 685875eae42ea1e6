// The disk-usage log: per day of the year, the lowest free space of the
// image drive seen that day.
//
// Not built yet. Until it is, LogDiskUsage records nothing.
#pragma once

// Today's entry of the lowest free space, written every 9000 pictures.
void LogDiskUsage();

// The program version record: each program file's version into
// "OvinFileList.INI", logged when it changed. Not built yet: records nothing.
void CaptureVersionInfo();
