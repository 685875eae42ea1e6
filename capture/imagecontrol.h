// The picture request list and the image-control thread.
//
// Every stored picture is asked for through one list of 64 entries: a
// request names a port, a picture type and the numbers that go with it, and
// is served when the next kept frame of that port arrives. The image-control
// thread `ImageControl` takes each frame the frame callback hands off, swaps
// and analyses the camera's buffers, serves the port's requests in slot order
// (`bGetImage`), reports each outcome (`HadGoodImage`, `HadBadImage`), drops
// the remote requests whose requester gave up and steps the spot-monitor
// outputs.
//
// Picture types, with the pending bit of the newest frame that each one
// takes (a kept frame sets all four; serving a type clears its bit, so a
// type is stored at most once per frame and port):
//   1 transaction       0x40  teller picture with its index record
//   2 lobby recording   0x10  permanent (count -1), one per enabled camera
//   3 remote live       0x20  the connection's picture file; record signalled
//   4 lobby outside the schedule: a type 2 request served while the
//                       schedule is off (never posted)
//   5 alarm picture     0x80  releases the alarm scan
//
// Threads and locks: ReqPicture runs on the requesters' threads; everything
// else on the image-control thread. `csImageList` guards the list, is held
// for single list operations only and never together with another lock, and
// lives as long as the process (requesters that outlive the engine still find
// it). A requester's record `_PictInfo` is shared with the list: the entry
// and the served copy hold it, so it lives until both its requester and the
// list have let go; its status bits are atomic, and every request that
// carries a record ends with exactly one signal of its event (served, failed,
// given up or dropped at stop).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "common/types.h"
#include "platform/sync.h"

constexpr int kImageListSize = 64;

// Picture request types.
constexpr uint8_t kPictTransaction = 1;
constexpr uint8_t kPictLobby = 2;
constexpr uint8_t kPictRemote = 3;
constexpr uint8_t kPictLobbyNight = 4;
constexpr uint8_t kPictAlarm = 5;

// Bits of `_PictInfo::ImageStatus`.
constexpr uint16_t PICT_READY = 0x01;      // the picture is in the file
constexpr uint16_t PICT_CANCELLED = 0x10;  // the requester has given up

// Values of `VideoErrorCode`.
constexpr int32_t kVideoErrNoPicture = 1;
constexpr int32_t kVideoErrStorage = 2;
constexpr int32_t kVideoErrNaming = 3;
constexpr int32_t kVideoErrWrite = 4;


// A requester's picture record (a remote link connection). The requester
// fills the texts and the file name, resets the event and the status before
// it posts, waits for the event and sets PICT_CANCELLED when it stops
// waiting. The image-control thread only sets and clears the two status bits
// and signals the event.
struct _PictInfo {
  std::string LocalFilename;  // the connection's picture file, at most 79 characters
  plat::Event eSigRdy{true, false};  // manual reset; set once per request
  std::atomic<uint16_t> ImageStatus{0};
  std::string szTeller;    // the requester's texts, at most 9 characters each;
  std::string szBranch;    // not used here
  std::string szSequence;
  std::string szAccount;
  // Signals given to this record since it was made: with one request at a
  // time on a record, the requester can check that each ended exactly once.
  std::atomic<uint32_t> Signals{0};
};

// One entry of the request list.
struct ImageAction {
  bool Used = false;
  int32_t iChannel = 0;  // port 1..32 whose frames serve the request
  uint8_t cType = 0;     // request type 1..5
  uint32_t lBranch = 0;
  uint32_t lTeller = 0;  // camera number for types 2 and 5
  uint32_t lSequence = 0;  // the requester's user number for type 3
  uint32_t lAccount = 0;
  std::shared_ptr<_PictInfo> pInfo;  // the requester's record, or none
  int32_t iCount = 0;    // pictures still wanted; 0 or less: permanent
};

// The request list and its lock.
extern std::mutex csImageList;
extern std::array<ImageAction, kImageListSize> ImageList;

// The failure of the picture just served (kVideoErr...).
extern std::atomic<int32_t> VideoErrorCode;

// Posts a request: false when the port carries no enabled camera (ports
// outside 1..32 are off), when all 64 entries are in use, or while the
// engine stops (`ShutDownInProcess`). The caller logs its own loss message.
bool ReqPicture(int port, int type, uint32_t branch, uint32_t teller, uint32_t sequence,
                uint32_t account, std::shared_ptr<_PictInfo> info, int count);

// Engine start: reads the spot-monitor scan set, clears the list and starts
// the image-control thread (which then waits for `SyncStart`).
void InitImageCapture(HWND window);
// Engine stop: stops the thread (2 s grace, then joined) and ends every
// request still in the list that carries a record (signalled, not ready).
void CloseImageCapture();
// The list lock lives as long as the process: nothing to delete.
void CloseCriticalSection();

// The thread's body; `self` is its worker (a stop request ends every wait).
void ImageControl(HWND window, plat::Worker& self);

// Serves one request from the newest frame of the port's camera: true when
// served (stored, or nothing to store in this frame), false for a failed
// picture (VideoErrorCode tells why). Image-control thread only.
bool bGetImage(int type, uint32_t branch, uint32_t teller, uint32_t sequence, uint32_t account,
               int port);

// Writes the bytes as the file `path` (Windows form), replacing a file of
// that name; true only when every byte was written. A failed write leaves no
// partial file.
//
// `type` is the picture's. Lobby and event pictures, many a second, are
// made without a name and linked under theirs once whole, and a folder of
// theirs found gone (removed behind the store) is made again and the write
// tried once more. Other files go under a temporary name first, which a
// start-up repair can still find after a crash.
bool savefile(std::span<const uint8_t> bytes, const std::string& path,
              int type = kPictTransaction);

// The outcome of a served request: status counts, the indicator lamp, the
// requester's record, video problem reports and the alarm scan's release.
void HadGoodImage(int port, uint32_t teller, int type, HWND window,
                  const std::shared_ptr<_PictInfo>& info);
void HadBadImage(int port, uint32_t teller, int type, HWND window,
                 const std::shared_ptr<_PictInfo>& info);

// Takes the next request of the port at or after `slot`: copies it into
// `entry`, counts it down (freeing it when its count runs out) and sets `slot`
// to its place. False when there is none.
bool GetEventForCamera(int port, ImageAction& entry, int& slot);

// Drops the requests whose requester gave up, signalling their records.
void CheckCancelations();

// Requests in the list now.
int ImageListUsed();

// Progress of the image-control thread, for tests and diagnostics: loop
// passes (a frame or a wait that timed out) and frames handled.
uint64_t ImageControlPasses();
uint64_t ImageControlFrames();

// What the image-control thread did, seen from outside (tests): each served
// request's outcome, and each indicator lamp command ("LE" or "LD" with the
// port) as it is handed to the multiplexer. Called on the image-control
// thread; set while the thread is not running. Empty members see nothing.
struct ImageControlObserver {
  std::function<void(int port, int type, bool good)> outcome;
  std::function<void(const char* command, int port)> lamp;
};
void SetImageControlObserverForTesting(ImageControlObserver observer);
