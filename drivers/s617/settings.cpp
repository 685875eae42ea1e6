/*
 * Turns the ini file into a Settings value and keeps the one in force behind a mutex.
 * ReadSettingsFile resolves every board and input in one pass: a key is looked up in the input's
 * section, then in its board's, and falls back to the defaults of the structs. SettingsStore keeps
 * a stamp of the file beside the parsed result, so that CheckForChange can often decide from a
 * stat call whether to parse again. Until Load has given it a path, the store holds plain
 * defaults. Callers get copies, so nothing they hold refers to data that a later read replaces.
 */
#include "drivers/s617/settings.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/profile.h"
#include "platform/text.h"

namespace s617sim {

namespace {

constexpr int64_t kSettleFineNs = 50000000;      // times with sub-second parts
constexpr int64_t kSettleCoarseNs = 2100000000;   // whole (or even) seconds

// The keys of one section, as the profile functions read them: names without
// regard to case, the first of duplicate keys wins.
using Keys = std::vector<std::pair<std::string, std::string>>;

Keys ReadSection(const std::string& section, const std::string& path) {
  Keys keys;
  for (const std::string& line : GetPrivateProfileSection(section, path)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    keys.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return keys;
}

// The value of the key in the first section of the chain that has it.
const std::string* Find(const std::vector<const Keys*>& chain, const char* key) {
  // The order of the chain is the precedence. A key that is present but empty still ends the
  // search: "Light=" in an input section hides the board's Light, and ReadInt then returns def.
  // The result points into the Keys, which must outlive it.
  for (const Keys* keys : chain)
    for (const auto& [name, value] : *keys)
      if (plat::EqualNoCase(name, key)) return &value;
  return nullptr;
}

// As GetPrivateProfileInt: blanks, an optional sign, the leading digits; a
// value that does not start with a number reads 0; missing or empty: def.
int ReadInt(const std::vector<const Keys*>& chain, const char* key, int def) {
  const std::string* v = Find(chain, key);
  if (!v) return def;
  const std::string_view t = plat::TrimBlanks(*v);
  if (t.empty()) return def;
  size_t i = 0;
  bool negative = false;
  // A sign with no digits after it leaves n at 0, so "-" reads 0 and not def.
  if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
  uint32_t n = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) n = n * 10 + static_cast<uint32_t>(t[i] - '0');
  // Unsigned arithmetic wraps where int would overflow; "-3" becomes 0u - 3, which converts back
  // to -3.
  return static_cast<int>(negative ? 0u - n : n);
}

bool ReadFlag(const std::vector<const Keys*>& chain, const char* key, bool def) {
  return ReadInt(chain, key, def ? 1 : 0) != 0;
}

// "R,G,B" (commas or blanks between), each 0..255; anything else keeps def.
Rgb ReadColor(const std::vector<const Keys*>& chain, const char* key, Rgb def) {
  const std::string* v = Find(chain, key);
  if (!v) return def;
  int c[3];
  const char* p = v->c_str();
  // strtol stops at the comma, and the next round skips it. Only later rounds skip commas, so
  // ",1,2" fails on its first number and keeps def.
  for (int i = 0; i < 3; ++i) {
    while (*p == ' ' || *p == '\t' || (i > 0 && *p == ',')) ++p;
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    if (end == p || n < 0 || n > 255) return def;
    c[i] = static_cast<int>(n);
    p = end;
  }
  return Rgb{static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2])};
}

Scene ReadScene(const std::vector<const Keys*>& chain, Scene def) {
  const std::string* v = Find(chain, "Scene");
  if (!v) return def;
  const std::string_view t = plat::TrimBlanks(*v);
  if (plat::EqualNoCase(t, "moving")) return Scene::kMoving;
  if (plat::EqualNoCase(t, "solid")) return Scene::kSolid;
  if (plat::EqualNoCase(t, "split")) return Scene::kSplit;
  return def;
}

InputSettings ReadInput(const std::vector<const Keys*>& chain) {
  // An untouched instance supplies each def, so the defaults are written only once, in the struct.
  const InputSettings d;
  InputSettings s;
  s.video = ReadFlag(chain, "Video", d.video);
  s.light = std::clamp(ReadInt(chain, "Light", d.light), 0, 100);
  s.freeze = ReadFlag(chain, "Freeze", d.freeze);
  s.scene = ReadScene(chain, d.scene);
  s.color = ReadColor(chain, "Color", d.color);
  s.color2 = ReadColor(chain, "Color2", d.color2);
  s.noise = std::clamp(ReadInt(chain, "Noise", d.noise), 0, 64);
  s.valid = ReadFlag(chain, "Valid", d.valid);
  s.xpchan = ReadInt(chain, "Xpchan", d.xpchan);
  s.timeout = ReadFlag(chain, "Timeout", d.timeout);
  s.getBufferResult = ReadInt(chain, "GetBufferResult", d.getBufferResult);
  s.oversizeJpeg = ReadFlag(chain, "OversizeJpeg", d.oversizeJpeg);
  s.incomplete = ReadFlag(chain, "Incomplete", d.incomplete);
  s.compressionError = ReadFlag(chain, "CompressionError", d.compressionError);
  return s;
}

