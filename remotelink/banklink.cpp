// The link command interpreter, the connection records and the listing and
// availability files of the link.
#include "remotelink/banklink.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "capture/hc_video.h"
#include "capture/imagecontrol.h"
#include "capture/lobbycamera.h"
#include "common/hostflags.h"
#include "common/lefields.h"
#include "common/linklimits.h"
#include "common/mainini.h"
#include "imagestore/ovinfile.h"
#include "platform/clock.h"
#include "platform/dirsearch.h"
#include "platform/fileio.h"
#include "platform/filelock.h"
#include "platform/paths.h"
#include "platform/power.h"
#include "platform/profile.h"
#include "platform/rawfile.h"
#include "platform/text.h"
#include "remotelink/linkpaths.h"
#include "runtime/alertmsgs.h"
#include "runtime/diagtask.h"
#include "runtime/networkconfig.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"
#include "runtime/syssentinel.h"
#include "runtime/timeinfo.h"
#include "runtime/userinfo.h"
#include "transaction/muxproto.h"

// The connection's one open file: a file read for the viewer (O, S, T, and
// the listing files), or an upload written to a temporary file beside its
// target (o) that replaces the target only when it is closed.
struct LinkFile {
  plat::RawFile reader;
  plat::AtomicFileWriter upload;
  std::string uploadTarget;  // host path the upload replaces
  std::string uploadName;    // the name the viewer gave it
  bool isUpload = false;
  uint64_t position = 0;  // next byte R reads
  uint64_t uploaded = 0;  // bytes W has written
  bool uploadRefused = false;  // grew too large: thrown away, C answers NAK
};

// The connection's directory search: the matches of one drive's search path,
// taken when the search started, and the next one to give.
struct LinkSearch {
  std::vector<plat::FindData> matches;
  size_t next = 0;
};

std::atomic<int32_t> NbrOfAttachedUsers{0};
std::atomic<int32_t> UserNbr{0};

namespace {

constexpr int kMaxUserNbr = 9999;
constexpr size_t kSaveFileNameChars = 79;  // SaveFileName[80]
constexpr size_t kAtchUserChars = 13;      // AtchUserID[14]
constexpr int kLoginFixedNumber = 12;      // always 12 in the login reply
constexpr int kLinuxSystemOS = 5;          // the version class the viewer is told
constexpr uint32_t kUploadLockTimeoutMs = 10000;  // as long as a settings write waits

// Availability file: Size, Ver, then 24 x 60 camera masks.
constexpr uint32_t kTimesSize = 5768;
constexpr uint32_t kTimesVer = 1;
static_assert(8 + 24 * 60 * 4 == kTimesSize);

struct LinkState {
  std::mutex userLock;        // the user numbers in use and UserNbr's advance
  std::set<int32_t> usersInUse;
  std::atomic<uint32_t> liveWaitMs{8000};
  std::atomic<uint32_t> termWaitMs{2500};
  std::mutex observerLock;
  std::function<void(const std::string&)> observer;
};

LinkState& S() {
  static LinkState state;
  return state;
}

void Observe(const std::string& call) {
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard<std::mutex> lock(S().observerLock);
    observer = S().observer;
  }
  if (observer) observer(call);
}

// --- Replies ---

void SetReply(_ConnInfo* c, std::string_view bytes) {
  if (!c->pOutBuf) {
    c->OutBufLen = 0;
    return;
  }
  const size_t n = std::min<size_t>(bytes.size(), kLinkOutBufSize);
  if (n) std::memcpy(c->pOutBuf, bytes.data(), n);
  c->OutBufLen = static_cast<uint32_t>(n);
}

// 0x06 followed by a text.
void SetTextReply(_ConnInfo* c, const std::string& text) {
  std::string reply(1, kLinkAck);
  reply += text;
  SetReply(c, reply);
}

// --- Request fields ---

// One field of a request: where it starts and its length.
struct Field {
  size_t pos = 0;
  std::string_view text;
};

struct Request {
  std::string_view text;  // up to the first NUL
  std::vector<Field> fields;

  bool Has(size_t i) const { return i < fields.size(); }
  std::string_view Str(size_t i) const { return i < fields.size() ? fields[i].text : std::string_view(); }
  // The bytes after the comma that ends field i (fields[i] must exist);
  // npos when no comma follows it.
  size_t AfterComma(size_t i) const {
    const size_t end = fields[i].pos + fields[i].text.size();
    return end < text.size() && text[end] == ',' ? end + 1 : std::string_view::npos;
  }
};

