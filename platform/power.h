// Restart and shutdown of the PC, and setting its clock and time zone.
//
// The system asks through two interfaces, `Power` and `ClockControl`, found
// with GetPower() and GetClockControl(). The installed implementations run
// the commands that the site's host.ini names, with an argument vector (the
// setting split by SplitCommandLine, then the request's own arguments),
// never through a shell and never by a raw system call:
//
//   [Power] "Reboot Command"   default "systemctl reboot"
//   [Power] "PowerOff Command" default "systemctl poweroff"
//   [Clock] "Set Time Command" default "timedatectl set-time"
//           + one argument "YYYY-MM-DD HH:MM:SS" (local time)
//   [Clock] "Set Zone Command" default "timedatectl set-timezone"
//           + one argument, the zone name
//
// A request succeeds when its command ends with exit code 0 within 30 s.
//
// Dry run. While the environment variable OVIN_POWER_DRYRUN names a file,
// nothing is run: every request is appended to that file as one line
// ("reboot <reason>", "poweroff <reason>", "set-time 2026-01-02 03:04:05",
// "set-zone Europe/Berlin") and succeeds when the line was written. The test
// harness sets it for every test.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace plat {

class Power {
 public:
  virtual ~Power() = default;
  // The reason is for the record (the dry-run line, the program's stderr).
  virtual bool Reboot(std::string_view reason) = 0;
  virtual bool PowerOff(std::string_view reason) = 0;
};

class ClockControl {
 public:
  virtual ~ClockControl() = default;
  // Sets the clock to a local time (milliseconds are ignored). False for a
  // time that does not exist on the calendar, before anything is asked.
  virtual bool SetLocalTime(const SystemTime& local) = 0;
  // Sets the clock to a UTC time: converted to local time through the time
  // zone rules of this process, then SetLocalTime.
  virtual bool SetSystemTime(const SystemTime& utc);
  // Sets the time zone by its name ("Europe/Berlin"). False for an empty
  // name, one that starts with '-' (it would be taken for an option) or one
  // with control characters, before anything is asked.
  virtual bool SetTimeZone(std::string_view zoneName) = 0;
};

// The implementations that run the commands of host.ini (or write the
// dry-run lines).
class CommandPower : public Power {
 public:
  bool Reboot(std::string_view reason) override;
  bool PowerOff(std::string_view reason) override;
  // The words that Reboot / PowerOff would run, from host.ini.
  static std::vector<std::string> RebootCommand();
  static std::vector<std::string> PowerOffCommand();
};

class CommandClockControl : public ClockControl {
 public:
  bool SetLocalTime(const SystemTime& local) override;
  bool SetTimeZone(std::string_view zoneName) override;
  static std::vector<std::string> SetTimeCommand(const SystemTime& local);
  static std::vector<std::string> SetZoneCommand(std::string_view zoneName);
};

// The current implementations: the command ones unless a test installed its
// own.
Power& GetPower();
ClockControl& GetClockControl();

// Installs an implementation (not owned; it must outlive its use), or the
// command one again with nullptr.
void SetPowerForTesting(Power* power);
void SetClockControlForTesting(ClockControl* clock);

// "YYYY-MM-DD HH:MM:SS" of a time; "" when it is not a valid calendar time.
std::string FormatClockSetting(const SystemTime& t);
// Whether a zone name may be handed to the zone command.
bool IsAcceptableZoneName(std::string_view zoneName);

// Fakes for the tests of the modules that restart or set the clock: they
// record every request and answer with `result`.
class FakePower : public Power {
 public:
  bool Reboot(std::string_view reason) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("reboot " + std::string(reason));
    return result;
  }
  bool PowerOff(std::string_view reason) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("poweroff " + std::string(reason));
    return result;
  }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
  bool result = true;

 private:
  mutable std::mutex mu;
  std::vector<std::string> calls;
};

class FakeClockControl : public ClockControl {
 public:
  bool SetLocalTime(const SystemTime& local) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("set-time " + FormatClockSetting(local));
    return result;
  }
  bool SetTimeZone(std::string_view zoneName) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("set-zone " + std::string(zoneName));
    return result;
  }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
  bool result = true;

 private:
  mutable std::mutex mu;
  std::vector<std::string> calls;
};

// Installs a fake for the life of a scope and puts the previous one back.
class ScopedPowerForTesting {
 public:
  explicit ScopedPowerForTesting(Power* power);
  ~ScopedPowerForTesting();
  ScopedPowerForTesting(const ScopedPowerForTesting&) = delete;
  ScopedPowerForTesting& operator=(const ScopedPowerForTesting&) = delete;

 private:
  Power* previous_;
};

class ScopedClockControlForTesting {
 public:
  explicit ScopedClockControlForTesting(ClockControl* clock);
  ~ScopedClockControlForTesting();
  ScopedClockControlForTesting(const ScopedClockControlForTesting&) = delete;
  ScopedClockControlForTesting& operator=(const ScopedClockControlForTesting&) = delete;

 private:
  ClockControl* previous_;
};

}  // namespace plat
