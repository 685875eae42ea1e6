#include "runtime/debugview.h"

#include <mutex>
#include <optional>

#include "common/mainini.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/rawfile.h"
#include "platform/text.h"
#include "runtime/recovery.h"

std::atomic<bool> DebugLogEbl{false};
std::atomic<bool> DispMuxTraffic{false};
std::atomic<bool> DispNetTraffic{false};
std::atomic<bool> bCaptureData{false};
std::atomic<bool> bProgramBusy{false};
std::atomic<bool> CaptureNetTraffic{false};

// Code page 037 where its character is 7-bit ASCII, else 0; 0x15 is CR,
// 0x22 FS, 0x35 RS, 0x5F '^', 0x6A '|' as 0x4F; 0x1C..0x1F, 0xB0, 0xBA and
// 0xBB have no mapping.
const std::array<uint8_t, 256> Ebcdic2Ascii = {
    0x00, 0x01, 0x02, 0x03, 0x00, 0x09, 0x00, 0x7F, 0x00, 0x00, 0x00, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x00, 0x0D, 0x08, 0x00, 0x18, 0x19, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x1C, 0x00, 0x00, 0x0A, 0x17, 0x1B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x06, 0x07,
    0x00, 0x00, 0x16, 0x00, 0x00, 0x1E, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x14, 0x15, 0x00, 0x1A,
    0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7C, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x5C, 0x00, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// The code page 037 byte of each ASCII character; FS is 0x22, '|' 0x6A, DEL
// 0x10; 0x14, GS, RS, US, '[', ']', '^', '_' and 128 have none.
const std::array<uint8_t, 129> Ascii2Ebcdic = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x00, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x22, 0x00, 0x00, 0x00,
    0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x00, 0xE0, 0x00, 0x00, 0x00,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x6A, 0xD0, 0xA1, 0x10,
    0x00,
};

namespace {

constexpr char kDefaultTraceFile[] = "IO.TXT";
constexpr size_t kTraceFileNameMax = 131;
constexpr char kCaptureFile[] = "CAPTURE.DAT";
constexpr char kNetCaptureFile[] = "NETCAP.TXT";
constexpr size_t kEbcdicDigitsMax = 81;
// The logs hold teller and ATM texts (account numbers): owner only.
constexpr unsigned kLogMode = 0600;

struct DebugViewState {
  // Guards the trace text and whether the window exists.
  std::mutex textLock;
  bool windowOpen = false;  // hEdit
  std::string text;         // hEditText
  std::atomic<bool> windowExists{false};
  std::atomic<uint64_t> changes{0};
  // The host's window; set before the engine runs.
  std::mutex hostLock;
  DebugViewHost host;
  // Serialises the appends of the trace file and of "NETCAP.TXT".
  std::mutex traceFileLock;
  std::mutex netCaptureLock;
};

DebugViewState& S() {
  static DebugViewState state;
  return state;
}

const char* KindPrefix(int kind) {
  switch (kind) {
    case 0: return "From Mux:";
    case 1: return "To Mux:";
    case 2: return "To Debug:";
    case 3: return "Net Data:";
    case 4: return "Net Transaction:";
    default: return "From Unk:";
  }
}

std::string Stamp() {
  std::string stamp;
  GetDateTimeStr(stamp, 0);
  return stamp;
}

// Adds a line to the trace text: when it would reach the size, whole lines
// are dropped from the front, up to the first LF at or after (line length +
// 2), or everything when there is none. Caller holds textLock.
void AddToText(std::string& text, std::string_view line) {
  if (text.size() + line.size() >= kTraceTextSize) {
    const size_t lf = text.find('\n', line.size() + 2);
    if (lf == std::string::npos)
      text.clear();
    else
      text.erase(0, lf + 1);
  }
  text.append(line);
}

void NotifyChanged() {
  void (*changed)() = nullptr;
  {
    std::lock_guard lk(S().hostLock);
    changed = S().host.textChanged;
  }
  if (changed) changed();
}

// Adds lines to the window's text while it exists; tells the host after the
// lock is released.
void AddToWindow(std::string_view line) {
  DebugViewState& st = S();
  {
    std::lock_guard lk(st.textLock);
    if (!st.windowOpen) return;
    AddToText(st.text, line);
    st.changes.fetch_add(1);
  }
  NotifyChanged();
}

// The Linux path of a log in the current folder given by its fixed name.
std::string CurrentFolderFile(const char* name) { return plat::ToHostPath(name); }

// The trace file: [Debug] "IO_DATA" below the current folder. The name comes
// from a settings file a remote viewer may replace, so it is resolved
// confined to the current folder; "" when it leads anywhere else.
std::string TraceFilePath(const std::string& name) {
  const std::optional<std::string> cwd = plat::ToWindowsPath(plat::ToHostPath("."));
  if (cwd) {
    const plat::ConfinedPath p = plat::ResolveConfined(*cwd, name, true);
    return p.error == plat::ConfineError::kNone ? p.hostPath : std::string();
  }
  // A current folder outside the site: a bare file name only.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("\\/:") != std::string::npos)
    return {};
  return plat::ToHostPath(name);
}

bool AppendLine(const std::string& hostPath, std::string_view line) {
  plat::RawFile f;
  return f.OpenAppendNoFollow(hostPath, kLogMode) && f.WriteAll(line);
}

}  // namespace

