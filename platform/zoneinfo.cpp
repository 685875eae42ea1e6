/*
 * Answers questions about time zones from two separate sources. GetLocalZoneState asks the C
 * library about the process's own zone, while the listing and naming functions read the database
 * folder, which they get anew from ZoneFolder on each call. ListZoneRules walks that folder and
 * takes the rule text from the tail of each file, and ZoneInForce turns TZ or the /etc/localtime
 * link into a name and checks it against the folder. Failures come back as an empty result or
 * known left false.
 */
#include "platform/zoneinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "platform/fileio.h"
#include "platform/hostini.h"

namespace plat {

namespace {

// A rule text is short; the tail read for it is a little longer.
constexpr size_t kTailBytes = 512;
// Walk starts at depth 0 and descends while depth is below this, so a listed name has at most five
// parts.
constexpr int kMaxDepth = 4;

// localtime_r need not read TZ itself, so tzset comes first to pick up a changed TZ.
bool LocalParts(time_t t, tm& parts) {
  tzset();
  return localtime_r(&t, &parts) != nullptr;
}

// The rule text at the end of a zone file, or nullopt when the file is no
// zone file of version 2 or later.
std::optional<std::string> FooterOf(const std::string& path) {
  // Walk has already checked the entry, but it may have been replaced since: O_NOFOLLOW refuses a
  // link, and O_NONBLOCK keeps a FIFO from blocking the open.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  struct stat st;
  char head[5] = {};
  // The header takes 44 bytes, and its fifth byte is the version; version 1 files have no footer.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 44 &&
      pread(fd, head, 5, 0) == 5 && std::string_view(head, 4) == "TZif" && head[4] >= '2') {
    const size_t size = static_cast<size_t>(st.st_size);
    const size_t n = std::min(size, kTailBytes);
    std::string tail(n, '\0');
    if (pread(fd, tail.data(), n, static_cast<off_t>(size - n)) == static_cast<ssize_t>(n) &&
        tail.back() == '\n') {
      // Searching from n - 2 skips the closing newline. With n = 512 and the earlier newline at
      // 503, the rule is the 7 characters from 504, as in "EST5EDT". An empty footer gives an
      // empty rule, not nullopt.
      const size_t start = tail.rfind('\n', n - 2);
      if (start != std::string::npos) {
        std::string rule = tail.substr(start + 1, n - start - 2);
        const bool printable = std::all_of(rule.begin(), rule.end(), [](char c) {
          return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
        });
        if (printable) result = std::move(rule);
      }
    }
  }
  close(fd);
  return result;
}

void Walk(const std::string& folder, const std::string& prefix, int depth,
          std::vector<ZoneRuleEntry>& out) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  // Closed before any recursion, so nested folders don't each hold a directory open.
  closedir(dir);
  for (const std::string& name : names) {
    if (prefix.empty() && (name == "posix" || name == "right" || name == "localtime" ||
                           name == "posixrules" || name == "Factory"))
      continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    // lstat sees the link itself, so aliases are skipped and a linked folder cannot cause a loop.
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth < kMaxDepth) Walk(path, prefix + name + "/", depth + 1, out);
    } else if (S_ISREG(st.st_mode)) {
      if (std::optional<std::string> rule = FooterOf(path))
        out.push_back({prefix + name, std::move(*rule)});
    }
  }
}

// Whether name is a relative zone name that stays inside the database.
bool PlainZoneName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  size_t i = 0;
  // The last part ends at size(), which sets i to size() + 1 and ends the loop.
  while (i <= name.size()) {
    const size_t end = std::min(name.find('/', i), name.size());
    const std::string_view part = std::string_view(name).substr(i, end - i);
    if (part.empty() || part == "." || part == "..") return false;
    i = end + 1;
  }
  return true;
}

