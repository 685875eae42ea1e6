// What a dialog changed in the settings files: every key of the files read
// before and after, the differences as (file, section, key, value) rows
// ("<removed>" for a key that went), and the file's bytes, inode and
// modification time, which a write that changed nothing still changes.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "testsupport/site_root.h"

namespace cfgtest {

using Change = std::tuple<std::string, std::string, std::string, std::string>;  // file, section, key, value

// section and key (both as stored, compared without regard to case) -> value.
inline std::map<std::pair<std::string, std::string>, std::string> ParseIni(const std::string& text) {
  std::map<std::pair<std::string, std::string>, std::string> out;
  std::string section;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = plat::ToUpper(line.substr(1, line.size() - 2));
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      out[{section, plat::ToUpper(line.substr(0, eq))}] = line.substr(eq + 1);
    }
  }
  return out;
}

struct FileStamp {
  std::string bytes;
  ino_t inode = 0;
  timespec mtime{};
  bool operator==(const FileStamp& o) const {
    return bytes == o.bytes && inode == o.inode && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// A file of the site (path relative to its root) as it is now; all empty
// when there is no such file.
inline FileStamp StampOf(const testsupport::TempSiteRoot& site, const std::string& relative) {
  FileStamp s;
  struct stat st {};
  if (::stat(site.Host(relative).c_str(), &st) == 0) {
    s.bytes = site.ReadFile(relative);
    s.inode = st.st_ino;
    s.mtime = st.st_mtim;
  }
  return s;
}

// Snapshots of some files of a site (paths relative to its root).
class FileWatch {
 public:
  FileWatch(const testsupport::TempSiteRoot& site, std::vector<std::string> files)
      : site_(site), files_(std::move(files)) {
    Take();
  }
  // Starts again from the files as they are now.
  void Take() {
    before_.clear();
    for (const std::string& f : files_) before_.push_back(StampOf(site_, f));
  }
  // True when no watched file was touched since Take.
  bool Untouched() const {
    for (size_t i = 0; i < files_.size(); ++i)
      if (!(StampOf(site_, files_[i]) == before_[i])) return false;
    return true;
  }
  // The keys that differ now, section and key upper-cased, in file order.
  std::vector<Change> Changes() const {
    std::vector<Change> out;
    for (size_t i = 0; i < files_.size(); ++i) {
      const auto a = ParseIni(before_[i].bytes);
      const auto b = ParseIni(StampOf(site_, files_[i]).bytes);
      for (const auto& [k, v] : b) {
        const auto it = a.find(k);
        if (it == a.end() || it->second != v) out.emplace_back(files_[i], k.first, k.second, v);
      }
      for (const auto& [k, v] : a)
        if (!b.count(k)) out.emplace_back(files_[i], k.first, k.second, "<removed>");
    }
    return out;
  }

 private:
  const testsupport::TempSiteRoot& site_;
  std::vector<std::string> files_;
  std::vector<FileStamp> before_;
};

}  // namespace cfgtest