// The first piece (the command letter up to the first comma) is skipped;
// every further piece between commas is a field, runs of commas counting as
// one separator.
Request ParseRequest(const char* buf, uint32_t len) {
  Request r;
  const std::string_view all(buf, len);
  r.text = lefield::CutAtNul(all);
  size_t i = r.text.find(',');
  while (i != std::string_view::npos && i < r.text.size()) {
    while (i < r.text.size() && r.text[i] == ',') ++i;
    if (i >= r.text.size()) break;
    const size_t end = std::min(r.text.find(',', i), r.text.size());
    r.fields.push_back(Field{i, r.text.substr(i, end - i)});
    i = end;
  }
  return r;
}

// A decimal number with an optional sign from the start of the text; reading
// stops at the first other character; no digits read 0. A number beyond 32
// bits reads as the nearest limit, as the viewer's C library reads it, so
// that it stays out of every range a command checks (wrapping would turn
// 4294967297 into 1).
int32_t ReadNumber(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
  int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    value = std::min<int64_t>(value * 10 + (s[i] - '0'), kLimit);
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

// The matches of a search path inside the image folders, in the order the
// search returns them; empty for a path out of reach.
std::vector<plat::FindData> SearchPath(std::string_view path) {
  std::string folder;
  std::string realFolder;
  const std::optional<std::string> root = SearchRoot(path, &folder, &realFolder);
  if (!root) return {};
  Observe("Search " + std::string(path));
  // Listed inside the folder that was checked: one swapped for a link since
  // is never listed.
  const size_t cut = path.find_last_of("\\/");
  std::vector<plat::FindData> found =
      plat::FindFilesInRealFolder(realFolder, path.substr(cut == std::string_view::npos ? 0 : cut + 1));
  // A file the store is still writing (or that a crash left under its
  // temporary name) is no picture: listings never show it.
  std::erase_if(found, [&](const plat::FindData& d) { return HiddenFromSearch(*root, folder, d.name); });
  return found;
}

// --- The open file ---

// Closes the open file; an upload replaces its target now (commit true) or
// is thrown away. False when an upload could not replace its target.
bool CloseOpenFile(_ConnInfo* c, bool commit = true) {
  bool ok = true;
  if (c->hOpFile) {
    if (c->hOpFile->isUpload) {
      if (c->hOpFile->uploadRefused) {
        ok = !commit;  // already thrown away
      } else if (commit) {
        // The settings files are rewritten under the lock beside them by
        // every program (the profile functions' read-modify-write); the
        // upload's rename takes the same lock, so neither undoes the other.
        plat::FileLock lock;
        ok = lock.Lock(c->hOpFile->uploadTarget + ".lock", kUploadLockTimeoutMs) ==
                 plat::FileLock::Result::kLocked &&
             c->hOpFile->upload.Commit();
        if (!ok) c->hOpFile->upload.Abandon();
      } else {
        c->hOpFile->upload.Abandon();
      }
    }
    c->hOpFile.reset();
  }
  c->bFileOpen = 0;
  c->uploadReply.clear();
  return ok;
}

int32_t NextFileNumber(_ConnInfo* c) {
  c->fileNumber = c->fileNumber >= 0x7FFFFFFF ? 1 : c->fileNumber + 1;
  return c->fileNumber;
}

// Opens a host path for reading as the connection's file and answers with
// its number and size.
void OpenForViewer(_ConnInfo* c, const std::optional<std::string>& host) {
  if (!host) return SendNak(c);
  Observe("Open " + *host);
  auto file = std::make_unique<LinkFile>();
  if (!file->reader.OpenReadNoFollow(*host)) return SendNak(c);
  const std::optional<uint64_t> size = file->reader.Size();
  if (!size) return SendNak(c);
  c->hOpFile = std::move(file);
  c->bFileOpen = 1;
  const int32_t number = NextFileNumber(c);
  SetTextReply(c, plat::Format(",%d,%d", number,
                               static_cast<int32_t>(static_cast<uint32_t>(*size))));
}

// --- Directory search (F, N) ---

void CloseSearch(_ConnInfo* c) { c->hSearch.reset(); }

std::string SearchPathOfDrive(const _ConnInfo* c, std::string_view pattern) {
  if (!c->WildCardSearch) return std::string(pattern);
  std::string path;
  AddDrive(path, c->SaveFileName, c->ThisSearchDrive);
  return path;
}

void ReplyMatch(_ConnInfo* c, const plat::FindData& d) {
  SetTextReply(c, "," + d.name + plat::Format(",%u", static_cast<uint32_t>(d.size)));
}

// Walks the drives from ThisSearchDrive on until one has a match; replies
// with it, or closes the search and answers NAK.
void SearchDrives(_ConnInfo* c, std::string_view pattern) {
  while (c->ThisSearchDrive <= c->LastSearchDrive) {
    auto search = std::make_unique<LinkSearch>();
    search->matches = SearchPath(SearchPathOfDrive(c, pattern));
    if (!search->matches.empty()) {
      search->next = 1;
      ReplyMatch(c, search->matches[0]);
      c->hSearch = std::move(search);
      return;
    }
    ++c->ThisSearchDrive;
  }
  CloseSearch(c);
  SendNak(c);
}

// --- Commands ---

bool NeedLevel(_ConnInfo* c, uint16_t level) {
  if (c->wUserLevel >= level) return true;
  SendNak(c);
  return false;
}

bool CmdLogin(_ConnInfo* c, const Request& r, HWND window) {
  c->AtchUserID.clear();
  uint16_t level = kAccessRefused;
  bool viaRemoteService = false;
  std::string user;
  if (r.Has(2)) {
    const std::string swid(r.Str(0));
    user = std::string(r.Str(1));
    Observe("CanAttach");
    level = CanAttach(swid.c_str(), user, r.Str(2), &viaRemoteService);
  }
  if (level == kAccessRefused) {
    Observe("UpdateStatus 9");
    UpdateStatus(window, 9, 0);
    c->wUserLevel = 0;
    c->viaRemoteService = false;
    SendNak(c);
    return false;
  }
  c->wUserLevel = level;
  c->viaRemoteService = viaRemoteService;
  c->AtchUserID = plat::Truncate(user, kAtchUserChars);
  Observe("UpdateStatus 8");
  UpdateStatus(window, 8, 0);
  const int lobby = GetPrivateProfileInt("OvinBank", "Last Remote View Lobby Camera", 1, kIni);
  const std::string bank =
      plat::Truncate(GetPrivateProfileString("OvinBank", "Bank Name", "Unknown", kIni), 79);
  SetTextReply(c, plat::Format(",%d,%d,%d,%s,%d", level, kLoginFixedNumber, lobby, bank.c_str(),
                               kLinuxSystemOS));
  return true;
}

void CmdResetMux(_ConnInfo* c) {
  if (!NeedLevel(c, kAccessOperator)) return;
  Observe("ResetMux");
  ResetMux();
  SendAck(c);
}

void CmdClose(_ConnInfo* c) {
  if (!NeedLevel(c, kAccessViewer)) return;
  if (!CloseOpenFile(c)) return SendNak(c);
  SetReply(c, "0");
}

bool CmdRestart(_ConnInfo* c, const Request& r, HWND window) {
  if (!r.Has(0)) {
    SendNak(c);
    return true;
  }
  const int32_t reason = ReadNumber(r.Str(0));
  if (c->wUserLevel >= kAccessOperator && reason >= 1 && reason <= 6) {
    SendAck(c);
    Observe(plat::Format("RestartPC %d", reason));
    RestartPC(window, reason);
  } else {
    SendNak(c);
  }
  return false;
}

void CmdFind(_ConnInfo* c, const Request& r) {
  if (!NeedLevel(c, kAccessViewer)) return;
  if (!r.Has(1)) return SendNak(c);
  c->iFileType = ReadNumber(r.Str(0));
  CloseSearch(c);
  const std::string_view pattern = r.Str(1);
  if (WildCardDrive(pattern)) {
    if (pattern.size() > kSaveFileNameChars) return SendNak(c);
    c->SaveFileName = std::string(pattern);
    c->LastSearchDrive = MaxDrives();
    c->WildCardSearch = 1;
  } else {
    c->SaveFileName = std::string(pattern.substr(0, kSaveFileNameChars));
    c->LastSearchDrive = 1;
    c->WildCardSearch = 0;
  }
  c->ThisSearchDrive = 1;
  SearchDrives(c, pattern);
}

void CmdNext(_ConnInfo* c) {
  if (c->wUserLevel < kAccessViewer) {
    CloseSearch(c);
    return SendNak(c);
  }
  if (!c->hSearch) return SendNak(c);
  LinkSearch& s = *c->hSearch;
  if (s.next < s.matches.size()) return ReplyMatch(c, s.matches[s.next++]);
  CloseSearch(c);
  if (!c->WildCardSearch) return SendNak(c);
  ++c->ThisSearchDrive;
  SearchDrives(c, c->SaveFileName);
}

void CmdDiagnostics(_ConnInfo* c, const Request& r, HWND window) {
  if (!NeedLevel(c, kAccessViewer)) return;
  if (!r.Has(0)) return SendNak(c);
  const int32_t sub = ReadNumber(r.Str(0));
  if (sub == 1) {
    Observe("UpdateStatus 10");
    UpdateStatus(window, 10, 0);
    return SendAck(c);
  }
  if (sub >= 2 && sub <= 5) {
    if (!r.Has(2)) return SendNak(c);
    const bool on = ReadNumber(r.Str(1)) > 0;
    const int32_t seconds = ReadNumber(r.Str(2));
    Observe(plat::Format("GenDebugInfo %d %d %d", sub - 2, on ? 1 : 0, seconds));
    return GenDebugInfo(window, sub - 2, on, seconds) ? SendAck(c) : SendNak(c);
  }
  if (sub == 6) {
    Observe("ClearAlertLog");
    ClearAlertLog();
    return SendAck(c);
  }
  SendNak(c);
}

void CmdTimes(_ConnInfo* c, const Request& r) {
  if (!NeedLevel(c, kAccessViewer)) return;
  if (!r.Has(1)) return SendNak(c);
  c->iFileType = ReadNumber(r.Str(0));
  BuildFileOfTimes(c, r.Str(1)) ? SendAck(c) : SendNak(c);
}

void CmdNetwork(_ConnInfo* c, const Request& r) {
  if (!NeedLevel(c, kAccessViewer)) return;
  if (!r.Has(0)) return SendNak(c);
  const int32_t sub = ReadNumber(r.Str(0));
  if (sub == 1) {
    Observe("BuildNetCfgFile");
    std::string text;
    if (!BuildNetCfgFile() || !GetNetCfgStr(text)) return SendNak(c);
    return SetTextReply(c, "," + text);
  }
  if (sub == 2) {
    // Changing the addresses of the recorder takes an operator, as setting
    // its clock does.
    if (!NeedLevel(c, kAccessOperator)) return;
    const size_t rest = r.AfterComma(0);
    if (rest == std::string_view::npos || rest >= r.text.size()) return SendNak(c);
    Observe("SetNetCfgStr");
    return SetNetCfgStr(r.text.substr(rest)) ? SendAck(c) : SendNak(c);
  }
  SendNak(c);
}

void CmdTime(_ConnInfo* c, const Request& r) {
  if (!r.Has(0)) return SendNak(c);
  const int32_t sub = ReadNumber(r.Str(0));
  switch (sub) {
    case 1: {
      const int32_t value = r.Has(1) ? ReadNumber(r.Str(1)) : 0;
      if (c->wUserLevel < kAccessOperator || value <= 0) return SendNak(c);
      Observe(plat::Format("SetClock %d", value));
      const plat::SystemTime utc = plat::ToSystemTime(static_cast<int64_t>(value) * 1000, false);
      return plat::GetClockControl().SetSystemTime(utc) ? SendAck(c) : SendNak(c);
    }
    case 2: {
      std::string text;
      GetDateTimeParamStr(text, std::string(1, kLinkAck), 0);
      return text.empty() ? SendNak(c) : SetReply(c, text);
    }
    case 3:
      if (c->wUserLevel < kAccessOperator || !r.Has(1)) return SendNak(c);
      Observe("SetDateTimeParamStr");
      return SetDateTimeParamStr(r.Str(1), 0) ? SendAck(c) : SendNak(c);
    case 4:
      if (c->wUserLevel < kAccessOperator || !r.Has(1)) return SendNak(c);
      Observe("SetTimeZoneParamStr");
      return SetTimeZoneParamStr(r.Str(1)) ? SendAck(c) : SendNak(c);
    default:
      return SetTextReply(c, plat::Format(",%ld", static_cast<long>(plat::NowEpochMs() / 1000)));
  }
}

void CmdOpen(_ConnInfo* c, const Request& r) {
  if (!NeedLevel(c, kAccessViewer)) return;
  if (!CloseOpenFile(c)) return SendNak(c);
  if (!r.Has(1)) return SendNak(c);
  std::string path;
  MapFilePath(path, r.Str(1));
  OpenForViewer(c, ReachForRead(c, path));
}

// Account changes: a viewer changes only its own password (and not when it
// came in through the remote-service password); an operator or the factory
// login adds, deletes and changes accounts up to its own level.
void CmdAccount(_ConnInfo* c, const Request& r) {
  if (!r.Has(3)) return SendNak(c);
  const std::string_view op = r.Str(0);
  const std::string swid(r.Str(1));
  const std::string user(r.Str(2));
  const std::string password(r.Str(3));
  bool done = false;
  if (op == "N" && c->wUserLevel >= kAccessOperator) {
    const std::string level(r.Str(4));
    Observe("AddUser");
    done = AddUser(swid.c_str(), user, password, r.Has(4) ? level.c_str() : nullptr, c->wUserLevel);
  } else if (op == "D" && c->wUserLevel >= kAccessOperator) {
    Observe("DeleteUser");
    done = DeleteUser(swid.c_str(), user, password.c_str(), c->wUserLevel);
  } else if (op == "U" && c->wUserLevel >= kAccessViewer) {
    const bool own = user == c->AtchUserID && !c->viaRemoteService;
    if (c->wUserLevel >= kAccessOperator || own) {
      Observe("UpdateUser");
      done = UpdateUser(swid.c_str(), user, password, c->wUserLevel);
    }
  }
  done ? SendAck(c) : SendNak(c);
}

bool CmdQuit(_ConnInfo* c) {
  CloseOpenFile(c);
  if (!c->AtchUserID.empty()) {
    Observe("LogActivity User Logout");
    LogActivity(c->AtchUserID, "User Logout");
  }
  c->AtchUserID.clear();
  c->wUserLevel = 0;
  c->viaRemoteService = false;
  SendAck(c);
  return false;
}

void CmdRead(_ConnInfo* c, const Request& r) {
  if (!NeedLevel(c, kAccessViewer)) return;
  if (!r.Has(1)) return SendNak(c);
  if (!c->hOpFile || c->hOpFile->isUpload) return SendNak(c);
  const int32_t count = std::clamp<int32_t>(ReadNumber(r.Str(1)), 0, kLinkOutBufSize);
  if (!c->pOutBuf) return SendNak(c);
  LinkFile& f = *c->hOpFile;
  const int64_t n = count ? f.reader.ReadAt(f.position, c->pOutBuf, static_cast<size_t>(count)) : 0;
  if (n < 0) return SendNak(c);
  f.position += static_cast<uint64_t>(n);
  c->OutBufLen = static_cast<uint32_t>(n);
}

void CmdOpenAcc(_ConnInfo* c, const Request& r) {
  if (!NeedLevel(c, kAccessViewer)) return;
  if (!CloseOpenFile(c)) return SendNak(c);
  std::string path;
  if (!r.Has(0) || !DNSFilePath(path, r.Str(0))) return SendNak(c);
  OpenForViewer(c, ReachForRead(c, path));
}

void CmdLivePicture(_ConnInfo* c, const Request& r) {
  if (!NeedLevel(c, kAccessViewer)) return;
  if (!r.Has(1)) return SendNak(c);
  const int32_t number = ReadNumber(r.Str(1));
  const int port = plat::EqualNoCase(r.Str(0), "L") ? LobCam(number) : number;
  if (FileCleanUpActive.load()) return SendNak(c);
  _PictInfo* info = c->ReqImg.get();
  if (!info) return SendNak(c);
  if (!info->eSigRdy.IsSet()) {
    info->ImageStatus.fetch_or(PICT_CANCELLED);
    return SendNak(c);
  }
  CameraStats stats;
  const bool known = number >= 1 && number <= 32 && GetCamStatus(&stats, number);
  if (!known || !(stats.Status & 1)) return SendNak(c);

  info->ImageStatus.store(0);
  info->eSigRdy.Reset();
  Observe(plat::Format("ReqPicture %d", port));
  if (!ReqPicture(port, kPictRemote, 0, 0, static_cast<uint32_t>(c->userNbr), 0, c->ReqImg, 1)) {
    info->eSigRdy.Set();
    return SendNak(c);
  }
  if (!info->eSigRdy.Wait(S().liveWaitMs.load())) {
    info->ImageStatus.fetch_or(PICT_CANCELLED);
    return SendNak(c);
  }
  if (!CloseOpenFile(c)) return SendNak(c);
  if (!(info->ImageStatus.load() & PICT_READY)) return SendNak(c);
  OpenForViewer(c, ConfineNamed(plat::ToHostPath(info->LocalFilename), false));
}

void CmdVideo(_ConnInfo* c, const Request& r) {
  if (!NeedLevel(c, kAccessOperator)) return;
  if (!r.Has(3)) return SendNak(c);
  const int a = ReadNumber(r.Str(0)), b = ReadNumber(r.Str(1)), d3 = ReadNumber(r.Str(2)),
            d4 = ReadNumber(r.Str(3));
  Observe(plat::Format("RemoteVideoCmd %d %d %d %d", a, b, d3, d4));
  RemoteVideoCmd(a, b, d3, d4) ? SendAck(c) : SendNak(c);
}

void CmdWrite(_ConnInfo* c, const Request& r, uint32_t inLen) {
  if (!NeedLevel(c, kAccessViewer)) return;
  if (!r.Has(1)) return SendNak(c);
  if (!c->hOpFile || !c->hOpFile->isUpload) return SendNak(c);
  const size_t data = r.AfterComma(1);
  if (data == std::string_view::npos) return SendNak(c);
  // The data are raw bytes, NULs and commas included: counted by InBufLen.
  const size_t available = inLen > data ? inLen - data : 0;
  const int32_t count = std::clamp<int32_t>(ReadNumber(r.Str(1)), 0, kLinkMaxRequest);
  const size_t n = std::min<size_t>({static_cast<size_t>(count), kLinkMaxRequest, available});
  LinkFile& f = *c->hOpFile;
  if (f.uploadRefused) return SendNak(c);
  if (f.uploaded + n > kMaxLinkSettingsFileBytes) {
    // No settings file is this large: the upload is thrown away now, and
    // the C that ends it answers NAK.
    f.uploadRefused = true;
    f.upload.Abandon();
    LogAppError(plat::Format("Upload Refused: %s Larger Than %u Bytes", f.uploadName.c_str(),
                             kMaxLinkSettingsFileBytes),
                3);
    return SendNak(c);
  }
  if (!f.upload.Write(std::string_view(c->pInBuf + data, n))) return SendNak(c);
  f.uploaded += n;
  SetReply(c, c->uploadReply);
}

void CmdListing(_ConnInfo* c, const Request& r) {
  if (!NeedLevel(c, kAccessViewer)) return;
  if (!r.Has(1)) return SendNak(c);
  c->iFileType = ReadNumber(r.Str(0));
  BuildFileOfFiles(c, r.Str(1)) ? SendAck(c) : SendNak(c);
}

void CmdUpload(_ConnInfo* c, const Request& r) {
  if (!NeedLevel(c, kAccessOperator)) return;
  if (!CloseOpenFile(c)) return SendNak(c);
  if (!r.Has(1)) return SendNak(c);
  std::string path;
  MapFilePath(path, r.Str(1));
  const std::optional<std::string> host = ReachForWrite(c, path);
  if (!host) return SendNak(c);
  Observe("Upload " + *host);
  auto file = std::make_unique<LinkFile>();
  file->isUpload = true;
  file->uploadTarget = *host;
  file->uploadName = std::string(r.Str(1));
  const std::string temp = *host + plat::Format(".upload-%04d", c->userNbr);
  if (!file->upload.OpenInRealFolder(*host, temp)) return SendNak(c);
  c->hOpFile = std::move(file);
  c->bFileOpen = 1;
  const int32_t number = NextFileNumber(c);
  SetTextReply(c, plat::Format(",%d", number));
  c->uploadReply.assign(c->pOutBuf, c->OutBufLen);
}

void CmdStatus(_ConnInfo* c, const Request& r) {
  if (!NeedLevel(c, kAccessViewer)) return;
  if (!r.Has(0)) return SendNak(c);
  const int32_t sub = ReadNumber(r.Str(0));
  if (sub == 1) return SetTextReply(c, "," + SystemStatusStr());
  if (sub == 2) {
    Observe("ClearStatusFlag 1F");
    ClearStatusFlag(kStatusAllBits);
    return SendAck(c);
  }
  SendNak(c);
}

// Writes a connection's own listing file through a temporary file.
bool WriteOwnFile(const std::string& winPath, std::string_view bytes) {
  const std::string host = plat::ToHostPath(winPath);
  return !host.empty() && plat::WriteFileAtomic(host, bytes);
}

}  // namespace

