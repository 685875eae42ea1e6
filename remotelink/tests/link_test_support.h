// The link interpreter for tests: a site with image drives C: to F: (each
// with its "\IMG\" folder, three image drives D:, E:, F:), the current folder
// C:\BANKOVIN_NT holding the account file, known passwords for the built-in
// accounts, the clock fixed in UTC, the power and clock requests going to
// fakes, and a record of every call the interpreter makes into the engine.
// A LinkConn is one connection with the carrier's buffers, sending a request
// as a carrier does and returning exactly the bytes the carrier would send.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/power.h"
#include "remotelink/banklink.h"
#include "testsupport/site_root.h"
#include "testsupport/test_time.h"

namespace linktest {

// The answers a test gives in place of the calls of the link into modules
// that are not built yet; an empty member keeps the module's own. ApplySeams
// hands each to its module's *_testing.h.
struct LinkSeams {
  std::function<void(HWND, int)> RestartPC;
  std::function<bool(uint16_t*, int)> GetCamStatus;
};

inline constexpr const char* kSysopPassword = "op-secret1";
inline constexpr const char* kFactoryPassword = "fa-secret2";
inline constexpr const char* kGuestPassword = "gu-secret3";
inline constexpr const char* kDnsPassword = "dns-secret4";

// Milliseconds since 1970 of a UTC date and time.
using testsupport::EpochMs;

// The calls the interpreter made, as SetLinkObserverForTesting reports them.
class CallLog {
 public:
  void Add(const std::string& call);
  std::vector<std::string> Calls() const;
  bool Has(std::string_view call) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

struct Reply {
  std::string bytes;  // what the carrier sends (OutBufLen bytes)
  bool goOn = true;   // RxLinkCmd's result
};

class LinkConn {
 public:
  LinkConn();
  ~LinkConn();  // RxLinkTerm unless Term was called
  LinkConn(const LinkConn&) = delete;
  LinkConn& operator=(const LinkConn&) = delete;

  // One request, at most 256 bytes (longer ones are cut, as a carrier's
  // receive would): the buffer gets the bytes and a NUL.
  Reply Send(std::string_view request);
  // Reads the open file to its end with R in 256-byte steps; the bytes read.
  // Stops after a short reply; fails the test on a NAK.
  std::string ReadToEnd();
  // Sets the login state as a login would have.
  void SetLevel(uint16_t level, const std::string& user = "");
  void Term();
  _ConnInfo* Rec() { return rec_; }

 private:
  _ConnInfo* rec_ = nullptr;
  char in_[kLinkInBufSize] = {};
  char out_[kLinkOutBufSize] = {};
};

// The site of a link test, set up in a site root owned elsewhere (a test's
// own, or the engine harness's).
class LinkSite {
 public:
  explicit LinkSite(testsupport::TempSiteRoot& site);
  ~LinkSite();

  // A file below the site root (relative path, "D/IMG/x").
  void Write(const std::string& relative, std::string_view content) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  std::string Host(const std::string& relative) const { return site_.Host(relative); }
  void SetIni(const char* section, const char* key, const char* value) const;

  CallLog calls;
  plat::FakePower power;
  plat::FakeClockControl clock;
  LinkSeams seams;  // the answers the tests give in place of seams
  void ApplySeams();
  static void ApplySeams(const LinkSeams& s);

 private:
  testsupport::TempSiteRoot& site_;
  plat::ScopedPowerForTesting powerScope_{&power};
  plat::ScopedClockControlForTesting clockScope_{&clock};
};

// A fixture with a site root of its own.
class LinkTest : public ::testing::Test {
 protected:
  LinkTest() : link_(root_) {}
  testsupport::TempSiteRoot root_;
  LinkSite link_;
};

// Bytes of an ACK or NAK reply.
inline std::string Ack() { return std::string(1, '\x06'); }
inline std::string Nak() { return std::string(1, '\x15'); }

}  // namespace linktest
