// The lobby cameras, their scan thread and the weekly recording schedule.
//
// The lobby table maps camera numbers to ports ([OvinBank] "Lobby Camera %d")
// and marks the cameras with lobby recording on ("Lobby Camera %d On" = YES).
// The scan thread `LobbyCamScan` waits for the start barrier, posts one
// permanent lobby request (type 2) per camera that is on, and then ticks once
// a second: the alarm picture scan and the status monitor's one-second work.
// The schedule of [Schedule] decides per hour of the week whether a lobby
// request is served as a lobby picture or only on motion (type 4).
//
// Locks: the lobby table has one lock, held only to read or fill it; the table
// itself is never freed, so LobCam stays safe on the image-control and link
// threads after the close (it then answers 0).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/types.h"
#include "platform/sync.h"

constexpr int kLobbyCameras = 32;
// How long the close waits for the scan thread.
constexpr uint32_t kLobbyScanGraceMs = 1000;

// One lobby camera. Only Port is used; the others are read as they always
// were.
struct LobbyCameraDef {
  int32_t Timer = 0;       // "Lobby Camera %d Initial Time Offset", default n + 1
  int32_t DelayDay = 120;  // "Lobby Camera %d Period Day"
  int32_t DelayNight = 120;  // "Lobby Camera %d Period Night"
  int32_t Port = 0;        // "Lobby Camera %d", default n
};

// Bit n - 1: lobby recording of camera n is on. Written by InitLobbyCameras.
extern std::atomic<uint32_t> CameraEbl;
// Bit p - 1: the pictures of port p are good. All clear at process start;
// changed only through VideoStatusChanged.
extern std::atomic<uint32_t> VideoStatus;

// Engine start: reads the lobby table, fills the camera group of the engine
// hooks (runtime/enginehooks.h) and starts the scan thread. False when the
// thread could not be started (logged).
bool InitLobbyCameras(HWND window);
// Engine stop: stops the scan thread (waking it from any wait), waits up to
// kLobbyScanGraceMs for it and joins it; then the camera hooks are cleared
// and the table is marked gone. True
// when the thread had ended within the grace period (or never ran).
bool CloseLobbyCameras();

// The scan thread's body.
void LobbyCamScan(HWND window, plat::Worker& self);

// The port of camera 1..32; 0 for another number or while the table is gone.
int LobCam(int camera);
// The lowest camera number whose lobby entry names the port; 0 if none.
int PortToCamNbr(int port);
// A copy of camera n's entry (a cleared one outside 1..32 or without a table).
LobbyCameraDef GetLobbyCamera(int camera);

// Lobby recording is on at this hour of the week: always with [Schedule]
// "Enabled" 0, else when the key of the weekday and hour ("MON9" for Monday
// 09:00 to 09:59) is non-zero. Local time of the system clock.
bool SchedOnTime();
// The [Schedule] key of a weekday (0 = Sunday) and hour: "%s%d" with SUN,
// MON, TUE, WED, THU, FRI, SAT and the hour without a leading zero.
std::string SchedKey(int dayOfWeek, int hour);

// Sets or clears the good bit of the port (held to 1..32); true when it
// changed.
bool VideoStatusChanged(int port, bool good);