// --- Connection records ---

_ConnInfo::_ConnInfo() = default;
_ConnInfo::~_ConnInfo() = default;

void SendAck(_ConnInfo* conn) { SetReply(conn, std::string_view(&kLinkAck, 1)); }
void SendNak(_ConnInfo* conn) { SetReply(conn, std::string_view(&kLinkNak, 1)); }

bool DNSFilePath(std::string& target, std::string_view name) {
  if (name.empty()) return false;
  target = std::string(name) + ".ACC";
  return true;
}

_ConnInfo* RxLinkInit() {
  int32_t number = 0;
  {
    std::lock_guard<std::mutex> lock(S().userLock);
    if (S().usersInUse.size() >= static_cast<size_t>(kMaxUserNbr)) return nullptr;
    int32_t next = UserNbr.load();
    do {
      next = next >= kMaxUserNbr || next < 1 ? 1 : next + 1;
    } while (S().usersInUse.count(next));
    number = next;
    UserNbr.store(number);
    S().usersInUse.insert(number);
  }
  _ConnInfo* c = new (std::nothrow) _ConnInfo;
  std::shared_ptr<_PictInfo> info;
  if (c) {
    info = std::shared_ptr<_PictInfo>(new (std::nothrow) _PictInfo);
  }
  if (!c || !info) {
    delete c;
    std::lock_guard<std::mutex> lock(S().userLock);
    S().usersInUse.erase(number);
    return nullptr;
  }
  info->eSigRdy.Set();
  RamDrive(info->LocalFilename, plat::Format("Usr%04d%s", number, ".CMP"));
  c->ReqImg = std::move(info);
  c->userNbr = number;
  NbrOfAttachedUsers.fetch_add(1);
  return c;
}