// Unlike Walk, this follows links and accepts version 1 files, so an alias name passes here though
// ListZoneRules leaves it out.
bool IsZoneFile(const std::string& name) {
  if (!PlainZoneName(name)) return false;
  const std::string path = ZoneFolder() + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char head[4] = {};
  const bool ok = pread(fd, head, 4, 0) == 4 && std::string_view(head, 4) == "TZif";
  close(fd);
  return ok;
}

}  // namespace

LocalZoneState GetLocalZoneState(int64_t epochMs) {
  LocalZoneState z;
  int64_t secs = epochMs / 1000;
  // Division truncates toward zero; -1 ms would give second 0, and this makes it -1.
  if (epochMs % 1000 < 0) --secs;
  tm now{};
  if (!LocalParts(static_cast<time_t>(secs), now)) return z;
  z.known = true;
  z.daylight = now.tm_isdst > 0;
  z.abbreviation = now.tm_zone ? now.tm_zone : "";
  z.hasDaylight = z.daylight;
  // The zone has daylight saving time when the middle of January or of July
  // of this year has it (either hemisphere).
  for (int mon : {0, 6}) {
    tm probe{};
    probe.tm_year = now.tm_year;
    probe.tm_mon = mon;
    probe.tm_mday = 15;
    probe.tm_hour = 12;
    probe.tm_isdst = -1;
    // Noon UTC on the 15th stays within the probed month in every zone.
    const time_t t = timegm(&probe);
    tm parts{};
    if (LocalParts(t, parts) && parts.tm_isdst > 0) z.hasDaylight = true;
  }
  return z;
}

std::string ZoneFolder() {
  std::string folder = GetHostSetting("Clock", "Zone Folder", "/usr/share/zoneinfo");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::vector<ZoneRuleEntry> ListZoneRules() {
  std::vector<ZoneRuleEntry> out;
  Walk(ZoneFolder(), "", 0, out);
  std::sort(out.begin(), out.end(),
            [](const ZoneRuleEntry& a, const ZoneRuleEntry& b) { return a.name < b.name; });
  return out;
}

std::vector<std::string> PrimaryZoneNames() {
  std::vector<std::string> names;
  const std::optional<std::string> text = ReadWholeFile(ZoneFolder() + "/zone1970.tab");
  if (!text) return names;
  size_t pos = 0;
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // codes <TAB> coordinates <TAB> zone [<TAB> comments]
    const size_t t1 = line.find('\t');
    // A line without a first tab carries npos through to the check below.
    const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    const size_t t3 = line.find('\t', t2 + 1);
    std::string zone = line.substr(t2 + 1, t3 == std::string::npos ? std::string::npos : t3 - t2 - 1);
    if (!zone.empty() && zone.back() == '\r') zone.pop_back();
    if (!zone.empty()) names.push_back(std::move(zone));
  }
  return names;
}

std::string ZoneInForce() {
  const std::string folder = ZoneFolder();
  // A TZ that is set decides alone; /etc/localtime is read only when it is unset.
  if (const char* tz = std::getenv("TZ")) {
    std::string name = tz;
    if (!name.empty() && name.front() == ':') name.erase(0, 1);
    // The colon goes first, so ":/usr/share/zoneinfo/Europe/Paris" also becomes "Europe/Paris"
    // with the default folder.
    if (name.rfind(folder + "/", 0) == 0) name.erase(0, folder.size() + 1);
    return IsZoneFile(name) ? name : std::string();
  }
  char target[4096];
  // readlink adds no terminating NUL, so the text is built from n; it fails when the path is no
  // link.
  const ssize_t n = readlink("/etc/localtime", target, sizeof(target) - 1);
  if (n <= 0) return {};
  std::string link(target, static_cast<size_t>(n));
  const size_t at = link.find("zoneinfo/");
  if (at == std::string::npos) return {};
  // 9 is the length of "zoneinfo/".
  std::string name = link.substr(at + 9);
  for (const char* copy : {"posix/", "right/"})
    if (name.rfind(copy, 0) == 0) name.erase(0, std::string_view(copy).size());
  return IsZoneFile(name) ? name : std::string();
}

}  // namespace plat
