// A temporary image store for the tests: a site root with image drives C: to
// F: (each with its "\IMG\" folder), the store's settings in REDURE.INI, a
// fixed clock in UTC, and the error log at C:\IMG\OVINERR.TXT.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imagestore/availtimes.h"
#include "imagestore/ovinfile.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/profile.h"
#include "runtime/recovery.h"
#include "testsupport/site_root.h"
#include "testsupport/test_time.h"

namespace storetest {

// Milliseconds since 1970 of a UTC date and time.
using testsupport::EpochMs;

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    ASSERT_TRUE(testsupport::MakeImageDrives(site_));
    SetIni("OvinFile", "Drives", "1");
    SetIni("OvinFile", "External Trash Removal", "0");
    SetClock(2004, 5, 3, 10, 15, 30, 70);
    Reload();
    // The log writes a text that repeats the line before it only once: start
    // every test with a line of its own.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    LogAppError(std::string("test ") + info->test_suite_name() + "." + info->name(), 7);
  }

  void TearDown() override {
    CloseOvinFile();
    plat::ClearTestClock();
  }

  void SetIni(const char* section, const char* key, const char* value) {
    ASSERT_TRUE(WritePrivateProfileString(section, key, value, "REDURE.INI"));
  }

  // A fresh engine start of the store with the settings now in the INI.
  void Reload() {
    CloseOvinFile();
    LoadOvinFileSettings();
    InitOvinFile();
  }

  void SetClock(int year, int mon, int day, int hour, int min, int sec, int ms) {
    plat::SetTestClock(EpochMs(year, mon, day, hour, min, sec, ms));
  }

  std::string Log() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }
  std::string Read(const std::string& relative) const { return site_.ReadFile(relative); }
  bool Exists(const std::string& relative) const { return plat::FileExists(site_.Host(relative)); }

  testsupport::TempSiteRoot site_;
};

}  // namespace storetest