void RxLinkTerm(_ConnInfo* conn) {
  if (!conn) return;
  int32_t users = NbrOfAttachedUsers.load();
  while (users > 0 && !NbrOfAttachedUsers.compare_exchange_weak(users, users - 1)) {
  }
  CloseSearch(conn);
  CloseOpenFile(conn, false);
  bool pictureFileFree = true;
  if (conn->ReqImg) {
    _PictInfo& info = *conn->ReqImg;
    if (!info.eSigRdy.IsSet()) {
      info.ImageStatus.fetch_or(PICT_CANCELLED);
      // The image-control thread drops a cancelled request at its next pass;
      // when it does not come, the record stays with the request list (which
      // shares it) and its file is left to the next user of the number.
      pictureFileFree = info.eSigRdy.Wait(S().termWaitMs.load());
    }
    if (pictureFileFree) plat::RemoveFile(plat::ToHostPath(info.LocalFilename));
  }
  plat::RemoveFile(plat::ToHostPath(LinkListingFile(conn)));
  plat::RemoveFile(plat::ToHostPath(LinkTimesFile(conn)));
  const int32_t number = conn->userNbr;
  delete conn;
  if (pictureFileFree) {
    std::lock_guard<std::mutex> lock(S().userLock);
    S().usersInUse.erase(number);
  }
}

