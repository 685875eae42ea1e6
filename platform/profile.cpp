#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/fileio.h"
#include "platform/filelock.h"
#include "platform/filewatch.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace plat {

namespace {

// ---------------------------------------------------------------------------
// Scanning: one entry per line of the file, with the byte offsets a write
// needs to change a line in place.

enum class LineKind { kBlank, kComment, kSection, kKey, kBare };

struct ScannedLine {
  LineKind kind = LineKind::kBlank;
  size_t begin = 0;       // first byte of the line
  size_t end = 0;         // end of the content (before CR LF or LF)
  size_t next = 0;        // first byte of the next line
  std::string_view name;  // section name or key, trimmed
  size_t nameEnd = 0;     // offset just past the trimmed key
  size_t valueBegin = 0;  // the trimmed raw value (quotes included) of a key
  size_t valueEnd = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<ScannedLine> ScanLines(std::string_view text) {
  std::vector<ScannedLine> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    ScannedLine ln;
    ln.begin = pos;
    // A line ends at CR LF, at LF, or at a CR alone (as Windows reads them).
    const size_t brk = text.find_first_of("\r\n", pos);
    if (brk == std::string_view::npos) {
      ln.end = ln.next = text.size();
    } else {
      ln.end = brk;
      ln.next = (text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n') ? brk + 2
                                                                                    : brk + 1;
    }
    pos = ln.next;

    size_t b = ln.begin, e = ln.end;
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    const std::string_view t = text.substr(b, e - b);
    if (t.empty()) {
      ln.kind = LineKind::kBlank;
    } else if (t[0] == ';') {
      ln.kind = LineKind::kComment;
    } else if (t[0] == '[') {
      // "[name]" with anything after the bracket ignored; a header missing
      // its bracket names the rest of the line, so the keys below it do not
      // slip into the section above.
      ln.kind = LineKind::kSection;
      const size_t close = t.find(']');
      ln.name = TrimBlanks(t.substr(1, close == std::string_view::npos ? t.npos : close - 1));
    } else if (const size_t eq = t.find('='); eq != std::string_view::npos) {
      ln.kind = LineKind::kKey;
      ln.name = TrimBlanks(t.substr(0, eq));
      ln.nameEnd = b + static_cast<size_t>(ln.name.data() - t.data()) + ln.name.size();
      size_t vb = b + eq + 1;
      while (vb < e && IsBlank(text[vb])) ++vb;
      ln.valueBegin = vb;
      ln.valueEnd = e;
    } else {
      ln.kind = LineKind::kBare;
      ln.name = t;
      ln.nameEnd = e;
    }
    lines.push_back(ln);
  }
  return lines;
}

// A file that starts with the UTF-16 little-endian byte order mark holds
// Unicode text (a Windows editor saves it so when asked for "Unicode"); the
// Windows calls read such a file and write Unicode back into it. It is read
// here as UTF-8 and written back as UTF-16 with its mark. The conversion keeps
// every unit, unpaired surrogates included (they pass as three-byte forms),
// so a write still changes only the units of its change. Any other file is
// taken byte for byte (a UTF-8 mark is part of the first line, as on Windows).
constexpr std::string_view kUtf16Mark = "\xFF\xFE";

bool IsUtf16Text(std::string_view raw) { return raw.substr(0, 2) == kUtf16Mark; }

// The text of a UTF-16 file (mark dropped) as UTF-8. An odd last byte is no
// unit and is dropped.
std::string Utf16ToUtf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() / 2);
  const auto unit = [&raw](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(raw[i])) |
           static_cast<uint32_t>(static_cast<unsigned char>(raw[i + 1])) << 8;
  };
  for (size_t i = kUtf16Mark.size(); i + 1 < raw.size(); i += 2) {
    const uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < raw.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, u);
  }
  return out;
}

