/*
 * Offers Windows-style service control, with its error codes and state numbers, by running
 * systemctl and translating what it prints and its exit code. Open turns a service name into a
 * unit name and stores both in a handle, which the later calls take; Start and Stop first read the
 * unit's state and then send the verb. Callers reach the implementation through GetServiceControl,
 * which returns the systemd one unless a test has installed another. The fake keeps its services
 * in memory under one mutex, records the calls made on it and can be told to fail them.
 */
#include "platform/service.h"

#include <atomic>
#include <cstdlib>

#include "platform/fileio.h"
#include "platform/hostini.h"
#include "platform/spawn.h"
#include "platform/text.h"

namespace plat {

namespace {

// Limits each systemctl run to 15 seconds, after which the caller gets
// ERROR_SERVICE_REQUEST_TIMEOUT.
constexpr uint32_t kSystemctlTimeoutMs = 15000;
constexpr std::string_view kUnitSuffix = ".service";
// Longest unit name systemd takes.
constexpr size_t kMaxUnitLength = 255;

// Null selects the systemd implementation. The pointer does not own its target, so an installed
// control must outlive its use here.
std::atomic<ServiceControl*> g_control{nullptr};

// Built on first use, so it does not depend on the order in which static objects of different
// files are initialised.
SystemdServiceControl& DefaultControl() {
  static SystemdServiceControl control;
  return control;
}

// Reads the environment at each call and takes an empty value as unset. Only ControlUnit asks for
// it, so state queries still run systemctl during a dry run.
const char* DryRunFile() {
  const char* file = std::getenv("OVIN_POWER_DRYRUN");
  return file != nullptr && *file != '\0' ? file : nullptr;
}

bool IsUnitChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == ':' || c == '_' || c == '.' || c == '-' || c == '@' || c == '\\';
}

// Applied to service names and to finished unit names. With no slash, blank or line break allowed,
// a unit stays one word on the command line and one line in the dry-run file. A leading '-' could
// be taken for an option.
bool IsAcceptableUnit(std::string_view unit) {
  if (unit.empty() || unit.size() > kMaxUnitLength) return false;
  if (unit.front() == '-' || unit.front() == '.') return false;
  for (char c : unit) {
    if (!IsUnitChar(c)) return false;
  }
  return true;
}

// One run of systemctl with the given verb words.
struct SystemctlRun {
  // Tells that systemctl gave no usable answer, while exitCode holds its verdict. Look at error
  // first: exitCode means nothing when the run did not complete.
  uint32_t error = ERROR_SUCCESS;  // set when it could not run or did not end
  int exitCode = -1;
  std::string output;
};

SystemctlRun RunSystemctl(const std::vector<std::string>& verbWords) {
  SystemctlRun run;
  // SystemctlCommand returns at least one word, which front() and begin() + 1 below rely on.
  const std::vector<std::string> command = SystemdServiceControl::SystemctlCommand();
  std::vector<std::string> args(command.begin() + 1, command.end());
  args.insert(args.end(), verbWords.begin(), verbWords.end());
  const RunResult r =
      RunProgramAndCapture(command.front(), args, kSystemctlTimeoutMs, &run.exitCode, &run.output);
  // A run that ended with a nonzero exit code is no error at this level; callers judge exitCode
  // themselves, since its meaning depends on the verb.
  if (r == RunResult::kNotStarted) {
    run.error = ERROR_FILE_NOT_FOUND;
  } else if (r == RunResult::kTimedOut) {
    run.error = ERROR_SERVICE_REQUEST_TIMEOUT;
  }
  return run;
}

// The unit's state as systemctl shows it: 0, or the error of the run.
uint32_t ShowUnit(const std::string& unit, SystemdUnitState* out) {
  // The "--" ends the options, so the unit can only be read as a name. An unknown unit still exits
  // with 0 and shows LoadState "not-found", so the callers have to check for that.
  const SystemctlRun run =
      RunSystemctl({"show", "-p", "ActiveState,SubState,LoadState,StatusText", "--", unit});
  if (run.error != ERROR_SUCCESS) return run.error;
  if (run.exitCode != 0) return ERROR_DATABASE_DOES_NOT_EXIST;
  *out = ParseSystemdShow(run.output);
  return ERROR_SUCCESS;
}

// Call it only for a nonzero code. Codes without a case of their own become
// ERROR_SERVICE_SPECIFIC_ERROR, and the number is lost.
uint32_t ErrorOfFailedControl(int exitCode) {
  switch (exitCode) {
    case 4: return ERROR_ACCESS_DENIED;
    case 5: return ERROR_SERVICE_DOES_NOT_EXIST;
    case 6: return ERROR_SERVICE_DISABLED;
    default: return ERROR_SERVICE_SPECIFIC_ERROR;
  }
}

// Runs a verb that changes the unit (start, stop, enable...), or writes it to
// the dry-run file as "service-<record> UNIT".
uint32_t ControlUnit(std::string_view verb, const std::string& unit, bool noBlock = true,
                     std::string_view record = {}) {
  // In a dry run success means only that the line was written. The unit does not change, so a
  // later QueryState shows its old state. Reload of rec.service appends "service-reload
  // rec.service", although its verb is try-reload-or-restart.
  if (const char* file = DryRunFile()) {
    const std::string line =
        "service-" + std::string(record.empty() ? verb : record) + " " + unit + "\n";
    return AppendToFile(file, line) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  }
  std::vector<std::string> words{std::string(verb)};
  // With this option systemctl returns once the job is queued. Success then means the request was
  // accepted, not that the unit has started or stopped; QueryState tells how it goes on.
  if (noBlock) words.push_back("--no-block");
  words.push_back("--");
  words.push_back(unit);
  const SystemctlRun run = RunSystemctl(words);
  if (run.error != ERROR_SUCCESS) return run.error;
  return run.exitCode == 0 ? ERROR_SUCCESS : ErrorOfFailedControl(run.exitCode);
}

}  // namespace