bool RxLinkCmd(_ConnInfo* conn, HWND window) {
  if (!conn || !conn->pInBuf) return false;
  const uint32_t inLen = std::min(conn->InBufLen, kLinkMaxRequest);
  if (ShutDownInProcess.load()) {
    SendNak(conn);
    return false;
  }
  if (inLen == 0) return true;  // no command letter: the previous reply again
  const Request r = ParseRequest(conn->pInBuf, inLen);
  switch (conn->pInBuf[0]) {
    case 'A': return CmdLogin(conn, r, window);
    case 'B': CmdResetMux(conn); break;
    case 'C': CmdClose(conn); break;
    case 'D': return CmdRestart(conn, r, window);
    case 'F': CmdFind(conn, r); break;
    case 'G': CmdDiagnostics(conn, r, window); break;
    case 'I': CmdTimes(conn, r); break;
    case 'L': CmdNetwork(conn, r); break;
    case 'M': CmdTime(conn, r); break;
    case 'N': CmdNext(conn); break;
    case 'O': CmdOpen(conn, r); break;
    case 'P': CmdAccount(conn, r); break;
    case 'Q': return CmdQuit(conn);
    case 'R': CmdRead(conn, r); break;
    case 'S': CmdOpenAcc(conn, r); break;
    case 'T': CmdLivePicture(conn, r); break;
    case 'V': CmdVideo(conn, r); break;
    case 'W': CmdWrite(conn, r, inLen); break;
    case 'f': CmdListing(conn, r); break;
    case 'o': CmdUpload(conn, r); break;
    case 's': CmdStatus(conn, r); break;
    default: break;  // no command: the previous reply is sent again
  }
  return true;
}

