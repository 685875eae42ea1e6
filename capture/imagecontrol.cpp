#include "capture/imagecontrol.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "capture/alarms.h"
#include "capture/hc_video.h"
#include "capture/imageview.h"
#include "capture/lightlevel.h"
#include "capture/lobbycamera.h"
#include "capture/s617app.h"
#include "common/hostflags.h"
#include "common/mainini.h"
#include "imagestore/availtimes.h"
#include "imagestore/ovinfile.h"
#include "imagestore/diskcheck.h"
#include "platform/bulkfile.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/recordfile.h"
#include "platform/text.h"
#include "platform/threadprio.h"
#include "runtime/debugview.h"
#include "runtime/enginehooks.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"
#include "runtime/syssentinel.h"

std::mutex csImageList;
std::array<ImageAction, kImageListSize> ImageList;
std::atomic<int32_t> VideoErrorCode{0};

namespace {

constexpr int kTraceKind = 2;  // "To Debug:"
constexpr uint32_t kFrameWaitMs = 2000;
constexpr auto kCloseGrace = std::chrono::milliseconds(2000);
constexpr uint32_t kLampIntervalMs = 1000;
// The account number goes into the index record in place of the camera
// number with this bank protocol.
constexpr int kAccountProtocol = 6;

// The image-control state. The thread's worker, the flag and the counters
// are shared with the engine's start and stop; everything else is written by
// InitImageCapture before the thread starts and then used by the thread only.
struct ImageControlState {
  plat::Worker hImageControl;
  std::atomic<bool> KeepImageControlActive{false};
  HWND window = nullptr;
  uint32_t ScanCameraEbl = 0;                      // bit n - 1: port n in the spot scan
  std::array<uint32_t, kMaxCameras> LastLedUpdate{};  // per camera number 1..32
  bool bTwoVideoCards = false;
  uint32_t dwLastTick = 0;
  int lastVideoOut = 0;    // spot cycle of the first board, port index 0..15
  uint32_t dwLastTick2 = 0;
  int lastVideoOut2 = 16;  // second board, 16..31
  std::atomic<uint64_t> passes{0};
  std::atomic<uint64_t> frames{0};
  uint64_t handOffTaken = 0;  // the last hand-off served (this thread only)
  ImageControlObserver observer;
};

ImageControlState& S() {
  static ImageControlState state;
  return state;
}

bool ReportVideoFailures() {
  return GetPrivateProfileInt("Alarms", "Report Video Failures", 0, kIni) != 0;
}

// Ends a request of a record: sets or clears the ready bit and signals.
void SignalRecord(_PictInfo& info, bool ready) {
  if (ready)
    info.ImageStatus.fetch_or(PICT_READY);
  else
    info.ImageStatus.fetch_and(static_cast<uint16_t>(~PICT_READY));
  info.Signals.fetch_add(1);
  info.eSigRdy.Set();
}

// Frees every entry, ending the requests of records (not ready).
void DropAllEntries() {
  std::array<std::shared_ptr<_PictInfo>, kImageListSize> records;
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(csImageList);
    for (ImageAction& e : ImageList) {
      if (e.Used && e.pInfo) records[n++] = std::move(e.pInfo);
      e = ImageAction{};
    }
  }
  for (int i = 0; i < n; ++i) SignalRecord(*records[i], false);
}

// The once-a-second rule of the indicator lamp of camera number `camera`:
// true (and the time noted) when the lamp may be switched now. A clock that
// went backwards counts as the second having passed.
bool LampDue(int camera, uint32_t now) {
  if (camera < 1 || camera > kMaxCameras) return false;
  uint32_t& last = S().LastLedUpdate[camera - 1];
  if (now - last < kLampIntervalMs) return false;
  last = now;
  return true;
}

void SendLamp(const char* command, int port) {
  ImageControlState& st = S();
  if (st.observer.lamp) st.observer.lamp(command, port);
  hooks::SendMuxMsg(command, port);
}

// The indicator lamp after a served request: never for a transaction or a
// remote live picture (neither carries a camera number).
void IndicatorLamp(const char* command, int port, uint32_t teller, int type) {
  if (type == kPictTransaction || type == kPictRemote) return;
  if (teller > static_cast<uint32_t>(kMaxCameras)) return;
  if (LampDue(static_cast<int>(teller), plat::GetTickCount())) SendLamp(command, port);
}