bool HasSection(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return plat::EqualNoCase(n, name); });
}

}  // namespace

Settings ReadSettingsFile(const std::string& path) {
  Settings s;
  const std::vector<std::string> names = GetPrivateProfileSectionNames(path);
  const Keys global = ReadSection("S617", path);
  s.boards = std::clamp(ReadInt({&global}, "Boards", s.boards), 0,
                        static_cast<int>(S617_MAX_BOARDS));
  s.initResult = ReadInt({&global}, "InitResult", 0);
  // All S617_MAX_BOARDS entries are filled, even those beyond s.boards, so Board() finds read
  // values for each of them.
  for (int b = 0; b < S617_MAX_BOARDS; ++b) {
    BoardSettings& bs = s.board[static_cast<size_t>(b)];
    const std::string boardSec = plat::Format("Board%d", b);
    const Keys boardKeys = HasSection(names, boardSec) ? ReadSection(boardSec, path) : Keys{};
    bs.openResult = ReadInt({&boardKeys}, "OpenResult", 0);
    bs.setModeResult = ReadInt({&boardKeys}, "SetModeResult", 0);
    bs.step = ReadFlag({&boardKeys}, "Step", false);
    bs.frameRate = std::clamp(ReadInt({&boardKeys}, "FrameRate", 30), 0, 1000);
    const InputSettings boardDefault = ReadInput({&boardKeys});
    for (int i = 0; i < S617_INPUTS; ++i) {
      // Inputs count from 1 in the file and from 0 in the array: "Board0 Input1" fills inputs[0].
      const std::string inputSec = plat::Format("Board%d Input%d", b, i + 1);
      if (HasSection(names, inputSec)) {
        const Keys inputKeys = ReadSection(inputSec, path);
        bs.inputs[static_cast<size_t>(i)] = ReadInput({&inputKeys, &boardKeys});
      } else {
        bs.inputs[static_cast<size_t>(i)] = boardDefault;
      }
    }
  }
  return s;
}

SettingsStore::FileStamp SettingsStore::Stamp(const std::string& path) {
  FileStamp f;
  struct stat st {};
  // On failure the stamp stays at its defaults. Two stamps of a missing file are therefore equal
  // and cause no new read.
  if (path.empty() || stat(path.c_str(), &st) != 0) return f;
  f.exists = true;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.size = st.st_size;
  f.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return f;
}

void SettingsStore::ReadLocked() {
  // The stamp must be taken before the contents are read. A write in between then differs from the
  // stored stamp and is noticed at the next check; a stamp taken afterwards would hide it.
  stamp_ = Stamp(path_);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  settings_ = stamp_.exists ? ReadSettingsFile(path_) : Settings{};
  // File times advance in clock ticks: a second write within the tick of the
  // first, keeping the size, would look unchanged. A file that was that fresh
  // when it was read is read again at the next check, until it has settled.
  const int64_t settleNs = stamp_.mtimeNs % 1000000000 != 0 ? kSettleFineNs : kSettleCoarseNs;
  // A time of 10.25 s read at 10.35 s has settled (100 ms against 50 ms); 10.00 s read at 11.50 s
  // has not (1.5 s against 2.1 s). A time in the future gives a negative age and stays unsettled.
  settled_ = !stamp_.exists || nowNs - stamp_.mtimeNs > settleNs;
}

void SettingsStore::Load(const std::string& path) {
  std::lock_guard lock(mutex_);
  path_ = path;
  ReadLocked();
}

void SettingsStore::Reload() {
  std::lock_guard lock(mutex_);
  ReadLocked();
}

void SettingsStore::CheckForChange() {
  std::lock_guard lock(mutex_);
  if (!settled_ || !(Stamp(path_) == stamp_)) ReadLocked();
}

Settings SettingsStore::All() {
  std::lock_guard lock(mutex_);
  return settings_;
}

BoardSettings SettingsStore::Board(int board) {
  std::lock_guard lock(mutex_);
  // The caller must pass an index from 0 to S617_MAX_BOARDS - 1.
  return settings_.board[static_cast<size_t>(board)];
}

}  // namespace s617sim
