// The stand-in's settings file "$OVIN_ROOT/s617.ini" (format in s617.h):
// what each board and input is to do, re-read when the file changes.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include <sys/types.h>

#include "drivers/s617/s617.h"

namespace s617sim {

enum class Scene { kMoving, kSolid, kSplit };

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

struct InputSettings {
  bool video = true;
  int light = 100;  // percent
  bool freeze = false;
  Scene scene = Scene::kMoving;
  Rgb color{0, 128, 0};
  Rgb color2{128, 0, 0};
  int noise = 0;  // 0..64
  bool valid = true;
  int xpchan = 0;  // non-zero: reported instead of the command's
  bool timeout = false;
  int getBufferResult = 0;
  bool oversizeJpeg = false;
  bool incomplete = false;
  bool compressionError = false;
};

struct BoardSettings {
  int openResult = 0;
  int setModeResult = 0;
  bool step = false;
  int frameRate = 30;  // 0: unpaced
  std::array<InputSettings, S617_INPUTS> inputs{};
};

struct Settings {
  int boards = 2;
  int initResult = 0;
  std::array<BoardSettings, S617_MAX_BOARDS> board{};
};

// Reads the file; a missing file or key gives the defaults above.
Settings ReadSettingsFile(const std::string& path);

// The settings in force, shared by the entry points and the board threads.
// Its lock is a leaf: nothing else is locked while it is held.
class SettingsStore {
 public:
  // Points the store at a file and reads it.
  void Load(const std::string& path);
  // Reads the file again now.
  void Reload();
  // Re-reads the file when its identity, size or modification time changed
  // since the last read, or when it was younger than a clock tick or two at
  // that read (one stat() call otherwise).
  void CheckForChange();
  Settings All();
  BoardSettings Board(int board);

 private:
  struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp Stamp(const std::string& path);
  void ReadLocked();

  std::mutex mutex_;
  std::string path_;
  FileStamp stamp_;
  bool settled_ = true;
  Settings settings_;
};

}  // namespace s617sim