// UTF-8 text (as Utf16ToUtf8 makes it, with what callers wrote into it) as a
// UTF-16 file with its mark. A byte that starts no UTF-8 sequence stands for
// the character of that number.
std::string Utf8ToUtf16(std::string_view text) {
  std::string out(kUtf16Mark);
  out.reserve(2 + text.size() * 2);
  const auto put = [&out](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < text.size();) {
    const uint32_t cp = NextCodePoint(text, &i);
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

// The text the scanner reads from the bytes of a file.
std::string TextOfFile(std::string_view raw) {
  return IsUtf16Text(raw) ? Utf16ToUtf8(raw) : std::string(raw);
}

// One pair of matching quotes around a value is not part of it.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
    return v.substr(1, v.size() - 2);
  return v;
}

// ---------------------------------------------------------------------------
// The parsed form that reads use. Only the first of sections with the same
// name is kept; the lines of its duplicates are never seen by a read.

struct Entry {
  std::string key;
  std::string value;  // unquoted
  bool hasValue = false;
};

struct Section {
  std::string name;
  std::vector<Entry> entries;
  std::unordered_map<std::string, size_t> valueIndex;  // upper-cased key -> first key=value
};

struct ParsedFile {
  std::vector<Section> sections;
  std::unordered_map<std::string, size_t> sectionIndex;  // upper-cased name -> section
};

std::shared_ptr<const ParsedFile> Parse(std::string_view text) {
  auto file = std::make_shared<ParsedFile>();
  Section* current = nullptr;  // null before the first header and inside duplicates
  for (const ScannedLine& ln : ScanLines(text)) {
    switch (ln.kind) {
      case LineKind::kSection: {
        auto [it, added] = file->sectionIndex.emplace(ToUpper(ln.name), file->sections.size());
        if (added) {
          file->sections.push_back(Section{std::string(ln.name), {}, {}});
          current = &file->sections.back();
        } else {
          current = nullptr;
        }
        break;
      }
      case LineKind::kKey:
        if (current) {
          current->valueIndex.emplace(ToUpper(ln.name), current->entries.size());
          const std::string_view raw = text.substr(ln.valueBegin, ln.valueEnd - ln.valueBegin);
          current->entries.push_back(Entry{std::string(ln.name), std::string(Unquote(raw)), true});
        }
        break;
      case LineKind::kBare:
        if (current) current->entries.push_back(Entry{std::string(ln.name), std::string(), false});
        break;
      case LineKind::kBlank:
      case LineKind::kComment:
        break;
    }
  }
  return file;
}

const Section* FindSection(const ParsedFile& file, std::string_view name) {
  const auto it = file.sectionIndex.find(ToUpper(name));
  return it == file.sectionIndex.end() ? nullptr : &file.sections[it->second];
}

const Entry* FindValue(const ParsedFile* file, std::string_view section, std::string_view key) {
  if (!file) return nullptr;
  const Section* sec = FindSection(*file, section);
  if (!sec) return nullptr;
  const auto it = sec->valueIndex.find(ToUpper(key));
  return it == sec->valueIndex.end() ? nullptr : &sec->entries[it->second];
}

// The parsed form of the bytes of a file.
std::shared_ptr<const ParsedFile> ParseFile(std::string_view raw) {
  return IsUtf16Text(raw) ? Parse(Utf16ToUtf8(raw)) : Parse(raw);
}

// ---------------------------------------------------------------------------
// The parse cache: per Linux path, the parsed file and the identity, size and
// modification time it was read with.
//
// A file whose modification time lies within a settle time of the moment it
// was read is not reused: file times advance in clock ticks, and a second
// write inside the same tick that keeps the size (and, once an inode number is
// reused, the identity) would otherwise go unseen. Such a file is read again
// at its next use, until it has settled. File systems that keep times with
// sub-second parts advance them with the kernel's tick (at most 10 ms); a
// time without them may come from one that keeps whole seconds (or two, as
// FAT does).

constexpr size_t kMaxCachedFiles = 64;
constexpr int64_t kSettleFineNs = 50'000'000;
constexpr int64_t kSettleCoarseNs = 2'100'000'000;

struct CacheEntry {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtim{};
  bool settled = false;
  uint64_t lastUse = 0;
  std::shared_ptr<const ParsedFile> file;
};

// A file named as the callers name it, with where its name led and what it
// held, kept while the kernel reports no change to the file or to the
// folders its name was looked up in.
struct WatchedEntry {
  std::string host;
  PathWatch watch;
  std::shared_ptr<const ParsedFile> file;  // null: missing or unreadable
  uint64_t lastUse = 0;
};

struct State {
  std::mutex lock;  // guards files, watched and useClock
  std::unordered_map<std::string, CacheEntry> files;
  std::unordered_map<std::string, WatchedEntry> watched;  // by site root and file name
  uint64_t useClock = 0;
  std::atomic<bool> cacheEnabled{true};
  std::atomic<uint64_t> loads{0};
};

State& S() {
  static State state;
  return state;
}

bool SameFile(const CacheEntry& e, const struct stat& st) {
  return e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size &&
         e.mtim.tv_sec == st.st_mtim.tv_sec && e.mtim.tv_nsec == st.st_mtim.tv_nsec;
}

int64_t Nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void ForgetFile(const std::string& hostPath) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.files.erase(hostPath);
  std::erase_if(s.watched, [&hostPath](const auto& kv) { return kv.second.host == hostPath; });
}