// ---------------------------------------------------------------------------
// The window

void RegisterDebugView(const DebugViewHost& host) {
  std::lock_guard lk(S().hostLock);
  S().host = host;
}

bool InitDebugView(HWND owner, bool show) {
  bool (*open)(HWND, bool) = nullptr;
  {
    std::lock_guard lk(S().hostLock);
    open = S().host.openWindow;
  }
  return open != nullptr && open(owner, show);
}

void DebugViewWindowOpened() {
  DebugViewState& st = S();
  {
    std::lock_guard lk(st.textLock);
    if (!st.windowOpen) st.text.assign(kTraceOpeningLine);
    st.windowOpen = true;
    st.windowExists = true;
    st.changes.fetch_add(1);
  }
  NotifyChanged();
}

void DebugViewWindowClosed() {
  DebugViewState& st = S();
  std::lock_guard lk(st.textLock);
  st.windowOpen = false;
  st.windowExists = false;
  st.text.clear();
  st.text.shrink_to_fit();
  st.changes.fetch_add(1);
}

bool DebugViewWindowExists() { return S().windowExists.load(); }

std::string DebugViewText() {
  std::lock_guard lk(S().textLock);
  return S().text;
}

uint64_t DebugViewChanges() { return S().changes.load(); }

// ---------------------------------------------------------------------------
// Trace lines

void DebugView(int kind, std::string_view text, long value, bool showValue) {
  DebugViewState& st = S();
  const bool toFile = DebugLogEbl.load();
  if (!st.windowExists.load() && !toFile) return;
  if (kind == 2 && !toFile) return;
  if ((kind == 0 || kind == 1) && !DispMuxTraffic.load()) return;

  std::string line;
  line.reserve(128);
  if (kind != 5) {
    line = Stamp();
    line += ' ';
    line += KindPrefix(kind);
    if (showValue) line += plat::Format("%ld>", value);
    line += ' ';
  }
  size_t kept = 0;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) continue;
    line += c;
    if (++kept == kTraceTextMax) break;
  }
  line += "\r\n";

  AddToWindow(line);

  if (toFile) {
    const std::string name = plat::Truncate(
        GetPrivateProfileString("Debug", "IO_DATA", kDefaultTraceFile, kIni),
        kTraceFileNameMax);
    const std::string path = TraceFilePath(name);
    bool written = false;
    {
      std::lock_guard lk(st.traceFileLock);
      written = !path.empty() && AppendLine(path, line);
    }
    if (!written)
      AddToWindow(Stamp() + " - Error On Opening Debug File " + name + "\r\n");
  }
}

void DebugNetView(int transaction, std::string_view header, const uint8_t* data, size_t length,
                  bool ebcdic) {
  if (!DispNetTraffic.load()) return;
  DebugView(transaction != 0 ? 4 : 3, header);
  if (data == nullptr) return;
  std::string piece;
  piece.reserve(kTraceTextMax);
  auto flush = [&] {
    if (!piece.empty()) DebugView(5, piece);
    piece.clear();
  };
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = ebcdic ? Ebcdic2Ascii[data[i]] : data[i];
    if (c == '\r' || c == '\n') {
      flush();
      continue;
    }
    if (c < 32 || c > 126) continue;
    piece += static_cast<char>(c);
    if (piece.size() == kTraceTextMax) flush();
  }
  flush();
}

void DebugLog(bool on) { DebugLogEbl = on; }

// ---------------------------------------------------------------------------
// Capture logs

void SaveData(std::string_view text) {
  if (!bCaptureData.load()) return;
  std::string line = Stamp();
  line += ':';
  line.append(text);
  line += "\r\n";
  std::lock_guard lk(CaptureFileSec);
  AppendLine(CurrentFolderFile(kCaptureFile), line);
}

void NetDataHeader(bool start) {
  const long ticks = static_cast<long>(static_cast<int32_t>(plat::GetTickCount()));
  const std::string line =
      plat::Format("%s Capture %ld ", start ? "Start" : "End", ticks) + Stamp() + "\r\n";
  NetCaptureWrite(line);
}

bool NetCaptureWrite(std::string_view block) {
  std::lock_guard lk(S().netCaptureLock);
  return AppendLine(CurrentFolderFile(kNetCaptureFile), block);
}

// ---------------------------------------------------------------------------
// EBCDIC

uint8_t EBCDIC_2_ASCII(uint8_t c) { return Ebcdic2Ascii[c]; }

void AsciiStr2EbcdicStr(char* text, size_t length) {
  if (text == nullptr) return;
  for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
    const unsigned char u = static_cast<unsigned char>(text[i]);
    text[i] = static_cast<char>(u <= 128 ? Ascii2Ebcdic[u] : 0);
  }
}

void AsciiStr2EbcdicStr(std::string& text) { AsciiStr2EbcdicStr(text.data(), text.size()); }

int etoi(std::string_view text) {
  uint32_t value = 0;
  size_t digits = 0;
  for (char c : text) {
    if (digits == kEbcdicDigitsMax) break;
    const uint8_t a = Ebcdic2Ascii[static_cast<unsigned char>(c)];
    if (a < '0' || a > '9') break;
    value = value * 10u + static_cast<uint32_t>(a - '0');
    ++digits;
  }
  return static_cast<int32_t>(value);
}

long etol(std::string_view text) { return etoi(text); }
