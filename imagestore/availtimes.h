// The availability files of the lobby and event day folders: the map
// "TimeStamp.IDT" (one bit per camera for every minute of the day) and the
// minute lists "HHMI.IDT" (one entry per stored picture), which let the
// remote viewer find pictures by time without listing folders. The formats
// are in storeformats.h.
//
// The lobby map of the current day is kept in memory from the load at engine
// start to the save at engine stop and written to its file whenever a
// picture's minute differs from that of the last save; the event map is read
// and written at every alarm picture. Maps are written in place at offset 0
// and made only when missing, never replaced or truncated: a crash leaves the
// old map or a map with more bits, and the day folder's age, which retention
// reads, is not touched by a rewrite. File errors here are silent: a bit or
// entry that cannot be written is lost.
#pragma once

#include <string_view>

#include "imagestore/storeformats.h"

// Codes of UpdateAvailTimes besides a camera number 1..32.
inline constexpr int kAvailLoad = -1;  // engine start: read today's lobby map
inline constexpr int kAvailSave = -2;  // engine stop: write it to its day's file

// code -1 loads today's lobby map (reading the image-store settings first),
// -2 saves the map to the file of the day it belongs to, 1..32 records a
// stored lobby picture of that camera at `stamp` (the stamp GetImFileName
// returned with the name); with a name, the picture is also entered in the
// minute list. Other codes do nothing. Image-control thread, or the engine's
// start and stop path while that thread is not running.
void UpdateAvailTimes(int code, std::string_view name = {}, const _image_time_stamp& stamp = {});

// Records a stored alarm picture of camera 1..32 in the event map of the
// stamp's day and, with a name, in its minute list. Image-control thread.
void UpdateAvailEventTimes(int camera, std::string_view name, const _image_time_stamp& stamp);

// The minute list of the current minute is held open between pictures (one
// for lobby, one for event pictures) and let go when the minute changes, at
// the map's load and save, and by CloseMinuteLists. A list that was removed
// or replaced meanwhile (its day deleted), or written by another program, is
// opened again by its name; the kernel reports such changes (a watch of the
// open list), and where it cannot, the list is looked at before each entry.
void CloseMinuteLists();

// The lobby map held in memory (for tests and the status dialogs).
_AVAIL_TIMES CurrentLobbyAvailTimes();
