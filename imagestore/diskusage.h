// The disk-usage log: per day of the year, the lowest free space of the
// image drive seen that day.
//
// Not built yet. Until it is, LogDiskUsage records nothing.
#pragma once

// Today's entry of the lowest free space, written every 9000 pictures.
void LogDiskUsage();