std::string LinkRequestForTrace(std::string_view request) {
  std::string out(lefield::CutAtNul(request));
  if (out.empty() || (out[0] != 'A' && out[0] != 'P')) return out;
  const size_t passwordField = out[0] == 'A' ? 2 : 3;
  const Request r = ParseRequest(out.data(), static_cast<uint32_t>(out.size()));
  if (!r.Has(passwordField)) return out;
  const Field& f = r.fields[passwordField];
  out.replace(f.pos, f.text.size(), "*");
  return out;
}

std::string LinkListingFile(const _ConnInfo* conn) {
  return plat::Format("FileDir_%04d.DAT", conn ? conn->userNbr : 0);
}

std::string LinkTimesFile(const _ConnInfo* conn) {
  return plat::Format("TimeStamp_%04d.IDT", conn ? conn->userNbr : 0);
}

// --- Listing and availability files ---

bool ValidFile(std::string_view pattern, std::string_view name) {
  const size_t dot = std::min(pattern.find('.'), pattern.size());
  const size_t sep = pattern.substr(0, dot).rfind('\\');
  const size_t start = sep == std::string_view::npos ? 0 : sep + 1;
  const std::string_view part = pattern.substr(start, dot - start);
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '*') return true;
    if (i >= name.size()) return false;
    if (part[i] != '?' && part[i] != name[i]) return false;
  }
  return true;
}

