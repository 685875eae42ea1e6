// A site for the transaction tests: a temporary site root with image drives
// C: and D:, the image store's settings, a fixed clock in UTC (3 May 2004,
// 10:15), and readers of the error log and of the minute's transaction text
// records.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capture/imagecontrol.h"
#include "imagestore/ovinfile.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/profile.h"
#include "runtime/debugview.h"
#include "runtime/recovery.h"
#include "testsupport/site_root.h"
#include "testsupport/test_time.h"

namespace transtest {

using testsupport::EpochMs;

// One transaction text record: the unit and the text as filed.
using TextRecord = std::pair<int, std::string>;

// The text in EBCDIC, as the network devices send it.
inline std::string Ebcdic(std::string text) {
  AsciiStr2EbcdicStr(text.data(), text.size());
  return text;
}

// The bytes of a string, as the frame decoders take them.
inline std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A picture request in the image-control list: the camera's port and the
// transaction's branch, teller and sequence.
struct PictureRequest {
  int port;
  uint32_t branch, teller, sequence;
  bool operator==(const PictureRequest&) const = default;
};

// The requests in the list, in its order: every used entry, or with
// onlyTransactions the transaction pictures' alone.
inline std::vector<PictureRequest> PictureRequests(bool onlyTransactions) {
  std::vector<PictureRequest> out;
  std::lock_guard<std::mutex> lock(csImageList);
  for (const ImageAction& e : ImageList)
    if (e.Used && (!onlyTransactions || e.cType == kPictTransaction))
      out.push_back({e.iChannel, e.lBranch, e.lTeller, e.lSequence});
  return out;
}

// Empties the list.
inline void ClearPictureRequests() {
  std::lock_guard<std::mutex> lock(csImageList);
  for (ImageAction& e : ImageList) e = ImageAction{};
}

// The records of a transaction text file (STX unit FS text ETX each), up to
// the first one that is not whole.
inline std::vector<TextRecord> ParseTextRecords(const std::string& file) {
  std::vector<TextRecord> out;
  size_t p = 0;
  while (p < file.size()) {
    const size_t stx = file.find('\x02', p);
    const size_t fs = file.find('\x1C', stx);
    const size_t etx = file.find('\x03', fs);
    if (stx == std::string::npos || fs == std::string::npos || etx == std::string::npos) break;
    out.emplace_back(std::stoi(file.substr(stx + 1, fs - stx - 1)),
                     file.substr(fs + 1, etx - fs - 1));
    p = etx + 1;
  }
  return out;
}

class TransSite {
 public:
  TransSite() {
    setenv("TZ", "UTC0", 1);
    tzset();
    for (const char* drive : {"C", "D"})
      plat::MakeDirectories(site_.Host(std::string(drive) + "/IMG"));
    SetIni("OvinFile", "Drives", "1");
    plat::SetTestClock(EpochMs(2004, 5, 3, 10, 15, 30));
    CloseOvinFile();
    LoadOvinFileSettings();
    InitOvinFile();
    // The log writes a text that repeats the line before it only once: start
    // every test with a line of its own.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    LogAppError(std::string("test ") + info->test_suite_name() + "." + info->name(), 7);
  }
  ~TransSite() {
    CloseOvinFile();
    plat::ClearTestClock();
  }
  TransSite(const TransSite&) = delete;
  TransSite& operator=(const TransSite&) = delete;

  void SetIni(const char* section, const char* key, const char* value) const {
    ASSERT_TRUE(WritePrivateProfileString(section, key, value, "REDURE.INI"));
  }

  std::string Log() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

  // The transaction text records of the minute (10:15 of 3 May 2004).
  std::vector<TextRecord> Texts() const {
    if (!plat::FileExists(site_.Host("D/IMG/T050304/T1015.IDT"))) return {};
    return ParseTextRecords(site_.ReadFile("D/IMG/T050304/T1015.IDT"));
  }

  testsupport::TempSiteRoot site_;
};

}  // namespace transtest
