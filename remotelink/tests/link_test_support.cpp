/*
 * Drives the link interpreter in-process for the tests. LinkSite's constructor prepares the
 * folders, settings, clock and observer that the interpreter works with, and its destructor undoes
 * the process-wide hooks. A LinkConn then lends its two buffers to a connection record, and each
 * Send goes through them to RxLinkCmd and comes back as a Reply. Calls reported meanwhile land in
 * the CallLog, whose mutex lets several connections run on different threads.
 */
#include "remotelink/tests/link_test_support.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "common/hostflags.h"
#include "imagestore/ovinfile.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "runtime/alertmsgs_testing.h"
#include "runtime/statusmon.h"
#include "runtime/statusmon_testing.h"
#include "runtime/syssentinel_testing.h"

namespace linktest {

void CallLog::Add(const std::string& call) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(call);
}

std::vector<std::string> CallLog::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

bool CallLog::Has(std::string_view call) const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
}

void CallLog::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

LinkConn::LinkConn() {
  rec_ = RxLinkInit();
  if (rec_) {
    rec_->pInBuf = in_;
    rec_->pOutBuf = out_;
  }
}

LinkConn::~LinkConn() { Term(); }

// Clearing the pointer keeps the destructor, which also comes here, from passing an ended record
// again.
void LinkConn::Term() {
  RxLinkTerm(rec_);
  rec_ = nullptr;
}

Reply LinkConn::Send(std::string_view request) {
  Reply r;
  if (!rec_) {
    ADD_FAILURE() << "no connection record";
    return r;
  }
  // The cut leaves room for the NUL, which InBufLen does not count.
  const size_t n = std::min<size_t>(request.size(), kLinkMaxRequest);
  std::memcpy(in_, request.data(), n);
  in_[n] = '\0';
  rec_->InBufLen = static_cast<uint32_t>(n);
  r.goOn = RxLinkCmd(rec_, nullptr);
  EXPECT_LE(rec_->OutBufLen, kLinkOutBufSize);
  // Clamped as well as checked above, so an oversized length fails the test without reading past
  // out_.
  r.bytes.assign(out_, std::min(rec_->OutBufLen, kLinkOutBufSize));
  return r;
}

std::string LinkConn::ReadToEnd() {
  std::string all;
  for (int i = 0; i < 100000; ++i) {
    const Reply r = Send("R,1,256");
    if (r.bytes == Nak() && all.empty()) {
      ADD_FAILURE() << "R answered NAK";
      return all;
    }
    all += r.bytes;
    // A short reply marks the end: 600 bytes arrive as 256, 256 and 88.
    if (r.bytes.size() < 256) return all;
  }
  ADD_FAILURE() << "R never came to an end";
  return all;
}

void LinkConn::SetLevel(uint16_t level, const std::string& user) {
  rec_->wUserLevel = level;
  rec_->AtchUserID = user;
}

LinkSite::LinkSite(testsupport::TempSiteRoot& site) : site_(site) {
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_TRUE(testsupport::MakeImageDrives(site_));
  EXPECT_TRUE(plat::MakeDirectories(site_.Host("C/BANKOVIN_NT")));
  EXPECT_TRUE(plat::SetCurrentDirectory("C:\\BANKOVIN_NT"));
  SetIni("OvinFile", "Drives", "3");
  SetIni("Accounts", "SYSOP Password", kSysopPassword);
  SetIni("Accounts", "FACTORY Password", kFactoryPassword);
  SetIni("Accounts", "OVINDNS Password", "");
  SetIni("Accounts", "Guest Password", kGuestPassword);
  SetIni("DNS", "Password", kDnsPassword);
  // Must follow the SetIni calls; a test that changes Drives later has to load again.
  LoadOvinFileSettings();
  plat::SetTestClock(EpochMs(2004, 5, 3, 10, 15, 30));
  SetLinkObserverForTesting([this](const std::string& call) { calls.Add(call); });
  FileCleanUpActive = false;
  ShutDownInProcess = false;
}

LinkSite::~LinkSite() {
  // The observer holds this object's address, so it goes before calls is destroyed.
  SetLinkObserverForTesting({});
  ApplySeams(LinkSeams{});
  SetLiveWaitForTesting(8000);
  SetTermWaitForTesting(2500);
  FileCleanUpActive = false;
  ShutDownInProcess = false;
  plat::ClearTestClock();
}

void LinkSite::ApplySeams() { ApplySeams(seams); }

void LinkSite::ApplySeams(const LinkSeams& s) {
  SetSysSentinelForTesting({s.RestartPC});
  StatusMonForTesting status;
  // An empty member must stay empty: a lambda wrapped around it would count as set and throw when
  // called.
  if (s.GetCamStatus) {
    // The answer is captured by copy, so later changes to seams count only after another
    // ApplySeams. A false answer leaves the record untouched.
    status.GetCamStatus = [answer = s.GetCamStatus](CameraStats* record, int camera) {
      uint16_t bits = 0;
      if (!answer(&bits, camera)) return false;
      record->Status = bits;
      return true;
    };
  }
  SetStatusMonForTesting(status);
}

void LinkSite::Write(const std::string& relative, std::string_view content) const {
  site_.WriteFile(relative, content);
}

std::string LinkSite::Read(const std::string& relative) const { return site_.ReadFile(relative); }

bool LinkSite::Exists(const std::string& relative) const {
  return plat::FileExists(site_.Host(relative));
}

void LinkSite::SetIni(const char* section, const char* key, const char* value) const {
  EXPECT_TRUE(WritePrivateProfileString(section, key, value, "REDURE.INI"));
}

}  // namespace linktest
