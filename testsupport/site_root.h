// A temporary site root for a test: a fresh folder with drive C and the
// Windows directory, set as OVIN_ROOT for the life of the object and removed
// with everything in it afterwards.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

class TempSiteRoot {
 public:
  TempSiteRoot();
  ~TempSiteRoot();
  TempSiteRoot(const TempSiteRoot&) = delete;
  TempSiteRoot& operator=(const TempSiteRoot&) = delete;

  const std::string& Path() const { return root_; }
  // Linux path of a path relative to the root ("C/WINNT/REDURE.INI").
  std::string Host(std::string_view relative) const;
  // Writes a file below the root, creating its folders.
  void WriteFile(std::string_view relative, std::string_view content) const;
  // Writes a file below the root through a temporary file and a rename, so
  // that a program reading it while it changes sees the old or the new text
  // whole, never an empty or half-written file.
  void ReplaceFile(std::string_view relative, std::string_view content) const;
  // Writes a file below the root, as WriteFile, and gives it the mode (a
  // fake program or script for a test to run); chmod's result, 0 when done.
  int WriteExecutable(std::string_view relative, std::string_view content,
                      unsigned mode = 0755) const;
  // The file's bytes; empty when there is no such file.
  std::string ReadFile(std::string_view relative) const;

 private:
  std::string root_;
  std::string oldRoot_;
  bool hadOldRoot_ = false;
  std::string oldCwd_;
};

// Makes the image folders of the drives C: to F: (C/IMG ... F/IMG) below the
// site; false when one could not be made.
bool MakeImageDrives(const TempSiteRoot& site);

}  // namespace testsupport