// One spot-monitor output: steps its port index when its time ran out and
// selects the port when it is in the scan set.
void StepSpotOutput(uint32_t spotTime, uint32_t& lastTick, int& lastOut, int first, int last) {
  const uint32_t now = plat::GetTickCount();
  if (now - lastTick < spotTime) return;
  lastOut = lastOut >= last ? first : lastOut + 1;
  if (S().ScanCameraEbl & (1u << lastOut)) {
    lastTick = now;
    SelectVideoOut(lastOut);
  }
}

// Names the picture of a request into name and stamp; the naming result.
int NamePicture(std::string& name, _image_time_stamp& stamp, int type, uint32_t branch,
                uint32_t teller, uint32_t sequence, uint32_t account, int cameraNumber) {
  const uint32_t accountOrCamera =
      hooks::GetBankProtocol() == kAccountProtocol ? account : static_cast<uint32_t>(cameraNumber);
  return GetImFileName(name, type, branch, teller, sequence, accountOrCamera, stamp);
}

// The Linux path of a picture file. Its folder is translated once and kept
// while it exists; the file name is the image store's own, always spelled
// alike, and is taken as given: looking up a new name without regard to case
// reads the whole folder, and an hour folder holds up to an hour of pictures
// of every camera.
std::string PictureHostPath(const std::string& path) { return plat::ToHostPathCached(path); }