// The systemd control and the fake share this check, so a name refused by one is refused by the
// other.
bool IsAcceptableServiceName(std::string_view name) {
  return name.size() <= kMaxServiceNameLength && IsAcceptableUnit(name);
}

// Takes the lines in any order and skips unknown keys and lines without '='. A key that does not
// appear leaves its field at the default.
SystemdUnitState ParseSystemdShow(std::string_view text) {
  SystemdUnitState unit;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Moves past the line before it is examined, so that the continue below cannot loop on the
    // same line. The last line may lack its line break.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Splits at the first '=' only, so "StatusText=a=b" gives the value "a=b".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string value(line.substr(eq + 1));
    if (key == "ActiveState") {
      unit.activeState = value;
    } else if (key == "SubState") {
      unit.subState = value;
    } else if (key == "LoadState") {
      unit.loadState = value;
    } else if (key == "StatusText") {
      unit.statusText = value;
    }
  }
  return unit;
}

uint32_t ServiceStateOfUnit(const SystemdUnitState& unit, uint32_t* state) {
  // Must come first: systemd shows a unit it cannot find as inactive, which would otherwise pass
  // for a stopped service. *state is written only on success.
  if (unit.loadState == "not-found") return ERROR_SERVICE_DOES_NOT_EXIST;
  const std::string& a = unit.activeState;
  uint32_t s = 0;
  // A unit that reloads keeps running, so it counts as active. The status texts below must match
  // exactly; "Paused by user" would give SERVICE_RUNNING.
  if (a == "active" || a == "reloading" || a == "refreshing") {
    // An active recorder service tells its pause states in its status text.
    const std::string& t = unit.statusText;
    if (t == "Paused") {
      s = SERVICE_PAUSED;
    } else if (t == "Pause Pending") {
      s = SERVICE_PAUSE_PENDING;
    } else if (t == "Continue Pending") {
      s = SERVICE_CONTINUE_PENDING;
    } else {
      s = SERVICE_RUNNING;
    }
  } else if (a == "activating") {
    // Also a service waiting to be restarted after it ended (SubState
    // "auto-restart"): a start is on its way.
    s = SERVICE_START_PENDING;
  } else if (a == "deactivating") {
    s = SERVICE_STOP_PENDING;
  } else if (a == "inactive" || a == "failed") {
    // A failed unit has ended, so it reads as stopped and Start will accept it.
    s = SERVICE_STOPPED;
  } else {
    // A state word not listed here is reported as an error instead of being guessed at.
    return ERROR_INVALID_DATA;
  }
  if (state != nullptr) *state = s;
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// systemd

std::vector<std::string> SystemdServiceControl::SystemctlCommand() {
  // A program name, taken whole (a path may hold blanks).
  std::string program(TrimBlanks(GetHostSetting("Service", "Systemctl", "systemctl")));
  // A setting of blanks only would leave no program to run; RunSystemctl needs one.
  if (program.empty()) program = "systemctl";
  return {program};
}

std::string SystemdServiceControl::UnitOf(std::string_view name) {
  // Checked before the name serves as a key in host.ini. The result is checked again at the end,
  // since the setting may hold anything and the suffix may push the name past the length limit.
  if (!IsAcceptableServiceName(name)) return {};
  std::string unit(TrimBlanks(GetHostSetting("Service", name, name)));
  // The length test keeps the subtraction from wrapping round for names shorter than the 8
  // characters of ".service". "Recorder" becomes "Recorder.service", and "rec.timer" becomes
  // "rec.timer.service".
  if (unit.size() < kUnitSuffix.size() ||
      unit.compare(unit.size() - kUnitSuffix.size(), kUnitSuffix.size(), kUnitSuffix) != 0) {
    unit += kUnitSuffix;
  }
  return IsAcceptableUnit(unit) ? unit : std::string();
}

// Asks the manager for a property of its own, which shows whether it answers without naming a unit
// or changing anything.
uint32_t SystemdServiceControl::OpenManager() {
  const SystemctlRun run = RunSystemctl({"show", "-p", "Version"});
  if (run.error != ERROR_SUCCESS) return run.error;
  return run.exitCode == 0 ? ERROR_SUCCESS : ERROR_DATABASE_DOES_NOT_EXIST;
}

uint32_t SystemdServiceControl::Open(std::string_view name, ServiceHandle* handle) {
  const std::string unit = UnitOf(name);
  if (unit.empty()) return ERROR_INVALID_NAME;
  SystemdUnitState shown;
  if (const uint32_t err = ShowUnit(unit, &shown); err != ERROR_SUCCESS) return err;
  if (shown.loadState == "not-found") return ERROR_SERVICE_DOES_NOT_EXIST;
  // The handle is filled only on success. It keeps the unit found now, so a later change of
  // host.ini does not redirect an open handle. A masked unit can be opened; Start is what refuses
  // it.
  if (handle != nullptr) {
    handle->name = std::string(name);
    handle->unit = unit;
  }
  return ERROR_SUCCESS;
}

// Asks systemctl anew each time, so a caller waiting for a change can poll it.
uint32_t SystemdServiceControl::QueryState(const ServiceHandle& handle, uint32_t* state) {
  if (!handle.IsOpen() || handle.unit.empty()) return ERROR_INVALID_HANDLE;
  SystemdUnitState shown;
  if (const uint32_t err = ShowUnit(handle.unit, &shown); err != ERROR_SUCCESS) return err;
  return ServiceStateOfUnit(shown, state);
}

uint32_t SystemdServiceControl::Start(const ServiceHandle& handle) {
  if (!handle.IsOpen() || handle.unit.empty()) return ERROR_INVALID_HANDLE;
  SystemdUnitState shown;
  if (const uint32_t err = ShowUnit(handle.unit, &shown); err != ERROR_SUCCESS) return err;
  // Tested ahead of the state, because a masked unit is normally inactive and would look like one
  // ready to start.
  if (shown.loadState == "masked") return ERROR_SERVICE_DISABLED;
  uint32_t state = 0;
  if (const uint32_t err = ServiceStateOfUnit(shown, &state); err != ERROR_SUCCESS) return err;
  // systemctl reports success for starting an active unit, so the Windows error has to come from
  // this test. A paused or stopping service goes on to the start.
  if (state == SERVICE_RUNNING || state == SERVICE_START_PENDING) {
    return ERROR_SERVICE_ALREADY_RUNNING;
  }
  return ControlUnit("start", handle.unit);
}

uint32_t SystemdServiceControl::Stop(const ServiceHandle& handle, uint32_t* state) {
  if (!handle.IsOpen() || handle.unit.empty()) return ERROR_INVALID_HANDLE;
  SystemdUnitState shown;
  if (const uint32_t err = ShowUnit(handle.unit, &shown); err != ERROR_SUCCESS) return err;
  uint32_t now = 0;
  if (const uint32_t err = ServiceStateOfUnit(shown, &now); err != ERROR_SUCCESS) return err;
  // As in Start, systemctl would accept stopping a stopped unit without complaint. A unit still
  // starting passes and can be stopped.
  if (now == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  const uint32_t err = ControlUnit("stop", handle.unit);
  // Not read back from the unit: the stop has only been queued, so pending is what can be told at
  // this point.
  if (err == ERROR_SUCCESS && state != nullptr) *state = SERVICE_STOP_PENDING;
  return err;
}

uint32_t SystemdServiceControl::QueryStartType(const ServiceHandle& handle,
                                               uint32_t* startType) {
  if (!handle.IsOpen() || handle.unit.empty()) return ERROR_INVALID_HANDLE;
  // is-enabled ends with 1 for "disabled" and the like: the word it prints
  // is the answer, whatever its exit code.
  const SystemctlRun run = RunSystemctl({"is-enabled", "--", handle.unit});
  if (run.error != ERROR_SUCCESS) return run.error;
  std::string_view word = TrimBlanks(run.output);
  // Only the first line carries the answer; anything printed after it is ignored.
  if (const size_t nl = word.find('\n'); nl != std::string_view::npos) {
    word = TrimBlanks(word.substr(0, nl));
  }
  // Without a word the exit code is all that is left to tell a refusal from an unknown unit.
  if (word.empty()) {
    return run.exitCode == 4 ? ERROR_ACCESS_DENIED : ERROR_SERVICE_DOES_NOT_EXIST;
  }
  if (word == "not-found") return ERROR_SERVICE_DOES_NOT_EXIST;
  if (startType != nullptr) *startType = StartTypeOfEnabledState(word);
  return ERROR_SUCCESS;
}

// Enable and disable only set whether the unit starts at boot and do not start or stop it. They
// queue no start or stop job, hence no --no-block. SERVICE_DISABLED is refused here, although
// QueryStartType can return it for a masked unit.
uint32_t SystemdServiceControl::SetStartType(const ServiceHandle& handle, uint32_t startType) {
  if (!handle.IsOpen() || handle.unit.empty()) return ERROR_INVALID_HANDLE;
  if (startType == SERVICE_AUTO_START) return ControlUnit("enable", handle.unit, false);
  if (startType == SERVICE_DEMAND_START) return ControlUnit("disable", handle.unit, false);
  return ERROR_INVALID_PARAMETER;
}

uint32_t SystemdServiceControl::QueryProgramPath(const ServiceHandle& handle, std::string* path) {
  if (!handle.IsOpen() || handle.unit.empty()) return ERROR_INVALID_HANDLE;
  const SystemctlRun run = RunSystemctl({"show", "-p", "ExecStart", "--", handle.unit});
  if (run.error != ERROR_SUCCESS) return run.error;
  if (run.exitCode != 0) return ERROR_DATABASE_DOES_NOT_EXIST;
  // Success with an empty path is possible, when the unit shows no start command.
  if (path != nullptr) *path = ProgramPathOfExecStart(run.output);
  return ERROR_SUCCESS;
}

uint32_t SystemdServiceControl::Reload(const ServiceHandle& handle) {
  if (!handle.IsOpen() || handle.unit.empty()) return ERROR_INVALID_HANDLE;
  // This verb leaves a stopped unit stopped and restarts a running one that cannot reload.
  return ControlUnit("try-reload-or-restart", handle.unit, true, "reload");
}

// Words such as "static" or "indirect" have no Windows counterpart and give
// SERVICE_START_TYPE_OTHER.
uint32_t StartTypeOfEnabledState(std::string_view word) {
  word = TrimBlanks(word);
  if (word == "enabled") return SERVICE_AUTO_START;
  if (word == "disabled") return SERVICE_DEMAND_START;
  if (word == "masked") return SERVICE_DISABLED;
  return SERVICE_START_TYPE_OTHER;
}

std::string ProgramPathOfExecStart(std::string_view text) {
  // From "ExecStart={ path=/opt/recd ; argv[]=/opt/recd -q ; }" this skips the 5 characters of
  // "path=" and stops at the next blank, giving "/opt/recd". With several commands the first one
  // counts.
  const size_t at = text.find("path=");
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + 5);
  const size_t end = rest.find_first_of(" ;\n");
  return std::string(rest.substr(0, end));
}

// ---------------------------------------------------------------------------
// The current implementation

ServiceControl& GetServiceControl() {
  // Loaded once, so the null test and the use see the same pointer even if another thread swaps it
  // in between.
  ServiceControl* c = g_control.load();
  return c != nullptr ? *c : DefaultControl();
}

void SetServiceControlForTesting(ServiceControl* control) { g_control.store(control); }

// Remembers the control installed before and puts it back at the end of the scope, so scopes can
// nest if they end in reverse order.
ScopedServiceControlForTesting::ScopedServiceControlForTesting(ServiceControl* control)
    : previous_(g_control.load()) {
  SetServiceControlForTesting(control);
}

ScopedServiceControlForTesting::~ScopedServiceControlForTesting() {
  SetServiceControlForTesting(previous_);
}

// ---------------------------------------------------------------------------
// The fake

uint32_t FakeServiceControl::Enter(Call call, std::string record) {
  // The caller must hold mu_. The call is recorded before a planned failure is looked up, so
  // failed calls show in Calls too.
  calls_.push_back(std::move(record));
  const auto it = failNext_.find(call);
  if (it == failNext_.end()) return ERROR_SUCCESS;
  const uint32_t err = it->second;
  // A planned failure is used up by the first matching call; the next one succeeds again.
  failNext_.erase(it);
  return err;
}

// Services are keyed by upper-case name, so "Rec" and "REC" are the same one. Use the pointer only
// while mu_ is held, as Remove may erase the entry.
FakeServiceControl::Service* FakeServiceControl::Find(std::string_view name) {
  const auto it = services_.find(ToUpper(name));
  return it == services_.end() ? nullptr : &it->second;
}

uint32_t FakeServiceControl::OpenManager() {
  std::lock_guard<std::mutex> lock(mu_);
  return Enter(Call::kManager, "manager");
}

uint32_t FakeServiceControl::Open(std::string_view name, ServiceHandle* handle) {
  std::lock_guard<std::mutex> lock(mu_);
  // A planned failure comes before any check of the name, so a test can provoke it even for a
  // service that does not exist.
  if (const uint32_t err = Enter(Call::kOpen, "open " + std::string(name)); err != 0) return err;
  if (!IsAcceptableServiceName(name)) return ERROR_INVALID_NAME;
  if (Find(name) == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (handle != nullptr) {
    handle->name = std::string(name);
    // host.ini is not consulted here, unlike in the systemd control, so tests do not depend on its
    // mappings.
    handle->unit = std::string(name) + std::string(kUnitSuffix);
  }
  return ERROR_SUCCESS;
}

uint32_t FakeServiceControl::QueryState(const ServiceHandle& handle, uint32_t* state) {
  std::lock_guard<std::mutex> lock(mu_);
  if (const uint32_t err = Enter(Call::kQuery, "query " + handle.name); err != 0) return err;
  if (!handle.IsOpen()) return ERROR_INVALID_HANDLE;
  Service* s = Find(handle.name);
  if (s == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
  // Each query takes one scripted state, and the last one stays. With a script of START_PENDING
  // and RUNNING, the first query gives START_PENDING, the second and all later ones RUNNING, until
  // something else sets the state.
  if (!s->script.empty()) {
    s->state = s->script.front();
    s->script.erase(s->script.begin());
  }
  if (state != nullptr) *state = s->state;
  return ERROR_SUCCESS;
}

uint32_t FakeServiceControl::Start(const ServiceHandle& handle) {
  std::lock_guard<std::mutex> lock(mu_);
  if (const uint32_t err = Enter(Call::kStart, "start " + handle.name); err != 0) return err;
  if (!handle.IsOpen()) return ERROR_INVALID_HANDLE;
  Service* s = Find(handle.name);
  if (s == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (s->state == SERVICE_RUNNING || s->state == SERVICE_START_PENDING) {
    return ERROR_SERVICE_ALREADY_RUNNING;
  }
  // A test chooses the state a start leads to, for instance SERVICE_START_PENDING to play a slow
  // service.
  s->state = stateAfterStart;
  return ERROR_SUCCESS;
}

uint32_t FakeServiceControl::Stop(const ServiceHandle& handle, uint32_t* state) {
  std::lock_guard<std::mutex> lock(mu_);
  if (const uint32_t err = Enter(Call::kStop, "stop " + handle.name); err != 0) return err;
  if (!handle.IsOpen()) return ERROR_INVALID_HANDLE;
  Service* s = Find(handle.name);
  if (s == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (s->state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  s->state = stateAfterStop;
  // Hands back the state just set, which need not be SERVICE_STOP_PENDING as it is in the systemd
  // control.
  if (state != nullptr) *state = s->state;
  return ERROR_SUCCESS;
}

uint32_t FakeServiceControl::QueryStartType(const ServiceHandle& handle, uint32_t* startType) {
  std::lock_guard<std::mutex> lock(mu_);
  if (const uint32_t err = Enter(Call::kStartType, "starttype " + handle.name); err != 0) {
    return err;
  }
  if (!handle.IsOpen()) return ERROR_INVALID_HANDLE;
  Service* s = Find(handle.name);
  if (s == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (startType != nullptr) *startType = s->startType;
  return ERROR_SUCCESS;
}

uint32_t FakeServiceControl::SetStartType(const ServiceHandle& handle, uint32_t startType) {
  std::lock_guard<std::mutex> lock(mu_);
  if (const uint32_t err = Enter(Call::kSetStartType,
                                 "setstarttype " + handle.name + " " + std::to_string(startType));
      err != 0) {
    return err;
  }
  if (!handle.IsOpen()) return ERROR_INVALID_HANDLE;
  Service* s = Find(handle.name);
  if (s == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
  // Accepts the same two types as the systemd control. A refused type is still in the call record,
  // with its number.
  if (startType != SERVICE_AUTO_START && startType != SERVICE_DEMAND_START) {
    return ERROR_INVALID_PARAMETER;
  }
  s->startType = startType;
  return ERROR_SUCCESS;
}

uint32_t FakeServiceControl::QueryProgramPath(const ServiceHandle& handle, std::string* path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (const uint32_t err = Enter(Call::kProgramPath, "path " + handle.name); err != 0) return err;
  if (!handle.IsOpen()) return ERROR_INVALID_HANDLE;
  Service* s = Find(handle.name);
  if (s == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (path != nullptr) *path = s->programPath;
  return ERROR_SUCCESS;
}

uint32_t FakeServiceControl::Reload(const ServiceHandle& handle) {
  std::lock_guard<std::mutex> lock(mu_);
  if (const uint32_t err = Enter(Call::kReload, "reload " + handle.name); err != 0) return err;
  if (!handle.IsOpen()) return ERROR_INVALID_HANDLE;
  Service* s = Find(handle.name);
  if (s == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
  // Counts accepted reloads whatever the service's state, even when it is stopped.
  ++s->reloads;
  return ERROR_SUCCESS;
}

void FakeServiceControl::SetStartTypeOf(std::string_view name, uint32_t startType) {
  std::lock_guard<std::mutex> lock(mu_);
  // The index operator creates a service that is not there yet, so each setter that uses it also
  // makes the name known to Open.
  services_[ToUpper(name)].startType = startType;
}

void FakeServiceControl::SetProgramPath(std::string_view name, std::string path) {
  std::lock_guard<std::mutex> lock(mu_);
  services_[ToUpper(name)].programPath = std::move(path);
}

uint32_t FakeServiceControl::StartTypeOf(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Uses find, so that asking about an unknown name does not create it.
  const auto it = services_.find(ToUpper(name));
  return it == services_.end() ? SERVICE_START_TYPE_OTHER : it->second.startType;
}

int FakeServiceControl::Reloads(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = services_.find(ToUpper(name));
  return it == services_.end() ? 0 : it->second.reloads;
}

void FakeServiceControl::SetState(std::string_view name, uint32_t state) {
  std::lock_guard<std::mutex> lock(mu_);
  Service& s = services_[ToUpper(name)];
  s.state = state;
  // Drops what is left of a script; otherwise the next query would overwrite the state set here.
  s.script.clear();
}

void FakeServiceControl::Remove(std::string_view name) {
  std::lock_guard<std::mutex> lock(mu_);
  // Handles opened earlier stop working as well: each call looks the service up by name and then
  // gives ERROR_SERVICE_DOES_NOT_EXIST.
  services_.erase(ToUpper(name));
}

void FakeServiceControl::ScriptStates(std::string_view name, std::vector<uint32_t> states) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces any remaining script. The current state stays until QueryState takes the first entry.
  services_[ToUpper(name)].script = std::move(states);
}

void FakeServiceControl::FailNext(Call call, uint32_t error) {
  std::lock_guard<std::mutex> lock(mu_);
  // Holds one error per kind of call, so a second FailNext before the call replaces the first.
  failNext_[call] = error;
}

// Reads the state without using up a scripted one, unlike QueryState. An unknown name gives 0,
// which is none of the Windows service states.
uint32_t FakeServiceControl::State(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = services_.find(ToUpper(name));
  return it == services_.end() ? 0 : it->second.state;
}

std::vector<std::string> FakeServiceControl::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy made under the lock, so the caller can go through it while other threads add
  // calls.
  return calls_;
}

void FakeServiceControl::ClearCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  // Clears the record only; services and planned failures stay.
  calls_.clear();
}

}  // namespace plat