// Drops the least recently used entry of a cache that grew past its size.
template <typename Map>
void Trim(Map& map) {
  if (map.size() <= kMaxCachedFiles) return;
  auto oldest = map.begin();
  for (auto it = map.begin(); it != map.end(); ++it)
    if (it->second.lastUse < oldest->second.lastUse) oldest = it;
  map.erase(oldest);
}

// Reads the whole file from fd; false on a read error.
bool ReadAll(int fd, std::string& out) {
  char buf[16384];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

// The parsed file at hostPath; null when it is missing or cannot be read.
std::shared_ptr<const ParsedFile> LoadFile(const std::string& hostPath) {
  if (hostPath.empty()) return nullptr;
  State& s = S();
  const bool useCache = s.cacheEnabled.load(std::memory_order_relaxed);
  if (useCache) {
    struct stat st;
    if (stat(hostPath.c_str(), &st) != 0) {
      ForgetFile(hostPath);
      return nullptr;
    }
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = s.files.find(hostPath);
    if (it != s.files.end() && it->second.settled && SameFile(it->second, st)) {
      it->second.lastUse = ++s.useClock;
      return it->second.file;
    }
  }

  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  std::string text;
  timespec readTime{};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    clock_gettime(CLOCK_REALTIME, &readTime);
    ok = ReadAll(fd, text);
  }
  close(fd);
  if (!ok) return nullptr;
  std::shared_ptr<const ParsedFile> file = ParseFile(text);
  s.loads.fetch_add(1, std::memory_order_relaxed);

  if (useCache) {
    CacheEntry e;
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    e.size = st.st_size;
    e.mtim = st.st_mtim;
    // A size that differs from what was read means a writer was at work
    // during the read: keep the entry, but read the file again next time.
    const int64_t settle = st.st_mtim.tv_nsec != 0 ? kSettleFineNs : kSettleCoarseNs;
    e.settled = static_cast<off_t>(text.size()) == st.st_size &&
                Nanoseconds(readTime) - Nanoseconds(st.st_mtim) > settle;
    e.file = file;
    std::lock_guard<std::mutex> guard(s.lock);
    e.lastUse = ++s.useClock;
    s.files[hostPath] = std::move(e);
    Trim(s.files);
  }
  return file;
}

// Names whose Linux path depends only on the site root: a bare name (in
// the Windows directory), a drive path or a Linux path. A name relative to
// the current folder or drive is looked up afresh every time.
bool FixedName(std::string_view fileName) {
  if (fileName.empty()) return false;
  if (fileName.front() == '/') return true;
  if (fileName.find_first_of("\\/:") == std::string_view::npos) return true;
  return fileName.size() >= 3 && fileName[1] == ':' && (fileName[2] == '\\' || fileName[2] == '/');
}

// Reads a file for the watched cache: null when it is missing, not a
// regular file or cannot be read; *whole false when a writer changed its
// size during the read.
std::shared_ptr<const ParsedFile> ReadParsed(const std::string& hostPath, bool* whole) {
  *whole = true;
  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  std::string text;
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAll(fd, text);
  close(fd);
  if (!ok) return nullptr;
  *whole = static_cast<off_t>(text.size()) == st.st_size;
  S().loads.fetch_add(1, std::memory_order_relaxed);
  return ParseFile(text);
}