// A transaction without a picture: the placeholder goes in its place, never
// over a file that is there.
void CopyPlaceholder(const std::string& name) {
  const std::string to = PictureHostPath(name);
  if (to.empty()) return;
  const std::optional<std::string> bytes = plat::ReadWholeFile(plat::ToHostPath(kImageNotAvailFile));
  if (!bytes) return;
  plat::CreateFileWhole(to, std::span<const uint8_t>(
                                reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
}

// Takes the frame's pending bit of the type (with the lobby selection
// rules); true when the request is to be stored from this frame.
bool SelectPicture(int type, CameraDef& cam, bool noImageTimeOut) {
  // The display lock: a camera window may read the flag word while it paints.
  std::lock_guard<std::mutex> display(cam.csDispBuf);
  uint16_t& f = cam.DVR.Flags;
  switch (type) {
    case kPictTransaction:
      if (!(f & IMGF_PEND_TRANS)) return false;
      f &= static_cast<uint16_t>(~IMGF_PEND_TRANS);
      return true;
    case kPictLobby:
      if (!(f & IMGF_PEND_LOBBY)) return false;
      if ((cam.Settings & CAMS_MOTION) && !(f & IMGF_MOTION) && !noImageTimeOut) return false;
      f &= static_cast<uint16_t>(~(IMGF_PEND_LOBBY | IMGF_MOTION));
      return true;
    case kPictRemote:
      f &= static_cast<uint16_t>(~IMGF_PEND_REMOTE);
      return true;
    case kPictLobbyNight:
      if (!EnableNight || !(f & IMGF_PEND_LOBBY)) return false;
      if (!(f & IMGF_MOTION) && !noImageTimeOut) return false;
      f &= static_cast<uint16_t>(~(IMGF_PEND_LOBBY | IMGF_MOTION));
      return true;
    case kPictAlarm:
      if (!(f & IMGF_PEND_ALARM)) return false;
      f &= static_cast<uint16_t>(~IMGF_PEND_ALARM);
      return true;
    default:
      return false;
  }
}

// The camera record whose frames serve the requests of a port.
CameraDef& CameraOfPort(int port) {
  return Camera[static_cast<size_t>(PortToCamera(port - 1))];
}

// The teller pending bit of the frame a port's camera holds.
bool TellerPending(int port) {
  CameraDef& cam = CameraOfPort(port);
  std::lock_guard<std::mutex> display(cam.csDispBuf);
  return (cam.DVR.Flags & (IMGF_JPEG | IMGF_PEND_TRANS)) == (IMGF_JPEG | IMGF_PEND_TRANS);
}

void SetTellerPending(int port) {
  CameraDef& cam = CameraOfPort(port);
  std::lock_guard<std::mutex> display(cam.csDispBuf);
  cam.DVR.Flags |= IMGF_PEND_TRANS;
}

// Serves the requests of the port whose camera number n just handed off a
// frame.
void ServeFrame(HWND window, int n) {
  const int c = n - 1;
  CopyImageBuffers(c);
  AnalyzeImage(c);
  const int port = LobCam(n);
  ImageControlState& st = S();
  // Every teller request that waits for this port's frame is served by it:
  // the frame's one teller pending bit is put back for each of them, so a
  // second transaction of a unit within one frame gets its own picture and
  // index record rather than being counted as served with nothing stored.
  const bool tellerFrame = TellerPending(port);
  int slot = 0;
  ImageAction entry;
  while (GetEventForCamera(port, entry, slot)) {
    if (ShutDownInProcess) {
      // Taken at the moment the engine stops: dropped, its requester told.
      if (entry.pInfo) SignalRecord(*entry.pInfo, false);
      break;
    }
    int type = entry.cType;
    if (type == kPictLobby && !SchedOnTime()) type = kPictLobbyNight;
    if (type == kPictTransaction && tellerFrame) SetTellerPending(port);
    const bool good = bGetImage(type, entry.lBranch, entry.lTeller, entry.lSequence,
                                entry.lAccount, port);
    if (good)
      HadGoodImage(port, entry.lTeller, type, window, entry.pInfo);
    else
      HadBadImage(port, entry.lTeller, type, window, entry.pInfo);
    if (st.observer.outcome) st.observer.outcome(port, type, good);
    entry = ImageAction{};
    ++slot;
  }
}

enum class SaveResult { kOk, kWriteFailed, kFolderFailed };

SaveResult SavePicture(std::span<const uint8_t> bytes, const std::string& path, int type) {
  const bool dayPicture = type == kPictLobby || type == kPictLobbyNight || type == kPictAlarm;
  auto write = [&](const std::string& host) {
    return dayPicture ? plat::WriteBulkFileUnnamed(host, bytes) : plat::WriteBulkFile(host, bytes);
  };
  const std::string host = PictureHostPath(path);
  if (host.empty()) return SaveResult::kWriteFailed;
  plat::BulkWriteResult r = write(host);
  if (r == plat::BulkWriteResult::kOpenFailed) {
    // The folder kept for the name may be gone (a day cleaned up, a drive
    // changed): translated afresh and tried once more. A day picture's
    // folder is made again first, and the minute list held open for it
    // let go.
    plat::ForgetCachedFolder(path);
    if (dayPicture) {
      CloseMinuteLists();
      if (RemakePictureFolder(path) != 0) return SaveResult::kFolderFailed;
    }
    const std::string again = PictureHostPath(path);
    if (again.empty()) return SaveResult::kWriteFailed;
    r = write(again);
  }
  return r == plat::BulkWriteResult::kOk ? SaveResult::kOk : SaveResult::kWriteFailed;
}

}  // namespace

bool ReqPicture(int port, int type, uint32_t branch, uint32_t teller, uint32_t sequence,
                uint32_t account, std::shared_ptr<_PictInfo> info, int count) {
  if (ShutDownInProcess || !IsCameraPortOn(port)) return false;
  int slot = -1;
  {
    std::lock_guard<std::mutex> lock(csImageList);
    for (int i = 0; i < kImageListSize; ++i) {
      if (!ImageList[i].Used) {
        slot = i;
        break;
      }
    }
    if (slot >= 0) {
      ImageAction& e = ImageList[slot];
      e.Used = true;
      e.iChannel = port;
      e.cType = static_cast<uint8_t>(type);
      e.lBranch = branch;
      e.lTeller = teller;
      e.lSequence = sequence;
      e.lAccount = account;
      e.pInfo = std::move(info);
      e.iCount = count;
    }
  }
  if (slot < 0) {
    DebugView(kTraceKind, "Image List Full");
    return false;
  }
  DebugView(kTraceKind, "Pic added to Image List", slot, true);
  return true;
}

void InitImageCapture(HWND window) {
  ImageControlState& st = S();
  // A thread of an earlier run that was never closed ends first.
  st.hImageControl.Stop(kCloseGrace);

  st.window = window;
  st.ScanCameraEbl = 0;
  const uint32_t now = plat::GetTickCount();
  for (int n = 1; n <= kMaxCameras; ++n) {
    st.LastLedUpdate[n - 1] = now + static_cast<uint32_t>(n * 1000 / 32);
    const std::string scan = plat::Truncate(
        GetPrivateProfileString("OvinVideo", plat::Format("Camera Scan %d On", n), "NO", kIni),
        7);
    if (plat::EqualNoCase(scan, "YES")) st.ScanCameraEbl |= 1u << (n - 1);
  }
  st.dwLastTick = 0;
  st.lastVideoOut = 0;
  st.dwLastTick2 = 0;
  st.lastVideoOut2 = 16;
  st.bTwoVideoCards = GetPrivateProfileInt("Global", "Video Channels", 0, kIni) == 32;

  DropAllEntries();

  // Set here rather than by the thread, so that a close that comes before
  // the thread runs is never undone by it.
  st.KeepImageControlActive = true;
  if (!st.hImageControl.Start("ImageControl",
                              [window](plat::Worker& self) { ImageControl(window, self); })) {
    st.KeepImageControlActive = false;
    // The worker does not hand on the system's code; 0 stands for it.
    LogAppError(plat::Format("Error %lX On Create Image Control Thread", 0ul), 2, window);
  }
}

void CloseImageCapture() {
  ImageControlState& st = S();
  st.KeepImageControlActive = false;
  st.hImageControl.Stop(kCloseGrace);
  // The thread has been joined: requests still waiting are not kept, and a
  // requester that waits for one is told at once.
  DropAllEntries();
}

void CloseCriticalSection() {}

void ImageControl(HWND window, plat::Worker& self) {
  ImageControlState& st = S();
  st.handOffTaken = VideoHandOffs();  // a new run serves only its own frames
  if (!SyncStart.WaitOpen(self)) return;

  const bool spotOn = GetPrivateProfileInt("OvinVideo", "Video Out", 1, kIni) != 0;
  const uint32_t spotTime =
      spotOn ? static_cast<uint32_t>(GetPrivateProfileInt("OvinVideo", "Video Out Time", 10, kIni)) *
                   100u
             : 0u;
  plat::RaiseThreadPriorityAboveNormal();  // best effort

  while (st.KeepImageControlActive && self.Running()) {
    DebugView(kTraceKind, "Waiting on eVideoRdy");
    const int got = self.Wait(eVideoRdy, kFrameWaitMs);
    if (got < 0) break;  // stop requested
    if (got == 1) {
      DebugView(kTraceKind, "Received eVideoRdy");
      // Each hand-off is served once: a pulse that comes after its frame was
      // taken (the callback was held up before pulsing) finds nothing new.
      const int n = TakeVideoChRdy(st.handOffTaken);
      if (n >= 1 && n <= kMaxCameras) ServeFrame(window, n);
      st.frames.fetch_add(1);
    } else {
      LogAppError("Timeout waiting for Capture Event", 2, window);
      DebugView(kTraceKind, "Timeout on eVideoRdy");
    }
    CheckCancelations();
    if (spotTime != 0) {
      StepSpotOutput(spotTime, st.dwLastTick, st.lastVideoOut, 0, 15);
      if (st.bTwoVideoCards) StepSpotOutput(spotTime, st.dwLastTick2, st.lastVideoOut2, 16, 31);
    }
    if (ShutDownInProcess) st.KeepImageControlActive = false;
    st.passes.fetch_add(1);
  }
}

bool bGetImage(int type, uint32_t branch, uint32_t teller, uint32_t sequence, uint32_t account,
               int port) {
  const int c = PortToCamera(port - 1);
  const int cameraNumber = c + 1;
  CameraDef& cam = Camera[static_cast<size_t>(c)];
  HWND window = S().window;

  if (ShutDownInProcess) return true;

  if (!(cam.DVR.Flags & IMGF_JPEG)) {
    VideoErrorCode = kVideoErrNoPicture;
    if (type == kPictTransaction) {
      std::string name;
      _image_time_stamp stamp;
      if (NamePicture(name, stamp, type, branch, teller, sequence, account, cameraNumber) ==
          kImNameOk)
        CopyPlaceholder(name);
    }
    return false;
  }

  const uint32_t now = plat::GetTickCount();
  const int board = (std::max(port, 1) - 1) / kPortsPerBoard;
  // Unsigned: a tick count that went backwards (or wrapped) counts as run out.
  const bool noImageTimeOut =
      now - cam.dwLastTick > static_cast<uint32_t>(iMaxNoImageTime[static_cast<size_t>(board)]);

  if (type < kPictTransaction || type > kPictAlarm) {
    LogAppError("GetImage Error - Unknow Image Type", 3, window);
    NotifySysSentinel(window, kSentinelVideo);
    return true;
  }
  if (!SelectPicture(type, cam, noImageTimeOut)) {
    NotifySysSentinel(window, kSentinelVideo);
    if (type == kPictTransaction) {
      // A teller request that this frame cannot serve has no picture: it is
      // said so, and never counted as a good picture.
      LogAppError(plat::Format("Teller Picture Not Taken on Port %2.2d", port), 3, window);
      VideoErrorCode = kVideoErrNoPicture;
      return false;
    }
    return true;
  }

  std::string name;
  _image_time_stamp stamp;
  const int named = NamePicture(name, stamp, type, branch, teller, sequence, account, cameraNumber);
  if (named != kImNameOk) {
    NotifySysSentinel(window, kSentinelVideo);
    if (named == kImNameStorage) {
      // The store could not make its folder or index: a disk matter, not a
      // video problem.
      CheckImageStorage(type);
      VideoErrorCode = kVideoErrStorage;
    } else {
      VideoErrorCode = kVideoErrNaming;
    }
    return false;
  }

  const SaveResult saved =
      SavePicture(std::span<const uint8_t>(cam.DVR.pJpegMem, cam.DVR.jpegsize), name, type);
  ShowImageSaved(c);
  if (saved != SaveResult::kOk) {
    NotifySysSentinel(window, kSentinelVideo);
    CheckImageStorage(type);
    // A folder that went away and cannot be made again is the store's
    // matter, as when the naming cannot make it.
    VideoErrorCode = saved == SaveResult::kFolderFailed ? kVideoErrStorage : kVideoErrWrite;
    return false;
  }

  if (type == kPictLobby || type == kPictLobbyNight) {
    UpdateAvailTimes(cameraNumber, name, stamp);
    cam.dwLastTick = now;
  } else if (type == kPictAlarm) {
    UpdateAvailEventTimes(cameraNumber, name, stamp);
  }
  NotifySysSentinel(window, kSentinelVideo);
  return true;
}

bool savefile(std::span<const uint8_t> bytes, const std::string& path, int type) {
  return SavePicture(bytes, path, type) == SaveResult::kOk;
}

void HadGoodImage(int port, uint32_t teller, int type, HWND window,
                  const std::shared_ptr<_PictInfo>& info) {
  UpdateStatus(window, kStatusGoodPicture, port);
  IndicatorLamp("LE", port, teller, type);
  if (type == kPictRemote && info) SignalRecord(*info, true);
  if (LogVideoProblem(window, port, true))
    LogAppError(plat::Format("Video Restored on Port %2.2d", port), ReportVideoFailures() ? 4 : 7,
                window);
  if (type == kPictAlarm) ClearAlarmCamera(port);
}

void HadBadImage(int port, uint32_t teller, int type, HWND window,
                 const std::shared_ptr<_PictInfo>& info) {
  UpdateStatus(window, kStatusBadPicture, port);
  IndicatorLamp("LD", port, teller, type);
  if (type == kPictRemote) {
    if (info) SignalRecord(*info, false);
  } else if (VideoErrorCode != kVideoErrStorage) {
    if (LogVideoProblem(window, port, false))
      LogAppError(plat::Format("Video Problem on Port %2.2d", port),
                  ReportVideoFailures() ? 4 : 1, window);
  }
  if (type == kPictAlarm) ClearAlarmCamera(port);
}

bool GetEventForCamera(int port, ImageAction& entry, int& slot) {
  std::lock_guard<std::mutex> lock(csImageList);
  for (int i = std::max(slot, 0); i < kImageListSize; ++i) {
    ImageAction& e = ImageList[i];
    if (!e.Used || e.iChannel != port) continue;
    // A count above 0 goes down by one and the entry is freed when it runs
    // out; 0 or less is permanent.
    if (e.iCount > 0 && --e.iCount == 0) {
      entry = std::move(e);
      e = ImageAction{};
    } else {
      entry = e;
    }
    slot = i;
    return true;
  }
  return false;
}

void CheckCancelations() {
  std::array<std::shared_ptr<_PictInfo>, kImageListSize> records;
  int n = 0;
  {
    std::lock_guard<std::mutex> lock(csImageList);
    for (ImageAction& e : ImageList) {
      if (!e.Used || !e.pInfo || !(e.pInfo->ImageStatus.load() & PICT_CANCELLED)) continue;
      e.pInfo->ImageStatus.fetch_and(static_cast<uint16_t>(~PICT_CANCELLED));
      records[n++] = std::move(e.pInfo);
      e = ImageAction{};
    }
  }
  for (int i = 0; i < n; ++i) SignalRecord(*records[i], false);
}

int ImageListUsed() {
  std::lock_guard<std::mutex> lock(csImageList);
  return static_cast<int>(
      std::count_if(ImageList.begin(), ImageList.end(), [](const ImageAction& e) { return e.Used; }));
}

uint64_t ImageControlPasses() { return S().passes.load(); }
uint64_t ImageControlFrames() { return S().frames.load(); }

void SetImageControlObserverForTesting(ImageControlObserver observer) {
  S().observer = std::move(observer);
}