bool BuildFileOfFiles(_ConnInfo* conn, std::string_view pattern) {
  if (!conn) return false;
  std::vector<std::string> paths;
  if (WildCardDrive(pattern)) {
    for (int n = 1; n <= MaxDrives(); ++n) {
      std::string path;
      if (AddDrive(path, pattern, n)) paths.push_back(path);
    }
  } else {
    paths.emplace_back(pattern);
  }
  std::string listing;
  bool matched = false;
  for (const std::string& path : paths) {
    const std::vector<plat::FindData> found = SearchPath(path);
    if (found.empty()) continue;
    matched = true;
    for (size_t i = 0; i < found.size(); ++i) {
      if (i) {
        if (ValidFile(path, found[i].name)) listing += "," + found[i].name;
      } else if (ValidFile(path, found[i].name)) {
        listing += found[i].name;
      }
    }
    break;
  }
  if (!WriteOwnFile(LinkListingFile(conn), listing)) return false;
  return matched;
}

bool BuildFileOfTimes(_ConnInfo* conn, std::string_view folder) {
  if (!conn) return false;
  std::array<uint32_t, 24 * 60> masks{};
  std::string moved;
  AddDrive(moved, folder, 1);
  // The folder's pictures are listed once; each name is checked against the
  // pattern of its own camera prefix, hour and minute, which is what a search
  // per ten-minute mark and camera would find.
  const std::vector<plat::FindData> found = SearchPath(moved + "\\*");
  std::array<std::string, 33> prefixes;
  for (int cam = 1; cam <= 32; ++cam) ConvCam2PreFix(prefixes[cam], cam);
  for (const plat::FindData& d : found) {
    const std::string& n = d.name;
    if (n.size() < 9) continue;
    auto digit = [&](size_t i) { return n[i] >= '0' && n[i] <= '9' ? n[i] - '0' : -1; };
    const int h1 = digit(1), h2 = digit(2), m1 = digit(3), m2 = digit(4);
    if (h1 < 0 || h2 < 0 || m1 < 0 || m2 != 0) continue;
    const int hh = h1 * 10 + h2, mm = m1 * 10;
    if (hh > 23 || mm > 50) continue;
    for (int cam = 1; cam <= 32; ++cam) {
      const std::string& prefix = prefixes[cam];
      if (!plat::StartsWithNoCase(n, plat::Format("%s%02d%02d", prefix.c_str(), hh, mm))) continue;
      if (plat::WildcardMatch(plat::Format("%s%02d%02d????.*", prefix.c_str(), hh, mm), n))
        masks[static_cast<size_t>(hh * 60 + mm)] |= 1u << (cam - 1);
    }
  }
  std::string bytes(kTimesSize, '\0');
  lefield::PutU32(bytes, 0, kTimesSize);
  lefield::PutU32(bytes, 4, kTimesVer);
  for (size_t i = 0; i < masks.size(); ++i) lefield::PutU32(bytes, 8 + 4 * i, masks[i]);
  return WriteOwnFile(LinkTimesFile(conn), bytes);
}

// --- Tests ---

void SetLiveWaitForTesting(uint32_t ms) { S().liveWaitMs.store(ms); }
void SetTermWaitForTesting(uint32_t ms) { S().termWaitMs.store(ms); }

void SetLinkObserverForTesting(std::function<void(const std::string&)> observer) {
  std::lock_guard<std::mutex> lock(S().observerLock);
  S().observer = std::move(observer);
}