// The parsed file of a profile file name. A name of fixed place is kept with
// a watch on its file and the folders of its path, and served without
// touching the disk while the kernel reports no change there; a change made
// by any process before the read is seen by it. Without such a watch the
// file's identity, size and time are checked at every read (LoadFile).
std::shared_ptr<const ParsedFile> LoadProfile(std::string_view fileName) {
  State& s = S();
  if (!s.cacheEnabled.load(std::memory_order_relaxed) || !FixedName(fileName))
    return LoadFile(ProfileHostPath(fileName));
  const std::string root = SiteRoot();
  std::string key = root;
  key += '\n';
  key.append(fileName);
  {
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = s.watched.find(key);
    if (it != s.watched.end()) {
      if (it->second.watch.Unchanged()) {
        it->second.lastUse = ++s.useClock;
        return it->second.file;
      }
      s.watched.erase(it);
    }
  }
  // The watch is set before the lookup it covers is trusted: a lookup that
  // gives another path once the watch holds is done again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string host = ProfileHostPath(fileName);
    if (host.empty()) return nullptr;
    WatchedEntry e;
    e.host = host;
    if (!e.watch.Watch(root, host)) return LoadFile(host);
    if (ProfileHostPath(fileName) != host) continue;
    bool whole = true;
    e.file = ReadParsed(host, &whole);
    // A read that raced a writer is used once, not kept.
    if (!whole) return e.file;
    std::shared_ptr<const ParsedFile> file = e.file;
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.cacheEnabled.load(std::memory_order_relaxed)) return file;
    e.lastUse = ++s.useClock;
    s.watched[key] = std::move(e);
    Trim(s.watched);
    return file;
  }
  return LoadFile(ProfileHostPath(fileName));
}

// ---------------------------------------------------------------------------
// Writes.

// The line end of the file: that of its first line (CR LF, LF or CR alone),
// so a write keeps the style of a file it did not create; CR LF, as Windows
// writes, for a new file or one without a line break yet.
std::string_view LineEnd(std::string_view text) {
  const size_t brk = text.find_first_of("\r\n");
  if (brk == std::string_view::npos) return "\r\n";
  if (text[brk] == '\n') return "\n";
  return brk + 1 < text.size() && text[brk + 1] == '\n' ? std::string_view("\r\n")
                                                         : std::string_view("\r");
}

// True when the text ends with a line break of any style.
bool EndsWithLineBreak(std::string_view text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The edited text, or nullopt when the file stays as it is (deleting what is
// not there). Every byte outside the changed line stays as it was.
std::optional<std::string> EditText(std::string_view text, std::string_view section,
                                    const char* key, const char* value) {
  const std::vector<ScannedLine> lines = ScanLines(text);
  const std::string_view eol = LineEnd(text);

  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == LineKind::kSection && EqualNoCase(lines[i].name, section)) {
      header = i;
      break;
    }
  }
  size_t sectionEnd = lines.size();  // index of the next header, or the end
  if (header < lines.size()) {
    for (size_t i = header + 1; i < lines.size(); ++i) {
      if (lines[i].kind == LineKind::kSection) {
        sectionEnd = i;
        break;
      }
    }
  }
  const auto offsetOf = [&](size_t line) { return line < lines.size() ? lines[line].begin : text.size(); };
  std::string out(text);

  if (key == nullptr) {  // delete the section: its header and every line up to the next one
    if (header == lines.size()) return std::nullopt;
    out.erase(lines[header].begin, offsetOf(sectionEnd) - lines[header].begin);
    return out;
  }

  if (header == lines.size()) {
    if (value == nullptr) return std::nullopt;
    // A new section goes at the end, right after the last line, as Windows
    // adds it (no blank line between).
    if (!out.empty() && !EndsWithLineBreak(out)) out += eol;
    out += "[";
    out += section;
    out += "]";
    out += eol;
    out += key;
    out += "=";
    out += value;
    out += eol;
    return out;
  }

  // The line of the key: the first key=value of that name (the one reads
  // find), else a line holding the name alone.
  size_t target = sectionEnd;
  for (size_t i = header + 1; i < sectionEnd; ++i) {
    if (lines[i].kind == LineKind::kKey && EqualNoCase(lines[i].name, key)) {
      target = i;
      break;
    }
  }
  if (target == sectionEnd) {
    for (size_t i = header + 1; i < sectionEnd; ++i) {
      if (lines[i].kind == LineKind::kBare && EqualNoCase(lines[i].name, key)) {
        target = i;
        break;
      }
    }
  }

  if (value == nullptr) {
    if (target == sectionEnd) return std::nullopt;
    out.erase(lines[target].begin, lines[target].next - lines[target].begin);
    return out;
  }

  if (target < sectionEnd) {
    const ScannedLine& ln = lines[target];
    if (ln.kind == LineKind::kKey) {
      out.replace(ln.valueBegin, ln.valueEnd - ln.valueBegin, value);
    } else {
      out.replace(ln.nameEnd, ln.end - ln.nameEnd, std::string("=") + value);
    }
    return out;
  }

  // A new key goes after the last line of the section that is not blank.
  size_t last = header;
  for (size_t i = header + 1; i < sectionEnd; ++i)
    if (lines[i].kind != LineKind::kBlank) last = i;
  std::string added;
  const ScannedLine& ln = lines[last];
  if (ln.next == ln.end) {
    // The last line of a file that ends without a line break: the new line
    // takes its place as the last one.
    added += eol;
    added += key;
    added += "=";
    added += value;
  } else {
    added += key;
    added += "=";
    added += value;
    added += eol;
  }
  out.insert(ln.next, added);
  return out;
}

// A write waits this long at most for the lock of the file: a writer that
// hangs while holding it must not hang the threads of every other program.
constexpr uint32_t kLockTimeoutMs = 10000;

}  // namespace

std::string ProfileHostPath(std::string_view fileName) {
  const bool bareName = !fileName.empty() &&
                        fileName.find_first_of("\\/") == std::string_view::npos &&
                        !(fileName.size() >= 2 && fileName[1] == ':');
  if (bareName) return ToHostPath(WindowsDirectory() + "\\" + std::string(fileName));
  return ToHostPath(fileName);
}

void SetProfileCacheEnabled(bool enabled) {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.cacheEnabled.store(enabled, std::memory_order_relaxed);
  s.files.clear();
  s.watched.clear();
}

uint64_t ProfileLoadCount() { return S().loads.load(std::memory_order_relaxed); }

}  // namespace plat

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view def, std::string_view fileName) {
  const auto file = plat::LoadProfile(fileName);
  const plat::Entry* e = plat::FindValue(file.get(), section, key);
  if (e) return e->value;
  // Windows gives the default without its trailing blanks.
  size_t n = def.size();
  while (n > 0 && def[n - 1] == ' ') --n;
  return std::string(def.substr(0, n));
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int def,
                         std::string_view fileName) {
  const auto file = plat::LoadProfile(fileName);
  const plat::Entry* e = plat::FindValue(file.get(), section, key);
  if (!e || e->value.empty()) return def;
  std::string_view v = e->value;
  size_t i = 0;
  while (i < v.size() && plat::IsBlank(v[i])) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  uint32_t n = 0;  // wraps at 32 bits, as the Windows call does
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10u + static_cast<uint32_t>(v[i] - '0');
  if (negative) n = 0u - n;
  return static_cast<int>(n);
}

namespace plat {
namespace {

// The value as it is written: trailing CR and LF stripped; nullopt when a
// line break is left inside.
std::optional<std::string> CleanValue(std::string_view value) {
  std::string clean(value);
  while (!clean.empty() && (clean.back() == '\r' || clean.back() == '\n')) clean.pop_back();
  if (HasLineBreak(clean)) return std::nullopt;
  return clean;
}

// The text of the file for a read-modify-write, the lock being held: "" for
// a missing file, nullopt when it cannot be read or is no regular file.
std::optional<std::string> ReadForEdit(const std::string& host) {
  struct stat st;
  if (stat(host.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return ReadWholeFile(host);
  }
  if (errno != ENOENT) return std::nullopt;
  return std::string();
}

}  // namespace
}  // namespace plat

bool WritePrivateProfileString(std::string_view section, const char* key, const char* value,
                               std::string_view fileName) {
  using namespace plat;
  // A line break inside a name or a value would make lines of its own.
  if (HasLineBreak(section) || (key && HasLineBreak(key))) return false;
  std::string cleanValue;
  if (key && value) {
    std::optional<std::string> clean = CleanValue(value);
    if (!clean) return false;
    cleanValue = std::move(*clean);
  }
  const std::string host = ProfileHostPath(fileName);
  if (host.empty()) return false;

  // The lock sits in a file beside the INI file, since each write replaces the
  // INI file itself. It cannot be made when the folder is missing: Windows
  // does not create the folder either.
  FileLock lock;
  if (lock.Lock(host + ".lock", kLockTimeoutMs) != FileLock::Result::kLocked) return false;

  const std::optional<std::string> raw = ReadForEdit(host);
  if (!raw) return false;
  const bool utf16 = IsUtf16Text(*raw);
  const std::string text = TextOfFile(*raw);
  const std::optional<std::string> edited =
      EditText(text, section, key, key && value ? cleanValue.c_str() : nullptr);
  if (!edited || *edited == text) return true;  // already as asked
  const bool ok = WriteFileAtomic(host, utf16 ? Utf8ToUtf16(*edited) : *edited);
  ForgetFile(host);
  return ok;
}

bool WritePrivateProfileBatch(std::string_view fileName, std::span<const plat::ProfileEdit> edits) {
  using namespace plat;
  if (edits.empty()) return true;
  std::vector<std::string> values;
  values.reserve(edits.size());
  for (const ProfileEdit& e : edits) {
    if (HasLineBreak(e.section) || HasLineBreak(e.key) || e.key.empty()) return false;
    std::optional<std::string> clean = CleanValue(e.value);
    if (!clean) return false;
    values.push_back(std::move(*clean));
  }
  const std::string host = ProfileHostPath(fileName);
  if (host.empty()) return false;
  FileLock lock;
  if (lock.Lock(host + ".lock", kLockTimeoutMs) != FileLock::Result::kLocked) return false;
  const std::optional<std::string> raw = ReadForEdit(host);
  if (!raw) return false;
  const bool utf16 = IsUtf16Text(*raw);
  const std::string text = TextOfFile(*raw);
  std::string out = text;
  for (size_t i = 0; i < edits.size(); ++i) {
    std::optional<std::string> edited = EditText(out, edits[i].section, edits[i].key.c_str(),
                                                 values[i].c_str());
    if (edited) out = std::move(*edited);
  }
  if (out == text) return true;
  const bool ok = WriteFileAtomic(host, utf16 ? Utf8ToUtf16(out) : out);
  ForgetFile(host);
  return ok;
}

namespace plat {

ProfileFileState QueryProfileFile(std::string_view fileName) {
  const std::string host = ProfileHostPath(fileName);
  if (host.empty()) return ProfileFileState::kNotRegular;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    if (errno == ENOENT) return ProfileFileState::kMissing;
    return errno == EACCES ? ProfileFileState::kNoPermission : ProfileFileState::kUnreadable;
  }
  if (!S_ISREG(st.st_mode)) return ProfileFileState::kNotRegular;
  // O_NONBLOCK: a FIFO swapped in after the stat does not hang the open.
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == EACCES || errno == EPERM ? ProfileFileState::kNoPermission
                                                        : ProfileFileState::kUnreadable;
  std::string text;
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAll(fd, text);
  close(fd);
  if (!ok) return ProfileFileState::kUnreadable;
  // A Unicode file is text; its NUL characters, like those of any other, are not.
  return TextOfFile(text).find('\0') != std::string::npos ? ProfileFileState::kHasNul
                                                                     : ProfileFileState::kSettings;
}

const char* ProfileFileStateText(ProfileFileState state) {
  switch (state) {
    case ProfileFileState::kMissing: return "missing";
    case ProfileFileState::kSettings: return "settings";
    case ProfileFileState::kNoPermission: return "no permission to read it";
    case ProfileFileState::kNotRegular: return "not a regular file";
    case ProfileFileState::kHasNul: return "not a text file";
    case ProfileFileState::kUnreadable: return "it cannot be read";
  }
  return "it cannot be read";
}

}  // namespace plat

std::vector<std::string> GetPrivateProfileSectionNames(std::string_view fileName) {
  std::vector<std::string> names;
  const auto file = plat::LoadProfile(fileName);
  if (!file) return names;
  for (const plat::Section& sec : file->sections) names.push_back(sec.name);
  return names;
}

std::vector<std::string> GetPrivateProfileKeyNames(std::string_view section,
                                                   std::string_view fileName) {
  std::vector<std::string> names;
  const auto file = plat::LoadProfile(fileName);
  const plat::Section* sec = file ? plat::FindSection(*file, section) : nullptr;
  if (!sec) return names;
  std::unordered_set<std::string> seen;
  // A line without '=' is no key: only GetPrivateProfileSection shows it.
  for (const plat::Entry& e : sec->entries)
    if (e.hasValue && seen.insert(plat::ToUpper(e.key)).second) names.push_back(e.key);
  return names;
}

std::vector<std::string> GetPrivateProfileSection(std::string_view section,
                                                  std::string_view fileName) {
  std::vector<std::string> out;
  const auto file = plat::LoadProfile(fileName);
  const plat::Section* sec = file ? plat::FindSection(*file, section) : nullptr;
  if (!sec) return out;
  for (const plat::Entry& e : sec->entries) out.push_back(e.hasValue ? e.key + "=" + e.value : e.key);
  return out;
}
